#include "app/startup.hpp"
#include "app/tray_menu.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "core/folders.hpp"
#include "diagnostics/event_log.hpp"
#include "platform/show_signal.hpp"

namespace kv {

void show_main_window(shell::Shell& shell) {
    shell.window(WindowRequest::show);
    shell.window(WindowRequest::unminimize);
    shell.window(WindowRequest::focus);
}

void run_show_event_listener(shell::Shell* shell) {
    if (shell == nullptr) {
        send_show_signal();
        return;
    }
    auto listener = ShowListener::bind();
    if (!listener) return;
    while (listener->wait() == ShowListener::Wake::shown) show_main_window(*shell);
}

Result<void> setup_app(shell::Shell& shell, bool autostart, GList* icons, std::unique_ptr<shell::Tray>& tray) {
    std::error_code ec;
    std::filesystem::create_directories(storage_dir(), ec);
    if (ec) return fail(Error::storage);
    log_event("start", "");

    if (icons == nullptr) {
        std::fputs("Failed to setup app: the default window icon is missing\n", stderr);
        std::exit(101);
    }
    shell::TrayConfig config{
        .id = "kelvarion",
        .tooltip = "Kelvarion Launcher",
        .menu = {{"show", "Открыть Kelvarion"}, {"", ""}, {"quit", "Выход"}},
        .icons = icons,
    };
    shell::TrayHandlers handlers{
        .menu =
            [&shell](std::string_view id) {
                switch (tray_menu_action(id, shell.state())) {
                    case TrayAction::show: return show_main_window(shell);
                    case TrayAction::exit: return shell.request_exit(0);
                    case TrayAction::nothing: return;
                }
            },
        .activate = [&shell] { show_main_window(shell); },
    };
    tray = shell::Tray::create(config, std::move(handlers));
    if (!tray) return fail(Error::runtime);

    try {
        std::thread(run_show_event_listener, &shell).detach();
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::exit(101);
    }
    if (!autostart) show_main_window(shell);
    return {};
}

}  // namespace kv
