// A DNS server on a loopback address of its own, port 53, that holds every query until
// told to answer: the lookup it serves is slow for real, for as long as a test needs.
// It answers every A query with 127.0.0.1 and every other query with no records.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>

namespace kv::test {

class HeldDns {
public:
    HeldDns();  // listening() tells whether a loopback address took port 53
    ~HeldDns();
    HeldDns(const HeldDns&) = delete;
    HeldDns& operator=(const HeldDns&) = delete;

    bool listening() const { return fd_ >= 0; }
    // The server's address, for a resolv.conf.
    std::string address() const { return address_; }
    // Answers the queries held so far, and every later one at once.
    void answer_all();
    // Waits until `count` queries have arrived; false after `limit`.
    bool wait_for_queries(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
    std::size_t queries() const;
    std::size_t answered() const;

private:
    struct Query {
        sockaddr_in from;
        std::string bytes;
    };
    void serve();
    void answer(const Query& query);  // with mutex_ held

    int fd_ = -1;
    std::string address_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Query> held_;
    std::size_t queries_ = 0;
    std::size_t answered_ = 0;
    bool answering_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kv::test
