#include "install/java_runtime.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "await_task.hpp"
#include "fake_files.hpp"
#include "fake_platform.hpp"
#include "fifo.hpp"
#include "recording_app.hpp"
#include "temp_home.hpp"
#include "zip_builder.hpp"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class EnsureJavaRuntime : public ::testing::Test {
protected:
    test::TempHome home;
    test::NoProxyEnv no_proxy;
    test::FakePlatform platform;
    Runtime runtime{2};
    LauncherState state;
    std::string archive;
    Deployment deployment;
    std::unique_ptr<test::RecordingApp> app;
    Manifest manifest;
    Settings settings = default_settings();

    // Serves a runtime archive for every client and points the deployment at it.
    void serve_archive(const std::vector<test::ZipEntry>& entries) {
        auto file = home.root() / "runtime.zip";
        test::write_zip(file, entries);
        archive = test::read_file(file);
        platform.route("GET", "/java/runtime.zip", test::serve_file(archive));
        nlohmann::json runtimes;
        for (auto id : {"classic", "industrial", "aether"}) {
            runtimes[id] = {{"url", test::file_url("/java/runtime.zip")},
                            {"sha256", test::sha256_hex(archive)},
                            {"size", archive.size()}};
        }
        deployment = platform.deployment({{"java_runtimes", runtimes}});
        app = std::make_unique<test::RecordingApp>(Context{runtime, state, deployment});
    }
    void SetUp() override {
        serve_archive({{.name = "jdk-21/bin/java", .data = "#!/bin/sh\n", .unix_mode = 0100755},
                       {.name = "jdk-21/release", .data = "JAVA_VERSION=\"21.0.13\"\n"}});
        manifest.server = "aether";
        manifest.java = {{"version", "21.0.13"}};
    }
    Result<fs::path> ensure() { return test::await_task(runtime, ensure_java_runtime(*app, manifest, settings), 20s); }
    fs::path data_runtime() const { return home.game_data() / "jvm" / manifest.server; }
    fs::path own_runtime() const { return home.storage() / "java" / manifest.server; }
    std::size_t archive_requests() const { return platform.requests_to("/java/runtime.zip").size(); }
};

TEST_F(EnsureJavaRuntime, SettingForAnotherVersionFailsBeforeAnyDownload) {
    manifest.server = "classic";
    for (std::string java : {"21", "8", "17"}) {
        settings.java = java;
        EXPECT_EQ(ensure(), fail(Error::runtime)) << java;
    }
    EXPECT_EQ(archive_requests(), 0u);
    EXPECT_FALSE(fs::exists(home.storage() / "java"));
}

