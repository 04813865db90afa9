// The page's files compiled into the program, and how a request of the web view is
// answered from them. The provider only reads constant tables; each `get` decodes
// its own buffer, so it is shared by all threads without locking.
// Not for: content types or the content-security policy text (the shell decides
// those); this module only records the script hashes the policy needs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/asset_table.hpp"

namespace kv::assets {

// The whole of one brotli stream decoded, or nothing when it is damaged: a format
// error, a truncated stream or bytes after its end.
std::optional<std::string> decode_stream(std::string_view stored);

class AssetProvider {
public:
    explicit AssetProvider(const AssetTable& table) : table_(&table) {}

    // The decoded file at `path` (exact bytes: no case folding, no normalisation),
    // or nothing when no file has that path or its stream does not decode.
    std::optional<std::string> get(std::string_view path) const;

    // Every (path, stored brotli stream) pair, in the index's order.
    std::vector<std::pair<std::string_view, std::string_view>> iterate() const;

    // The source expressions an HTML response adds to "script-src": the global
    // script hashes, then the page's own list (nothing more for other paths).
    std::vector<std::string_view> hashes(std::string_view html_path) const;

    // Called once when the application starts; the tables need no preparation.
    void setup() const {}

private:
    const AssetTable* table_;
};

// The table of the page's files, built from web/ with the program.
const AssetTable& page_table();

// The provider over `page_table()`.
AssetProvider page_assets();

struct ServedFile {
    std::string path;   // the table path that answered, e.g. "/index.html"
    std::string bytes;  // the decoded file
};

// Answers a request path of the local scheme (the URI's path, without query or
// fragment): drops one trailing "/", percent-decodes, drops the leading "/" (empty
// means "index.html"), then asks for "/" + path, the path + ".html", the path +
// "/index.html" and at last "/index.html" itself.
// Nothing only when even "/index.html" yields nothing.
std::optional<ServedFile> serve(const AssetProvider& provider, std::string_view request_path);

}  // namespace kv::assets
