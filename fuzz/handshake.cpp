// The first frame of a relay connection, read as the relay reads it: a length of at
// most three VarInt bytes, the packet, then the rewrite for a status request, a login
// without a ticket, with a ticket and with a text that is no ticket. Any bytes after
// the packet are that last text.
#include "relay/handshake.hpp"
#include "support.hpp"

namespace {

constexpr std::string_view kTicket = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";
static_assert(kTicket.size() == kv::kTicketLength);

// The packet inside a frame the rewrite made, whose length must be its own.
std::string_view packet_of(std::string_view frame) {
    std::size_t pos = 0;
    auto length = kv::read_varint(frame, pos);
    KV_FUZZ_CHECK(length.has_value());
    KV_FUZZ_CHECK(*length == frame.size() - pos);
    return frame.substr(pos);
}

void check_varints(std::string_view bytes) {
    for (std::size_t start = 0; start < bytes.size() && start < 16; ++start) {
        std::size_t pos = start;
        auto value = kv::read_varint(bytes, pos);
        if (!value) continue;
        KV_FUZZ_CHECK(pos > start && pos - start <= 5);
        std::string written = kv::write_varint(*value);
        KV_FUZZ_CHECK(written.size() <= pos - start);
        std::size_t again_pos = 0;
        auto again = kv::read_varint(written, again_pos);
        KV_FUZZ_CHECK(again && *again == *value && again_pos == written.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes = kv::fuzz::as_text(data, size);
    check_varints(bytes);

    std::size_t length_bytes = 0;
    while (length_bytes < kv::kMaxFrameLengthBytes && length_bytes < bytes.size()) {
        if ((static_cast<unsigned char>(bytes[length_bytes++]) & 0x80) == 0) break;
    }
    std::size_t pos = 0;
    auto length = kv::read_varint(bytes.substr(0, length_bytes), pos);
    if (!length || *length < kv::kMinHandshakeFrame || *length > kv::kMaxHandshakeFrame) return 0;
    if (bytes.size() - pos < *length) return 0;
    std::string_view packet = bytes.substr(pos, static_cast<std::size_t>(*length));
    std::string_view other = bytes.substr(pos + packet.size());

    auto plain = kv::rewrite_handshake(packet, std::nullopt);
    auto ticketed = kv::rewrite_handshake(packet, kTicket);
    auto other_ticket = kv::rewrite_handshake(packet, other);
    if (!plain) {
        KV_FUZZ_CHECK(plain.error() == kv::Error::integrity);
        KV_FUZZ_CHECK(!ticketed && ticketed.error() == plain.error());
        return 0;
    }
    if (*plain) {
        // A status request passes as it came.
        KV_FUZZ_CHECK(packet_of(**plain) == packet);
        KV_FUZZ_CHECK(ticketed && *ticketed == *plain);
        KV_FUZZ_CHECK(other_ticket && *other_ticket == *plain);
        return 0;
    }
    // A login: with a ticket it becomes a login to the ticket's host, which the rewrite
    // takes again and leaves as it is.
    KV_FUZZ_CHECK(ticketed && *ticketed);
    std::string_view rewritten = packet_of(**ticketed);
    KV_FUZZ_CHECK(rewritten.find(kv::ticket_host(kTicket)) != std::string_view::npos);
    auto plain_again = kv::rewrite_handshake(rewritten, std::nullopt);
    KV_FUZZ_CHECK(plain_again && !*plain_again);
    auto ticketed_again = kv::rewrite_handshake(rewritten, kTicket);
    KV_FUZZ_CHECK(ticketed_again && *ticketed_again && **ticketed_again == **ticketed);
    if (kv::is_game_ticket(other)) {
        KV_FUZZ_CHECK(other_ticket && *other_ticket);
    } else {
        KV_FUZZ_CHECK(!other_ticket && other_ticket.error() == kv::Error::auth);
    }
    return 0;
}
