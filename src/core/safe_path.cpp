#include "core/safe_path.hpp"

#include <sys/stat.h>

#include <array>
#include <string>

#include "core/utf8.hpp"

namespace kv {
namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool names_device(const std::vector<char32_t>& segment) {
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

bool segment_allowed(std::string_view text) {
    if (text.empty()) return false;
    auto points = decode_utf8(text);
    if (!points) return false;
    char32_t last = points->back();
    if (last == U'.' || last == U' ') return false;
    for (char32_t c : *points) {
        if (c == U':' || c == U'\\' || c == 0 || is_control(c)) return false;
    }
    return !names_device(*points);
}

bool is_link(const std::filesystem::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return false;
    return S_ISLNK(info.st_mode);
}

}  // namespace

Result<std::filesystem::path> safe_join(const std::filesystem::path& base, std::string_view relative) {
    std::filesystem::path out = base;
    std::size_t start = 0;
    while (true) {
        auto slash = relative.find('/', start);
        auto segment = relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!segment_allowed(segment)) return fail(Error::integrity);
        out /= std::filesystem::path(std::string(segment));
        if (is_link(out)) return fail(Error::integrity);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

}  // namespace kv
