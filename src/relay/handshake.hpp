// The first frame a game sends on a relay connection: the protocol's VarInt, and the
// handshake rewrite that puts a game ticket into the server address of a login while
// a status request passes unchanged. Pure byte work; no sockets here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace kv {

// Bounds of the first frame of a relay connection.
inline constexpr std::size_t kMinHandshakeFrame = 6;
inline constexpr std::size_t kMaxHandshakeFrame = 1024;
inline constexpr std::size_t kMaxFrameLengthBytes = 3;

// Game tickets are 43 characters of URL-safe Base64.
inline constexpr std::size_t kTicketLength = 43;

// Reads the VarInt at `pos` (up to five bytes, up to 35 bits) and moves `pos` past it.
// "integrity" when the bytes end first (also for `pos` beyond the end) or when the
// fifth byte still has its continuation bit.
Result<std::uint64_t> read_varint(std::string_view bytes, std::size_t& pos);

// The fewest bytes that encode `value`.
std::string write_varint(std::uint64_t value);

// True for 43 characters of A-Z, a-z, 0-9, "-" and "_".
bool is_game_ticket(std::string_view ticket);

// "aether-ticket." + ticket + ".invalid".
std::string ticket_host(std::string_view ticket);

// For the handshake `packet` (without its length): the frame to send upstream (length
// VarInt and packet), or nothing when it is a login and no ticket was given.
// "integrity" for a malformed handshake, "auth" for a ticket that is not one. The
// packet id and protocol version are copied as the client encoded them.
Result<std::optional<std::string>> rewrite_handshake(std::string_view packet,
                                                     std::optional<std::string_view> ticket);

}  // namespace kv
