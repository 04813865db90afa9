#include "harness_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace kv::test {

std::string harness_path() { return std::string(KV_BUILD_DIR) + "/kelvarion-harness"; }

HarnessProcess::HarnessProcess(const std::map<std::string, std::optional<std::string>>& env)
    : HarnessProcess(std::vector<std::string>{harness_path()}, env) {}

HarnessProcess::HarnessProcess(std::vector<std::string> argv,
                               const std::map<std::string, std::optional<std::string>>& env) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
        if (value) {
            vars[name] = *value;
        } else {
            vars.erase(name);
        }
    }
    std::vector<std::string> flat;
    for (const auto& [name, value] : vars) flat.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& s : flat) envp.push_back(s.data());
    envp.push_back(nullptr);

    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, argv.at(0).c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (rc != 0) throw std::runtime_error("spawn " + argv.at(0) + ": " + std::string(std::strerror(rc)));
    in_ = to_child[1];
    out_ = from_child[0];
}

HarnessProcess::~HarnessProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
}

void HarnessProcess::send_line(const std::string& line) {
    std::string data = line + "\n";
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(in_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("write to harness");
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void HarnessProcess::send(const nlohmann::json& request) { send_line(request.dump()); }

bool HarnessProcess::pull(std::chrono::steady_clock::time_point deadline) {
    while (true) {
        auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            lines_.push_back(buffer_.substr(0, nl));
            buffer_.erase(0, nl + 1);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{out_, POLLIN, 0};
        int r = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char chunk[65536];
        ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> HarnessProcess::read_line(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    if (consumed_ == lines_.size() && !pull(deadline)) return std::nullopt;
    return lines_[consumed_++];
}

std::optional<nlohmann::json> HarnessProcess::answer(int id, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t scanned = 0;
    while (true) {
        for (; scanned < lines_.size(); ++scanned) {
            auto j = nlohmann::json::parse(lines_[scanned], nullptr, false);
            if (j.is_object() && j.contains("id") && j["id"] == id) return j;
        }
        if (!pull(deadline)) return std::nullopt;
    }
}

std::optional<nlohmann::json> HarnessProcess::call(int id, std::string cmd, nlohmann::json args,
                                                   std::chrono::milliseconds limit) {
    send({{"id", id}, {"cmd", std::move(cmd)}, {"args", std::move(args)}});
    return answer(id, limit);
}

int HarnessProcess::finish(std::chrono::milliseconds limit) {
    if (in_ >= 0) {
        ::close(in_);
        in_ = -1;
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // Keep draining output so the child never blocks on a full pipe.
        pull(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            while (pull(std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) {
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return -1;
        }
    }
}

}  // namespace kv::test
