/*
 * Checks the event log from writing to export. log_event appends one line of seconds, kind and
 * client, first moving aside a file that has grown past its limit. read_event_log shows the
 * well-formed lines, by the rules tested on filter_event_log, and export_diagnostics writes that
 * view to the downloads folder. The tests that expect a line create the storage folder first,
 * because log_event does not.
 */
#include "diagnostics/event_log.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <thread>

#include "core/clock.hpp"
#include "core/folders.hpp"
#include "fifo.hpp"
#include "temp_home.hpp"

namespace kv {
namespace {

// Worked out at each call, since the folder depends on the temporary home that the running test
// has set up.
std::filesystem::path log_path() { return storage_dir() / "events.log"; }

TEST(LogEvent, WritesSecondsKindAndClientWithBothBlanks) {
    test::TempHome home;
    std::filesystem::create_directories(storage_dir());
    auto before = unix_seconds();
    log_event("start", "");
    log_event("launch", "aether");
    auto text = test::read_file(log_path());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, std::regex("(\\d+) start \n(\\d+) launch aether\n"))) << text;
    EXPECT_GE(std::stoull(m[1]), before);
    // The view separates lines with line feeds but ends without one, so it equals the file less
    // its last byte.
    EXPECT_EQ(read_event_log(), text.substr(0, text.size() - 1));
}

TEST(LogEvent, WithoutTheStorageFolderNothingIsWrittenAndNothingFails) {
    test::TempHome home;
    log_event("start", "");
    EXPECT_FALSE(std::filesystem::exists(log_path()));
}

TEST(LogEvent, RotatesOnlyPastTheLimit) {
    test::TempHome home;
    std::filesystem::create_directories(storage_dir());
    test::write_file(storage_dir() / "previous.log", "older generation");
    // Exactly at the limit the file stays: the entry is appended to it, which is why it ends up
    // larger.
    test::write_file(log_path(), std::string(kEventLogRotateBytes, 'x'));
    log_event("exit", "classic");
    EXPECT_GT(std::filesystem::file_size(log_path()), kEventLogRotateBytes);
    EXPECT_EQ(test::read_file(storage_dir() / "previous.log"), "older generation");

    test::write_file(log_path(), std::string(kEventLogRotateBytes + 1, 'y'));
    log_event("exit", "classic");
    // With one byte more, the old file is moved aside whole before the entry is written, and takes
    // the place of the older generation.
    EXPECT_EQ(std::filesystem::file_size(storage_dir() / "previous.log"), kEventLogRotateBytes + 1);
    // The text behind the first blank is the kind, so equal positions mean the new entry opens the
    // view. An empty view fails too: npos on the left, npos + 1, that is 0, on the right.
    EXPECT_EQ(read_event_log().find("exit classic"), read_event_log().find(' ') + 1);
}

TEST(LogEvent, LinesFromManyThreadsNeverInterleave) {
    test::TempHome home;
    std::filesystem::create_directories(storage_dir());
    // Long kinds make a line that was written in pieces show at once; the total stays
    // below the rotation limit so every line is still in the file.
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::string> kinds;
    // Each thread has its own letter and length, 280 to 287, so a line mixed from two threads
    // matches no kind in the list.
    for (int t = 0; t < kThreads; ++t) kinds.push_back(std::string(280 + t, static_cast<char>('a' + t)));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) log_event(kinds[t], "industrial");
        });
    }
    for (auto& t : threads) t.join();
    std::istringstream in(test::read_file(log_path()));
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        auto first = line.find(' ');
        auto last = line.rfind(' ');
        ASSERT_NE(first, std::string::npos);
        std::string kind = line.substr(first + 1, last - first - 1);
        EXPECT_TRUE(std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) << "broken line of " << line.size();
        EXPECT_EQ(line.substr(last + 1), "industrial");
        ++count;
    }
    // 8 times 200 gives 1,600; the count catches a line that was lost without breaking another.
    EXPECT_EQ(count, kThreads * kLines);
}

TEST(LogEvent, AFifoOrFolderInTheLogsPlaceHoldsNothingUp) {
    test::TempHome home;
    test::make_fifo(log_path());
    // Opening a FIFO normally blocks until the other end is opened, so the call runs under a time
    // bound.
    auto logged = test::bounded(log_path(), [] {
        log_event("start", "");
        return true;
    });
    EXPECT_TRUE(logged) << "log_event waited on the FIFO";
    auto view = test::bounded(log_path(), [] { return read_event_log(); });
    ASSERT_TRUE(view) << "read_event_log waited on the FIFO";
    EXPECT_EQ(*view, "");
    EXPECT_TRUE(std::filesystem::is_fifo(log_path()));

    std::filesystem::remove(log_path());
    std::filesystem::create_directories(log_path());
    log_event("start", "");
    EXPECT_EQ(read_event_log(), "");
}

