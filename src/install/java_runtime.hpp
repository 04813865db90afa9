// Which Java runtime each game client runs on, where an installed copy is found, and
// bringing one in place when none is usable. Not for the game's command line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/deployment.hpp"
#include "core/error.hpp"
#include "install/manifest.hpp"

namespace kv {

// The Java program inside a runtime folder.
inline constexpr std::string_view kJavaProgram = "bin/java";

struct JavaRuntime {
    FileSpec file;        // path "java-" + version + ".zip"; url, sha256 and size from the deployment
    std::string version;  // "25", "8" or "21"
};

// "classic" 25, "industrial" 8, any other id 21.
JavaRuntime java_runtime_for(const Deployment& deployment, std::string_view server);

// The first entry of `folder`, in listing order, that holds bin/java as a file;
// unreadable entries are skipped. "storage" when the folder cannot be listed.
Result<std::optional<std::filesystem::path>> find_java_runtime_dir(const std::filesystem::path& folder);

}  // namespace kv
