#include "diagnostics/event_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <re2/re2.h>

#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/folders.hpp"
#include "core/regular_file.hpp"
#include "core/utf8.hpp"

namespace kv {
namespace {

RE2::Options match_only() {
    RE2::Options options;
    options.set_never_capture(true);
    return options;
}

// RE2 runs in linear time without recursion, so a 400 KB line costs no stack. Each
// line is matched whole (both ends anchored, no captures), which keeps RE2 on its DFA.
const RE2& line_filter() {
    static const RE2 filter(R"(\d+ (start|verify|installed|launch|exit|failed|cancel) (classic|industrial|aether)?)",
                            match_only());
    return filter;
}

// A necessary condition of the filter, checked before RE2 looks at the line: it starts
// with a digit and ends with the blank after the kind or the last letter of a client
// id. Most malformed lines, long ones included, then cost two byte reads.
bool could_match(std::string_view line) {
    if (line.size() < 3 || line.front() < '0' || line.front() > '9') return false;
    char last = line.back();
    return last == ' ' || last == 'c' || last == 'l' || last == 'r';
}

// Entries of this process go one at a time: the test of the file's last byte and the
// undoing of a short write must not see another entry half written. Other processes
// are kept away by the instance lock.
std::mutex& log_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

void log_event(std::string_view kind, std::string_view client) {
    std::lock_guard lock(log_mutex());
    auto folder = storage_dir();
    auto path = folder / "events.log";
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && static_cast<std::uint64_t>(info.st_size) > kEventLogRotateBytes) {
        ::rename(path.c_str(), (folder / "previous.log").c_str());
    }
    // Without O_NONBLOCK a FIFO in the log's place would hold the caller until a reader came.
    OwnedFd file(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644));
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
    std::string line;
    // A file cut short mid-line (a crash, a copy) must not glue this entry onto its end.
    char last = '\n';
    if (info.st_size > 0 && ::pread(file.fd, &last, 1, info.st_size - 1) == 1 && last != '\n') line += '\n';
    line += std::to_string(unix_seconds());
    line += ' ';
    line += kind;
    line += ' ';
    line += client;
    line += '\n';
    ssize_t written;
    do {
        written = ::write(file.fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written > 0 && static_cast<std::size_t>(written) < line.size()) {
        // A full disk took only part of the line: take the part back, so the file
        // holds whole entries only.
        off_t end = ::lseek(file.fd, 0, SEEK_CUR);
        if (end >= written) (void)::ftruncate(file.fd, end - written);
    }
}

std::string filter_event_log(std::string_view contents) {
    if (!is_valid_utf8(contents)) return {};
    const RE2& filter = line_filter();
    std::string out;
    std::size_t start = 0;
    while (start < contents.size()) {
        auto end = contents.find('\n', start);
        bool has_line_feed = end != std::string_view::npos;
        if (!has_line_feed) end = contents.size();
        std::string_view line = contents.substr(start, end - start);
        if (has_line_feed && line.ends_with('\r')) line.remove_suffix(1);
        if (could_match(line) && RE2::FullMatch(line, filter)) {
            // A kept line is never empty, so an empty output means "first line".
            if (!out.empty()) out += '\n';
            out += line;
        }
        start = end + 1;
    }
    return out;
}

std::string read_event_log() {
    auto contents = read_regular_file(storage_dir() / "events.log");
    if (!contents) return {};
    return filter_event_log(*contents);
}

Result<void> export_diagnostics() {
    auto downloads = downloads_dir();
    if (!downloads) return fail(Error::storage);
    return write_file_atomic(*downloads / "Kelvarion-diagnostics.txt", read_event_log());
}

}  // namespace kv
