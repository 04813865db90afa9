// Which clients carry an install marker, for the page's "installed" command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv {

inline constexpr std::string_view kInstallMarker = ".vorthmere-installed";

// True when data/clients/<id>/.vorthmere-installed is a file (links followed).
bool client_install_marker_exists(std::string_view id);

// The installed ids in the fixed order classic, industrial, aether.
std::vector<std::string> installed_clients();

}  // namespace kv
