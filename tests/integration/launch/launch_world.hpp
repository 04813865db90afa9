// The remote side of a launch, faked: the platform with a profile, a manifest and files
// for each client, the fake Java runtime archive, the ticket routes, the event route,
// and the TLS game server behind connect_to for platform-address:25568.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_platform.hpp"
#include "tls_echo.hpp"

namespace kv::test {

inline constexpr std::string_view kTicket = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";
inline constexpr std::string_view kToken = "kvLAUNCHtoken0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNO";

class LaunchWorld {
public:
    LaunchWorld();

    // The manifest served for `id` (a fresh copy each call) and what replaces it.
    nlohmann::json manifest(const std::string& id) const;
    void serve_manifest(const std::string& id, const nlohmann::json& manifest);
    // The profile's username; after `switch_after` profile requests it becomes `later`.
    void set_usernames(std::string first, std::string later = "", int switch_after = -1);
    // A runtime archive other than the working one (e.g. bin/java not executable).
    void serve_runtime(std::string archive);

    nlohmann::json deployment_overrides() const;
    std::filesystem::path write_deployment(const std::filesystem::path& file) const;
    Deployment deployment() const;

    // The "event" values of the reports received, in order, "online" left out.
    std::vector<std::string> reports() const;

    FakePlatform platform;
    TlsEcho echo{platform.ca()};

private:
    std::string runtime_archive_;
    std::map<std::string, nlohmann::json> manifests_;
    std::shared_ptr<std::mutex> names_mutex_ = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> names_ = std::make_shared<std::vector<std::string>>();
};

// The bytes of the files of `id`'s manifest, by path.
std::map<std::string, std::string> client_files(const std::string& id);

// "kind client" of every line of the event log in `storage`.
std::vector<std::string> logged_events(const std::filesystem::path& storage);

}  // namespace kv::test
