#include "install/java_runtime.hpp"

#include <system_error>

namespace kv {

JavaRuntime java_runtime_for(const Deployment& deployment, std::string_view server) {
    std::string key = "aether";
    std::string version = "21";
    if (server == "classic") {
        key = "classic";
        version = "25";
    } else if (server == "industrial") {
        key = "industrial";
        version = "8";
    }
    JavaRuntime runtime;
    runtime.version = version;
    runtime.file.path = "java-" + version + ".zip";
    if (auto it = deployment.java_runtimes.find(key); it != deployment.java_runtimes.end()) {
        runtime.file.url = it->second.url;
        runtime.file.size = it->second.size;
        // An unset digest stays absent, so no archive can pass for it.
        if (!it->second.sha256.empty()) runtime.file.sha256 = it->second.sha256;
    }
    return runtime;
}

Result<std::optional<std::filesystem::path>> find_java_runtime_dir(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return fail(Error::storage);
    for (const std::filesystem::directory_iterator end; it != end;) {
        std::error_code entry_ec;
        if (std::filesystem::is_regular_file(it->path() / kJavaProgram, entry_ec)) {
            return std::optional<std::filesystem::path>(it->path());
        }
        it.increment(ec);
        if (ec) break;
    }
    return std::optional<std::filesystem::path>();
}

}  // namespace kv
