#include "held_dns.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace kv::test {

HeldDns::HeldDns() {
    // Port 53 is the only one a resolv.conf can name, so each server takes an address
    // of its own; tests running side by side draw different ones.
    std::random_device seed;
    std::mt19937 random(seed());
    auto byte = [&](unsigned low, unsigned high) { return std::uniform_int_distribution<unsigned>(low, high)(random); };
    for (int attempt = 0; attempt < 50 && fd_ < 0; ++attempt) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(53);
        addr.sin_addr.s_addr = htonl((127u << 24) | (byte(1, 254) << 16) | (byte(0, 255) << 8) | byte(1, 254));
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            continue;
        }
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
        address_ = text;
        fd_ = fd;
    }
    if (fd_ >= 0) thread_ = std::thread([this] { serve(); });
}

HeldDns::~HeldDns() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

void HeldDns::serve() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        Query query{};
        char buffer[512];
        socklen_t length = sizeof query.from;
        ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&query.from), &length);
        if (n < 12) continue;
        query.bytes.assign(buffer, static_cast<std::size_t>(n));
        std::lock_guard lock(mutex_);
        ++queries_;
        if (answering_) {
            answer(query);
        } else {
            held_.push_back(std::move(query));
        }
        arrived_.notify_all();
    }
}

void HeldDns::answer(const Query& query) {
    const std::string& q = query.bytes;
    // The question: the name's labels up to the empty one, then type and class.
    std::size_t end = 12;
    while (end < q.size() && q[end] != 0) end += 1 + static_cast<unsigned char>(q[end]);
    if (end + 5 > q.size()) return;
    const bool a_query = q[end + 1] == 0 && q[end + 2] == 1;
    std::string reply = q.substr(0, 2);                // id
    reply += static_cast<char>(0x80 | (q[2] & 0x01));  // an answer; recursion as asked
    reply += static_cast<char>(0x80);                  // recursion available, no error
    reply += std::string("\x00\x01\x00", 3) + static_cast<char>(a_query ? 1 : 0);
    reply += std::string(4, '\0');  // no authority, no additional records
    reply += q.substr(12, end + 5 - 12);
    if (a_query) {
        // A pointer to the question's name, A, IN, no caching, four bytes: 127.0.0.1.
        reply += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x00\x00\x04\x7f\x00\x00\x01", 16);
    }
    ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&query.from), sizeof query.from);
    ++answered_;
}

void HeldDns::answer_all() {
    std::lock_guard lock(mutex_);
    answering_ = true;
    for (const auto& query : held_) answer(query);
    held_.clear();
}

bool HeldDns::wait_for_queries(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return queries_ >= count; });
}

std::size_t HeldDns::queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
}

std::size_t HeldDns::answered() const {
    std::lock_guard lock(mutex_);
    return answered_;
}

}  // namespace kv::test
