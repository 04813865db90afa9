/*
 * Checks the VarInt reader and writer and the handshake rewrite by comparing exact bytes, with no
 * socket involved. The VarInt tests come first because the frames expected later are built on that
 * encoding. The rewrite tests assemble packets with one helper and look at two layers of result:
 * the outer one says whether the input was accepted, the inner one whether a frame came out or a
 * ticket is still needed. Errors fall into two kinds, integrity for bad bytes and auth for a bad
 * ticket.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "relay/handshake.hpp"

namespace kv {
namespace {

using namespace std::string_literals;

// 43 characters, including both '-' and '_'. The refusal table below varies exactly this: one
// character more, one fewer, and '+', '/' or '=' in place of an allowed one.
constexpr std::string_view kTicket = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";

// `end` is the position expected after the read. Rows with `ok` false leave `value` and `end`
// unchecked.
struct VarIntCase {
    std::string bytes;
    bool ok;
    std::uint64_t value;
    std::size_t end;
};

TEST(VarInt, ReadsUpToFiveBytesAndStopsAtTheLastOne) {
    // The s suffix keeps zero bytes: "\x00"s is one byte long, while the plain literal would
    // become an empty string. Each byte gives seven bits, lowest group first: ac 02 is 0x2c + (2
    // << 7) = 300. Five bytes therefore reach 2^35 - 1, beyond 32 bits, and are still accepted.
    const VarIntCase kCases[] = {
        {"\x00"s, true, 0, 1},
        {"\x7f"s, true, 127, 1},
        {"\x80\x01"s, true, 128, 2},
        {"\xac\x02\x55"s, true, 300, 2},  // the byte after it stays unread
        {"\x80\x00"s, true, 0, 2},        // longer than needed is still a VarInt
        {"\xff\xff\xff\xff\x0f"s, true, 0xffffffffu, 5},
        {"\xff\xff\xff\xff\x7f"s, true, (std::uint64_t{1} << 35) - 1, 5},
        {"\xff\xff\xff\xff\xff\x01"s, false, 0, 0},
        {""s, false, 0, 0},
        {"\x80"s, false, 0, 0},
        {"\x80\x80\x80\x80"s, false, 0, 0},
    };
    for (const auto& c : kCases) {
        std::size_t pos = 0;
        auto value = read_varint(c.bytes, pos);
        // Stops the test on a mismatch, since the lines below dereference the value or read the
        // error.
        ASSERT_EQ(value.has_value(), c.ok) << testing::PrintToString(c.bytes);
        if (c.ok) {
            EXPECT_EQ(*value, c.value);
            EXPECT_EQ(pos, c.end);
        } else {
            EXPECT_EQ(value.error(), Error::integrity);
        }
    }
}

TEST(VarInt, PositionBeyondTheEndIsIntegrity) {
    std::size_t pos = 7;
    EXPECT_EQ(read_varint("\x01\x02", pos).error(), Error::integrity);
}

TEST(VarInt, WritesTheFewestBytesAndReadsBack) {
    struct Case {
        std::uint64_t value;
        std::string bytes;
    };
    // The values sit at the edges where the length grows: 127 fits one byte, 128 needs two, and
    // 2097151 = 2^21 - 1 is the last to fit three.
    const Case kCases[] = {
        {0, "\x00"s}, {1, "\x01"s}, {127, "\x7f"s}, {128, "\x80\x01"s}, {300, "\xac\x02"s},
        {1024, "\x80\x08"s}, {2097151, "\xff\xff\x7f"s}, {0xffffffffu, "\xff\xff\xff\xff\x0f"s},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(write_varint(c.value), c.bytes) << c.value;
        std::size_t pos = 0;
        EXPECT_EQ(read_varint(c.bytes, pos).value(), c.value);
    }
}

// A handshake packet from its fields as raw bytes, so a test controls every encoding.
std::string packet(std::string id, std::string version, std::string count, std::string address,
                   std::string port, std::string next, std::string tail = "") {
    // Nothing is checked or computed here: a caller has to make `count` agree with the length of
    // `address` unless the mismatch is the point.
    return id + version + count + address + port + next + tail;
}

TEST(RewriteHandshake, StatusPassesUnchangedWithItsLengthInFewestBytes) {
    std::string p = packet("\x00"s, "\xff\x05"s, "\x09"s, "127.0.0.1", "\x63\xdd"s, "\x01"s);
    auto frame = rewrite_handshake(p, std::nullopt);
    ASSERT_TRUE(frame.has_value());
    ASSERT_TRUE(frame->has_value());
    // One length byte is enough only below 128; this packet has 1 + 2 + 1 + 9 + 2 + 1 = 16 bytes.
    EXPECT_EQ(**frame, std::string(1, static_cast<char>(p.size())) + p);
    // A ticket changes nothing about a status request.
    EXPECT_EQ(**rewrite_handshake(p, kTicket), **frame);
}

TEST(RewriteHandshake, LoginWithoutTicketAsksForOne) {
    std::string p = packet("\x00"s, "\xff\x05"s, "\x09"s, "127.0.0.1", "\x63\xdd"s, "\x02"s);
    auto result = rewrite_handshake(p, std::nullopt);
    ASSERT_TRUE(result.has_value());
    // Success with an empty optional is the request for a ticket, distinct from an error.
    EXPECT_FALSE(result->has_value());
}

TEST(RewriteHandshake, LoginCarriesTheTicketHostAndKeepsEveryOtherByte) {
    // Packet id and version encoded longer than needed must reach the server as sent.
    std::string p = packet("\x80\x00"s, "\xfa\x85\x00"s, "\x09"s, "127.0.0.1", "\x63\xdd"s, "\x02"s);
    auto result = rewrite_handshake(p, kTicket);
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->has_value());

    std::string host = "aether-ticket." + std::string(kTicket) + ".invalid";
    // Guards the count byte written by hand below: 14 + 43 + 8 = 65 = 0x41.
    ASSERT_EQ(host.size(), 65u);
    std::string body = "\x80\x00"s + "\xfa\x85\x00"s + "\x41"s + host + "\x63\xdd"s + "\x02"s;
    EXPECT_EQ(**result, std::string(1, static_cast<char>(body.size())) + body);
}

TEST(RewriteHandshake, LongStatusFrameGetsATwoByteLength) {
    std::string p = packet("\x00"s, "\x05"s, "\xc8\x01"s, std::string(200, 'a'), "\x00\x01"s, "\x01"s);
    ASSERT_EQ(p.size(), 207u);
    // 207 is 0x4f + (1 << 7), hence cf 01.
    EXPECT_EQ(rewrite_handshake(p, std::nullopt).value().value(), "\xcf\x01"s + p);
}

TEST(RewriteHandshake, RefusesMalformedPacketsAndBadTickets) {
    struct Case {
        const char* name;
        std::string packet;
        std::optional<std::string_view> ticket;
        Error error;
    };
    const std::string addr = "127.0.0.1";
    // Each row breaks one thing, so its error has one cause. The 256-byte address is really
    // present, which means its count is refused and not a missing byte.
    const Case kCases[] = {
        {"packet id 1", packet("\x01"s, "\x05"s, "\x09"s, addr, "\x63\xdd"s, "\x02"s), kTicket, Error::integrity},
        {"address count 0", packet("\x00"s, "\x05"s, "\x00"s, "", "\x63\xdd"s, "\x02"s), kTicket, Error::integrity},
        {"address count 256", packet("\x00"s, "\x05"s, "\x80\x02"s, std::string(256, 'a'), "\x63\xdd"s, "\x02"s),
         kTicket, Error::integrity},
        {"next state 3", packet("\x00"s, "\x05"s, "\x09"s, addr, "\x63\xdd"s, "\x03"s), kTicket, Error::integrity},
        {"next state 0", packet("\x00"s, "\x05"s, "\x09"s, addr, "\x63\xdd"s, "\x00"s), kTicket, Error::integrity},
        {"trailing byte", packet("\x00"s, "\x05"s, "\x09"s, addr, "\x63\xdd"s, "\x02"s, "\x00"s), kTicket,
         Error::integrity},
        {"trailing byte on status", packet("\x00"s, "\x05"s, "\x09"s, addr, "\x63\xdd"s, "\x01"s, "x"), std::nullopt,
         Error::integrity},
        {"address past the end", packet("\x00"s, "\x05"s, "\x20"s, addr, "\x63\xdd"s, "\x02"s), kTicket,
         Error::integrity},
        {"no next state", packet("\x00"s, "\x05"s, "\x09"s, addr, "\x63\xdd"s, ""), kTicket, Error::integrity},
        {"cut version", "\x00\x80"s, kTicket, Error::integrity},
        {"six-byte version", packet("\x00"s, "\x80\x80\x80\x80\x80\x01"s, "\x09"s, addr, "\x63\xdd"s, "\x02"s),
         kTicket, Error::integrity},
        {"empty", "", kTicket, Error::integrity},
        {"ticket of 44", packet("\x00"s, "\x05"s, "\x09"s, addr, "\x63\xdd"s, "\x02"s),
         "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcdef", Error::auth},
        {"ticket of 42", packet("\x00"s, "\x05"s, "\x09"s, addr, "\x63\xdd"s, "\x02"s),
         "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcd", Error::auth},
        {"ticket with +", packet("\x00"s, "\x05"s, "\x09"s, addr, "\x63\xdd"s, "\x02"s),
         "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789+_abcde", Error::auth},
        {"ticket with /", packet("\x00"s, "\x05"s, "\x09"s, addr, "\x63\xdd"s, "\x02"s),
         "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-/abcde", Error::auth},
        {"ticket with =", packet("\x00"s, "\x05"s, "\x09"s, addr, "\x63\xdd"s, "\x02"s),
         "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcd=", Error::auth},
    };
    for (const auto& c : kCases) {
        auto result = rewrite_handshake(c.packet, c.ticket);
        // An empty optional would fail here too, so asking for a ticket does not pass as a
        // refusal.
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
    }
}

}  // namespace
}  // namespace kv
