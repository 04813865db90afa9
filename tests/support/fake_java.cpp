/*
 * Packs the test java program into a ZIP file in a temporary directory and returns the archive's
 * bytes.
 */
#include "fake_java.hpp"

#include "temp_home.hpp"
#include "zip_builder.hpp"

namespace kv::test {

std::filesystem::path fake_java_program() { return std::filesystem::path(KV_BUILD_DIR) / "tests/support/kv-fake-java"; }

std::string fake_java_zip() {
    TempDir dir;
    auto archive = dir.path() / "fake-java.zip";
    // Octal 0100755 marks a regular file with execute permission.
    write_zip(archive, {{.name = "jdk-fake/bin/java", .data = read_file(fake_java_program()), .unix_mode = 0100755,
                         .deflate = true},
                        {.name = "jdk-fake/release", .data = "JAVA_VERSION=\"21.0.13\"\n"}});
    return read_file(archive);
}

}  // namespace kv::test