TEST_F(EnsureJavaRuntime, DownloadsUnpacksAndKeepsTheArchive) {
    for (std::string java : {"", "auto", "21"}) {
        settings.java = java;
        auto program = ensure();
        ASSERT_TRUE(program) << java;
        EXPECT_EQ(*program, own_runtime() / "bin/java");
    }
    EXPECT_EQ(archive_requests(), 1u) << "an unpacked runtime is used without any check";
    struct stat info {};
    ASSERT_EQ(::stat((own_runtime() / "bin/java").c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR) << "the unpacked program can run";
    EXPECT_EQ(test::read_file(home.storage() / "java/java-21.zip"), archive);
    for (const auto& e : fs::directory_iterator(home.storage() / "java")) {
        EXPECT_FALSE(e.path().filename().string().starts_with(".tmp")) << e.path();
    }

    fs::remove_all(own_runtime());
    ASSERT_TRUE(ensure());
    EXPECT_EQ(archive_requests(), 1u) << "an intact archive is unpacked again without a download";
}

// Whatever stands at the runtime's place without bin/java is replaced by a fresh
// unpack of the archive, which is kept.
TEST_F(EnsureJavaRuntime, BrokenRuntimeFolderIsReplaced) {
    ASSERT_TRUE(ensure());
    fs::remove(own_runtime() / "bin/java");
    test::write_file(own_runtime() / "lib/leftover.so", "old");
    EXPECT_EQ(ensure(), own_runtime() / "bin/java");
    EXPECT_TRUE(fs::is_regular_file(own_runtime() / "bin/java"));
    EXPECT_FALSE(fs::exists(own_runtime() / "lib/leftover.so"));
    EXPECT_EQ(test::read_file(own_runtime() / "release"), "JAVA_VERSION=\"21.0.13\"\n");

    fs::remove_all(own_runtime());
    test::write_file(own_runtime(), "a file in the folder's place");
    EXPECT_EQ(ensure(), own_runtime() / "bin/java");

    fs::remove_all(own_runtime());
    fs::create_directories(home.root() / "elsewhere/bin");
    test::write_file(home.root() / "elsewhere/kept", "not ours");
    fs::create_directory_symlink(home.root() / "elsewhere", own_runtime());
    EXPECT_EQ(ensure(), own_runtime() / "bin/java");
    EXPECT_FALSE(fs::is_symlink(own_runtime()));
    EXPECT_EQ(test::read_file(home.root() / "elsewhere/kept"), "not ours") << "a link's target is left alone";

    EXPECT_EQ(archive_requests(), 1u);
    EXPECT_EQ(test::read_file(home.storage() / "java/java-21.zip"), archive);
    for (const auto& e : fs::directory_iterator(home.storage() / "java")) {
        EXPECT_FALSE(e.path().filename().string().starts_with(".tmp")) << e.path();
    }
}

TEST_F(EnsureJavaRuntime, DataFolderRuntimeByItsVersionFile) {
    test::write_file(data_runtime() / "bin/java", "");
    test::write_file(data_runtime() / ".vorthmere-java-version", "  21.0.13\n");
    EXPECT_EQ(ensure(), data_runtime() / "bin/java");
    EXPECT_EQ(archive_requests(), 0u);

    manifest.java = {{"version", "21.0.12"}};
    EXPECT_EQ(ensure(), own_runtime() / "bin/java") << "another version turns to the launcher's own runtime";

    manifest.java = nullptr;
    EXPECT_EQ(ensure(), fail(Error::runtime)) << "no version to compare with";
    fs::remove(data_runtime() / "bin/java");
    EXPECT_EQ(ensure(), own_runtime() / "bin/java") << "without its program the data runtime is not looked at";
}

TEST_F(EnsureJavaRuntime, MissingVersionFileNeverMatches) {
    test::write_file(data_runtime() / "bin/java", "");
    EXPECT_EQ(ensure(), own_runtime() / "bin/java");
    EXPECT_EQ(archive_requests(), 1u);
}

TEST_F(EnsureJavaRuntime, IndustrialDataRuntimeByItsReleaseFile) {
    manifest.server = "industrial";
    manifest.java = nullptr;  // never consulted for version 8
    test::write_file(data_runtime() / "bin/java", "");
    test::write_file(data_runtime() / "release", "IMPLEMENTOR=\"x\"\nJAVA_VERSION=\"1.8.0_514\"\n");
    EXPECT_EQ(ensure(), data_runtime() / "bin/java");

    test::write_file(data_runtime() / "release", "JAVA_VERSION=\"17.0.2\"\n");
    test::write_file(own_runtime() / "bin/java", "");
    EXPECT_EQ(ensure(), own_runtime() / "bin/java");
    EXPECT_EQ(archive_requests(), 0u);
    EXPECT_TRUE(fs::exists(data_runtime() / "bin/java")) << "the data folder is never changed";
}

// A marker that is a FIFO is a file that cannot be read: the empty text, at once.
TEST_F(EnsureJavaRuntime, MarkersThatAreFifosReadAsEmpty) {
    for (std::string server : {"industrial", "aether"}) {
        manifest.server = server;
        auto marker = data_runtime() / (server == "industrial" ? "release" : ".vorthmere-java-version");
        test::write_file(data_runtime() / "bin/java", "");
        test::write_file(own_runtime() / "bin/java", "");
        test::make_fifo(marker);
        auto program = test::bounded(marker, [&] { return ensure(); });
        ASSERT_TRUE(program) << server << ": waited on the FIFO";
        EXPECT_EQ(*program, own_runtime() / "bin/java") << server;
    }
    EXPECT_EQ(archive_requests(), 0u);
}

TEST_F(EnsureJavaRuntime, ArchiveWithoutARuntimeFolderIsRuntime) {
    serve_archive({{.name = "bin/java", .data = "#!", .unix_mode = 0100755}});
    EXPECT_EQ(ensure(), fail(Error::runtime));
    EXPECT_TRUE(fs::exists(home.storage() / "java/java-21.zip")) << "the complete archive stays";
    EXPECT_FALSE(fs::exists(own_runtime()));
    for (const auto& e : fs::directory_iterator(home.storage() / "java")) {
        EXPECT_FALSE(e.path().filename().string().starts_with(".tmp")) << e.path();
    }
}

TEST_F(EnsureJavaRuntime, UnsafeArchiveIsIntegrityAndLeavesNoTemporaryFolder) {
    serve_archive({{.name = "jdk/bin/java", .data = "#!"}, {.name = "../../escape", .data = "x"}});
    EXPECT_EQ(ensure(), fail(Error::integrity));
    EXPECT_FALSE(fs::exists(home.storage() / "escape"));
    EXPECT_FALSE(fs::exists(own_runtime()));
    for (const auto& e : fs::directory_iterator(home.storage() / "java")) {
        EXPECT_FALSE(e.path().filename().string().starts_with(".tmp")) << e.path();
    }
}

}  // namespace
}  // namespace kv
