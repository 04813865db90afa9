/*
 * Checks how a client id selects a Java download record from the deployment, and how a runtime
 * folder is recognised on disk. The first part uses both overridden records and the compiled
 * defaults; the second builds small trees in a temporary folder.
 */
#include "install/java_runtime.hpp"

#include "core/client_id.hpp"
#include "install/download.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_home.hpp"

namespace kv {
namespace {

namespace fs = std::filesystem;

TEST(JavaRuntimeFor, MapsServersToRuntimeRecords) {
    Deployment d = default_deployment();
    d.java_runtimes["classic"] = {"https://h/25.zip", "aa", 10};
    d.java_runtimes["industrial"] = {"https://h/8.zip", "bb", 20};
    d.java_runtimes["aether"] = {"https://h/21.zip", "", 30};
    auto classic = java_runtime_for(d, "classic");
    EXPECT_EQ(classic.version, "25");
    // The archive name is built from the version, so 25 gives java-25.zip, while URL, size and
    // digest come from the deployment record.
    EXPECT_EQ(classic.file, (FileSpec{"java-25.zip", "https://h/25.zip", 10, "aa", std::nullopt}));
    auto industrial = java_runtime_for(d, "industrial");
    EXPECT_EQ(industrial.version, "8");
    EXPECT_EQ(industrial.file.path, "java-8.zip");
    // Ids are compared with case, so Classic and the empty id fall back to the same Java 21 record
    // as aether.
    for (auto other : {"aether", "Classic", ""}) {
        auto r = java_runtime_for(d, other);
        EXPECT_EQ(r.version, "21") << other;
        EXPECT_EQ(r.file.url, "https://h/21.zip") << other;
        EXPECT_FALSE(r.file.sha256) << "an unset digest is no digest";
    }
}

TEST(FindJavaRuntimeDir, NeedsBinJavaAsAFile) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "a/bin/java");  // a folder of that name does not count
    test::write_file(dir.path() / "b/bin/javac", "");
    test::write_file(dir.path() / "plain", "");
    // Finding nothing is a success that holds no value, unlike the missing root below, which is a
    // storage error. Callers must test both levels.
    auto none = find_java_runtime_dir(dir.path());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    test::write_file(dir.path() / "jdk/bin/java", "");
    auto found = find_java_runtime_dir(dir.path());
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(**found, dir.path() / "jdk");
    auto missing = find_java_runtime_dir(dir.path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), Error::storage);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

TEST(JavaRuntimeFor, CompiledDefaultsNameAllowedLinuxArchives) {
    Deployment d = default_deployment();
    for (auto id : kClientIds) {
        auto runtime = java_runtime_for(d, id);
        auto url = parse_url(runtime.file.url);
        ASSERT_TRUE(url) << id;
        EXPECT_TRUE(is_allowed_download_url(*url, d)) << runtime.file.url;
        // Being an allowed URL is not enough here; the host must also equal the deployment's
        // web_host.
        EXPECT_EQ(url->host, d.web_host) << id;
        EXPECT_NE(runtime.file.url.find("linux"), std::string::npos) << id;
        EXPECT_TRUE(runtime.file.url.ends_with(".zip")) << id;
    }
}

}  // namespace
}  // namespace kv
