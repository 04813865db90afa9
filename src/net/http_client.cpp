#include "net/http_client.hpp"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <unordered_map>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace kv {

using Clock = std::chrono::steady_clock;

// Shared between the runtime threads that drive libcurl and the awaiting task;
// every field under `mutex` unless marked as the driver's own.
struct HttpTransfer {
    std::mutex mutex;
    bool head_ready = false;
    bool done = false;    // no more body will come
    bool failed = false;  // the transfer broke; buffered body is still handed out first
    int status = 0;
    std::vector<HttpHeader> headers;
    std::string buffer;  // body not yet taken; never holds an empty piece
    bool paused = false;
    // The one awaiting task, resumed on any change; true resumes it in place.
    std::function<void(bool)> waiter;
    // The read limit; off while the caller holds the transfer paused or a piece waits for it.
    std::optional<Clock::time_point> deadline;

    // The driver's own (see HttpClientCore), and the sender's before the transfer starts.
    HttpClientCore* core = nullptr;
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    SSL* tls = nullptr;  // the connection's, taken while the transfer holds it
    std::string body;
    int building_status = 0;
    std::vector<HttpHeader> building;

    // Caller holds `mutex`; the returned waiter is run after unlocking.
    std::function<void(bool)> take_waiter() { return std::exchange(waiter, nullptr); }
};

// One socket libcurl asked us to watch. The runtime's reactor reports edges only, so
// after every turn the wanted sockets are also polled once: libcurl expects to be told
// again while a socket stays ready. A pooled connection keeps its watch between its
// transfers, so a kept-alive connection is registered with the reactor once.
struct SocketWatch {
    explicit SocketWatch(const asio::any_io_executor& executor) : descriptor(executor) {}
    asio::posix::stream_descriptor descriptor;  // never closes: the socket is libcurl's
    curl_socket_t fd = CURL_SOCKET_BAD;
    int wanted = 0;  // CURL_POLL_IN, _OUT or _INOUT; 0 while no transfer wants it
    bool reading = false;  // a read wait is queued
    bool writing = false;
    bool removed = false;
    bool for_writes = false;  // registered for write readiness too
};

// libcurl is driven from the runtime itself: socket readiness and timers come from the
// client's executor, so an answer reaches its task on the thread that read it. One
// thread at a time holds the driver role and makes every call into the multi handle;
// work from another thread meanwhile joins the driver's queue instead of waiting, so
// no thread ever blocks while libcurl reads. The fields below the queue are the
// driver's own.
struct HttpClientCore : std::enable_shared_from_this<HttpClientCore> {
    HttpClientCore(HttpClientOptions opts, std::optional<asio::any_io_executor> ex);
    ~HttpClientCore();

    // Runs `work` with the multi handle: now when no thread drives, else queued for the
    // driver. The driver then lets libcurl act on whatever became ready or due and,
    // once it has given up the role, resumes the woken tasks: in place when called from
    // the reactor, posted when called from a task (which must not run another inline).
    // Queued work outlives the call, so it holds what it uses by value.
    template <class Work>
    void run(bool resume_inline, Work&& work, bool then_settle = true);
    void drive(bool resume_inline, bool then_settle);
    void settle();
    void act(curl_socket_t fd, int events);
    void watch(const std::shared_ptr<SocketWatch>& w);
    void sweep_unwatched();
    bool carries_transfer(curl_socket_t fd) const;
    void arm_timer();
    void bind(const asio::any_io_executor& ex);

    CURL* take_handle();
    void start(const std::shared_ptr<HttpTransfer>& t, const asio::any_io_executor& ex);
    void finish(HttpTransfer& t, bool ok);
    void release(HttpTransfer& t, bool reusable);
    void resume(const std::shared_ptr<HttpTransfer>& t);
    void abandon(const std::shared_ptr<HttpTransfer>& t);
    void rearmed();
    void keep_idle(CURL* easy, SSL* tls);
    void drop_unclean_idle();

