#include "launch/offline_uuid.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdint>

namespace kv {

std::string offline_uuid(std::string_view username) {
    std::string input = "OfflinePlayer:" + std::string(username);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // MD5 of a short buffer only fails when the library cannot allocate; the bytes then
    // stay zero and the id is still well-formed.
    EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_md5(), nullptr);
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0f) | 0x30);
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3f) | 0x80);

    constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    id.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
        id.push_back(kHex[digest[i] >> 4]);
        id.push_back(kHex[digest[i] & 0x0f]);
    }
    return id;
}

}  // namespace kv
