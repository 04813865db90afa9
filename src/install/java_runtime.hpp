// Which Java runtime each game client runs on, where an installed copy is found, and
// bringing one in place when none is usable. Not for the game's command line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/app.hpp"
#include "core/deployment.hpp"
#include "core/error.hpp"
#include "install/manifest.hpp"
#include "settings/settings.hpp"

namespace kv {

// The Java program inside a runtime folder.
inline constexpr std::string_view kJavaProgram = "bin/java";

struct JavaRuntime {
    FileSpec file;        // path "java-" + version + ".zip"; url, sha256 and size from the deployment
    std::string version;  // "25", "8" or "21"
};

// "classic" 25, "industrial" 8, any other id 21.
JavaRuntime java_runtime_for(const Deployment& deployment, std::string_view server);

// The Java program of the client's runtime: the data folder's jvm/<server> when its
// release or version file fits, else the storage folder's java/<server>, else the
// archive downloaded (or found intact) in the storage folder's "java" folder and
// unpacked there. "runtime" when the settings ask for another version or no runtime
// is found in the archive; the download's and the extraction's words otherwise.
asio::awaitable<Result<std::filesystem::path>> ensure_java_runtime(App& app, const Manifest& manifest,
                                                                   const Settings& settings);

// The first entry of `folder`, in listing order, that holds bin/java as a file;
// unreadable entries are skipped. "storage" when the folder cannot be listed.
Result<std::optional<std::filesystem::path>> find_java_runtime_dir(const std::filesystem::path& folder);

}  // namespace kv