    HttpClientOptions options;
    CURLM* multi = nullptr;
    curl_slist* connect_to = nullptr;
    std::vector<X509*> extra_roots;

    std::mutex queue_mutex;
    bool driving = false;                        // under queue_mutex
    std::vector<std::function<void()>> queued;  // under queue_mutex

    // Easy handles of finished transfers with the fixed options still set: a new one
    // costs more than the request it carries.
    std::mutex spare_mutex;
    std::vector<CURL*> spare;  // under spare_mutex

    // Sockets and the timer live on this executor: the one the client was made with, else
    // the executor of the first task that sent a request.
    std::optional<asio::any_io_executor> executor;
    std::optional<asio::steady_timer> timer;
    std::optional<Clock::time_point> timer_at;  // when the queued timer wait ends
    std::uint64_t timer_generation = 0;
    std::optional<Clock::time_point> curl_due;  // when libcurl wants its timeout action
    std::unordered_map<curl_socket_t, std::shared_ptr<SocketWatch>> watches;
    // Watches libcurl gave up during this turn: kept only for a connection that went back
    // to the pool. Any other socket (a resolver's, say) may be closed without a word.
    std::vector<std::shared_ptr<SocketWatch>> unwatched;
    std::unordered_map<CURL*, std::shared_ptr<HttpTransfer>> active;
    // Pooled connections between requests, by socket, with their TLS state. HTTP/1.1
    // has no way to tell which answer bytes belong to: whatever such a connection
    // holds or receives before its next request would be read as that request's answer.
    std::unordered_map<curl_socket_t, SSL*> idle;
    // Tasks to resume once this turn is over, so that headers, a small body and the
    // end that arrive together cost the task one wake-up, not three.
    std::vector<std::function<void(bool)>> woken;
    std::vector<pollfd> poll_fds;                     // reused by settle
    std::vector<std::shared_ptr<SocketWatch>> polled;  // reused by settle
};

namespace {

std::once_flag curl_global_once;

bool iequals(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// Resumes the awaiting coroutine on its own executor: in place when the thread already
// runs it (`inline_ok`), posted otherwise.
template <class Handler>
std::function<void(bool)> resumer(Handler handler) {
    auto shared = std::make_shared<Handler>(std::move(handler));
    return [shared](bool inline_ok) {
        auto executor = asio::get_associated_executor(*shared);
        if (inline_ok) {
            asio::dispatch(executor, [shared] { (*shared)(); });
        } else {
            asio::post(executor, [shared] { (*shared)(); });
        }
    };
}

// Waits until `ready` holds for the transfer, checked under its lock.
template <class Ready>
asio::awaitable<void> wait_for(HttpTransfer& t, Ready ready) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
        [&t, ready](auto handler) {
            std::function<void(bool)> run_now;
            {
                std::lock_guard lock(t.mutex);
                auto resume = resumer(std::move(handler));
                if (ready()) {
                    run_now = std::move(resume);
                } else {
                    t.waiter = std::move(resume);
                }
            }
            if (run_now) run_now(false);
        },
        asio::use_awaitable);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<HttpTransfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        t.building.clear();
        if (t.tls == nullptr) {
            curl_tlssessioninfo* info = nullptr;
            if (curl_easy_getinfo(t.easy, CURLINFO_TLS_SSL_PTR, &info) == CURLE_OK && info != nullptr &&
                info->backend == CURLSSLBACKEND_OPENSSL) {
                t.tls = static_cast<SSL*>(info->internals);
            }
        }
        auto space = line.find(' ');
        int code = 0;
        if (space != std::string_view::npos) {
            for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
                code = code * 10 + (line[i] - '0');
            }
        }
        t.building_status = code;
        return line.size();
    }
    if (trim(line).empty()) {
        // Interim 1xx answers are followed by the real one.
        if (t.building_status >= 200 || t.building_status < 100) {
            std::function<void(bool)> wake;
            {
                std::lock_guard lock(t.mutex);
                if (!t.head_ready) {
                    t.head_ready = true;
                    t.status = t.building_status;
                    t.headers = std::move(t.building);
                    // The first body piece is due within the read limit of the headers.
                    t.deadline = Clock::now() + t.core->options.limits.read;
                    wake = t.take_waiter();
                }
            }
            if (wake) t.core->woken.push_back(std::move(wake));
        }
        return line.size();
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        t.building.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    }
    return line.size();
}

