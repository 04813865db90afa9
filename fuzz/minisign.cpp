// The update's minisign readers: the input is a public-key file, a NUL, a signature
// file, a NUL and the signed bytes. Base64 that decodes encodes back to the same text;
// a package verifies exactly when its key and signature read and verify; and a
// verified file changed in one byte no longer verifies.
#include <sodium.h>

#include <array>

#include "support.hpp"
#include "update/minisign.hpp"
#include "update/package.hpp"

namespace {

namespace update = kv::update;

std::string to_base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

void check_base64(std::string_view text) {
    auto bytes = update::decode_base64(text);
    if (!bytes) {
        KV_FUZZ_CHECK(bytes.error() == kv::Error::integrity);
        return;
    }
    KV_FUZZ_CHECK(to_base64(*bytes) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = kv::fuzz::as_text(data, size);
    auto first = input.find('\0');
    std::string_view key_text = input.substr(0, first);
    std::string_view rest = first == std::string_view::npos ? std::string_view() : input.substr(first + 1);
    auto second = rest.find('\0');
    std::string_view sig_text = rest.substr(0, second);
    std::string_view signed_bytes = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);

    for (auto text : {key_text, sig_text}) {
        while (!text.empty()) {
            auto end = text.find('\n');
            check_base64(text.substr(0, end));
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        }
    }

    auto key = update::parse_minisign_key(key_text);
    auto sig = update::parse_minisign_signature(sig_text);
    bool verified = key && sig && update::verify_minisign(signed_bytes, *sig, *key);
    auto package = update::verify_package(std::string(signed_bytes), to_base64(sig_text), to_base64(key_text));
    KV_FUZZ_CHECK(package.has_value() == verified);
    KV_FUZZ_CHECK(package || package.error() == kv::Error::integrity);
    if (!verified || signed_bytes.empty()) return 0;

    KV_FUZZ_CHECK(package->bytes() == signed_bytes);
    std::string changed(signed_bytes);
    changed[changed.size() / 2] ^= 0x01;
    KV_FUZZ_CHECK(!update::verify_minisign(changed, *sig, *key));
    return 0;
}
