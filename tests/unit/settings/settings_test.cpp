/*
 * Drives loading, validating, serialising and saving of launcher settings against real files in a
 * temporary home, and checks the autostart entry that a save can switch. Loading reads the storage
 * folder's file first and turns to the older game-data file only when the first cannot be read;
 * text that reads but does not parse gives the full defaults. Saving runs in a fixed order:
 * validate, switch start at login, write the file, so a failure at one step leaves the later ones
 * undone. The save tests go through TestApp, whose RecordingAutostart counts calls and can be told
 * to fail.
 */
#include "settings/settings.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "core/folders.hpp"
#include "core/json_record.hpp"
#include "fifo.hpp"
#include "nested_json.hpp"
#include "platform/autostart.hpp"
#include "temp_home.hpp"

namespace kv {
namespace {

// Builds an expected value from the defaults plus one change, so a table row names only what
// differs: with a change that sets ram to 8, the rest stays as a fresh Settings has it.
Settings with(auto change) {
    Settings s;
    change(s);
    return s;
}

struct FileCase {
    std::string_view name;
    std::string_view text;
    Settings expected;
};

// One bad value discards the whole record, not just its own field: ram 1 beside a valid width of
// 1920 still expects the default width. Unknown keys are the exception and are skipped, so
// "Ram":64 has no effect while "ram":16 counts. The array form fills fields by position, and a
// short array leaves the rest at their defaults.
TEST(LoadSettings, ReadsTheFileOrFallsBackToTheFullDefaults) {
    const Settings defaults;
    const FileCase kCases[] = {
        {"only autoStart", R"({"autoStart":true})", with([](Settings& s) { s.auto_start = true; })},
        {"auto and autoStart", R"({"auto":true,"autoStart":true})", defaults},
        {"ram below range", R"({"ram":1,"width":1920})", defaults},
        {"ram fraction", R"({"ram":4.5})", defaults},
        {"ram as text", R"({"ram":"8"})", defaults},
        {"null value", R"({"java":null})", defaults},
        {"array of two", "[8,1920]", with([](Settings& s) { s.ram = 8, s.width = 1920; })},
        {"array of eight", R"([8,1920,1080,true,false,true,"",1])", defaults},
        {"unknown keys", R"({"Ram":64,"theme":{"x":[1]},"ram":16})", with([](Settings& s) { s.ram = 16; })},
        {"byte-order mark", "\xEF\xBB\xBF{\"ram\":8}", defaults},
        {"text after the object", R"({"ram":8} x)", defaults},
        {"white space around", " \n{\"ram\":8}\r\n\t", with([](Settings& s) { s.ram = 8; })},
        {"duplicate key", R"({"ram":8,"ram":8})", defaults},
        {"java outside the five", R"({"java":"17"})", defaults},
        {"java auto", R"({"java":"auto"})", with([](Settings& s) { s.java = "auto"; })},
        {"string form", R"("ram")", defaults},
        {"empty file", "", defaults},
        {"above u32", R"({"width":4294967296})", defaults},
    };
    for (const auto& c : kCases) {
        // A new home for each row, so no row can read the settings.json an earlier one wrote.
        test::TempHome home;
        test::write_file(storage_dir() / "settings.json", c.text);
        EXPECT_EQ(load_settings(), c.expected) << c.name;
    }
}

// The enclosing object takes up one level of the depth bound. An unknown key holding kMaxJsonDepth
// - 1 nested arrays therefore just fits and ram 8 is kept; one array more and even the valid ram
// is dropped.
TEST(LoadSettings, NulOrNestingPastTheBoundGivesTheFullDefaults) {
    using namespace std::string_literals;
    const Settings defaults;
    const Settings ram8 = with([](Settings& s) { s.ram = 8; });
    struct Case {
        std::string name;
        // An owning string, because the s suffix keeps the length of a literal with a NUL inside;
        // a view made from a plain literal would end at the first NUL and the case would test
        // ordinary text.
        std::string text;
        Settings expected;
    };
    const Case kCases[] = {
        {"NUL after the object", "{\"ram\":8}\0"s, defaults},
        {"NUL and more text", "{\"ram\":8}\0{\"ram\":9}"s, defaults},
        {"unknown key at the bound", R"({"ram":8,"theme":)" + test::nested_arrays(kMaxJsonDepth - 1) + "}", ram8},
        {"unknown key past the bound", R"({"ram":8,"theme":)" + test::nested_arrays(kMaxJsonDepth) + "}", defaults},
        {"200,000 arrays deep", R"({"ram":8,"theme":)" + test::nested_arrays(200000) + "}", defaults},
    };
    for (const auto& c : kCases) {
        test::TempHome home;
        test::write_file(storage_dir() / "settings.json", c.text);
        EXPECT_EQ(load_settings(), c.expected) << c.name;
    }
}

TEST(LoadSettings, ReadsTheOlderFileOnlyWhenTheStorageFileIsUnreadable) {
    test::TempHome home;
    // With neither file present the defaults come back, which is no error.
    EXPECT_EQ(load_settings(), Settings{});
    test::write_file(game_data_dir() / "settings.json", R"({"ram":12})");
    EXPECT_EQ(load_settings().ram, 12u);
    // An existing but broken storage file gives the defaults, not the older values.
    test::write_file(storage_dir() / "settings.json", "{broken");
    EXPECT_EQ(load_settings(), Settings{});
}

// "Cannot be read" is more than "missing": a folder, a FIFO, a read error or a refused
// permission in the storage file's place sends the reader to the older file, never to
// an empty text.
TEST(LoadSettings, AStorageFileThatCannotBeReadFallsBackToTheOlderFile) {
    namespace fs = std::filesystem;
    struct Case {
        std::string_view name;
        std::function<void(const fs::path&)> make;
        bool needs_permissions;  // root reads whatever the mode says
    };
    const Case kCases[] = {
        {"folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, false},
        // A regular file whose first read fails (EIO at address 0), through a link.
        {"read error",
         [](const fs::path& p) {
             // create_symlink makes no parent folders, so the storage folder has to exist first.
             fs::create_directories(p.parent_path());
             fs::create_symlink("/proc/self/mem", p);
         },
         false},
        {"FIFO", [](const fs::path& p) { test::make_fifo(p); }, false},
        {"no permission",
         [](const fs::path& p) {
             // The value 64 differs from both the default 4 and the older file's 12, so a result
             // taken from this file would show.
             test::write_file(p, R"({"ram":64})");
             fs::permissions(p, fs::perms::none);
         },
         true},
    };
    for (const auto& c : kCases) {
        if (c.needs_permissions && ::geteuid() == 0) continue;
        test::TempHome home;
        test::write_file(game_data_dir() / "settings.json", R"({"ram":12,"java":"21"})");
        auto stored = storage_dir() / "settings.json";
        c.make(stored);
        // Opening a FIFO that has no writer can block for good. The bounded call turns such a hang
        // into an empty result, which the next line reports as a failed case instead of stalling
        // the whole run.
        auto settings = test::bounded(stored, [] { return load_settings(); });
        ASSERT_TRUE(settings) << c.name << ": still waiting";
        EXPECT_EQ(settings->ram, 12u) << c.name;
        EXPECT_EQ(settings->java, "21") << c.name;
    }
    // Neither file readable: the defaults.
    test::TempHome home;
    // The obstacles are spread over both places: a FIFO for the older file and a folder for the
    // storage file, so the fallback read must not block either.
    test::make_fifo(game_data_dir() / "settings.json");
    fs::create_directories(storage_dir() / "settings.json");
    EXPECT_EQ(test::bounded(game_data_dir() / "settings.json", [] { return load_settings(); }), Settings{});
}

// The rows sit on both sides of the limits: width 640 and 16384 pass while 639 and 16385 are
// denied, and height does the same at 400 and 8640. The last row breaks ram and java at once and
// expects denied, which fixes the order of the checks.
TEST(ValidateSettings, ChecksRangesBeforeJava) {
    struct Case {
        Settings settings;
        std::optional<Error> error;
    };
    const Case kCases[] = {
        {Settings{}, std::nullopt},
        {with([](Settings& s) { s.ram = 0; }), Error::denied},
        {with([](Settings& s) { s.ram = 2, s.width = 640, s.height = 400; }), std::nullopt},
        {with([](Settings& s) { s.ram = 128, s.width = 16384, s.height = 8640; }), std::nullopt},
        {with([](Settings& s) { s.ram = 129; }), Error::denied},
        {with([](Settings& s) { s.width = 16385; }), Error::denied},
        {with([](Settings& s) { s.width = 639; }), Error::denied},
        {with([](Settings& s) { s.height = 8641; }), Error::denied},
        {with([](Settings& s) { s.height = 399; }), Error::denied},
        {with([](Settings& s) { s.java = "17"; }), Error::runtime},
        {with([](Settings& s) { s.java = "Auto"; }), Error::runtime},
        {with([](Settings& s) { s.ram = 0, s.java = "17"; }), Error::denied},
    };
    for (const auto& c : kCases) {
        auto r = validate_settings(c.settings);
        if (c.error) {
            // Stops here when validation passed unexpectedly, since error() is meaningful only on
            // a failed result.
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.error);
        } else {
            EXPECT_TRUE(r);
        }
    }
}

TEST(SettingsToJson, IsOneLineInDeclaredOrderWithEscapes) {
    Settings s;
    s.java = "a\"b\\";
    EXPECT_EQ(settings_to_json(s),
              R"({"ram":4,"width":1280,"height":720,"fullscreen":true,"auto":false,"notify":true,"java":"a\"b\\"})");
}

// Keeps the start-at-login switch in memory, so saving can be tested without registering anything
// on the machine.
class RecordingAutostart : public StartAtLogin {
public:
    Result<void> enable() override { return record(true); }
    Result<void> disable() override { return record(false); }
    Result<bool> is_enabled() override { return state; }
    Result<void> record(bool on) {
        // Counted before the broken check, so a count of zero proves that no switch was even
        // attempted, not merely that none succeeded.
        ++calls;
        if (broken) return fail(Error::storage);
        state = on;
        return {};
    }
    bool state = false;
    bool broken = false;
    int calls = 0;
};

class TestApp : public App {
public:
    // The App base is constructed before the members declared below, so its constructor may bind
    // to them but must not use them yet.
    TestApp() : App({runtime_, state_, deployment_}) {}
    void emit(std::string_view, std::string) override {}
    void window(WindowRequest) override {}
    StartAtLogin& start_at_login() override { return autostart; }
    RecordingAutostart autostart;

private:
    Runtime runtime_{1};
    LauncherState state_;
    Deployment deployment_ = default_deployment();
};

TEST(SaveSettings, SwitchesStartAtLoginThenWritesTheFile) {
    test::TempHome home;
    TestApp app;
    Settings s;
    s.auto_start = true;
    s.java = "auto";
    ASSERT_TRUE(save_settings(app, s));
    EXPECT_TRUE(app.autostart.state);
    EXPECT_EQ(test::read_file(storage_dir() / "settings.json"),
              R"({"ram":4,"width":1280,"height":720,"fullscreen":true,"auto":true,"notify":true,"java":"auto"})");
    // The file is written with the key "auto", and reading it back must give an equal record, so
    // writer and reader have to agree on names and on the java values they accept.
    EXPECT_EQ(load_settings(), s);
}

TEST(SaveSettings, InvalidRecordsChangeNothing) {
    test::TempHome home;
    TestApp app;
    Settings s;
    s.ram = 0;
    s.auto_start = true;
    EXPECT_EQ(save_settings(app, s).error(), Error::denied);
    EXPECT_EQ(app.autostart.calls, 0);
    EXPECT_FALSE(std::filesystem::exists(storage_dir() / "settings.json"));
}

TEST(SaveSettings, AFailingStartAtLoginIsStorageAndWritesNoFile) {
    test::TempHome home;
    TestApp app;
    app.autostart.broken = true;
    // auto_start is off in the defaults, yet the broken switch still fails the save: the login
    // setting is applied when turned off as well as when turned on.
    EXPECT_EQ(save_settings(app, Settings{}).error(), Error::storage);
    EXPECT_FALSE(std::filesystem::exists(storage_dir() / "settings.json"));
}

TEST(XdgAutostart, WritesAnEntryThatRunsTheProgramWithAutostartAndRemovesIt) {
    test::TempHome home;
    // The space in the path makes the quoting matter; unquoted, the Exec line would split the
    // program name in two.
    XdgAutostart autostart("/opt/kel varion/bin/kelvarion");
    EXPECT_FALSE(*autostart.is_enabled());
    EXPECT_TRUE(autostart.disable());  // nothing registered is no failure
    ASSERT_TRUE(autostart.enable());
    EXPECT_TRUE(*autostart.is_enabled());
    auto text = test::read_file(home.config() / "autostart/kelvarion.desktop");
    // The newlines at both ends of the pattern make it match the whole Exec line, so extra text
    // before or after it would fail.
    EXPECT_NE(text.find("\nExec=\"/opt/kel varion/bin/kelvarion\" --autostart\n"), std::string::npos) << text;
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\n"));
    ASSERT_TRUE(autostart.disable());
    EXPECT_FALSE(*autostart.is_enabled());
}

// Two layers of escaping add up. Inside quotes, $ becomes \$, and the string rules of a desktop
// entry then double the backslash, giving \\$; a single backslash grows to four the same way. A
// percent sign is doubled because it would otherwise start a field code, and a newline yields no
// line at all.
TEST(XdgAutostart, ExecLineEscapesWhatTheDesktopEntryRulesReserve) {
    struct Case {
        std::string_view path;
        std::optional<std::string_view> exec;
    };
    const Case kCases[] = {
        {"/usr/bin/kelvarion", R"("/usr/bin/kelvarion" --autostart)"},
        {"/a$b/k", R"("/a\\$b/k" --autostart)"},
        {"/a\"b/k", R"("/a\\"b/k" --autostart)"},
        {"/a`b/k", R"("/a\\`b/k" --autostart)"},
        {"/a\\b/k", R"("/a\\\\b/k" --autostart)"},
        {"/100%/k", R"("/100%%/k" --autostart)"},
        {"/a\nb/k", std::nullopt},
    };
    for (const auto& c : kCases) {
        auto exec = autostart_exec_line(std::string(c.path));
        // Compares presence before content, so neither optional is dereferenced while empty.
        ASSERT_EQ(exec.has_value(), c.exec.has_value()) << c.path;
        if (exec) {
            EXPECT_EQ(*exec, *c.exec);
        }
    }
}

}  // namespace
}  // namespace kv
