// safe_join over a base folder that holds links out of it and back into it: a name it
// accepts always lies below the base, by its text and on the disk.
#include <unistd.h>

#include "core/safe_path.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& base() {
    static const fs::path folder = [] {
        fs::path b = kv::fuzz::scratch_folder() / "base";
        fs::create_directories(b / "dir" / "sub");
        fs::create_directory_symlink("..", b / "up");
        fs::create_directory_symlink("/", b / "root");
        fs::create_directory_symlink("../..", b / "dir" / "out");
        fs::create_directory_symlink("sub", b / "dir" / "in");
        fs::create_symlink("missing", b / "dangling");
        return fs::canonical(b);
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view relative = kv::fuzz::as_text(data, size);
    auto joined = kv::safe_join(base(), relative);
    if (!joined) {
        KV_FUZZ_CHECK(joined.error() == kv::Error::integrity);
        return 0;
    }
    // By its text: the base and then exactly the given segments, none of them a step up.
    KV_FUZZ_CHECK(*joined == base() / fs::path(std::string(relative)));
    auto below = joined->lexically_relative(base());
    KV_FUZZ_CHECK(!below.empty());
    for (const auto& part : below) KV_FUZZ_CHECK(part != ".." && part != "." && !part.empty());

    // On the disk: whatever part of it exists resolves, links followed, below the base.
    std::error_code ec;
    auto real = fs::weakly_canonical(*joined, ec);
    if (ec) return 0;
    auto inside = real.lexically_relative(base());
    KV_FUZZ_CHECK(!inside.empty() && *inside.begin() != "..");
    return 0;
}
