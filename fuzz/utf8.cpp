// The UTF-8 helpers: the quick validity test agrees with the decoder, decoded code
// points encode back to the same bytes, and every code point encoded decodes again.
#include <vector>

#include "core/utf8.hpp"
#include "support.hpp"

namespace {

std::string encode(const std::vector<char32_t>& points) {
    std::string out;
    for (char32_t c : points) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = kv::fuzz::as_text(data, size);
    auto points = kv::decode_utf8(text);
    KV_FUZZ_CHECK(kv::is_valid_utf8(text) == points.has_value());
    if (points) {
        KV_FUZZ_CHECK(encode(*points) == text);
        for (char32_t c : *points) (void)kv::is_unicode_white_space(c);
    }

    // The same bytes read as code points, four at a time.
    std::vector<char32_t> chosen;
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        char32_t c = (char32_t{data[i]} | char32_t{data[i + 1]} << 8 | char32_t{data[i + 2]} << 16 |
                      char32_t{data[i + 3]} << 24) % 0x110000;
        if (c < 0xD800 || c > 0xDFFF) chosen.push_back(c);
    }
    std::string encoded = encode(chosen);
    KV_FUZZ_CHECK(kv::is_valid_utf8(encoded));
    auto decoded = kv::decode_utf8(encoded);
    KV_FUZZ_CHECK(decoded && *decoded == chosen);
    return 0;
}
