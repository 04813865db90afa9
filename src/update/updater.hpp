// The self-update component as the page's four commands reach it: "check" remembers
// what it found under a resource id, "download" keeps the verified package for a later
// "install", "download_and_install" does both at once. Answers are the JSON texts the
// page's bindings read. Thread-safe: commands may run on different runtime threads.
// Not for: the HTTP exchange or the checks themselves (update/update.hpp, package.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "core/error.hpp"
#include "net/http_client.hpp"
#include "update/package.hpp"
#include "update/update.hpp"

namespace kv::update {

struct UpdaterSettings {
    std::string endpoint;         // with its {{target}}, {{arch}}, {{current_version}}
    std::string pubkey;           // base64 of a minisign public-key file
    std::string current_version;  // "4.3.1"
    std::filesystem::path target; // the file an install replaces: the program's own
    std::filesystem::path folder; // where a package is received: the storage folder
};

class Updater {
public:
    Updater(std::shared_ptr<HttpClient> client, UpdaterSettings settings);

    // "null" when there is no update, else
    // {"body":notes,"currentVersion":...,"date":pub_date,"rid":n,"version":...}.
    asio::awaitable<Result<std::string>> check();
    // Each takes the rid of a check's answer; without one, the latest update found.
    // "invalid" for a rid no check gave (or, for install, no download kept).
    asio::awaitable<Result<std::string>> download(std::optional<std::uint32_t> rid);
    Result<std::string> install(std::optional<std::uint32_t> rid);
    asio::awaitable<Result<std::string>> download_and_install(std::optional<std::uint32_t> rid);

private:
    Result<std::pair<std::uint32_t, UpdateInfo>> find(std::optional<std::uint32_t> rid);

    std::shared_ptr<HttpClient> client_;
    UpdaterSettings settings_;
    std::mutex mutex_;
    std::uint32_t next_rid_ = 1;
    std::map<std::uint32_t, UpdateInfo> found_;
    std::map<std::uint32_t, VerifiedPackage> downloaded_;
};

}  // namespace kv::update
