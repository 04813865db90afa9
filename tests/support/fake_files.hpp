// File serving for the fake platform, with the faults a download must survive: Range
// answered or ignored, a wrong content-range, bodies that end early, break off, run
// past the file or come slowly, redirects, and answers that change after N requests.
//
//   platform.route("GET", "/files/a.bin", serve_file(bytes, {.piece_size = 1000}));
//   platform.route("GET", "/r1", redirect_to("/files/a.bin"));
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fake_platform.hpp"

namespace kv::test {

struct FileFaults {
    bool ranges = true;                          // false: a range request gets 200 and the whole file
    std::optional<std::uint64_t> claimed_start = {};  // content-range names this start instead of the asked one
    std::optional<std::uint64_t> end_after = {};   // the body ends cleanly after this many bytes
    std::optional<std::uint64_t> break_after = {}; // the connection drops after this many bytes
    std::string extra = {};                      // bytes sent past the file's end
    std::size_t piece_size = 0;                  // 0: the body at once; else pieces of this size
    std::chrono::milliseconds piece_delay{0};    // before each piece
};

// Serves `bytes` with "Range: bytes=N-" support and the faults asked for.
FakeHandler serve_file(std::shared_ptr<const std::string> bytes, FileFaults faults = {});
FakeHandler serve_file(std::string bytes, FileFaults faults = {});

// A 3xx answer whose Location is `location` as given (relative references allowed).
FakeHandler redirect_to(std::string location, int status = 302);

// The first `count` requests get `first`, every later one `then`.
FakeHandler first_then(std::size_t count, FakeHandler first, FakeHandler then);

FakeHandler status_only(int status);

// "https://127.0.0.1" + path: the platform address, which the fake's deployment allows.
std::string file_url(std::string_view path);

// Deterministic bytes that differ at every offset of interest.
std::string pattern_bytes(std::size_t size, std::uint32_t seed = 1);

std::string sha256_hex(std::string_view bytes);

}  // namespace kv::test
