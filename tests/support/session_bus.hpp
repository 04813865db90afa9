// D-Bus session buses for the credential-store tests, both real dbus-daemon and real
// sockets:
// - `BareSessionBus`: a private bus that can start no service, so no Secret Service
//   is on it (the standard session configuration would start gnome-keyring);
// - `BusGate`: a socket in front of a real bus that passes every byte on, but holds
//   back what the bus sends to its clients until `open()`, as a store behind an unlock
//   prompt or a stalled bus does.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "temp_home.hpp"

namespace kv::test {

class BareSessionBus {
public:
    BareSessionBus();
    ~BareSessionBus();
    BareSessionBus(const BareSessionBus&) = delete;
    BareSessionBus& operator=(const BareSessionBus&) = delete;
    // For DBUS_SESSION_BUS_ADDRESS; empty when the daemon did not come up.
    const std::string& address() const { return address_; }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    std::string address_;
};

class BusGate {
public:
    // `bus`: the address of the real bus ("unix:path=..." or "unix:abstract=...").
    explicit BusGate(const std::string& bus);
    ~BusGate();
    BusGate(const BusGate&) = delete;
    BusGate& operator=(const BusGate&) = delete;

    const std::string& address() const { return address_; }
    // From now on the bus's bytes go on, those held so far first.
    void open();

private:
    void run();

    TempDir dir_;
    std::string bus_;
    std::string address_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> open_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace kv::test
