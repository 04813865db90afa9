// Asking the platform for a newer program and fetching it. The endpoint answers 204
// when there is nothing newer, or 200 with {"version", "url", "signature"} (and
// optionally "notes", "pub_date"): the new version, the package's address and the
// base64 of the package's minisign signature file.
// Not for: checking or installing the bytes themselves (update/package.hpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/error.hpp"
#include "net/http_client.hpp"
#include "update/package.hpp"

namespace kv::update {

struct UpdateInfo {
    std::string version;    // newer than the running version
    std::string url;        // the package, over https
    std::string signature;  // base64 of its minisign signature file
    std::string notes;      // may be empty
    std::string pub_date;   // may be empty
};

// The processor architecture the program was built for: "x86_64", "aarch64", ...
std::string_view processor_arch();

// `endpoint` with "{{target}}" ("linux"), "{{arch}}" and "{{current_version}}" filled.
std::string fill_endpoint(std::string_view endpoint, std::string_view current_version);

// True when `candidate` is a semantic version above `current` (pre-releases below
// their release, build metadata ignored); false for anything unreadable.
bool is_newer_version(std::string_view candidate, std::string_view current);

// Asks the one endpoint. Nothing for 204, and for a 200 whose version is not newer
// (no downgrades). "offline" when it cannot be reached or the answer breaks off,
// "unavailable" for any other status or an answer that is not such a record (a
// version that is not a semantic version included).
asio::awaitable<Result<std::optional<UpdateInfo>>> check_update(HttpClient& client, std::string_view endpoint,
                                                                std::string_view current_version);

// Fetches the package (status 200, the whole body) into an unnamed file in `folder`
// (the storage folder in the program) and verifies it there against `pubkey` (base64
// of a minisign public-key file): "offline" for a broken transfer, "unavailable" for
// another status, "storage" when the folder takes no file, "integrity" when the
// signature does not verify.
asio::awaitable<Result<VerifiedPackage>> download_update(HttpClient& client, const UpdateInfo& update,
                                                         std::string_view pubkey, const std::filesystem::path& folder);

// download_update, then install_package over `target` (the program's own file in
// the real program). Any failure leaves `target` as it was.
asio::awaitable<Result<void>> download_and_install(HttpClient& client, const UpdateInfo& update,
                                                   std::string_view pubkey, const std::filesystem::path& target,
                                                   const std::filesystem::path& folder);

}  // namespace kv::update