// The most body bytes held for a caller that has not asked for them yet.
constexpr std::size_t kHeldBody = 1 << 20;

// Called once the connection is made or taken from the pool, right before the request
// goes out: from here the answer's headers are due within the read limit.
int on_request_ready(void* user, char*, char*, int, int) {
    auto& t = *static_cast<HttpTransfer*>(user);
    std::lock_guard lock(t.mutex);
    t.deadline = Clock::now() + t.core->options.limits.read;
    return CURL_PREREQFUNC_OK;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<HttpTransfer*>(user);
    std::size_t length = size * count;
    if (length == 0) return 0;
    std::function<void(bool)> wake;
    {
        std::lock_guard lock(t.mutex);
        if (!t.buffer.empty() && t.buffer.size() + length > kHeldBody) {
            // The caller has not taken what waits: hold the server back.
            t.paused = true;
            t.deadline.reset();
            return CURL_WRITEFUNC_PAUSE;
        }
        // Pieces that arrive while the caller is busy join the one it will take next,
        // so a fast body costs one hand-over per batch instead of one per network read.
        t.buffer.append(data, length);
        // The caller's turn: the clock runs again once it has taken the piece.
        t.deadline.reset();
        wake = t.take_waiter();
    }
    if (wake) t.core->woken.push_back(std::move(wake));
    return length;
}

// Stops watching a socket: cancels its queued waits and leaves it open.
void forget(HttpClientCore& core, curl_socket_t fd) {
    if (auto found = core.watches.find(fd); found != core.watches.end()) {
        found->second->removed = true;
        found->second->descriptor.release();
        core.watches.erase(found);
    }
}

// libcurl's socket callback, inside a multi call (so on the driver).
int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto& core = *static_cast<HttpClientCore*>(user);
    auto found = core.watches.find(fd);
    if (what == CURL_POLL_REMOVE) {
        if (found != core.watches.end() && found->second->wanted != 0) {
            found->second->wanted = 0;
            core.unwatched.push_back(found->second);
        }
        return 0;
    }
    bool pooled = core.idle.erase(fd) > 0;
    // Only a pooled connection keeps its watch across a removal: a socket libcurl closed
    // itself after removing it (its resolver's) may come back under the same number.
    if (found != core.watches.end() && found->second->wanted == 0 && !pooled) {
        forget(core, fd);
        found = core.watches.end();
    }
    if (found == core.watches.end()) {
        if (!core.executor) return -1;
        auto w = std::make_shared<SocketWatch>(*core.executor);
        std::error_code ec;
        w->descriptor.assign(fd, ec);
        if (ec) return -1;
        w->fd = fd;
        found = core.watches.emplace(fd, std::move(w)).first;
    }
    found->second->wanted = what;
    return 0;
}

// Forgets the watch before the socket goes, even where libcurl closes one without
// saying so first: a later socket with the same number must start unwatched.
int on_close(void* user, curl_socket_t fd) {
    auto& core = *static_cast<HttpClientCore*>(user);
    core.idle.erase(fd);
    forget(core, fd);
    return ::close(fd);
}

