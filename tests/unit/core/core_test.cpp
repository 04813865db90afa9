/*
 * Pins down the error words, the accepted client ids, the folder lookup and the refusal of damaged
 * deployment text. The folder tests put a temporary home in place first and then ask for paths,
 * changing a variable or a file between calls, so they also show that a later call sees the
 * change. The case without a home runs in a child process, because there the lookup ends the
 * process instead of returning.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/client_id.hpp"
#include "core/deployment.hpp"
#include "core/error.hpp"
#include "core/folders.hpp"
#include "core/json_record.hpp"
#include "nested_json.hpp"
#include "temp_home.hpp"

namespace kv {
namespace {

TEST(ErrorWords, AreTheThirteenLowerCaseWords) {
    struct Case {
        Error error;
        std::string_view text;
    };
    constexpr Case kCases[] = {
        {Error::offline, "offline"},     {Error::auth, "auth"},       {Error::invalid, "invalid"},
        {Error::denied, "denied"},       {Error::update, "update"},   {Error::unavailable, "unavailable"},
        {Error::integrity, "integrity"}, {Error::storage, "storage"}, {Error::busy, "busy"},
        {Error::cancel, "cancel"},       {Error::runtime, "runtime"}, {Error::mods, "mods"},
        {Error::launch, "launch"},
    };
    for (const auto& c : kCases) EXPECT_EQ(word(c.error), c.text);
}

TEST(ClientId, AcceptsOnlyTheThreeExactIds) {
    struct Case {
        std::string_view id;
        bool ok;
    };
    // The NUL case gives its length, 8, by hand: a view made from the bare literal would end at
    // the NUL and equal the valid seven-letter "classic".
    constexpr Case kCases[] = {
        {"classic", true},   {"industrial", true}, {"aether", true},   {"Classic", false},
        {"aether ", false},  {"", false},          {" classic", false}, {"AETHER", false},
        {std::string_view("classic\0", 8), false},
    };
    for (const auto& c : kCases) {
        auto checked = check_client_id(c.id);
        EXPECT_EQ(checked.has_value(), c.ok) << c.id;
        if (!checked) {
            EXPECT_EQ(checked.error(), Error::denied);
        }
    }
}

TEST(Folders, FollowXdgDataHomeAndCreateNothing) {
    test::TempHome home;
    EXPECT_EQ(storage_dir(), home.data() / "Kelvarion");
    EXPECT_EQ(game_data_dir(), home.data() / "vorthmere-launcher" / "data");
    EXPECT_FALSE(std::filesystem::exists(home.data()));
}

TEST(Folders, FallBackToHomeWithoutXdgDataHome) {
    test::TempHome home;
    test::ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(storage_dir(), home.home() / ".local/share/Kelvarion");
    // A relative XDG value is not valid and is ignored.
    test::ScopedEnv relative("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(game_data_dir(), home.home() / ".local/share/vorthmere-launcher/data");
}

TEST(Folders, DownloadsComesFromUserDirsElseHome) {
    test::TempHome home;
    EXPECT_EQ(*downloads_dir(), home.home() / "Downloads");
    test::write_file(home.config() / "user-dirs.dirs",
                     "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Transfers\"\n");
    EXPECT_EQ(*downloads_dir(), home.home() / "Transfers");
    // An absolute path without $HOME is taken as written, and rewriting the file is enough for the
    // next call to return it.
    test::write_file(home.config() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n");
    EXPECT_EQ(*downloads_dir(), std::filesystem::path("/srv/dl"));
}

TEST(FoldersDeathTest, StopWithoutAnyHome) {
    // The threadsafe style runs the test program anew for the child, so the id change happens
    // there and this process stays root.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user without a password entry";
    // Exit code 101 with the message is the one passing result. Code 3 tells that the id change
    // failed, and 0 that storage_dir returned although nothing named a home.
    EXPECT_EXIT(
        {
            ::unsetenv("XDG_DATA_HOME");
            ::unsetenv("HOME");
            // A user id without an entry in the password database has no home at all.
            if (::setuid(54321) != 0) std::exit(3);
            storage_dir();
            std::exit(0);
        },
        ::testing::ExitedWithCode(101), "user data directory");
}

TEST(Deployment, FileWithANulOrNestedPastTheBoundIsRefused) {
    using namespace std::string_literals;
    const std::string kept = R"({"platform_host":"a.test"})";
    auto read = apply_deployment_json(default_deployment(), kept);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->platform_host, "a.test");
    // The object is a level itself, so kMaxJsonDepth arrays inside it reach one level past the
    // bound. Both texts begin with content accepted above, so the refusal comes from what was
    // added.
    for (const std::string& text : {kept + "\0junk"s, R"({"platform_host":"a.test","x":)" +
                                                          test::nested_arrays(kMaxJsonDepth) + "}"}) {
        EXPECT_FALSE(apply_deployment_json(default_deployment(), text)) << text.substr(0, 40);
    }
}

}  // namespace
}  // namespace kv
