// Small UTF-8 helpers for the rules that look at code points.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kv {

// The code points of `text`, or nothing when it is not valid UTF-8 (overlong forms,
// surrogates and values past U+10FFFF included).
std::optional<std::vector<char32_t>> decode_utf8(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Unicode White_Space.
bool is_unicode_white_space(char32_t c);

}  // namespace kv
