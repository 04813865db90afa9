// The shell's built-in commands that the permission set grants: window operations,
// event subscriptions, start at login, restart and self-update.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/json_record.hpp"
#include "shell/shell.hpp"

namespace kv::shell {
namespace {

std::string answer_of(Result<void> result) { return result ? "null" : std::string(word(result.error())); }

}  // namespace

void Shell::run_builtin(const std::string& command, std::function<void(std::string)> ok,
                        std::function<void(std::string)> err) {
    std::string_view name(command);
    if (name == "plugin:window|close") {
        // A close request like the title bar's: the hook hides the window.
        gtk_window_close(window_);
        return ok("null");
    }
    if (name == "plugin:window|minimize") {
        gtk_window_iconify(window_);
        return ok("null");
    }
    if (name == "plugin:window|toggle_maximize") {
        if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
        else gtk_window_maximize(window_);
        return ok("null");
    }
    if (name == "plugin:window|start_dragging") {
        start_dragging();
        return ok("null");
    }
    if (name == "plugin:event|listen") return ok(std::to_string(next_listener_++));
    if (name == "plugin:event|unlisten") return ok("null");
    if (name == "plugin:autostart|enable" || name == "plugin:autostart|disable") {
        auto done = name.ends_with("enable") ? autostart_.enable() : autostart_.disable();
        if (!done) return err(answer_of(done));
        return ok("null");
    }
    if (name == "plugin:autostart|is_enabled") {
        auto enabled = autostart_.is_enabled();
        if (!enabled) return err(std::string(word(enabled.error())));
        return ok(*enabled ? "true" : "false");
    }
    if (name == "plugin:process|restart") {
        restart();
        return err("unavailable");
    }
    err("unavailable");
}

void Shell::start_dragging() {
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0;
    int y = 0;
    GdkModifierType buttons{};
    gdk_window_get_device_position(gdk_get_default_root_window(), pointer, &x, &y, &buttons);
    // The press reached us through the page; when the button is already up there is
    // nothing left to drag, and a move started now would follow the bare pointer.
    if ((buttons & GDK_BUTTON1_MASK) == 0) return;
    gtk_window_begin_move_drag(window_, 1, x, y, gtk_get_current_event_time());
}

void Shell::restart() {
    std::vector<char*> argv;
    for (auto& arg : options_.argv) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The lock file and the show socket are close-on-exec, so the new image takes the
    // lock like any first start.
    ::execv(options_.program.c_str(), argv.data());
}

}  // namespace kv::shell
