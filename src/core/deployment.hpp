// Values that differ between deployments of the launcher: the platform's address,
// the download allow-list, the update key, the Java runtime archives. Compiled
// defaults; a JSON file named by $KELVARION_DEPLOYMENT replaces any of them key by key,
// and what the defaults build from the platform and web hosts follows the file's hosts.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

namespace kv {

struct RuntimeArchive {
    std::string url;
    std::string sha256;  // lower-case hex; empty until a deployment sets it
    std::uint64_t size = 0;
};

struct Deployment {
    std::string platform_host;              // host of the API, the web pages and the game server (an IP literal)
    std::string web_host;                   // the maker's web host
    std::vector<std::string> download_hosts;  // exactly eleven names, compared as exact text
    std::string update_pubkey;              // base64 of a minisign public-key file
    std::map<std::string, RuntimeArchive> java_runtimes;  // "classic", "industrial", "aether"
    std::string igw_invalid_sha256;         // the known invalid IGW build
    std::string trust_ca_file;              // an extra trusted CA for every TLS connection, or empty
    std::map<std::string, std::string> connect_to;  // "host:port" -> "host:port", name checks unchanged
};

Deployment default_deployment();

// Applies the JSON object `text` over `base`; a description of the fault otherwise.
// The allow-list's first two entries and the runtime addresses that name `base`'s
// platform or web host move to the file's hosts, unless the file sets them itself.
std::expected<Deployment, std::string> apply_deployment_json(Deployment base, std::string_view text);

// The defaults with the file named by $KELVARION_DEPLOYMENT applied, when it is set.
std::expected<Deployment, std::string> load_deployment();

// `connect_to` entry for host:port, or empty.
std::string connect_target(const Deployment& deployment, std::string_view host, std::uint16_t port);

}  // namespace kv
