// The shape of a compiled file table, shared by the build-time generator (which writes
// one per embedded folder) and the provider that reads it. Nothing here is mutable:
// a table is constant data plus two one-probe lookups made by a perfect-hash
// generator at build time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kv::assets {

// One slot of the file index, in the index's own order. Unused slots have an empty
// name. `offset` and `size` place the file's brotli stream inside the table's streams.
struct AssetSlot {
    const char* name;
    std::uint32_t offset;
    std::uint32_t size;
};

// One slot of the per-page index: `count` source expressions of `page_hashes` from `first`.
struct PageSlot {
    const char* name;
    std::uint32_t first;
    std::uint32_t count;
};

struct AssetTable {
    std::span<const AssetSlot> slots;
    // The one candidate slot whose name has the path's exact length and bytes, or null.
    const AssetSlot* (*find)(std::string_view path);
    const unsigned char* streams;
    std::size_t streams_size;
    // Content-security source expressions ("'sha256-...'") of the shell's injected scripts.
    std::span<const std::string_view> script_hashes;
    const PageSlot* (*find_page)(std::string_view path);
    std::span<const std::string_view> page_hashes;
};

}  // namespace kv::assets
