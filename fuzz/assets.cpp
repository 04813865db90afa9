// The embedded-file lookup over the test fixture's table: any request path is
// answered by a file of the table with exactly its bytes, and a path the lookup finds
// is one the table lists.
#include <set>

#include "assets/assets.hpp"
#include "support.hpp"

namespace kv::assets {
const AssetTable& fixture_table();
}

namespace {

using kv::assets::AssetProvider;

const std::set<std::string_view>& listed_paths() {
    static const std::set<std::string_view> paths = [] {
        std::set<std::string_view> out;
        for (auto [path, stored] : AssetProvider(kv::assets::fixture_table()).iterate()) out.insert(path);
        return out;
    }();
    return paths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view path = kv::fuzz::as_text(data, size);
    AssetProvider provider(kv::assets::fixture_table());

    auto direct = provider.get(path);
    KV_FUZZ_CHECK(direct.has_value() == listed_paths().contains(path));
    (void)provider.hashes(path);

    auto served = kv::assets::serve(provider, path);
    KV_FUZZ_CHECK(served.has_value());
    KV_FUZZ_CHECK(listed_paths().contains(served->path));
    KV_FUZZ_CHECK(provider.get(served->path) == served->bytes);
    return 0;
}
