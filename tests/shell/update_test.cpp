// Self-update as the page drives it, against the update endpoint of the fake
// platform: a copy of the test program is the file an install replaces.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <mutex>

#include "../unit/update/signing.hpp"
#include "desktop.hpp"
#include "fake_platform.hpp"
#include "webdriver.hpp"

namespace {

using namespace kv::test;
using nlohmann::json;

// Runs a copy of the program from a temporary home, points it at the fake platform with a chosen
// public key and sends updater commands through its page. A test offers a package with its
// signature, a check returns a resource id, and the download and install commands take that id.
// The outcome is read from the disk, by comparing the file at the program's path with the original
// or the package. FrozenInstall adds a file system that can be frozen, to hold an install halfway.
constexpr std::string_view kEndpoint = "/api/kelvarion/update/";

class PageUpdate : public ::testing::Test {
protected:
    // Call once per test, since copy_file throws when the target exists. The environment variable
    // is set before the driver launches the program, which would otherwise start without this
    // deployment.
    void start(const std::string& pubkey) {
        std::filesystem::create_directories(home.root() / "bin");
        std::filesystem::copy_file(program_path("kelvarion-testable"), program);
        original = read_file(program);
        auto file = platform.write_deployment(home.root() / "deployment.json", {{"update_pubkey", pubkey}});
        deployment.emplace("KELVARION_DEPLOYMENT", file.string());
        driver = std::make_unique<WebDriver>(desktop, std::vector<std::string>{}, program.string());
        ASSERT_TRUE(driver->ready()) << driver->error();
    }
    // The endpoint answers with whatever was offered last.
    void offer(const std::string& package, const std::string& signature) {
        {
            std::lock_guard lock(mutex);
            // One step above the 4.3.1 that the program reports in its request path, so it counts
            // as an update.
            answer = {{"version", "4.3.2"}, {"url", "https://127.0.0.1/packages/kelvarion"}, {"signature", signature}};
        }
        // The route is added once and reads `answer` under the lock at each request, so a later
        // offer only has to change the field.
        if (!routed) {
            routed = true;
            platform.route_prefix("GET", std::string(kEndpoint), [this](const RecordedRequest&) {
                std::lock_guard lock(mutex);
                return FakeResponse::json(answer);
            });
        }
        FakeResponse file;
        file.body = package;
        platform.route("GET", "/packages/kelvarion", file);
    }

    Desktop desktop;
    TempHome home;
    FakePlatform platform;
    MinisignKeyPair key;
    // Built from `home`, which has to stay declared above it.
    std::filesystem::path program = home.root() / "bin/kelvarion-testable";
    std::string original;
    std::optional<ScopedEnv> deployment;
    std::unique_ptr<WebDriver> driver;
    std::mutex mutex;
    json answer;
    bool routed = false;
};

// A program that only leaves a mark: the restart after an install runs it.
std::string marker_program(const std::filesystem::path& mark) {
    // The path stands in single quotes in the script, so it must not contain one itself.
    return "#!/bin/sh\necho restarted > '" + mark.string() + "'\n";
}

TEST_F(PageUpdate, NoUpdateIsNull) {
    platform.route_prefix("GET", std::string(kEndpoint), [](const RecordedRequest&) {
        FakeResponse none;
        none.status = 204;
        return none;
    });
    start(key.pubkey());
    auto reply = driver->invoke("plugin:updater|check", {{"headers", json::object()}});
    ASSERT_TRUE(reply) << driver->error();
    EXPECT_EQ(*reply, json({{"ok", nullptr}}));
    std::vector<RecordedRequest> asked;
    // Only update requests are kept, so other calls the page makes to the platform do not disturb
    // the count.
    for (auto& r : platform.requests()) {
        if (r.path.starts_with(kEndpoint)) asked.push_back(r);
    }
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].path.starts_with(std::string(kEndpoint) + "linux/")) << asked[0].path;
    EXPECT_TRUE(asked[0].path.ends_with("/4.3.1")) << asked[0].path;
}

