// The command boundary as the page sees it, through the real harness process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "core/json_record.hpp"
#include "harness_process.hpp"
#include "nested_json.hpp"
#include "temp_home.hpp"

namespace kv {
namespace {

using nlohmann::json;

// The child inherits the TempHome's folders; without a deployment file it runs on the defaults.
const std::map<std::string, std::optional<std::string>> kDefaultDeployment = {{"KELVARION_DEPLOYMENT", std::nullopt}};

struct LineCase {
    std::string_view request;
    std::string_view answer;
};

TEST(HarnessCommands, AnswersByteForByte) {
    test::TempHome home;
    // The cases run in order against one process, so saved state carries over: request 16 saves
    // prefs and request 17 reads them back. Prefs given as a list are taken by position, in the
    // order the settings answer shows: 8 becomes ram, 1920 width, and "21" java. Args given as a
    // list, as in request 12, count as having no keys at all.
    const LineCase kCases[] = {
        {R"({"id":1,"cmd":"settings"})",
         R"({"id":1,"ok":{"ram":4,"width":1280,"height":720,"fullscreen":true,"auto":false,"notify":true,"java":""}})"},
        {R"({"id":2,"cmd":"save_settings","args":{"prefs":{"ram":0}}})", R"({"id":2,"err":"denied"})"},
        {R"({"id":3,"cmd":"save_settings","args":{"prefs":{"java":"17"}}})", R"({"id":3,"err":"runtime"})"},
        {R"({"id":4,"cmd":"save_settings","args":{"prefs":{"ram":4.5}}})",
         R"({"id":4,"err":"invalid args `prefs` for command `save_settings`: invalid type: floating point for `ram`, expected u32"})"},
        {R"({"id":5,"cmd":"NAME"})", R"({"id":5,"err":"Command NAME not found"})"},
        {R"({"id":6,"cmd":"Settings"})", R"({"id":6,"err":"Command Settings not found"})"},
        {R"({"id":7,"cmd":"settings "})", R"({"id":7,"err":"Command settings  not found"})"},
        {R"({"id":8,"cmd":"control","args":{}})",
         R"({"id":8,"err":"invalid args `action` for command `control`: command control missing required key action"})"},
        {R"({"id":9,"cmd":"save_settings","args":{}})",
         R"({"id":9,"err":"invalid args `prefs` for command `save_settings`: command save_settings missing required key prefs"})"},
        {R"({"id":10,"cmd":"control","args":{"action":"Pause"}})", R"({"id":10,"err":"denied"})"},
        {R"({"id":11,"cmd":"control","args":{"action":5}})",
         R"({"id":11,"err":"invalid args `action` for command `control`: invalid type: integer for `action`, expected a string"})"},
        {R"({"id":12,"cmd":"control","args":["pause"]})",
         R"({"id":12,"err":"invalid args `action` for command `control`: command control missing required key action"})"},
        {R"({"id":13,"cmd":"control","bytes":true})",
         R"({"id":13,"err":"invalid args `action` for command `control`: command control expected a value for key action but the IPC call used a bytes payload"})"},
        {R"({"id":14,"cmd":"control","args":{"action":"pause","extra":[1,2]}})", R"({"id":14,"ok":null})"},
        {R"({"id":15,"cmd":"save_settings","args":{"prefs":"fast"}})",
         R"({"id":15,"err":"invalid args `prefs` for command `save_settings`: invalid type: string, expected struct Settings"})"},
        {R"({"id":16,"cmd":"save_settings","args":{"prefs":[8,1920,1080,false,false,false,"21"]}})",
         R"({"id":16,"ok":null})"},
        {R"({"id":17,"cmd":"settings","args":{"ignored":true}})",
         R"({"id":17,"ok":{"ram":8,"width":1920,"height":1080,"fullscreen":false,"auto":false,"notify":false,"java":"21"}})"},
        {R"({"id":18,"cmd":"installed"})", R"({"id":18,"ok":[]})"},
        {R"({"id":19,"cmd":"logs"})", R"({"id":19,"ok":""})"},
        {R"({"id":20,"cmd":"export_log"})", R"({"id":20,"ok":null})"},
    };
    // The process has to start after TempHome, whose folders it takes from the environment at
    // launch. Being declared later, it is also destroyed first.
    test::HarnessProcess harness(kDefaultDeployment);
    for (const auto& c : kCases) {
        harness.send_line(std::string(c.request));
        // Each answer is read before the next request goes out, so a missing or surplus line shows
        // up at the case that caused it.
        auto line = harness.read_line();
        ASSERT_TRUE(line) << c.request;
        // Compared as text, not as parsed JSON, so key order and spacing count too. Request 7
        // names "settings " with its trailing blank, which is why its answer has two blanks before
        // "not found".
        EXPECT_EQ(*line, c.answer);
    }
    EXPECT_EQ(harness.finish(), 0);
    // The answer to export_log is only null, so the file on disk is the evidence that it wrote
    // something.
    EXPECT_TRUE(std::filesystem::exists(home.home() / "Downloads" / "Kelvarion-diagnostics.txt"));
}

// Such a line is no request: nothing answers it, and the harness reads on.
TEST(HarnessCommands, LinesWithANulOrNestedPastTheBoundAreNoRequests) {
    test::TempHome home;
    test::HarnessProcess harness(kDefaultDeployment);
    harness.send_line(R"({"id":1,"cmd":"settings","args":{"x":)" + test::nested_arrays(200000) + "}}");
    // The part before the NUL is a complete request by itself; a reader that stopped at the NUL
    // would answer it as id 2. The NUL is added as a counted string because one inside the literal
    // would cut the text short there.
    harness.send_line(R"({"id":2,"cmd":"settings"})" + std::string(1, '\0') + " junk");
    harness.send_line(R"({"id":3,"cmd":"installed"})");
    auto line = harness.read_line();
    ASSERT_TRUE(line);
    // The first line to come back already belongs to id 3, so neither earlier line was answered,
    // not even with an error.
    EXPECT_EQ(*line, R"({"id":3,"ok":[]})");
    EXPECT_EQ(harness.finish(), 0);
}

TEST(HarnessCommands, SavingWithAutoRegistersStartAtLogin) {
    test::TempHome home;
    test::HarnessProcess harness(kDefaultDeployment);
    auto saved = harness.call(1, "save_settings", {{"prefs", {{"auto", true}}}});
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["ok"], nullptr);
    auto entry = test::read_file(home.config() / "autostart" / "kelvarion.desktop");
    // The quote before --autostart shows that the program's path is quoted in the entry, and the
    // newline that the argument ends its line.
    EXPECT_NE(entry.find("kelvarion-harness\" --autostart\n"), std::string::npos) << entry;
    // This save spells the key autoStart instead of auto; after it the entry must be gone again.
    auto off = harness.call(2, "save_settings", {{"prefs", {{"autoStart", false}}}});
    ASSERT_TRUE(off);
    EXPECT_FALSE(std::filesystem::exists(home.config() / "autostart" / "kelvarion.desktop"));
    EXPECT_EQ(harness.finish(), 0);
}

// A process killed at any moment while it saves must leave either the old or the new
// record, never a partial file.
TEST(HarnessCommands, KillingASaveNeverLeavesAPartialSettingsFile) {
    // The home outlives the rounds, so each new process starts on whatever file the killed one
    // before it left behind.
    test::TempHome home;
    // This is the default record, with an empty java. The saves below all send java "auto", so the
    // check can tell the two kinds of record apart.
    const std::string first = R"({"ram":4,"width":1280,"height":720,"fullscreen":true,"auto":false,"notify":true,"java":""})";
    auto settings_file = home.storage() / "settings.json";
    for (int round = 0; round < 40; ++round) {
        test::HarnessProcess harness(kDefaultDeployment);
        for (int i = 0; i < 200; ++i) {
            // ram runs from 2 to 101 and so never hits 0, which the command denies. Round 3 with i
            // = 15 gives 2 + 105 % 100 = 7; neighbouring saves always differ.
            json prefs = {{"ram", 2 + (round * 30 + i) % 100}, {"java", "auto"}};
            harness.send({{"id", i}, {"cmd", "save_settings"}, {"args", {{"prefs", prefs}}}});
        }
        // Once the first save has answered, the kill lands in the middle of later ones.
        ASSERT_TRUE(harness.answer(0));
        // The wait moves the kill in steps of 300 microseconds, from 0 up to 2100, and starts over
        // every eight rounds: round 9 waits 300.
        std::this_thread::sleep_for(std::chrono::microseconds(300 * (round % 8)));
        ::kill(harness.pid(), SIGKILL);
        if (!std::filesystem::exists(settings_file)) continue;
        auto text = test::read_file(settings_file);
        // A record cut off anywhere no longer parses, so the strict parse is what detects a
        // partial file.
        auto parsed = parse_json_strict(text);
        ASSERT_TRUE(parsed) << "round " << round << ": " << text;
        EXPECT_TRUE(text == first || (*parsed)["java"] == "auto") << text;
    }
    // Rounds without a file are skipped above; this makes sure that the loop did not pass by
    // skipping them all.
    ASSERT_TRUE(std::filesystem::exists(settings_file));
}

}  // namespace
}  // namespace kv
