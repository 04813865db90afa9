// A relay in a process of its own whose name lookups go to NAMESERVER: the process
// takes a private mount namespace and lays its own resolv.conf over the system's.
//   kv-relay-child FOLDER NAMESERVER CA_FILE HOST CONNECT_TO DEADLINE_MS
// Prints "port N" once the relay listens. "stop" on standard input stops the relay and
// prints "stopped"; the end of the input stops it too. Exit code 3: no private mount
// namespace can be had here.
#include <sched.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "await_task.hpp"
#include "relay/relay.hpp"

namespace {

namespace fs = std::filesystem;

bool write_text(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// Only this process sees the change; the lookups wait 30 s for an answer and ask once.
bool private_resolver(const fs::path& folder, const std::string& nameserver) {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    const fs::path resolv = folder / "resolv.conf";
    const fs::path nsswitch = folder / "nsswitch.conf";
    if (!write_text(resolv, "nameserver " + nameserver + "\noptions timeout:30 attempts:1\n")) return false;
    if (!write_text(nsswitch, "hosts: files dns\n")) return false;
    return ::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) == 0;
}

asio::awaitable<bool> stopped(kv::RelayHandle& relay) {
    co_await relay.stop();
    co_return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) return 2;
    if (!private_resolver(argv[1], argv[2])) return 3;
    kv::Runtime runtime(2);
    kv::TicketSource tickets = []() -> asio::awaitable<kv::Result<kv::Json>> {
        co_return kv::Json{{"ticket", "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde"}};
    };
    {
        auto relay = kv::start_relay(runtime, {argv[4], argv[3], argv[5]}, tickets,
                                     std::chrono::milliseconds(std::stoll(argv[6])));
        if (!relay) return 1;
        std::printf("port %u\n", relay->port());
        std::fflush(stdout);
        std::string line;
        bool stop_done = false;
        while (std::getline(std::cin, line)) {
            if (line != "stop") continue;
            kv::test::await_task(runtime, stopped(*relay), std::chrono::seconds(60));
            stop_done = true;
            std::printf("stopped\n");
            std::fflush(stdout);
        }
        if (!stop_done) kv::test::await_task(runtime, stopped(*relay), std::chrono::seconds(60));
    }
    // The relay's thread, and with it the runtime's task for it, ends only once the
    // handle is gone.
    runtime.wait_idle();
    return 0;
}
