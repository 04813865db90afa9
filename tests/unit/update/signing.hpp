// Keys and signatures made by the minisign program itself, a bounded child process
// run and the update probe's package, for the update tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sodium.h>

#include "temp_home.hpp"
#include "update/minisign.hpp"

extern char** environ;

namespace kv::test {

// Runs `args` (the program found on PATH) with `env` ("NAME=value") added to this
// process's environment and returns its exit status, or -1 when it did not end
// within `limit` (it is then killed).
inline int run_program(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry = *e;
        bool replaced = false;
        for (const auto& mine : env) replaced |= entry.substr(0, entry.find('=') + 1) == mine.substr(0, mine.find('=') + 1);
        if (!replaced) envp.push_back(*e);
    }
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + args[0]);
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// A key pair made with `minisign -G` (no password) in its own folder.
class MinisignKeyPair {
public:
    MinisignKeyPair() {
        if (run_program({"minisign", "-G", "-W", "-p", pub().string(), "-s", sec().string()}) != 0) {
            throw std::runtime_error("minisign -G failed");
        }
    }
    // The deployment's form: base64 of the public-key file.
    std::string pubkey() const { return base64(read_file(pub())); }
    std::string pubkey_file() const { return read_file(pub()); }

    // The signature file of `data` as minisign writes it; `legacy` signs the file
    // itself instead of its BLAKE2b-512 digest.
    std::string sign_file(std::string_view data, bool legacy = false, const std::string& comment = "") const {
        auto file = dir_.path() / ("data" + std::to_string(++signed_));
        write_file(file, data);
        std::vector<std::string> args = {"minisign", "-S", "-s", sec().string(), "-m", file.string()};
        if (legacy) args.push_back("-l");
        if (!comment.empty()) args.insert(args.end(), {"-t", comment});
        if (run_program(args) != 0) throw std::runtime_error("minisign -S failed");
        return read_file(file.string() + ".minisig");
    }
    // The update answer's form: base64 of the signature file.
    std::string sign(std::string_view data, bool legacy = false) const { return base64(sign_file(data, legacy)); }

private:
    std::filesystem::path pub() const { return dir_.path() / "key.pub"; }
    std::filesystem::path sec() const { return dir_.path() / "key.sec"; }
    TempDir dir_;
    mutable int signed_ = 0;
};

// Two key pairs made once for the whole test program: each is a minisign run.
struct SharedKeys {
    MinisignKeyPair ours, other;
};
inline const SharedKeys& shared_keys() {
    static const SharedKeys keys;
    return keys;
}

// The stand-in for the installed program, built beside the tests.
inline std::filesystem::path update_probe() {
    return std::filesystem::path(KV_BUILD_DIR) / "tests/unit/update/update_probe";
}

// A package for the probe to install and restart into: a script that writes its
// arguments, one a line, to `marker`.
inline std::string restart_script(const std::filesystem::path& marker) {
    return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker.string() + "'\n";
}

}  // namespace kv::test
