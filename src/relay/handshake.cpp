/*
 * Checks a handshake packet and frames it for sending on. read_varint moves one shared position
 * through the id, version, address length and next state; rewrite_handshake then either frames the
 * packet as it is or puts the ticket's host in place of the address. The whole packet is checked
 * before the ticket is looked at.
 */
#include "relay/handshake.hpp"

namespace kv {

Result<std::uint64_t> read_varint(std::string_view bytes, std::size_t& pos) {
    std::uint64_t value = 0;
    for (unsigned place = 0; place < 5; ++place) {
        if (pos >= bytes.size()) return fail(Error::integrity);
        auto byte = static_cast<std::uint8_t>(bytes[pos]);
        // Seven bits per byte, lowest first: 0xAC 0x02 gives 44 + (2 << 7) = 300, and write_varint
        // turns 300 back into the same two bytes.
        value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * place);
        ++pos;
        if ((byte & 0x80) == 0) return value;
    }
    return fail(Error::integrity);
}

std::string write_varint(std::uint64_t value) {
    std::string out;
    while (value > 0x7f) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
    return out;
}

bool is_game_ticket(std::string_view ticket) {
    if (ticket.size() != kTicketLength) return false;
    for (char c : ticket) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string ticket_host(std::string_view ticket) {
    return "aether-ticket." + std::string(ticket) + ".invalid";
}

Result<std::optional<std::string>> rewrite_handshake(std::string_view packet,
                                                     std::optional<std::string_view> ticket) {
    std::size_t pos = 0;
    auto id = read_varint(packet, pos);
    if (!id) return fail(id.error());
    if (*id != 0) return fail(Error::integrity);
    if (auto version = read_varint(packet, pos); !version) return fail(version.error());

    const std::size_t count_at = pos;
    auto count = read_varint(packet, pos);
    if (!count) return fail(count.error());
    if (*count == 0 || *count > 255) return fail(Error::integrity);
    const std::size_t address_at = pos;
    // This may land past the end of a short packet; the next read_varint then fails instead of
    // reading there. The cap of 255 keeps the sum from overflowing.
    pos = address_at + static_cast<std::size_t>(*count) + 2;  // past the address and the port

    auto next = read_varint(packet, pos);
    if (!next) return fail(next.error());
    if (pos != packet.size() || (*next != 1 && *next != 2)) return fail(Error::integrity);

    if (*next == 1) return write_varint(packet.size()) + std::string(packet);
    if (!ticket) return std::optional<std::string>();
    if (!is_game_ticket(*ticket)) return fail(Error::auth);

    std::string host = ticket_host(*ticket);
    std::string rewritten(packet.substr(0, count_at));
    // The host is 14 + 43 + 8 = 65 bytes, so its length takes one byte, 0x41, whatever the old
    // address needed.
    rewritten += write_varint(host.size());
    rewritten += host;
    rewritten += packet.substr(address_at + static_cast<std::size_t>(*count));
    return write_varint(rewritten.size()) + rewritten;
}

}  // namespace kv
