#include "platform/opener.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <system_error>
#include <thread>

extern char** environ;

namespace kv {
namespace {

// Starts xdg-open with `target`; -1 when it cannot be started.
pid_t start_xdg_open(const std::string& target) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    // Our standard output may be a protocol channel (the harness): the handler's
    // chatter goes to standard error instead. The handler may outlive the launcher, so
    // it keeps none of our descriptors (sockets, pipes) open.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string program = "xdg-open";
    std::string argument = target;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

}  // namespace

Result<void> open_with_default_handler(const std::string& target) {
    // The reaper exists before the child does: once started, the child is always
    // collected, however long the handler runs.
    std::promise<pid_t> started;
    std::future<pid_t> child = started.get_future();
    try {
        std::thread([child = std::move(child)]() mutable {
            pid_t pid = child.get();
            if (pid < 0) return;
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        return fail(map_err_storage());
    }
    pid_t pid = start_xdg_open(target);
    started.set_value(pid);
    if (pid < 0) return fail(map_err_storage());
    return {};
}

}  // namespace kv
