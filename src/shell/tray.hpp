// The tray icon: our own StatusNotifierItem on the session bus, with its menu
// exported over the D-Bus menu protocol, registered with the StatusNotifierWatcher
// whenever one appears. Without a watcher a GtkStatusIcon stands in. Without any
// tray host the program still runs; the icon just is not seen.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv::shell {

struct TrayItem {
    std::string id;     // empty: a separator
    std::string label;
};

struct TrayConfig {
    std::string id;
    std::string tooltip;
    std::vector<TrayItem> menu;
    GList* icons = nullptr;  // GdkPixbufs, smallest first (the tray takes its own references)
};

struct TrayHandlers {
    std::function<void(std::string_view id)> menu;  // a menu item was chosen
    std::function<void()> activate;                 // the primary (left) click
};

class Tray {
public:
    // Nothing when the menu cannot be built.
    static std::unique_ptr<Tray> create(const TrayConfig& config, TrayHandlers handlers);
    ~Tray();

    struct Impl;

private:
    explicit Tray(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kv::shell