// Whether a pooled connection has anything to read, in its TLS buffers or on the
// socket; a hang-up or an error counts too: none of them leaves it fit for a request.
bool has_input(curl_socket_t fd, SSL* tls) {
    if (tls != nullptr && (SSL_pending(tls) > 0 || SSL_has_pending(tls) == 1)) return true;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// libcurl has no call that closes one pooled connection. An unconnected socket put in
// place of its descriptor closes the real connection at once, and libcurl's own check
// before a reuse then finds it dead and discards it without sending anything on it.
void retire(curl_socket_t fd) {
    int dead = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (dead < 0 || ::dup3(dead, fd, O_CLOEXEC) < 0) ::shutdown(fd, SHUT_RDWR);
    if (dead >= 0) ::close(dead);
}

int on_timer(CURLM*, long timeout_ms, void* user) {
    auto& core = *static_cast<HttpClientCore*>(user);
    if (timeout_ms < 0) {
        core.curl_due.reset();
    } else {
        core.curl_due = Clock::now() + std::chrono::milliseconds(timeout_ms);
    }
    return 0;
}

CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
    auto& roots = *static_cast<std::vector<X509*>*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    // A root already present is not an error for OpenSSL 1.1.1 and later.
    for (X509* root : roots) X509_STORE_add_cert(store, root);
    return CURLE_OK;
}

std::vector<X509*> read_roots(const std::string& file) {
    std::vector<X509*> roots;
    if (file.empty()) return roots;
    FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) return roots;
    while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) roots.push_back(cert);
    std::fclose(f);
    return roots;
}

}  // namespace

HttpClientOptions http_options_for(const Deployment& deployment) {
    HttpClientOptions options;
    options.trust_ca_file = deployment.trust_ca_file;
    options.connect_to = deployment.connect_to;
    return options;
}

HttpClientCore::HttpClientCore(HttpClientOptions opts, std::optional<asio::any_io_executor> ex)
    : options(std::move(opts)) {
    std::call_once(curl_global_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 16L);
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, on_socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, on_timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    for (const auto& [from, to] : options.connect_to) {
        connect_to = curl_slist_append(connect_to, (from + ":" + to).c_str());
    }
    extra_roots = read_roots(options.trust_ca_file);
    if (ex) bind(*ex);
}

HttpClientCore::~HttpClientCore() {
    // Nothing else holds the client now: queued waits find it gone and return.
    for (auto& [easy, t] : active) release(*t, false);
    active.clear();
    for (auto& [fd, w] : watches) {
        w->removed = true;
        w->descriptor.release();
    }
    watches.clear();
    for (CURL* easy : spare) curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    timer.reset();
    curl_slist_free_all(connect_to);
    for (X509* root : extra_roots) X509_free(root);
}

template <class Work>
void HttpClientCore::run(bool resume_inline, Work&& work, bool then_settle) {
    {
        std::lock_guard lock(queue_mutex);
        if (driving) {
            queued.emplace_back(std::forward<Work>(work));
            return;
        }
        driving = true;
    }
    work();
    drive(resume_inline, then_settle);
}

// Turns of queued work one driver takes before it hands the role on through the
// executor, so that a busy client cannot keep a task's thread for good.
constexpr int kDriverTurns = 16;

void HttpClientCore::drive(bool resume_inline, bool then_settle) {
    std::vector<std::function<void(bool)>> wake;
    std::vector<std::function<void()>> batch;
    for (int turn = 0;; ++turn) {
        if (then_settle) settle();
        for (auto& w : woken) wake.push_back(std::move(w));
        woken.clear();
        batch.clear();
        {
            std::lock_guard lock(queue_mutex);
            if (queued.empty()) {
                driving = false;
                break;
            }
            if (turn == kDriverTurns && executor) {
                // The role goes with the posted turn: meanwhile others keep queueing.
                asio::post(*executor, [self = shared_from_this()] { self->drive(true, true); });
                break;
            }
            batch.swap(queued);
        }
        for (auto& work : batch) work();
        then_settle = true;
    }
    for (auto& w : wake) w(resume_inline);
}

void HttpClientCore::bind(const asio::any_io_executor& ex) {
    if (executor) return;
    executor = ex;
    timer.emplace(ex);
}

void HttpClientCore::act(curl_socket_t fd, int events) {
    int running = 0;
    curl_multi_socket_action(multi, fd, events, &running);
    int left = 0;
    bool ended = false;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto found = active.find(msg->easy_handle);
        if (found == active.end()) continue;
        auto t = found->second;
        keep_idle(t->easy, t->tls);
        finish(*t, msg->data.result == CURLE_OK);
        ended = true;
    }
    // Surplus that came with the answer already waits in the buffers.
    if (ended) drop_unclean_idle();
}