// A disk that fills up mid-line is made real with a file-size limit in a child process
// (SIGXFSZ ignored, so the write returns short): the piece that fitted must go again,
// so the next entry is a line of its own.
TEST(LogEvent, AShortWriteLeavesNoPieceOfTheLine) {
    test::TempHome home;
    std::filesystem::create_directories(storage_dir());
    const std::string before = "100 start \n";
    test::write_file(log_path(), before);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The file holds 11 bytes and may grow to 16, so just 5 bytes of the new entry fit. The
        // limit is set in the child, which leaves the parent free to write the next entry.
        rlimit limit{before.size() + 5, before.size() + 5};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        log_event("failed", "classic");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(test::read_file(log_path()), before);
    log_event("failed", "aether");
    auto text = test::read_file(log_path());
    EXPECT_TRUE(std::regex_match(text, std::regex("100 start \n\\d+ failed aether\n"))) << text;
}

TEST(LogEvent, AnEntryAfterACutLineStartsALineOfItsOwn) {
    struct Case {
        std::string_view name;
        std::string_view before;
        std::string_view kept;  // what "logs" shows of `before` afterwards
    };
    // The added line feed turns "1798727678 fai" into a broken line that the view drops, while
    // "101 exit aether" was complete apart from its end and now counts.
    const Case kCases[] = {
        {"cut entry", "100 start \n1798727678 fai", "100 start \n"},
        {"whole entry without its line feed", "100 start \n101 exit aether", "100 start \n101 exit aether\n"},
    };
    for (const auto& c : kCases) {
        test::TempHome home;
        std::filesystem::create_directories(storage_dir());
        test::write_file(log_path(), c.before);
        log_event("failed", "classic");
        auto view = read_event_log();
        EXPECT_TRUE(std::regex_match(view, std::regex(std::string(c.kept) + "\\d+ failed classic"))) << c.name << ": "
                                                                                                    << view;
        // The old bytes stay in the file: the view leaves the broken piece out, the writer does
        // not erase it.
        EXPECT_TRUE(test::read_file(log_path()).starts_with(std::string(c.before) + "\n")) << c.name;
    }
}

TEST(FilterEventLog, KeepsOnlyWellFormedLines) {
    struct Case {
        std::string_view name;
        std::string_view contents;
        std::string_view view;
    };
    // A carriage return is dropped just before a line feed. At the end of the text, with no line
    // feed behind it, it is part of the line, which then holds more than the client and is
    // refused.
    const Case kCases[] = {
        {"empty", "", ""},
        {"start without client", "17 start \n", "17 start "},
        {"all kinds", "1 start \n2 verify classic\n3 installed industrial\n4 launch aether\n5 exit aether\n"
                      "6 failed classic\n7 cancel industrial\n",
         "1 start \n2 verify classic\n3 installed industrial\n4 launch aether\n5 exit aether\n6 failed classic\n"
         "7 cancel industrial"},
        {"hand-written line", "hello world\n1 start \n", "1 start "},
        {"client in other case", "1 exit Classic\n", ""},
        {"unknown kind", "1 crash classic\n", ""},
        {"missing second blank", "1 start\n", ""},
        {"extra text", "1 exit classic now\n", ""},
        {"no seconds", " start \n", ""},
        {"negative seconds", "-1 start \n", ""},
        {"crlf line ends", "1 start \r\n2 exit aether\r\n", "1 start \n2 exit aether"},
        {"last line without line feed", "1 start \n2 exit aether", "1 start \n2 exit aether"},
        {"lone carriage return at the end", "2 exit aether\r", ""},
        {"blank lines", "\n\n1 start \n\n", "1 start "},
        {"not utf-8", "1 start \n\xFF\n", ""},
    };
    for (const auto& c : kCases) EXPECT_EQ(filter_event_log(c.contents), c.view) << c.name;
}

TEST(FilterEventLog, SurvivesAVeryLongLine) {
    // The seconds are 400,000 digits, far past any integer type, so they have to be matched as
    // text. A matcher that recurses for each character could run out of stack here.
    std::string contents = "1 start \n" + std::string(400000, '7') + " exit aether\n" + std::string(400000, 'x') +
                           "\n2 exit classic\n";
    auto view = filter_event_log(contents);
    EXPECT_TRUE(view.starts_with("1 start \n777"));
    EXPECT_TRUE(view.ends_with(" exit aether\n2 exit classic"));
}

TEST(ExportDiagnostics, WritesTheLogViewToDownloads) {
    test::TempHome home;
    ASSERT_TRUE(export_diagnostics());
    auto target = home.home() / "Downloads" / "Kelvarion-diagnostics.txt";
    // Without a log the export still succeeds and writes an empty file.
    EXPECT_EQ(test::read_file(target), "");
    std::filesystem::create_directories(storage_dir());
    // The second export replaces the first file's content with the view: the carriage return and
    // the junk line are gone.
    test::write_file(log_path(), "5 start \r\njunk\n6 launch classic\n");
    ASSERT_TRUE(export_diagnostics());
    EXPECT_EQ(test::read_file(target), "5 start \n6 launch classic");
}

TEST(ExportDiagnostics, AnUnwritableDownloadsFolderIsStorage) {
    test::TempHome home;
    test::write_file(home.home() / "Downloads", "a file where the folder should be");
    EXPECT_EQ(export_diagnostics().error(), Error::storage);
}

}  // namespace
}  // namespace kv
