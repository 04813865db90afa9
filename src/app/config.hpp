// The launcher's compiled application configuration: identity, the one window, the
// page's content-security policy and the self-update endpoint. Constant for the life
// of a program version; only the two platform hosts and the update key come from the
// deployment settings. Not for: the player's settings (src/settings).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/deployment.hpp"

namespace kv::config {

inline constexpr std::string_view kProductName = "Kelvarion Launcher";
inline constexpr std::string_view kVersion = "4.3.1";
inline constexpr std::string_view kIdentifier = "com.brenvale.kelvarion";
inline constexpr std::string_view kPackageName = "kelvarion";

struct WindowConfig {
    std::string_view label;
    std::string_view url;  // a path of the embedded page
    std::string_view title;
    int width, height;
    int min_width, min_height;
    bool center;
    bool visible;
    bool decorations;
};

inline constexpr WindowConfig kMainWindow{
    .label = "main",
    .url = "index.html",
    .title = kProductName,
    .width = 1440,
    .height = 900,
    .min_width = 980,
    .min_height = 680,
    .center = true,
    .visible = false,
    .decorations = false,
};

// The seven configured directives, in their configured order, joined by "; ".
std::string content_security_policy(const Deployment& deployment);

// The policy sent with an HTML page: the configured directives plus "script-src"
// made of 'self' and `script_hashes` (the page has no script-src of its own).
std::string served_policy(const Deployment& deployment, std::span<const std::string_view> script_hashes);

// The self-update endpoint with its placeholders still in it.
std::string update_endpoint_template(const Deployment& deployment);

}  // namespace kv::config
