#include "install/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/json_record.hpp"
#include "core/safe_path.hpp"
#include "install/control.hpp"
#include "install/file_check.hpp"
#include "install/file_io.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kAttempts = 3;
constexpr int kRequestsPerAttempt = 6;
constexpr auto kRetryStep = 400ms;
constexpr std::chrono::milliseconds kProgressEvery{180};
constexpr std::size_t kInPlaceEventEvery = 80;
constexpr std::uint64_t kWritebackStep = 8 << 20;
constexpr std::uint64_t kSyncStep = 64 << 20;
// Chunks from this size on, and every chunk while earlier ones are still being written,
// go to other threads; the download may run this far ahead of them.
constexpr std::size_t kHandOverFrom = 256 << 10;
constexpr std::size_t kBacklog = 4 << 20;

// What lstat reports for a path, or nothing when it cannot say.
std::optional<struct stat> look_at(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
}

// The partial file's length to resume from, given what lstat found for it, after
// removing one this user may not write (left by a run as another user, or without
// write permission): kept, it would fail every attempt for good, while removed it makes
// way for a fresh file from byte 0.
std::uint64_t usable_partial_length(const std::filesystem::path& partial, std::optional<struct stat> seen) {
    if (!seen) return 0;
    if (S_ISREG(seen->st_mode)) {
        if (::access(partial.c_str(), W_OK) == 0) return static_cast<std::uint64_t>(seen->st_size);
        // Where the folder refuses the removal too, the partial file's own open says "storage".
        ::unlink(partial.c_str());
        if (!look_at(partial)) return 0;
    }
    // A FIFO, socket or device under our partial file's name would hold the open or take
    // the bytes: it goes like an unwritable file, and the file starts from byte 0.
    if (!S_ISREG(seen->st_mode) && !S_ISDIR(seen->st_mode)) {
        ::unlink(partial.c_str());
        if (!look_at(partial)) return 0;
    }
    // Anything else is measured through the name, as the open will see it.
    struct stat info {};
    if (::stat(partial.c_str(), &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

struct PartialFile {
    std::filesystem::path path;
    std::optional<struct stat> seen;  // what the link test found, for the first attempt
};

// The partial file beside `target`. Its name keeps every segment rule the target's name
// passed (the suffix ends in a letter and leaves the part before the first dot alone),
// and the folders above were checked with the target: only the file itself may be a link.
Result<PartialFile> partial_beside(const std::filesystem::path& target) {
    PartialFile partial{std::filesystem::path(target.native() + std::string(kPartialSuffix)), std::nullopt};
    partial.seen = look_at(partial.path);
    if (partial.seen && S_ISLNK(partial.seen->st_mode)) return fail(Error::integrity);
    return partial;
}

// The "progress" payload, compact with its keys in order as to_json_text writes an
// object, built without the object: a JSON tree per event costs more than the event.
std::string progress_text(const Json& done, const std::string& file, std::size_t total, std::uint64_t speed,
                          std::uint64_t left) {
    std::string text = "{\"done\":";
    text += to_json_text(done);
    text += ",\"file\":";
    text += to_json_text(Json(file));
    text += ",\"left\":";
    text += std::to_string(left);
    text += ",\"speed\":";
    text += std::to_string(speed);
    text += ",\"total\":";
    text += std::to_string(total);
    text += '}';
    return text;
}

// One job at a time on another thread of the runtime, its result collected later.
class BackgroundJob {
public:
    explicit BackgroundJob(asio::any_io_executor executor) : executor_(std::move(executor)) {}

    void start(std::function<bool()> job) {
        if (!done_) done_ = std::make_shared<Signal>(executor_, 1);
        running_ = true;
        // The channel is shared with the job: the job may still be leaving try_send when
        // the waiting download has already gone on and ended.
        asio::post(executor_, [done = done_, job = std::move(job)] { done->try_send(std::error_code(), job()); });
    }

    // True while the job runs; never waits.
    bool busy() {
        if (running_ && done_->try_receive([this](std::error_code, bool ok) { failed_ |= !ok; })) running_ = false;
        return running_;
    }

    // Waits for the running job. False once any job has failed.
    asio::awaitable<bool> settle() {
        if (running_) {
            bool ok = co_await done_->async_receive(asio::use_awaitable);
            failed_ |= !ok;
            running_ = false;
        }
        co_return !failed_;
    }

    bool failed() const { return failed_; }

private:
    using Signal = asio::experimental::concurrent_channel<void(std::error_code, bool)>;
    asio::any_io_executor executor_;
    std::shared_ptr<Signal> done_;
    bool running_ = false;
    bool failed_ = false;
};

// Work on the chunks of one body done by jobs on other threads, one job at a time and in
// the chunks' order, so that the download goes back for the next chunk at once instead
// of holding the network up. Work may pile up to a bound before the download waits.
class ChunkLane {
public:
    using Piece = std::shared_ptr<const std::string>;
    using Work = std::function<bool(const std::string&)>;

    ChunkLane(asio::any_io_executor executor, Work work) : job_(std::move(executor)), work_(std::move(work)) {}

    // Nothing waits or runs, and nothing failed: the next piece may be worked on in place.
    bool empty() { return waiting_.empty() && !job_.busy() && !job_.failed(); }

    // Queues `piece`; a job starts for what waits once `batch` bytes wait and none runs,
    // and this waits for the running job only when `backlog` bytes wait. False once the
    // work has failed; then nothing more is started, as in finish: a chunk written after
    // a failed one would leave a partial file that no longer matches the body.
    asio::awaitable<bool> add(Piece piece, std::size_t batch, std::size_t backlog) {
        waiting_bytes_ += piece->size();
        waiting_.push_back(std::move(piece));
        if (waiting_bytes_ >= backlog) co_await job_.settle();
        if (!job_.busy() && !job_.failed() && waiting_bytes_ >= batch) start();
        co_return !job_.failed();
    }

    // Waits for the running job, then does what still waits on this thread. False when
    // any work failed.
    asio::awaitable<bool> finish() {
        bool ok = co_await job_.settle();
        for (const auto& piece : waiting_) {
            if (ok && !work_(*piece)) ok = false;
        }
        waiting_.clear();
        waiting_bytes_ = 0;
        co_return ok;
    }

private:
    void start() {
        job_.start([work = &work_, batch = std::move(waiting_)] {
            for (const auto& piece : batch) {
                if (!(*work)(*piece)) return false;
            }
            return true;
        });
        waiting_.clear();
        waiting_bytes_ = 0;
    }

    BackgroundJob job_;
    Work work_;
    std::vector<Piece> waiting_;
    std::size_t waiting_bytes_ = 0;
};

// The partial file as it was opened for an attempt.
struct OpenedPartial {
    OwnedFd file;
    bool created = false;  // made by this open: removed again when no body comes
};

// Non-blocking, so that whatever was put there since the look cannot hold us; made
// exclusively first, so that a file this open made is known as such.
OpenedPartial open_partial(const std::filesystem::path& path) {
    constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    OpenedPartial opened{OwnedFd(::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644))};
    opened.created = opened.file.fd >= 0;
    if (!opened.created && errno == EEXIST) opened.file = OwnedFd(::open(path.c_str(), kFlags));
    return opened;
}

// The partial file opened by a job that runs while the request is on its way, so that
// creating it costs the answer nothing. Whichever comes first wins: a job too late does
// nothing, a download too early opens the file itself.
class EarlyOpen {
public:
    static std::shared_ptr<EarlyOpen> start(const asio::any_io_executor& executor, std::filesystem::path path) {
        auto early = std::make_shared<EarlyOpen>();
        asio::post(executor, [early, path = std::move(path)] {
            std::lock_guard lock(early->mutex_);
            if (!early->taken_) early->opened_ = open_partial(path);
        });
        return early;
    }

    // What the job opened, if it ran; it will not run after this.
    std::optional<OpenedPartial> take() {
        std::lock_guard lock(mutex_);
        taken_ = true;
        return std::move(opened_);
    }

private:
    std::mutex mutex_;
    bool taken_ = false;
    std::optional<OpenedPartial> opened_;
};

class Download {
public:
    Download(App& app, const FileSpec& spec, const PartialFile& partial, std::size_t index, std::size_t total)
        : app_(app),
          spec_(spec),
          partial_(partial.path),
          first_look_(partial.seen),
          index_(index),
          total_(total),
          digest_(spec) {}

    // One attempt: requests until a body comes, then the body into the partial file.
    // Succeeds when the body was received to its end.
    asio::awaitable<Result<void>> attempt() {
        // The first attempt follows the link test by moments: what it saw still holds.
        auto seen = first_attempt_ ? first_look_ : look_at(partial_);
        first_attempt_ = false;
        offset_ = usable_partial_length(partial_, seen);
        if (offset_ >= spec_.size) offset_ = 0;
        auto url = parse_url(spec_.url);
        if (!url) co_return fail(Error::integrity);

        auto early = EarlyOpen::start(co_await asio::this_coro::executor, partial_);
        auto response = co_await request(std::move(*url));
        auto opened = early->take();
        if (!response) {
            // A file made for an answer that never came would be all this attempt left.
            if (opened && opened->created) ::unlink(partial_.c_str());
            co_return fail(response.error());
        }
        if (!opened) opened = open_partial(partial_);
        OwnedFd out = std::move(opened->file);
        if (out.fd < 0) co_return fail(Error::storage);
        struct stat kind {};
        if (::fstat(out.fd, &kind) != 0 || !S_ISREG(kind.st_mode)) co_return fail(Error::storage);
        // A whole body replaces what the file held; a range goes after it.
        if (offset_ == 0 && kind.st_size > 0 && ::ftruncate(out.fd, 0) != 0) co_return fail(Error::storage);
        if (offset_ > 0 && ::lseek(out.fd, 0, SEEK_END) < 0) co_return fail(Error::storage);
        // The digest follows the bytes as they are written; a resumed file first
        // feeds what it already holds, so the result equals reading the file back.
        digest_.restart();
        if (offset_ < kHandOverFrom) {
            digest_valid_ = digest_.add_file_prefix(partial_, offset_);
        } else {
            digest_valid_ = co_await run_on_pool(app_.runtime(), [this] { return digest_.add_file_prefix(partial_, offset_); });
        }
        start_ = Clock::now();
        start_offset_ = offset_;
        flushed_ = offset_;
        last_event_ = start_;

        auto received = co_await receive_body(*response, out.fd);
        if (!received) co_return received;
        // A large file's tail may take the disk a while; a small file's flush is quicker
        // than the way to the pool and back.
        bool flushed = spec_.size < kHandOverFrom
                           ? ::fsync(out.fd) == 0
                           : co_await run_on_pool(app_.runtime(), [fd = out.fd] { return ::fsync(fd) == 0; });
        if (!flushed) co_return fail(Error::storage);
        if (!out.close()) co_return fail(Error::storage);
        co_return Result<void>{};
    }

    // Requests until an answer with a body for this attempt comes: its redirects followed
    // and re-checked, the range honoured or the whole file taken (offset_ then 0).
    asio::awaitable<Result<HttpResponse>> request(Url url) {
        auto client = shared_http_client_ref(app_);
        for (int requests = 0;; ++requests) {
            if (requests == kRequestsPerAttempt) co_return fail(Error::offline);
            if (!is_allowed_download_url(url, app_.deployment())) co_return fail(Error::denied);
            HttpRequest request;
            request.url = url.href();
            if (offset_ > 0) request.headers.push_back({"Range", "bytes=" + std::to_string(offset_) + "-"});
            auto sent = co_await client->send(std::move(request));
            if (!sent) co_return fail(Error::offline);
            int status = sent->status();
            if (status >= 300 && status <= 399) {
                auto location = sent->header("location");
                if (!location) co_return fail(Error::offline);
                auto next = parse_url(*location, &url);
                if (!next) co_return fail(Error::integrity);
                url = std::move(*next);
                continue;
            }
            if (status == 200) {
                offset_ = 0;
            } else if (status == 206) {
                auto range = sent->header("content-range");
                if (!range || !range->starts_with("bytes " + std::to_string(offset_) + "-")) {
                    co_return fail(Error::offline);
                }
            } else {
                co_return fail(Error::offline);
            }
            co_return std::move(*sent);
        }
    }

    // The same test as file_matches_spec on the partial file, without reading it again
    // when every byte passed the digest on its way in.
    bool finished_file_matches() {
        if (!digest_valid_ || !digest_.active()) return file_matches_spec(spec_, partial_);
        struct stat info {};
        if (::lstat(partial_.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
        if (static_cast<std::uint64_t>(info.st_size) != spec_.size) return false;
        return digest_.finish() == (spec_.sha256 ? *spec_.sha256 : *spec_.sha1);
    }

private:
    asio::awaitable<Result<void>> receive_body(HttpResponse& response, int fd) {
        written_ = offset_;
        synced_ = offset_;
        ChunkLane writes(app_.runtime().executor(), [this, fd](const std::string& bytes) { return write_chunk(fd, bytes); });
        ChunkLane hashes(app_.runtime().executor(), [this](const std::string& bytes) {
            digest_.add(bytes);
            return true;
        });
        BackgroundJob syncs(app_.runtime().executor());
        auto end = co_await receive_chunks(response, fd, writes, hashes, syncs);
        // Whatever the end, every chunk received is in the partial file and nothing is
        // still writing, hashing or flushing when the attempt is over.
        bool written = co_await writes.finish();
        co_await hashes.finish();
        bool synced = co_await syncs.settle();
        if (!written || !synced) co_return fail(Error::storage);
        co_return end;
    }

    asio::awaitable<Result<void>> receive_chunks(HttpResponse& response, int fd, ChunkLane& writes, ChunkLane& hashes,
                                                 BackgroundJob& syncs) {
        while (true) {
            auto chunk = co_await response.next_chunk();
            if (!chunk) co_return fail(Error::offline);
            if (!*chunk) co_return Result<void>{};
            if (auto go_on = co_await wait_download_control(app_.state()); !go_on) {
                co_return fail(Error::cancel);
            }
            std::string& bytes = **chunk;
            if (bytes.size() > spec_.size - offset_) co_return fail(Error::integrity);
            offset_ += bytes.size();
            auto piece = std::make_shared<const std::string>(std::move(bytes));
            // A small file is written and hashed here: handing it over costs more than it saves.
            if (writes.empty() && piece->size() < kHandOverFrom) {
                if (!write_chunk(fd, *piece)) co_return fail(Error::storage);
            } else if (!co_await writes.add(piece, 0, kBacklog)) {
                co_return fail(Error::storage);
            }
            if (digest_.active()) {
                // A small file's digest takes each piece at once, while the rest is on its way.
                if (spec_.size < kHandOverFrom && hashes.empty()) {
                    digest_.add(*piece);
                } else {
                    co_await hashes.add(std::move(piece), kHandOverFrom, kBacklog);
                }
            }
            // A large file reaches the disk while it downloads, not all at the flush at
            // its end: a disk cache that holds it all would take as long again there.
            if (offset_ - synced_ >= kSyncStep && !syncs.busy()) {
                synced_ = offset_;
                syncs.start([fd] { return ::fdatasync(fd) == 0; });
            }
            report_transfer();
        }
    }

    // Appends to the partial file and starts the disk writes of what the last few
    // megabytes left in the page cache, so the flush at the end of a large file waits
    // for little more than its tail.
    bool write_chunk(int fd, const std::string& bytes) {
        if (!write_all(fd, bytes)) return false;
        written_ += bytes.size();
        if (written_ - flushed_ >= kWritebackStep) {
            ::sync_file_range(fd, static_cast<off_t>(flushed_), static_cast<off_t>(written_ - flushed_),
                              SYNC_FILE_RANGE_WRITE);
            flushed_ = written_;
        }
        return true;
    }

    void report_transfer() {
        auto now = Clock::now();
        auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_event_);
        if (since <= kProgressEvery && offset_ != spec_.size) return;
        double seconds = std::chrono::duration<double>(now - start_).count();
        double rate = static_cast<double>(offset_ - start_offset_) / std::max(seconds, 0.01);
        std::uint64_t speed = 0;
        if (rate >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
            speed = std::numeric_limits<std::uint64_t>::max();
        } else if (rate > 0) {
            speed = static_cast<std::uint64_t>(rate);
        }
        double done = static_cast<double>(index_) +
                      static_cast<double>(offset_) / static_cast<double>(std::max<std::uint64_t>(spec_.size, 1));
        app_.emit("progress", progress_text(Json(done), spec_.path, total_, speed,
                                            (spec_.size - offset_) / std::max<std::uint64_t>(speed, 1)));
        last_event_ = now;
    }

    App& app_;
    const FileSpec& spec_;
    std::filesystem::path partial_;
    std::optional<struct stat> first_look_;
    bool first_attempt_ = true;
    std::size_t index_;
    std::size_t total_;
    RunningDigest digest_;
    bool digest_valid_ = false;
    std::uint64_t offset_ = 0;
    std::uint64_t start_offset_ = 0;
    std::uint64_t written_ = 0;  // the partial file's length as far as this attempt wrote it
    std::uint64_t flushed_ = 0;
    std::uint64_t synced_ = 0;  // bytes handed over when the last background flush began
    Clock::time_point start_;
    Clock::time_point last_event_;
};

}  // namespace

bool is_allowed_download_url(const Url& url, const Deployment& deployment) {
    if (url.scheme != "https") return false;
    if (url.port_or_default() != 443) return false;
    if (!url.username.empty() || !url.password.empty()) return false;
    if (url.host.empty()) return false;
    return std::find(deployment.download_hosts.begin(), deployment.download_hosts.end(), url.host) !=
           deployment.download_hosts.end();
}

namespace {

// What a download looks at before its request: where the file goes, whether it is there
// already, and what lies under its partial file's name. A file too large to hash on the
// network thread is checked on the pool when its turn comes.
struct FileLook {
    Result<std::filesystem::path> target = fail(Error::storage);
    std::optional<bool> in_place;
    std::optional<Result<PartialFile>> partial;
    Clock::time_point made;
};

FileLook look_at_file(const FileSpec& spec, const std::filesystem::path& base) {
    FileLook look;
    look.made = Clock::now();
    look.target = safe_join(base, spec.path);
    if (!look.target || spec.size >= kHandOverFrom) return look;
    look.in_place = file_matches_spec(spec, *look.target);
    if (!*look.in_place) look.partial = partial_beside(*look.target);
    return look;
}

// A look made ahead is used only while it is this fresh: shorter than a pause's first
// wait, and so no older than what any look sees by the time it is used.
constexpr auto kLookFresh = 100ms;

asio::awaitable<Result<void>> bring_file(App& app, const FileSpec& spec, const std::filesystem::path& base,
                                         std::size_t index, std::size_t total, FileLook* ahead) {
    if (auto go_on = co_await wait_download_control(app.state()); !go_on) co_return go_on;
    FileLook look = ahead != nullptr && Clock::now() - ahead->made <= kLookFresh ? std::move(*ahead)
                                                                                 : look_at_file(spec, base);
    if (!look.target) co_return fail(look.target.error());
    const std::filesystem::path& target = *look.target;
    if (!look.in_place) {
        look.in_place = co_await run_on_pool(app.runtime(), [&spec, &target] { return file_matches_spec(spec, target); });
    }
    if (*look.in_place) {
        if (index % kInPlaceEventEvery == 0) {
            app.emit("progress", progress_text(Json(index), spec.path, total, 0, 0));
        }
        co_return Result<void>{};
    }
    auto folder = target.parent_path();
    if (folder.empty()) co_return fail(Error::storage);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) co_return fail(Error::storage);
    auto partial = look.partial ? std::move(*look.partial) : partial_beside(target);
    if (!partial) co_return fail(partial.error());

    Download download(app, spec, *partial, index, total);
    Error last = Error::offline;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        auto end = co_await download.attempt();
        if (end) {
            if (download.finished_file_matches()) {
                if (::rename(partial->path.c_str(), target.c_str()) != 0) co_return fail(Error::storage);
                co_return Result<void>{};
            }
            // A wrong file is never resumed: the next attempt starts from byte 0.
            if (::unlink(partial->path.c_str()) != 0) co_return fail(Error::storage);
            last = Error::integrity;
        } else if (end.error() == Error::offline) {
            last = Error::offline;
        } else {
            co_return end;
        }
        co_await sleep_for(kRetryStep * attempt);
    }
    co_return fail(last);
}

// The look at the next file, made on the network thread while the current one waits for
// its answer. Only that thread touches it.
struct LookAhead {
    std::size_t wanted = 0;  // the one file a queued look may be made for
    std::optional<FileLook> look;  // made for `wanted`
};

asio::awaitable<Result<void>> download_each(App& app, std::span<const FileSpec> specs, std::filesystem::path base) {
    auto ahead = std::make_shared<LookAhead>();
    auto executor = co_await asio::this_coro::executor;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        std::optional<FileLook> look = std::exchange(ahead->look, std::nullopt);
        // A job still queued for this file is too late now, and so is one for a last file.
        ahead->wanted = i + 1;
        if (i + 1 < specs.size()) {
            // Its own copies: the job may run after this loop has ended.
            asio::post(executor, [ahead, index = i + 1, spec = specs[i + 1], base] {
                if (ahead->wanted == index) ahead->look = look_at_file(spec, base);
            });
        }
        if (auto done = co_await bring_file(app, specs[i], base, i, specs.size(), look ? &*look : nullptr); !done) {
            co_return done;
        }
    }
    co_return Result<void>{};
}

}  // namespace

asio::awaitable<Result<void>> download_file(App& app, const FileSpec& spec, const std::filesystem::path& base,
                                            std::size_t index, std::size_t total) {
    co_return co_await bring_file(app, spec, base, index, total, nullptr);
}

asio::awaitable<Result<void>> download_files(App& app, std::span<const FileSpec> specs,
                                             const std::filesystem::path& base) {
    co_return co_await asio::co_spawn(app.runtime().network_executor(), download_each(app, specs, base),
                                      asio::use_awaitable);
}

}  // namespace kv
