// The client manifest: the reader and the checks for every client id. A manifest that
// passes belongs to that client and every path it names is one of its file records.
#include <algorithm>

#include "core/deployment.hpp"
#include "install/manifest.hpp"
#include "support.hpp"

namespace {

const kv::Deployment& deployment() {
    // The seeds' relay address, so "aether" manifests can pass.
    static const kv::Deployment value = [] {
        kv::Deployment d = kv::default_deployment();
        d.platform_host = "203.0.113.40";
        return d;
    }();
    return value;
}

bool listed(const kv::Manifest& manifest, std::string_view path) {
    return std::any_of(manifest.files.begin(), manifest.files.end(),
                       [&](const kv::FileSpec& file) { return file.path == path; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body = kv::fuzz::as_text(data, size);
    auto manifest = kv::read_manifest(body);
    if (!manifest) {
        KV_FUZZ_CHECK(manifest.error() == kv::Error::integrity);
        return 0;
    }
    KV_FUZZ_CHECK(!kv::fuzz::holds_nul(body));
    // The generic values travel on as JSON text.
    (void)kv::to_json_text(manifest->java);
    if (manifest->relay) (void)kv::to_json_text(*manifest->relay);

    for (std::string_view id : {"classic", "industrial", "aether", "other"}) {
        auto checked = kv::validate_manifest(*manifest, id, deployment());
        if (!checked) {
            KV_FUZZ_CHECK(checked.error() == (id == "other" ? kv::Error::denied : kv::Error::integrity));
            continue;
        }
        KV_FUZZ_CHECK(manifest->server == id);
        KV_FUZZ_CHECK(listed(*manifest, manifest->client_jar));
        for (const auto& path : manifest->classpath) KV_FUZZ_CHECK(listed(*manifest, path));
        for (const auto& path : manifest->game_files) KV_FUZZ_CHECK(listed(*manifest, path));
        KV_FUZZ_CHECK(!manifest->native_archive || listed(*manifest, *manifest->native_archive));
    }
    return 0;
}