TEST_F(PageUpdate, SignedPackageReplacesTheProgramAndRestartRunsIt) {
    std::string package = marker_program(home.root() / "restarted");
    offer(package, key.sign(package));
    start(key.pubkey());
    auto found = driver->invoke("plugin:updater|check", {{"headers", json::object()}});
    ASSERT_TRUE(found && found->contains("ok")) << found.value_or(json()) << driver->error();
    EXPECT_EQ((*found)["ok"]["version"], "4.3.2");
    auto installed = driver->invoke("plugin:updater|download_and_install", {{"rid", (*found)["ok"]["rid"]}});
    ASSERT_TRUE(installed && installed->contains("ok")) << installed.value_or(json());
    // Compared inside EXPECT_TRUE, so a mismatch does not print whole program files.
    EXPECT_TRUE(read_file(program) == package);
    // The running program's own file is gone now; start at login must still name the path.
    auto enabled = driver->invoke("plugin:autostart|enable", json::object());
    ASSERT_TRUE(enabled && enabled->contains("ok")) << enabled.value_or(json());
    std::string entry = read_file(home.config() / "autostart/kelvarion.desktop");
    // Linux reports the path of a replaced executable with " (deleted)" at its end. The closing
    // quote directly after the path makes the check fail if that suffix gets in.
    EXPECT_NE(entry.find("Exec=\"" + program.string() + "\" --autostart\n"), std::string::npos) << entry;

    driver->send("plugin:process|restart");
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(home.root() / "restarted"); }));
}

TEST_F(PageUpdate, RefusedPackagesLeaveTheProgramUntouched) {
    std::string package = marker_program(home.root() / "restarted");
    MinisignKeyPair other;
    struct Case {
        std::string name, served, signature;
    };
    // One byte too many under a signature for the shorter text, a valid signature from a key the
    // deployment does not name, and only the first half of the signed bytes.
    const Case cases[] = {
        {"bad signature", package + "\n", key.sign(package)},
        {"wrong key", package, other.sign(package)},
        {"truncated", package.substr(0, package.size() / 2), key.sign(package)},
    };
    start(key.pubkey());
    for (const Case& c : cases) {
        offer(c.served, c.signature);
        auto found = driver->invoke("plugin:updater|check", {{"headers", json::object()}});
        // The check itself must succeed in each case: the refusal is expected from the install
        // step.
        ASSERT_TRUE(found && found->contains("ok")) << c.name << found.value_or(json());
        auto installed = driver->invoke("plugin:updater|download_and_install", {{"rid", (*found)["ok"]["rid"]}});
        ASSERT_TRUE(installed) << c.name;
        EXPECT_TRUE(installed->contains("err")) << c.name << *installed;
        // All cases share one running program, so it also has to take the next check after a
        // refusal.
        EXPECT_TRUE(read_file(program) == original) << c.name;
    }
}

