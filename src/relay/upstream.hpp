// The server side of one relay connection: read the game's handshake frame from its
// socket, fetch a game ticket for a login, open TLS to the platform's game server and
// send the rewritten handshake. Not for the copying that follows (relay.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>

#include "core/deployment.hpp"
#include "core/error.hpp"
#include "core/json_record.hpp"

namespace kv {

inline constexpr std::uint16_t kGameServerPort = 25568;

using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

// Asks the platform for a ticket; the answer's "ticket" member is used. The relay
// stops waiting for it at its set-up deadline.
using TicketSource = std::function<asio::awaitable<Result<Json>>()>;

struct GameServerTarget {
    std::string host;           // the platform server address: the TLS name and the default address
    std::string trust_ca_file;  // an extra trusted CA, or empty
    std::string connect_to;     // "address:port" to connect to instead of host:25568, or empty
};

GameServerTarget game_server_target(const Deployment& deployment);

struct Upstream {
    std::shared_ptr<asio::ssl::context> context;  // outlives the stream
    std::unique_ptr<TlsStream> stream;
};

// TLS 1.2 or later, the system's roots plus `trust_ca_file`, the name (or IP literal)
// checked against `host`. "offline" when it cannot be prepared.
Result<Upstream> prepare_tls_client(asio::any_io_executor executor, const GameServerTarget& target);

// The upstream with the handshake already written; whatever the game sent after its
// handshake frame stays unread in `game`. "offline" for socket, connection and TLS
// failures, "integrity" for a bad frame, the ticket's words otherwise.
asio::awaitable<Result<Upstream>> relay_open_upstream_with_ticket(asio::ip::tcp::socket& game,
                                                                  const GameServerTarget& target,
                                                                  const TicketSource& tickets);

}  // namespace kv
