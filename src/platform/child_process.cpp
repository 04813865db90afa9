#include "platform/child_process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace kv {
namespace {

class SpawnSetup {
public:
    SpawnSetup() {
        ok_ = posix_spawn_file_actions_init(&actions_) == 0;
        attr_ok_ = posix_spawnattr_init(&attr_) == 0;
    }
    ~SpawnSetup() {
        if (ok_) posix_spawn_file_actions_destroy(&actions_);
        if (attr_ok_) posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    bool prepare(const std::filesystem::path& working_folder, int inherited) {
        if (!ok_ || !attr_ok_) return false;
        if (posix_spawn_file_actions_addchdir_np(&actions_, working_folder.c_str()) != 0) return false;
        // The copy on 3 is without close-on-exec, also when `inherited` is 3 already
        // (duplicating a descriptor onto itself clears the flag in posix_spawn).
        int first_closed = 3;
        if (inherited >= 0) {
            if (posix_spawn_file_actions_adddup2(&actions_, inherited, 3) != 0) return false;
            first_closed = 4;
        }
        // The relay's listener, the instance lock and pooled connections must not live
        // on inside the game: a listener held by the child would keep accepting.
        if (posix_spawn_file_actions_addclosefrom_np(&actions_, first_closed) != 0) return false;
        sigset_t none;
        sigset_t defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        if (posix_spawnattr_setsigmask(&attr_, &none) != 0) return false;
        if (posix_spawnattr_setsigdefault(&attr_, &defaults) != 0) return false;
        // Its own process group: a terminal's interrupt aimed at the launcher does not
        // end the game.
        if (posix_spawnattr_setpgroup(&attr_, 0) != 0) return false;
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;
        return posix_spawnattr_setflags(&attr_, flags) == 0;
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attr() const { return &attr_; }

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attr_{};
    bool ok_ = false;
    bool attr_ok_ = false;
};

std::vector<char*> c_strings(const std::vector<std::string>& texts, const std::string* first) {
    std::vector<char*> out;
    out.reserve(texts.size() + 2);
    if (first) out.push_back(const_cast<char*>(first->c_str()));
    for (const auto& text : texts) out.push_back(const_cast<char*>(text.c_str()));
    out.push_back(nullptr);
    return out;
}

int exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)) {}

ChildProcess::~ChildProcess() {
    if (pidfd_ >= 0) ::close(pidfd_);
}

asio::awaitable<Result<int>> ChildProcess::wait() {
    if (pid_ < 0 || pidfd_ < 0) co_return fail(Error::launch);
    // The process descriptor becomes readable when the child ends; the thread is not
    // held meanwhile.
    asio::posix::stream_descriptor descriptor(co_await asio::this_coro::executor, std::exchange(pidfd_, -1));
    std::error_code ec;
    co_await descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(Error::launch);
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(pid_, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped != pid_) co_return fail(Error::launch);
    pid_ = -1;
    int code = exit_code(status);
    if (code < 0) co_return fail(Error::launch);
    co_return code;
}

Result<ChildProcess> spawn_process(const std::filesystem::path& program, const std::filesystem::path& working_folder,
                                   const std::vector<std::string>& args, const std::vector<std::string>& environment,
                                   int inherited) {
    SpawnSetup setup;
    if (!setup.prepare(working_folder, inherited)) return fail(Error::launch);
    const std::string program_text = program.native();
    auto argv = c_strings(args, &program_text);
    auto envp = c_strings(environment, nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program_text.c_str(), setup.actions(), setup.attr(), argv.data(), envp.data()) != 0) {
        return fail(Error::launch);
    }
    // Every supported kernel has process descriptors; without one the child runs on
    // and its wait reports a failure.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return ChildProcess(pid, pidfd);
}

}  // namespace kv
