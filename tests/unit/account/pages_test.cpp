// "folder" and "browse" with a fake xdg-open first on PATH that records its argument.
// The opener does not wait for the handler, so the record is awaited before it is read.
#include "account/pages.hpp"

#include <cstdlib>

#include "account_fixture.hpp"
#include "wait_until.hpp"

namespace kv {
namespace {

class PagesTest : public test::AccountTest {
protected:
    PagesTest()
        : path_("PATH", (bin_.path()).string() + ":" + std::getenv("PATH")),
          log_("KV_OPENER_LOG", (bin_.path() / "opened.txt").string()) {
        // The handler appends its first argument and a newline, so two calls leave two lines and a
        // missing or repeated call shows up in the text.
        test::write_file(bin_.path() / "xdg-open",
                         "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$KV_OPENER_LOG\"\n");
        // Without the execute bit the script could not be started as a command from PATH.
        std::filesystem::permissions(bin_.path() / "xdg-open", std::filesystem::perms::owner_all);
        deployment.platform_host = "203.0.113.40";
    }
    std::string opened() { return test::read_file(bin_.path() / "opened.txt"); }
    // Each handler has recorded its target before the next one starts, so the record
    // keeps the order of the calls.
    void wait_for_opened(const std::string& expected) {
        // Only the length is awaited: wrong text of the same length ends the wait too, so each
        // test compares the full text afterwards. A timeout is not reported here but by that
        // comparison.
        test::wait_until([&] { return opened().size() >= expected.size(); }, std::chrono::seconds(10));
    }
    // A PATH on which no xdg-open can be found: no handler can be started.
    test::ScopedEnv no_handler() { return test::ScopedEnv("PATH", (bin_.path() / "missing").string()); }

    // Must stay the first member: path_ and log_ are initialised from its path, and members are
    // built in declaration order.
    test::TempDir bin_;
    test::ScopedEnv path_;
    test::ScopedEnv log_;
};

TEST_F(PagesTest, FolderCreatesAndOpensTheKindsFolder) {
    auto data = home.game_data();
    struct Case {
        std::string_view id, kind;
        std::filesystem::path folder;
    };
    // The kind clients gives one shared folder whatever the id, game gives the client's own
    // folder, and the other kinds give a subfolder of it.
    const Case cases[] = {
        {"classic", "logs", data / "game/classic/logs"},
        {"industrial", "game", data / "game/industrial"},
        {"aether", "resourcepacks", data / "game/aether/resourcepacks"},
        {"aether", "shaderpacks", data / "game/aether/shaderpacks"},
        {"industrial", "clients", data / "clients"},
        {"classic", "clients", data / "clients"},
    };
    std::string expected;
    for (const auto& c : cases) {
        ASSERT_TRUE(open_game_folder(c.id, c.kind)) << c.id << " " << c.kind;
        EXPECT_TRUE(std::filesystem::is_directory(c.folder)) << c.folder;
        expected += c.folder.string() + "\n";
        wait_for_opened(expected);
    }
    EXPECT_EQ(opened(), expected);
}

TEST_F(PagesTest, FolderRefusalsTouchNothing) {
    struct Case {
        std::string_view id, kind;
        Error error;
    };
    // Ids and kinds match by exact case, and mods is refused even for a known id.
    const Case cases[] = {
        {"Classic", "game", Error::denied},
        {"Classic", "nonsense", Error::denied},
        {"classic", "mods", Error::denied},
        {"classic", "Game", Error::denied},
        {"", "", Error::denied},
    };
    for (const auto& c : cases) EXPECT_EQ(open_game_folder(c.id, c.kind), fail(c.error)) << c.id << " " << c.kind;
    // The data folder itself must not appear, so a refusal has to come before any folder is
    // created.
    EXPECT_FALSE(std::filesystem::exists(home.game_data()));
    EXPECT_FALSE(std::filesystem::exists(bin_.path() / "opened.txt"));
}

TEST_F(PagesTest, FolderThroughLinkIsIntegrityAndOpenerFailureIsStorage) {
    std::filesystem::create_directories(home.game_data() / "game");
    // The link leads to a real, writable folder, so following it would work; the integrity error
    // shows that the link itself is refused.
    std::filesystem::create_directory_symlink(bin_.path(), home.game_data() / "game/classic");
    EXPECT_EQ(open_game_folder("classic", "logs"), fail(Error::integrity));
    {
        // Needs a name: an unnamed temporary would be destroyed before the call below.
        auto failing = no_handler();
        EXPECT_EQ(open_game_folder("aether", "game"), fail(Error::storage));
    }
    // A plain file in the folder's place is a storage error, unlike the link above.
    test::write_file(home.game_data() / "game/industrial", "a file");
    EXPECT_EQ(open_game_folder("industrial", "game"), fail(Error::storage));
}

TEST_F(PagesTest, BrowseOpensNormalisedPlatformPages) {
    struct Case {
        std::string path;
        std::string opened;  // after https://203.0.113.40
    };
    // Dot segments are resolved, so /wiki/../shop becomes /shop, while spaces and raw non-ASCII
    // bytes are percent-encoded. Existing escapes such as %C3%A9 are not encoded twice.
    const Case cases[] = {
        {"/cabinet", "/cabinet"},
        {"/recover", "/recover"},
        {"/register", "/register"},
        {"/news/some-slug", "/news/some-slug"},
        {"/shop?server=aether", "/shop?server=aether"},
        {"/wiki/en/classic?q=caf%C3%A9%20x", "/wiki/en/classic?q=caf%C3%A9%20x"},
        {"/wiki/../shop", "/shop"},
        {"/servers/a b/\xc3\xa9?x y", "/servers/a%20b/%C3%A9?x%20y"},
        {"/mmorpg", "/mmorpg"},
        {"/news?/x", "/news?/x"},
    };
    std::string expected;
    for (const auto& c : cases) {
        ASSERT_TRUE(open_platform_page(deployment, c.path)) << c.path;
        expected += "https://203.0.113.40" + c.opened + "\n";
        wait_for_opened(expected);
    }
    // The prefix is 6 bytes, so 1018 letters make a path of exactly 1024 bytes, the longest
    // accepted.
    std::string longest = "/wiki/" + std::string(1024 - 6, 'a');
    ASSERT_TRUE(open_platform_page(deployment, longest));
    expected += "https://203.0.113.40" + longest + "\n";
    wait_for_opened(expected);
    EXPECT_EQ(opened(), expected);
}

TEST_F(PagesTest, BrowseRefusals) {
    // /%77iki would decode to /wiki, yet it is refused, so the page name has to be written
    // plainly. A double slash would make the next part a host name in a URL. The last case is 1025
    // bytes, one over the limit.
    const std::string cases[] = {
        "",
        "wiki",
        "//evil.example/wiki",
        "/wiki#top",
        "/wiki\\x",
        "/wiki\nx",
        "/wiki\rx",
        "/",
        "/Wiki",
        "/%77iki",
        "/wikis",
        "/?wiki",
        "/./wiki/../../x",
        "/wiki/" + std::string(1025 - 6, 'a'),
    };
    for (const auto& path : cases) EXPECT_EQ(open_platform_page(deployment, path), fail(Error::denied)) << path;
    EXPECT_FALSE(std::filesystem::exists(bin_.path() / "opened.txt"));
}

TEST_F(PagesTest, BrowseOpenerFailureIsStorage) {
    auto failing = no_handler();
    EXPECT_EQ(open_platform_page(deployment, "/wiki"), fail(Error::storage));
}

}  // namespace
}  // namespace kv
