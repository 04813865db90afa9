// What the fuzz targets share: the property check that turns a broken property into a
// crash libFuzzer keeps, and this process's own scratch folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kv::fuzz {

[[noreturn]] inline void broken(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
    std::abort();
}

#define KV_FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::kv::fuzz::broken(#condition, __FILE__, __LINE__))

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// JSON text never holds a raw NUL: not as white space, not inside a string.
inline bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// A fresh folder below $TMPDIR made on first use, removed when the process exits
// normally. Targets that touch files keep everything they write inside it.
inline const std::filesystem::path& scratch_folder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "kv-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch_folder(), ec);
        });
        return std::filesystem::path(pattern);
    }();
    return folder;
}

// The names directly inside `folder`, or "?" when it cannot be listed.
inline std::string listing(const std::filesystem::path& folder) {
    std::string names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names += it->path().filename().string();
        names += '\n';
    }
    return ec ? std::string("?") : names;
}

}  // namespace kv::fuzz