bool HttpClientCore::carries_transfer(curl_socket_t fd) const {
    auto found = watches.find(fd);
    return found != watches.end() && found->second->wanted != 0;
}

void HttpClientCore::keep_idle(CURL* easy, SSL* tls) {
    curl_socket_t fd = CURL_SOCKET_BAD;
    // A finished transfer names its connection only while libcurl keeps it for reuse.
    if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK || fd == CURL_SOCKET_BAD) return;
    if (carries_transfer(fd)) return;
    idle[fd] = tls;
}

void HttpClientCore::drop_unclean_idle() {
    std::erase_if(idle, [this](const auto& entry) {
        // A watched socket carries a transfer again: its bytes are that transfer's.
        if (carries_transfer(entry.first)) return true;
        if (!has_input(entry.first, entry.second)) return false;
        retire(entry.first);
        return true;
    });
}

// A socket libcurl no longer watches keeps its registration only while it is a pooled
// connection, which libcurl closes through on_close. Any other may go without a word,
// and a later socket with its number must not find it registered.
void HttpClientCore::sweep_unwatched() {
    for (auto& w : unwatched) {
        if (w->removed || w->wanted != 0 || idle.contains(w->fd)) continue;
        forget(*this, w->fd);
    }
    unwatched.clear();
}

void HttpClientCore::watch(const std::shared_ptr<SocketWatch>& w) {
    // Once registered for writing, a socket stays so, and each new read wait would be
    // reported at once for the write room it has. Registered afresh, a connection that
    // only reads (a kept-alive one after its handshake) wakes the reactor for its answer
    // alone. Should that fail, only the poll in settle and the read limit are left to it:
    // a wait on it would fail at once, again and again.
    if (w->for_writes && !(w->wanted & CURL_POLL_OUT) && !w->reading && !w->writing) {
        w->descriptor.release();
        std::error_code ec;
        w->descriptor.assign(w->fd, ec);
        w->for_writes = false;
    }
    if (!w->descriptor.is_open()) return;
    if (w->wanted & CURL_POLL_OUT) w->for_writes = true;
    auto queue = [this, &w](asio::posix::stream_descriptor::wait_type type, bool& queued_wait, int flag) {
        if (queued_wait) return;
        queued_wait = true;
        bool reading = type == asio::posix::stream_descriptor::wait_read;
        w->descriptor.async_wait(type, [self = weak_from_this(), w, reading, flag](std::error_code ec) {
            auto core = self.lock();
            if (!core) return;
            // The work waits in the core's own queue, so it must not own the core.
            core->run(true, [c = core.get(), w, reading, flag, ec] {
                (reading ? w->reading : w->writing) = false;
                if (ec || w->removed) return;
                c->act(w->fd, flag);
            });
        });
    };
    if (w->wanted & CURL_POLL_IN) queue(asio::posix::stream_descriptor::wait_read, w->reading, CURL_CSELECT_IN);
    if (w->wanted & CURL_POLL_OUT) queue(asio::posix::stream_descriptor::wait_write, w->writing, CURL_CSELECT_OUT);
}

