#include "core/safe_path.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string>

#include "core/utf8.hpp"

namespace kv {
namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// A plain ASCII segment is its own code points: most names need no decoding.
struct AsciiPoints {
    std::string_view text;
    std::size_t size() const { return text.size(); }
    char32_t operator[](std::size_t i) const { return static_cast<unsigned char>(text[i]); }
    char32_t back() const { return (*this)[text.size() - 1]; }
};

template <class Points>
bool names_device(const Points& segment) {
    std::size_t end = 0;
    while (end < segment.size() && segment[end] != U'.') ++end;
    while (end > 0 && is_unicode_white_space(segment[end - 1])) --end;
    // Only ASCII letters fold; every device name is ASCII, so a non-ASCII stem never matches
    // unless it is exactly four code points that could not be four bytes anyway.
    std::string stem;
    for (std::size_t i = 0; i < end; ++i) {
        char32_t c = segment[i];
        if (c >= 0x80) return false;
        stem.push_back(c >= U'a' && c <= U'z' ? static_cast<char>(c - 32) : static_cast<char>(c));
    }
    static constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (auto device : kDevices) {
        if (stem == device) return true;
    }
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' &&
           stem[3] <= '9';
}

template <class Points>
bool points_allowed(const Points& points) {
    char32_t last = points.back();
    if (last == U'.' || last == U' ') return false;
    for (std::size_t i = 0; i < points.size(); ++i) {
        char32_t c = points[i];
        if (c == U':' || c == U'\\' || c == 0 || is_control(c)) return false;
    }
    return !names_device(points);
}

bool segment_allowed(std::string_view text) {
    if (text.empty()) return false;
    bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return points_allowed(AsciiPoints{text});
    auto points = decode_utf8(text);
    if (!points) return false;
    return points_allowed(*points);
}

bool is_link(const char* path) {
    struct stat info {};
    if (lstat(path, &info) != 0) return false;
    return S_ISLNK(info.st_mode);
}

}  // namespace

Result<std::filesystem::path> safe_join(const std::filesystem::path& base, std::string_view relative) {
    // Built as one string, the way appending each segment as a path would spell it: a
    // separator unless the text so far is empty or already ends in one.
    std::string out = base.native();
    bool separator = !out.empty() && out.back() != '/';
    std::size_t start = 0;
    while (true) {
        auto slash = relative.find('/', start);
        auto segment = relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!segment_allowed(segment)) return fail(Error::integrity);
        if (separator) out += '/';
        separator = true;
        out += segment;
        if (is_link(out.c_str())) return fail(Error::integrity);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return std::filesystem::path(std::move(out));
}

}  // namespace kv