// The program lives on a small ext4 file system of the test's own, mounted in a mount
// namespace of the test's own, which the test can freeze: a write to it then waits
// until the thaw, so an install takes as long as the test wants. A watchdog process
// in the same namespace thaws it after a while whatever happens to the test, and
// leaves a mark first.
class FrozenInstall : public PageUpdate {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system";
        // Making the mounts private, recursively, keeps the image mounted below from spreading to
        // the parent namespace. Processes started from here on inherit the new one.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            GTEST_SKIP() << "no mount namespace of our own";
        }
        std::filesystem::path image = home.root() / "bin.img";
        // Mounted before start() copies the program, so the copy lands on the image and not in the
        // folder underneath.
        std::filesystem::create_directories(bin);
        write_file(image, "");
        // The program's size plus 64 MiB (64 << 20 is 67108864 bytes), which leaves room for
        // ext4's own data and for what an install writes.
        std::filesystem::resize_file(image, std::filesystem::file_size(program_path("kelvarion-testable")) + (64 << 20));
        if (run_command({"mkfs.ext4", "-q", "-F", image.string()}, 60s).status != 0 ||
            run_command({"mount", "-o", "loop", image.string(), bin.string()}, 60s).status != 0) {
            GTEST_SKIP() << "cannot make and mount an ext4 image (mkfs.ext4, loop devices)";
        }
        mounted = true;
    }
    // Also runs after a skipped SetUp, hence the `mounted` flag. The thaw comes first because a
    // program blocked on a frozen write could not end, and the lazy unmount works even while
    // something still uses the folder.
    void TearDown() override {
        thaw();
        driver.reset();
        if (mounted) run_command({"umount", "-l", bin.string()});
    }
    bool freeze() {
        if (run_command({"fsfreeze", "--freeze", bin.string()}).status != 0) return false;
        // Started only after a successful freeze, so a watchdog that exists stands for a disk
        // thaw() has to release.
        watchdog = std::make_unique<Child>(
            std::vector<std::string>{"sh", "-c", "sleep 20; touch '" + thawed_mark.string() + "'; fsfreeze --unfreeze '" +
                                                      bin.string() + "'"},
            desktop.logs());
        return true;
    }
    // Does nothing without a watchdog, so both the test and TearDown may call it. The watchdog is
    // killed first, so it cannot leave its mark afterwards. If it has already thawed the disk, the
    // extra unfreeze fails and its status is ignored.
    void thaw() {
        if (!watchdog) return;
        watchdog->kill_now();
        watchdog.reset();
        run_command({"fsfreeze", "--unfreeze", bin.string()});
    }

    std::filesystem::path bin = home.root() / "bin";
    // Lies outside the frozen folder, where touch would itself block before the thaw.
    std::filesystem::path thawed_mark = home.root() / "thawed-by-watchdog";
    bool mounted = false;
    std::unique_ptr<Child> watchdog;
};

TEST_F(FrozenInstall, WindowAnswersWhileTheInstallWaitsForTheDisk) {
    std::string package = marker_program(home.root() / "restarted");
    offer(package, key.sign(package));
    start(key.pubkey());
    auto found = driver->invoke("plugin:updater|check", {{"headers", json::object()}});
    ASSERT_TRUE(found && found->contains("ok")) << found.value_or(json()) << driver->error();
    json rid = (*found)["ok"]["rid"];
    // Downloaded before the freeze, so only the install step meets the frozen disk.
    auto downloaded = driver->invoke("plugin:updater|download", {{"rid", rid}});
    ASSERT_TRUE(downloaded && downloaded->contains("ok")) << downloaded.value_or(json());

    ASSERT_TRUE(freeze());
    // Sent without waiting for a reply, because the install cannot finish before the thaw.
    driver->send("plugin:updater|install", {{"rid", rid}});
    // A command of the main thread while the install waits for the frozen disk.
    auto listened = driver->invoke("plugin:event|listen", {{"event", "progress"}, {"handler", 1}});
    // Looked up right after the reply. Had the install blocked the main thread, the reply would
    // have come only after the watchdog's 20 seconds, with the mark already there.
    bool answered_while_frozen = !std::filesystem::exists(thawed_mark);
    bool install_still_waiting = read_file(program) == original;
    // Both observations are stored before the thaw, since the install may replace the file right
    // after it.
    thaw();
    ASSERT_TRUE(listened) << driver->error();
    EXPECT_TRUE(listened->contains("ok")) << *listened;
    EXPECT_TRUE(answered_while_frozen) << "the window waited for the install";
    EXPECT_TRUE(install_still_waiting);
    // The install's own reply was not awaited, so its end shows only in the file, which is read
    // until it matches.
    EXPECT_TRUE(wait_until([&] { return read_file(program) == package; }));
}

}  // namespace
