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

#include "core/deployment.hpp"
#include "core/error.hpp"
#include "core/json_record.hpp"
#include "relay/tls_connection.hpp"

namespace kv {

inline constexpr std::uint16_t kGameServerPort = 25568;

// Asks the platform for a ticket; the answer's "ticket" member is used. The relay
// stops waiting for it at its set-up deadline.
using TicketSource = std::function<asio::awaitable<Result<Json>>()>;

struct GameServerTarget {
    std::string host;           // the platform server address: the TLS name and the default address
    std::string trust_ca_file;  // an extra trusted CA, or empty
    std::string connect_to;     // "address:port" to connect to instead of host:25568, or empty
};

GameServerTarget game_server_target(const Deployment& deployment);

using Upstream = std::unique_ptr<TlsConnection>;

// The TLS connection to the game server with the handshake already written; whatever
// the game sent after its handshake frame stays unread in `game`. "offline" for socket,
// connection and TLS failures (a missing `context` included), "integrity" for a bad
// frame, the ticket's words otherwise. `context` holds `target.trust_ca_file` and is
// shared by the set-ups of one relay.
asio::awaitable<Result<Upstream>> relay_open_upstream_with_ticket(asio::ip::tcp::socket& game,
                                                                  const GameServerTarget& target,
                                                                  const TicketSource& tickets,
                                                                  std::shared_ptr<const TlsClientContext> context);

}  // namespace kv
