/*
 * Reads minisign public key and signature files and checks data against them. Both parsers split
 * the text into lines, demand an exact number of them and decode the base64 to a fixed length
 * before copying fields out. verify_minisign takes the two parsed structures and succeeds only
 * when two signatures hold: one over the data or its hash, one over that signature and the trusted
 * comment. Failures all give Error::integrity, so a caller cannot tell the cause.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace kv::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The file's lines without their "\n" (or "\r\n"); a last line without one counts too.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into text, which must outlive them. Blank lines are dropped at the end only:
    // "a\r\n\nb\n\n" gives "a", "" and "b", so one in the middle still changes the count the
    // parsers check.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

bool sodium_ready() {
    // sodium_init is safe to call repeatedly and from several threads.
    return sodium_init() >= 0;
}

template <std::size_t N>
Result<std::array<std::uint8_t, N>> decode_exact(std::string_view text) {
    auto bytes = decode_base64(text);
    if (!bytes || bytes->size() != N) return fail(Error::integrity);
    std::array<std::uint8_t, N> out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

// Standard base64 with its padding: whole groups of four, digits of the alphabet only,
// "=" only as the last one or two characters. libsodium's decoder is not enough on
// its own: it takes every byte from 0x80 up as the digit "/".
bool is_padded_base64(std::string_view text) {
    if (text.size() % 4 != 0) return false;
    std::size_t digits = text.size();
    // At most two "=" are taken off: "QUI=" leaves the digits "QUI", while "A===" leaves "A=" and
    // fails the alphabet test.
    for (int i = 0; i < 2 && digits > 0 && text[digits - 1] == '='; ++i) --digits;
    return std::ranges::all_of(text.substr(0, digits), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    });
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
    if (!is_padded_base64(text) || !sodium_ready()) return fail(Error::integrity);
    // Sized with room to spare, then cut to the real length: "QUI=" gets 6 bytes and keeps 2.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium can stop at a character it does not decode and still report
    // success, so comparing that pointer with the end of the text is what refuses leftovers.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return fail(Error::integrity);
    }
    out.resize(length);
    return out;
}

Result<MinisignKey> parse_minisign_key(std::string_view file_text) {
    auto lines = lines_of(file_text);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return fail(Error::integrity);
    // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the public key, hence the
    // offsets 2 and 10 below.
    auto raw = decode_exact<42>(lines[1]);
    if (!raw || (*raw)[0] != 'E' || (*raw)[1] != 'd') return fail(Error::integrity);
    MinisignKey key;
    std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw->begin() + 10, 32, key.public_key.begin());
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
    auto lines = lines_of(file_text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
        return fail(Error::integrity);
    }
    auto raw = decode_exact<74>(lines[1]);
    auto global = decode_exact<64>(lines[3]);
    if (!raw || !global || (*raw)[0] != 'E') return fail(Error::integrity);
    MinisignSignature sig;
    // "D" means the signature was made over a hash of the data, "d" over the data itself.
    if ((*raw)[1] == 'D') {
        sig.prehashed = true;
    } else if ((*raw)[1] != 'd') {
        return fail(Error::integrity);
    }
    std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
    std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
    sig.trusted_comment = lines[2].substr(kTrusted.size());
    sig.global_signature = *global;
    return sig;
}

Result<void> verify_minisign(std::string_view data, const MinisignSignature& sig, const MinisignKey& key) {
    if (!sodium_ready() || sig.key_id != key.key_id) return fail(Error::integrity);
    // Declared outside the branch because signed_bytes may view it until the check below is done.
    std::string digest;
    std::string_view signed_bytes = data;
    if (sig.prehashed) {
        digest.resize(crypto_generichash_BYTES_MAX);
        if (crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                               reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0) != 0) {
            return fail(Error::integrity);
        }
        signed_bytes = digest;
    }
    if (crypto_sign_verify_detached(sig.signature.data(), reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                                    signed_bytes.size(), key.public_key.data()) != 0) {
        return fail(Error::integrity);
    }
    // The global signature covers the file's signature and the trusted comment, so
    // neither can be swapped for another one made with the same key.
    std::string global_message(sig.signature.begin(), sig.signature.end());
    // The comment goes in without its prefix and line ending, so a comment of 10 bytes makes a
    // message of 74.
    global_message += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global_message.data()),
                                    global_message.size(), key.public_key.data()) != 0) {
        return fail(Error::integrity);
    }
    return {};
}

}  // namespace kv::update
