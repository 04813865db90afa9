/*
 * Finds installed clients by probing for one marker file per known id; nothing is cached, so each
 * call asks the disk afresh.
 */
#include "install/installed.hpp"

#include <system_error>

#include "core/client_id.hpp"
#include "core/folders.hpp"

namespace kv {

bool client_install_marker_exists(std::string_view id) {
    std::error_code ec;
    auto marker = game_data_dir() / "clients" / std::string(id) / std::string(kInstallMarker);
    // The error_code overload turns a failed lookup into false instead of an exception.
    return std::filesystem::is_regular_file(marker, ec);
}

std::vector<std::string> installed_clients() {
    std::vector<std::string> out;
    for (auto id : kClientIds) {
        if (client_install_marker_exists(id)) out.emplace_back(id);
    }
    return out;
}

}  // namespace kv
