// The addresses to connect to for a host and port, found without a thread of the caller
// waiting: an IP literal with a numeric port at once, a name through getaddrinfo (the
// system's resolver, /etc/hosts and resolv.conf alike) on a thread of the lookup's own.
// Not for connecting to them (upstream.hpp).
#pragma once

#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "core/error.hpp"

namespace kv {

// Every address in the resolver's order, or "offline" when there is none. A
// cancellation ends the wait at once with "offline"; the lookup it leaves behind ends
// on its own and its answer is dropped, so nothing of the caller's waits for it.
asio::awaitable<Result<std::vector<asio::ip::tcp::endpoint>>> lookup_host(const std::string& host,
                                                                          const std::string& port);

}  // namespace kv
