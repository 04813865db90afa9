// "folder" and "browse": a player's game folder in the file manager, a page of the
// platform's site in the browser. Both take their target from the page, so both
// accept only fixed targets and refuse everything else before touching anything.
#pragma once

#include <string_view>

#include "core/deployment.hpp"
#include "core/error.hpp"

namespace kv {

// Kinds "game", "resourcepacks", "shaderpacks", "logs" (inside the client's game
// folder) and "clients" (the folder of all clients); created when missing, then
// opened. "denied" for another id or kind, "integrity" when a folder on the way is a
// link, "storage" when it cannot be made or opened.
Result<void> open_game_folder(std::string_view id, std::string_view kind);

// `path` behind the platform base URL, parsed by the URL rules, must stay on the
// platform host and start with one of the site's sections; the normalised address
// is opened. "denied", "integrity" (not parsable) or "storage" (the opener failed).
Result<void> open_platform_page(const Deployment& deployment, std::string_view path);

}  // namespace kv