void HttpClientCore::settle() {
    // Bounded so that a socket that stays ready cannot hold this thread for good; the
    // queued waits and the timer carry on from there.
    for (int round = 0; round < 32; ++round) {
        auto now = Clock::now();
        std::vector<std::shared_ptr<HttpTransfer>> expired;
        for (auto& [easy, t] : active) {
            std::lock_guard lock(t->mutex);
            if (t->deadline && *t->deadline <= now) expired.push_back(t);
        }
        for (auto& t : expired) finish(*t, false);
        if (curl_due && *curl_due <= now) {
            curl_due.reset();
            act(CURL_SOCKET_TIMEOUT, 0);
        }
        // Waits first, then the poll: an edge after the poll is caught by the wait.
        poll_fds.clear();
        polled.clear();
        for (auto& [fd, w] : watches) {
            if (w->wanted == 0) continue;
            watch(w);
            short events = 0;
            if (w->wanted & CURL_POLL_IN) events |= POLLIN;
            if (w->wanted & CURL_POLL_OUT) events |= POLLOUT;
            poll_fds.push_back({fd, events, 0});
            polled.push_back(w);
        }
        bool acted = false;
        if (!poll_fds.empty() && ::poll(poll_fds.data(), poll_fds.size(), 0) > 0) {
            for (std::size_t i = 0; i < poll_fds.size(); ++i) {
                if (poll_fds[i].revents == 0 || polled[i]->removed) continue;
                int flags = 0;
                if (poll_fds[i].revents & (POLLIN | POLLHUP)) flags |= CURL_CSELECT_IN;
                if (poll_fds[i].revents & POLLOUT) flags |= CURL_CSELECT_OUT;
                if (poll_fds[i].revents & (POLLERR | POLLNVAL)) flags |= CURL_CSELECT_ERR;
                act(poll_fds[i].fd, flags);
                acted = true;
            }
        }
        polled.clear();
        // Every wanted socket was looked at after the last action of this round: only
        // a socket that was ready or a timeout that fell due since leaves work.
        if (!acted && !(curl_due && *curl_due <= Clock::now())) {
            sweep_unwatched();
            arm_timer();
            return;
        }
    }
    sweep_unwatched();
    // Still busy: carry on in a later turn so other tasks get this thread meanwhile.
    asio::post(*executor, [self = weak_from_this()] {
        if (auto core = self.lock()) core->run(true, [] {});
    });
    arm_timer();
}

// Keeps the one timer at or before the earliest of libcurl's timeout and the read
// limits. A wait that ends early only leads to another look.
void HttpClientCore::arm_timer() {
    std::optional<Clock::time_point> next = curl_due;
    for (auto& [easy, t] : active) {
        std::lock_guard lock(t->mutex);
        if (t->deadline && (!next || *t->deadline < *next)) next = t->deadline;
    }
    if (!next || !timer) return;
    if (timer_at && *timer_at <= *next) return;
    timer_at = next;
    timer->expires_at(*next);
    timer->async_wait([self = weak_from_this(), generation = ++timer_generation](std::error_code) {
        auto core = self.lock();
        if (!core) return;
        core->run(true, [core, generation] {
            if (generation == core->timer_generation) core->timer_at.reset();
        });
    });
}

// The spare handles kept for the next requests; more only wait for a burst that the
// pool's 16 connections could not carry at once anyway.
constexpr std::size_t kSpareHandles = 16;

// A handle with the options every request shares; the caller adds its own.
CURL* HttpClientCore::take_handle() {
    {
        std::lock_guard lock(spare_mutex);
        if (!spare.empty()) {
            CURL* easy = spare.back();
            spare.pop_back();
            return easy;
        }
    }
    CURL* easy = curl_easy_init();
    if (easy == nullptr) return nullptr;
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.limits.connect.count()));
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // A handle's own session cache would outlive its first request here, and a new
    // connection would then resume a session where a new handle makes a full handshake.
    curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    // HTTP/1.1 keeps pausing simple: one transfer per connection at a time.
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!extra_roots.empty()) {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &extra_roots);
    }
    if (connect_to != nullptr) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, on_close);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_request_ready);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    return easy;
}

void HttpClientCore::start(const std::shared_ptr<HttpTransfer>& t, const asio::any_io_executor& ex) {
    run(false, [this, t, ex] {
        bind(ex);
        // Whatever reached a pooled connection since its last answer would be taken
        // for this request's answer if libcurl picked that connection.
        drop_unclean_idle();
        CURL* easy = t->easy;
        active.emplace(easy, t);
        // No read deadline yet: until the connection stands only the connect limit counts
        // (on_request_ready starts the read clock), so a slow handshake is not a slow answer.
        if (curl_multi_add_handle(multi, easy) != CURLM_OK) finish(*t, false);
    });
}

