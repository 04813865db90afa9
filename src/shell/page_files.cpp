#include "shell/page_files.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <array>
#include <fstream>
#include <sstream>

namespace kv::shell {
namespace {

std::optional<std::string> read_dist(const std::string& path) {
    if (path.find("..") != std::string::npos) return std::nullopt;
    std::ifstream in(std::string(KV_WEB_DIST) + path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string script_hash(const char* resource) {
    GBytes* bytes = g_resources_lookup_data(resource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    gsize size = 0;
    const auto* data = static_cast<const guchar*>(g_bytes_get_data(bytes, &size));
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, data, size);
    guint8 digest[32];
    gsize digest_size = sizeof digest;
    g_checksum_get_digest(sum, digest, &digest_size);
    gchar* b64 = g_base64_encode(digest, digest_size);
    std::string text = std::string("'sha256-") + b64 + "'";
    g_free(b64);
    g_checksum_free(sum);
    g_bytes_unref(bytes);
    return text;
}

}  // namespace

std::optional<PageFile> serve_page(std::string_view request_path) {
    std::string path(request_path);
    if (!path.empty() && path.back() == '/') path.pop_back();
    gchar* decoded = g_uri_unescape_string(path.c_str(), nullptr);
    path = decoded != nullptr ? decoded : "";
    g_free(decoded);
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) path = "index.html";
    for (std::string candidate : {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
        if (auto bytes = read_dist(candidate)) return PageFile{candidate, std::move(*bytes)};
    }
    return std::nullopt;
}

std::vector<std::string_view> page_script_hashes(std::string_view) {
    static const std::array<std::string, 3> hashes = {
        script_hash("/com/brenvale/kelvarion/scripts/bridge.js"),
        script_hash("/com/brenvale/kelvarion/scripts/drag.js"),
        script_hash("/com/brenvale/kelvarion/scripts/window.js"),
    };
    return {hashes.begin(), hashes.end()};
}

}  // namespace kv::shell
