// Checking a file against a minisign signature: Ed25519 over the file itself or over
// its BLAKE2b-512 digest, plus the global signature that binds the trusted comment.
// Not for: making keys or signatures (the release side uses minisign itself).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace kv::update {

struct MinisignKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED": over the BLAKE2b-512 digest; "Ed": over the file
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// A public-key file: "untrusted comment: ..." then the key line. "integrity" otherwise.
Result<MinisignKey> parse_minisign_key(std::string_view file_text);
// A signature file: comment, signature line, "trusted comment: ...", global signature.
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// Standard base64 (with padding, nothing else allowed) to bytes.
Result<std::string> decode_base64(std::string_view text);

// Both signatures must verify under `key`, whose id must be the signature's.
// "integrity" for any mismatch.
Result<void> verify_minisign(std::string_view data, const MinisignSignature& signature, const MinisignKey& key);

}  // namespace kv::update
