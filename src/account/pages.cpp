#include "account/pages.hpp"

#include <array>
#include <filesystem>
#include <system_error>

#include "core/client_id.hpp"
#include "core/folders.hpp"
#include "core/safe_path.hpp"
#include "net/api.hpp"
#include "net/url.hpp"
#include "platform/opener.hpp"

namespace kv {
namespace {

constexpr std::array<std::string_view, 8> kSiteSections = {"wiki",    "shop",   "news",     "cabinet",
                                                           "recover", "mmorpg", "register", "servers"};
constexpr std::size_t kMaxPagePath = 1024;

}  // namespace

Result<void> open_game_folder(std::string_view id, std::string_view kind) {
    if (auto checked = check_client_id(id); !checked) return fail(checked.error());
    std::filesystem::path data = game_data_dir();
    auto game = safe_join(data, "game/" + std::string(id));
    if (!game) return fail(game.error());
    Result<std::filesystem::path> target = fail(Error::denied);
    if (kind == "game") {
        target = *game;
    } else if (kind == "resourcepacks" || kind == "shaderpacks" || kind == "logs") {
        target = safe_join(*game, kind);
    } else if (kind == "clients") {
        target = safe_join(data, "clients");
    }
    if (!target) return fail(target.error());
    std::error_code ec;
    std::filesystem::create_directories(*target, ec);
    if (ec || !std::filesystem::is_directory(*target, ec)) return fail(map_err_storage());
    return open_with_default_handler(target->string());
}

Result<void> open_platform_page(const Deployment& deployment, std::string_view path) {
    if (path.empty() || path.front() != '/' || path.starts_with("//") || path.size() > kMaxPagePath ||
        path.find_first_of("#\r\n\\") != std::string_view::npos) {
        return fail(Error::denied);
    }
    auto url = parse_url(platform_base_url(deployment) + std::string(path));
    if (!url) return fail(map_err_integrity());
    if (url->host != deployment.platform_host || url->path.empty()) return fail(Error::denied);
    const std::string& section = url->path.front();
    if (std::find(kSiteSections.begin(), kSiteSections.end(), section) == kSiteSections.end()) {
        return fail(Error::denied);
    }
    return open_with_default_handler(url->href());
}

}  // namespace kv
