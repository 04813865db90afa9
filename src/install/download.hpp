// Bringing one file of a job into place over HTTPS: skipped when already there, else
// fetched from an allowed host into "<target>.kvpart", resumed from its length, with
// redirects resolved here and re-checked, three attempts, the download control
// honoured before every chunk is written, "progress" events to the page, and the
// rename onto the target only after the size and digest check.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

#include <asio/awaitable.hpp>

#include "core/app.hpp"
#include "core/deployment.hpp"
#include "core/error.hpp"
#include "install/manifest.hpp"
#include "net/url.hpp"

namespace kv {

inline constexpr std::string_view kPartialSuffix = ".kvpart";

// "https", port 443, no user name or password, and a host that is exactly one of the
// deployment's download hosts.
bool is_allowed_download_url(const Url& url, const Deployment& deployment);

// Brings base/spec.path in place. `index` and `total` place the file in the caller's
// job for the progress events. Ends with "cancel", "integrity", "storage", "denied"
// or "offline"; a partial file survives every failure but a failed final check.
asio::awaitable<Result<void>> download_file(App& app, const FileSpec& spec, const std::filesystem::path& base,
                                            std::size_t index, std::size_t total);

// Every file of `specs` in turn with download_file, numbered in that order, until the
// first failure. The loop runs on the runtime's network thread, where each answer is
// read, so a small file costs no hand-over between threads; what takes long (digests
// of large files, their flush) goes to the pool.
asio::awaitable<Result<void>> download_files(App& app, std::span<const FileSpec> specs,
                                             const std::filesystem::path& base);

}  // namespace kv