// Detaches the handle; its connection goes back to the pool when the answer was
// complete, and is closed otherwise. Only the handle of a transfer that ended well is
// kept for another request.
void HttpClientCore::release(HttpTransfer& t, bool reusable) {
    if (t.easy == nullptr) return;
    curl_multi_remove_handle(multi, t.easy);
    curl_slist_free_all(t.header_list);
    bool kept = false;
    if (reusable) {
        std::lock_guard lock(spare_mutex);
        if (spare.size() < kSpareHandles) {
            spare.push_back(t.easy);
            kept = true;
        }
    }
    if (!kept) curl_easy_cleanup(t.easy);
    t.easy = nullptr;
    t.header_list = nullptr;
}

void HttpClientCore::finish(HttpTransfer& t, bool ok) {
    CURL* easy = t.easy;
    std::function<void(bool)> wake;
    bool reusable;
    {
        std::lock_guard lock(t.mutex);
        t.done = true;
        t.deadline.reset();
        if (!ok || !t.head_ready) t.failed = true;
        reusable = !t.failed && !t.paused;
        wake = t.take_waiter();
    }
    release(t, reusable);
    active.erase(easy);
    if (wake) woken.push_back(std::move(wake));
}

void HttpClientCore::resume(const std::shared_ptr<HttpTransfer>& t) {
    run(false, [this, t] {
        if (t->easy == nullptr) return;
        {
            std::lock_guard lock(t->mutex);
            if (!t->paused) return;
            t->paused = false;
            t->deadline = Clock::now() + options.limits.read;
        }
        // Hands the held piece to the write callback again before it returns.
        curl_easy_pause(t->easy, CURLPAUSE_CONT);
    });
}

void HttpClientCore::abandon(const std::shared_ptr<HttpTransfer>& t) {
    run(false, [this, t] {
        if (t->easy == nullptr) return;
        CURL* easy = t->easy;
        release(*t, false);
        active.erase(easy);
        std::lock_guard lock(t->mutex);
        t->done = true;
        t->failed = true;
        t->deadline.reset();
    });
}

// A read limit started again: the timer may be set later than it.
void HttpClientCore::rearmed() {
    run(false, [this] { arm_timer(); }, false);
}

HttpClient::HttpClient(HttpClientOptions options)
    : core_(std::make_shared<HttpClientCore>(std::move(options), std::nullopt)) {}

HttpClient::HttpClient(HttpClientOptions options, asio::any_io_executor executor)
    : core_(std::make_shared<HttpClientCore>(std::move(options), std::move(executor))) {}

HttpClient::~HttpClient() = default;

asio::awaitable<Result<HttpResponse>> HttpClient::send(HttpRequest request) {
    auto t = std::make_shared<HttpTransfer>();
    CURL* easy = core_->take_handle();
    if (easy == nullptr) co_return fail(Error::offline);
    t->easy = easy;
    t->core = core_.get();

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
    // A reused handle still carries the method of its last request: back to a plain GET
    // without a body first (a body given last is set to the method POST, so it goes first).
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);

    t->header_list = curl_slist_append(t->header_list, "Accept: */*");
    // Without this libcurl waits for a "100 Continue" before larger bodies.
    t->header_list = curl_slist_append(t->header_list, "Expect:");
    for (const HttpHeader& h : request.headers) {
        t->header_list = curl_slist_append(t->header_list, (h.name + ": " + h.value).c_str());
    }
    if (request.body) {
        t->body = std::move(*request.body);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t->body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
        // libcurl adds a form Content-Type to every POST; the caller's header decides.
        bool typed = std::any_of(request.headers.begin(), request.headers.end(),
                                 [](const HttpHeader& h) { return iequals(h.name, "Content-Type"); });
        if (!typed) t->header_list = curl_slist_append(t->header_list, "Content-Type:");
        if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->header_list);

    auto core = core_;
    auto executor = co_await asio::this_coro::executor;
    core->start(t, executor);
    bool ready;
    {
        std::lock_guard lock(t->mutex);
        ready = t->head_ready || t->done;
    }
    // A quick server may have answered while the request went out.
    if (!ready) co_await wait_for(*t, [&t] { return t->head_ready || t->done; });

    bool failed;
    {
        std::lock_guard lock(t->mutex);
        failed = !t->head_ready;
    }
    if (failed) {
        core->abandon(t);
        co_return fail(Error::offline);
    }
    co_return HttpResponse(core_, t);
}

