#include "relay/lookup.hpp"

#include <netdb.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace kv {
namespace {

using asio::ip::tcp;
using Endpoints = std::vector<tcp::endpoint>;

std::optional<std::uint16_t> numeric_port(const std::string& port) {
    std::uint16_t value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || port.empty()) return std::nullopt;
    return value;
}

Result<Endpoints> endpoints_of(int status, const addrinfo* list) {
    if (status != 0) return fail(Error::offline);
    Endpoints out;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
        tcp::endpoint endpoint;
        if (entry->ai_addrlen > endpoint.capacity()) continue;
        std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
        endpoint.resize(entry->ai_addrlen);
        out.push_back(endpoint);
    }
    if (out.empty()) return fail(Error::offline);
    return out;
}

Result<Endpoints> look_up_now(const std::string& host, const std::string& port) {
    // As Asio's resolver asks: any family, stream sockets over TCP, no flags.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    auto endpoints = endpoints_of(status, list);
    if (list != nullptr) ::freeaddrinfo(list);
    return endpoints;
}

// Whichever comes first, the answer or a cancellation, completes the wait; the other
// finds nothing left to do.
struct NameLookup {
    std::mutex mutex;
    std::function<void(Result<Endpoints>)> finish;  // empty once the wait is completed

    void complete(Result<Endpoints> result) {
        std::function<void(Result<Endpoints>)> waiter;
        {
            std::lock_guard lock(mutex);
            waiter = std::exchange(finish, nullptr);
        }
        if (waiter) waiter(std::move(result));
    }
};

struct StartLookup {
    std::string host;
    std::string port;
    asio::any_io_executor fallback;

    template <class Handler>
    void operator()(Handler handler) const {
        auto lookup = std::make_shared<NameLookup>();
        auto slot = asio::get_associated_cancellation_slot(handler);
        // Keeps the waiter's context running until the wait is completed, and no longer:
        // an abandoned lookup holds nothing of it.
        asio::any_io_executor home =
            asio::prefer(asio::get_associated_executor(handler, fallback), asio::execution::outstanding_work.tracked);
        auto waiter = std::make_shared<Handler>(std::move(handler));
        lookup->finish = [waiter, home, slot](Result<Endpoints> result) mutable {
            // The answer arrives on the lookup's thread, a cancellation wherever it was
            // emitted; the waiter resumes on its own executor either way.
            asio::post(home, [waiter, slot, result = std::move(result)]() mutable {
                slot.clear();
                (*waiter)(std::move(result));
            });
        };
        if (slot.is_connected()) {
            slot.assign([weak = std::weak_ptr<NameLookup>(lookup)](asio::cancellation_type type) {
                if (type == asio::cancellation_type::none) return;
                if (auto abandoned = weak.lock()) abandoned->complete(fail(Error::offline));
            });
        }
        // getaddrinfo blocks until the resolver answers or gives up, so it gets a thread
        // that nobody waits for; an abandoned one ends by itself.
        try {
            std::thread([lookup, host = host, port = port] { lookup->complete(look_up_now(host, port)); }).detach();
        } catch (const std::system_error&) {
            lookup->complete(fail(Error::offline));
        }
    }
};

}  // namespace

asio::awaitable<Result<Endpoints>> lookup_host(const std::string& host, const std::string& port) {
    asio::error_code ec;
    auto address = asio::ip::make_address(host, ec);
    auto number = numeric_port(port);
    if (!ec && number) co_return Endpoints{tcp::endpoint(address, *number)};

    auto executor = co_await asio::this_coro::executor;
    // Named rather than a temporary of the co_await operand, which GCC 12 destroys twice.
    StartLookup start{host, port, std::move(executor)};
    auto answer = co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result<Endpoints>)>(
        std::move(start), asio::use_awaitable);
    co_return answer;
}

}  // namespace kv
