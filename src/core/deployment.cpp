#include "core/deployment.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/json_record.hpp"

namespace kv {

Deployment default_deployment() {
    Deployment d;
    d.platform_host = "203.0.113.40";
    d.web_host = "www.brenvale.example";
    d.download_hosts = {
        d.platform_host,
        d.web_host,
        "maven.fabricmc.net",
        "resources.download.minecraft.net",
        "libraries.minecraft.net",
        "piston-data.mojang.com",
        "piston-meta.mojang.com",
        "github.com",
        "release-assets.githubusercontent.com",
        "objects.githubusercontent.com",
        "aka.ms",
    };
    // Linux x64 builds of the three runtimes, repacked as ZIP on the maker's web host.
    // Digests and sizes belong to each deployment: until they are set no archive passes
    // (no digest never matches, and size 0 refuses the first byte received).
    const std::string java_base = "https://" + d.web_host + "/launcher/java/";
    d.java_runtimes = {
        {"classic", {java_base + "microsoft-jdk-25.0.4.1-linux-x64.zip", "", 0}},
        {"industrial", {java_base + "OpenJDK8U-jre_x64_linux_hotspot_8u514b01.zip", "", 0}},
        {"aether", {java_base + "OpenJDK21U-jre_x64_linux_hotspot_21.0.13.1_2.zip", "", 0}},
    };
    // The known invalid IGW build is named by the deployment; the compiled value is a
    // placeholder that no real file is expected to hash to.
    d.igw_invalid_sha256 = "5d1c0a4b29e8f3b7a6c2d9e0f18b47c3a5e6d2f90b1c8a7e4d3f6b2a9c0e1d58";
    // A minisign public key whose secret half was destroyed: no update verifies against
    // it, so a deployment that updates must name its own key.
    d.update_pubkey =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgN0Y1MUE5OEQwMjg4NDk2MgpSV1JpU1lnQ2phbFJmLzlk"
        "azZ2QlhpeDNLdnZZOUpjK0JGRUZPOXFTVHZ5dkdseGVsWi9OdnRndAo=";
    return d;
}

namespace {

// `url` with its host moved from `from` to `to` when it is an address on `from`.
bool move_host(std::string& url, const std::string& from, const std::string& to) {
    const std::string prefix = "https://" + from + "/";
    if (from.empty() || !url.starts_with(prefix)) return false;
    url = "https://" + to + "/" + url.substr(prefix.size());
    return true;
}

// The values the defaults build from the platform and web hosts (the allow-list's
// first two entries, the runtime archives on either host) would otherwise keep the
// old hosts and refuse downloads from the new ones. What the file sets itself stays.
void follow_hosts(Deployment& d, const Deployment& base, const Json& file) {
    if (!file.contains("download_hosts")) {
        auto& hosts = d.download_hosts;
        if (!hosts.empty() && hosts[0] == base.platform_host) hosts[0] = d.platform_host;
        if (hosts.size() > 1 && hosts[1] == base.web_host) hosts[1] = d.web_host;
    }
    const bool runtimes_set = file.contains("java_runtimes");
    for (auto& [id, archive] : d.java_runtimes) {
        if (runtimes_set && file["java_runtimes"].contains(id)) continue;
        if (move_host(archive.url, base.web_host, d.web_host)) continue;
        move_host(archive.url, base.platform_host, d.platform_host);
    }
}

}  // namespace

std::expected<Deployment, std::string> apply_deployment_json(Deployment d, std::string_view text) {
    const Deployment base = d;
    auto parsed = parse_json_strict(text);
    if (!parsed) return std::unexpected(parsed.error());
    const Json& j = *parsed;
    if (!j.is_object()) return std::unexpected(std::string("the deployment file must hold a JSON object"));
    auto text_field = [&](const char* key, std::string& out) -> std::expected<void, std::string> {
        if (!j.contains(key)) return {};
        auto v = read_string(j[key], key);
        if (!v) return std::unexpected(v.error());
        out = *v;
        return {};
    };
    for (auto [key, out] : {std::pair{"platform_host", &d.platform_host}, std::pair{"web_host", &d.web_host},
                            std::pair{"update_pubkey", &d.update_pubkey},
                            std::pair{"igw_invalid_sha256", &d.igw_invalid_sha256},
                            std::pair{"trust_ca_file", &d.trust_ca_file}}) {
        if (auto r = text_field(key, *out); !r) return std::unexpected(r.error());
    }
    if (j.contains("download_hosts")) {
        auto hosts = read_string_list(j["download_hosts"], "download_hosts");
        if (!hosts) return std::unexpected(hosts.error());
        d.download_hosts = *hosts;
    }
    if (j.contains("java_runtimes")) {
        const Json& runtimes = j["java_runtimes"];
        if (!runtimes.is_object()) return std::unexpected(std::string("java_runtimes must be an object"));
        for (const auto& [id, record] : runtimes.items()) {
            if (!record.is_object() || !record.contains("url") || !record.contains("sha256") ||
                !record.contains("size")) {
                return std::unexpected("java_runtimes." + id + " needs url, sha256 and size");
            }
            auto url = read_string(record["url"], "url");
            auto sha = read_string(record["sha256"], "sha256");
            auto size = read_u64(record["size"], "size");
            if (!url) return std::unexpected(url.error());
            if (!sha) return std::unexpected(sha.error());
            if (!size) return std::unexpected(size.error());
            d.java_runtimes[id] = RuntimeArchive{*url, *sha, *size};
        }
    }
    if (j.contains("connect_to")) {
        const Json& map = j["connect_to"];
        if (!map.is_object()) return std::unexpected(std::string("connect_to must be an object"));
        for (const auto& [from, to] : map.items()) {
            auto target = read_string(to, from);
            if (!target) return std::unexpected(target.error());
            d.connect_to[from] = *target;
        }
    }
    follow_hosts(d, base, j);
    return d;
}

std::expected<Deployment, std::string> load_deployment() {
    Deployment base = default_deployment();
    const char* file = std::getenv("KELVARION_DEPLOYMENT");
    if (file == nullptr || file[0] == '\0') return base;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected("cannot read the deployment file " + std::string(file));
    std::stringstream buffer;
    buffer << in.rdbuf();
    auto applied = apply_deployment_json(std::move(base), buffer.str());
    if (!applied) return std::unexpected("deployment file " + std::string(file) + ": " + applied.error());
    return applied;
}

std::string connect_target(const Deployment& deployment, std::string_view host, std::uint16_t port) {
    auto it = deployment.connect_to.find(std::string(host) + ":" + std::to_string(port));
    return it == deployment.connect_to.end() ? std::string() : it->second;
}

}  // namespace kv