HttpResponse::HttpResponse(std::shared_ptr<HttpClientCore> client, std::shared_ptr<HttpTransfer> transfer)
    : client_(std::move(client)), transfer_(std::move(transfer)) {}

HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;

HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept {
    if (this != &other) {
        abandon();
        client_ = std::move(other.client_);
        transfer_ = std::move(other.transfer_);
    }
    return *this;
}

HttpResponse::~HttpResponse() { abandon(); }

void HttpResponse::abandon() {
    if (!transfer_) return;
    bool done;
    {
        std::lock_guard lock(transfer_->mutex);
        done = transfer_->done;
    }
    if (!done) client_->abandon(transfer_);
    transfer_.reset();
    client_.reset();
}

int HttpResponse::status() const { return transfer_->status; }

const std::vector<HttpHeader>& HttpResponse::headers() const { return transfer_->headers; }

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const HttpHeader& h : transfer_->headers) {
        if (iequals(h.name, name)) return h.value;
    }
    return std::nullopt;
}

asio::awaitable<Result<std::optional<std::string>>> HttpResponse::next_chunk() {
    auto t = transfer_;
    for (;;) {
        std::optional<std::string> piece;
        bool paused = false;
        bool failed = false;
        bool done = false;
        bool rearmed = false;
        {
            std::lock_guard lock(t->mutex);
            if (!t->buffer.empty()) {
                piece = std::move(t->buffer);
                t->buffer.clear();
                paused = t->paused;
                if (!paused && !t->done) {
                    t->deadline = Clock::now() + client_->options.limits.read;
                    rearmed = true;
                }
            }
            failed = t->failed;
            done = t->done;
        }
        if (piece) {
            if (rearmed) client_->rearmed();
            if (paused) client_->resume(t);
            co_return piece;
        }
        if (failed) co_return fail(Error::offline);
        if (done) co_return std::optional<std::string>();
        co_await wait_for(*t, [&t] { return !t->buffer.empty() || t->done; });
    }
}

asio::awaitable<Result<std::string>> HttpResponse::read_body(std::size_t limit) {
    if (auto announced = header("content-length")) {
        std::string_view text = trim(*announced);
        std::uint64_t length = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
        if (ec == std::errc() && end == text.data() + text.size() && length > limit) {
            client_->abandon(transfer_);
            co_return fail(Error::offline);
        }
    }
    std::string body;
    for (;;) {
        auto piece = co_await next_chunk();
        if (!piece) co_return fail(piece.error());
        if (!*piece) co_return body;
        if ((*piece)->size() > limit - body.size()) {
            client_->abandon(transfer_);
            co_return fail(Error::offline);
        }
        body += **piece;
    }
}

void init_http_client(LauncherState& state, const Deployment& deployment, const asio::any_io_executor& executor) {
    std::call_once(state.http_client_once, [&] {
        state.http_client = std::make_shared<HttpClient>(http_options_for(deployment), executor);
    });
}

std::shared_ptr<HttpClient> shared_http_client_ref(LauncherState& state, const Deployment& deployment,
                                                   const asio::any_io_executor& executor) {
    init_http_client(state, deployment, executor);
    return state.http_client;
}

std::shared_ptr<HttpClient> shared_http_client_ref(App& app) {
    return shared_http_client_ref(app.state(), app.deployment(), app.runtime().network_executor());
}

}  // namespace kv
