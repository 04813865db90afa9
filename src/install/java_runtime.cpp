/*
 * Finds the Java program for a client by trying the cheapest source first: the data folder's
 * runtime if its version fits, then one unpacked earlier, then the archive. The archive is
 * downloaded, unpacked into a temporary folder and renamed into place as the last step, so a
 * half-finished unpacking is not mistaken for a usable runtime on the next call.
 */
#include "install/java_runtime.hpp"

#include <array>
#include <cerrno>
#include <system_error>

#include "core/folders.hpp"
#include "core/regular_file.hpp"
#include "install/download.hpp"
#include "install/file_io.hpp"
#include "install/temp_folder.hpp"
#include "install/zip.hpp"

namespace kv {
namespace {

constexpr std::string_view kJava8Marker = "JAVA_VERSION=\"1.8.";
constexpr std::string_view kVersionFile = ".vorthmere-java-version";

// An unreadable file gives empty text, which contains no Java 8 marker and equals no non-empty
// version, so the runtime counts as unfit and the search moves on.
std::string text_or_empty(const std::filesystem::path& path) {
    auto text = read_regular_file(path);
    return text ? std::move(*text) : std::string();
}

// The result is a view into the caller's text: for " 21\n" first is 1 and last is 2, which gives
// the two characters "21". Blank-only text gives an empty view.
std::string_view trim(std::string_view text) {
    constexpr std::string_view kBlank = " \t\n\r\f\v";
    auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(kBlank);
    return text.substr(first, last - first + 1);
}

// The data folder's runtime counts when its release file declares Java 8 (version 8)
// or its version file names the manifest's "java" version (every other version).
Result<bool> data_runtime_fits(const std::filesystem::path& folder, const JavaRuntime& runtime,
                               const Manifest& manifest) {
    if (!is_regular_file_at(folder / kJavaProgram)) return false;
    if (runtime.version == "8") return text_or_empty(folder / "release").find(kJava8Marker) != std::string::npos;
    // An error and not false: a manifest that names no version stops ensure_java_runtime, whereas
    // false would send it on to the next source. This is reached only when the folder holds a Java
    // program.
    if (!manifest.java.is_object()) return fail(Error::runtime);
    auto wanted = manifest.java.find("version");
    if (wanted == manifest.java.end() || !wanted->is_string()) return fail(Error::runtime);
    // The trimmed view points into a temporary string that lives until the end of this statement,
    // so the comparison has to stay in the same expression.
    return trim(text_or_empty(folder / kVersionFile)) == wanted->get_ref<const std::string&>();
}

Result<void> unpack_runtime(const std::filesystem::path& archive, const std::filesystem::path& temp,
                            const std::filesystem::path& destination) {
    if (auto unpacked = extract_zip(archive, temp); !unpacked) return unpacked;
    auto found = find_java_runtime_dir(temp);
    if (!found) return fail(found.error());
    // Only the first level: the archive must hold one folder with bin/java in it.
    if (!*found) return fail(Error::runtime);
    std::error_code ec;
    // Whatever stands there has no bin/java (or it would have been used): a runtime
    // broken by hand or by a kill mid-way would otherwise fail every rename for good.
    if (exists_no_follow(destination)) {
        std::filesystem::remove_all(destination, ec);
        if (ec) return fail(Error::storage);
    }
    std::filesystem::rename(**found, destination, ec);
    if (ec) return fail(Error::storage);
    return {};
}

}  // namespace

JavaRuntime java_runtime_for(const Deployment& deployment, std::string_view server) {
    std::string_view key = "aether";
    std::string_view version = "21";
    if (server == "classic") {
        key = "classic";
        version = "25";
    } else if (server == "industrial") {
        key = "industrial";
        version = "8";
    }
    JavaRuntime runtime;
    runtime.version = version;
    runtime.file.path = "java-";
    runtime.file.path += version;
    runtime.file.path += ".zip";
    // Without a deployment entry the version and path are still set, but url, size and digest stay
    // as FileSpec initialises them.
    if (auto it = deployment.java_runtimes.find(std::string(key)); it != deployment.java_runtimes.end()) {
        runtime.file.url = it->second.url;
        runtime.file.size = it->second.size;
        // An unset digest stays absent, so no archive can pass for it.
        if (!it->second.sha256.empty()) runtime.file.sha256 = it->second.sha256;
    }
    return runtime;
}

asio::awaitable<Result<std::filesystem::path>> ensure_java_runtime(App& app, const Manifest& manifest,
                                                                   const Settings& settings) {
    JavaRuntime runtime = java_runtime_for(app.deployment(), manifest.server);
    // Empty, "auto" and the client's own version pass. For "aether" that means "21" is accepted
    // and "17" is refused before any folder is looked at.
    if (!settings.java.empty() && settings.java != "auto" && settings.java != runtime.version) {
        co_return fail(Error::runtime);
    }
    auto data_runtime = game_data_dir() / "jvm" / manifest.server;
    auto fits = data_runtime_fits(data_runtime, runtime, manifest);
    if (!fits) co_return fail(fits.error());
    if (*fits) co_return data_runtime / kJavaProgram;

    auto java_folder = storage_dir() / "java";
    auto own_runtime = java_folder / manifest.server;
    // Presence of the program is enough here; unlike for the data folder's runtime, no version is
    // compared.
    if (is_regular_file_at(own_runtime / kJavaProgram)) co_return own_runtime / kJavaProgram;

    // The record lives in the coroutine's frame, so the one-element span over it stays valid while
    // the download is suspended.
    if (auto fetched = co_await download_files(app, std::span(&runtime.file, 1), java_folder); !fetched) {
        co_return fail(fetched.error());
    }
    // Requested for the same folder that holds the destination, because the final rename cannot
    // cross file systems.
    auto temp = TempFolder::make(java_folder);
    if (!temp) co_return fail(temp.error());
    auto unpacked = unpack_runtime(java_folder / runtime.file.path, temp->path(), own_runtime);
    if (!unpacked) co_return fail(unpacked.error());
    co_return own_runtime / kJavaProgram;
}

Result<std::optional<std::filesystem::path>> find_java_runtime_dir(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return fail(Error::storage);
    for (const std::filesystem::directory_iterator end; it != end;) {
        // A separate error_code per entry keeps a failed probe from being taken for a failed
        // listing.
        std::error_code entry_ec;
        if (std::filesystem::is_regular_file(it->path() / kJavaProgram, entry_ec)) {
            return std::optional<std::filesystem::path>(it->path());
        }
        // Stepping by hand avoids the exception that ++ may throw; a failure here ends the search
        // with an empty result.
        it.increment(ec);
        if (ec) break;
    }
    return std::optional<std::filesystem::path>();
}

}  // namespace kv
