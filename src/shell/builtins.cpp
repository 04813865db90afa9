// The shell's built-in commands that the permission set grants: window operations,
// event subscriptions, start at login, restart and self-update.
#include <cstdint>

#include "core/json_record.hpp"
#include "shell/shell.hpp"
#include "update/package.hpp"

namespace kv::shell {

void Shell::run_builtin(const std::string& command, const Json& args, std::function<void(std::string)> ok,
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
        if (!done) return err(std::string(word(done.error())));
        return ok("null");
    }
    if (name == "plugin:autostart|is_enabled") {
        auto enabled = autostart_.is_enabled();
        if (!enabled) return err(std::string(word(enabled.error())));
        return ok(*enabled ? "true" : "false");
    }
    if (name == "plugin:process|restart") {
        // Returns only when the program could not be started again.
        auto done = update::restart_program();
        return err(std::string(word(done.error())));
    }
    constexpr std::string_view updater_prefix = "plugin:updater|";
    if (name.starts_with(updater_prefix)) return run_updater(name.substr(updater_prefix.size()), args, ok, err);
    err(std::string(word(Error::unavailable)));
}

void Shell::run_updater(std::string_view name, const Json& args, std::function<void(std::string)> ok,
                        std::function<void(std::string)> err) {
    // "rid" names the update a check found; without it the latest one is meant.
    std::optional<std::uint32_t> rid;
    if (args.is_object() && args.contains("rid")) {
        const Json& value = args["rid"];
        if (!value.is_number_unsigned() || value.get<std::uint64_t>() > UINT32_MAX) {
            return err("invalid args `rid` for command `" + std::string(name) + "`: expected u32");
        }
        rid = value.get<std::uint32_t>();
    }
    auto finish = [ok, err](Result<std::string> answer) {
        if (answer) ok(std::move(*answer));
        else err(std::string(word(answer.error())));
    };
    update::Updater* updater = updater_.get();
    std::string which(name);
    // All four run on the runtime: an install writes and flushes the whole program
    // file, which may take as long as the disk likes; the main thread only posts.
    runtime().spawn([](update::Updater* updater, std::string which, std::optional<std::uint32_t> rid,
                       std::function<void(Result<std::string>)> finish) -> asio::awaitable<void> {
        if (which == "check") finish(co_await updater->check());
        else if (which == "download") finish(co_await updater->download(rid));
        else if (which == "install") finish(updater->install(rid));
        else finish(co_await updater->download_and_install(rid));
    }(updater, std::move(which), rid, std::move(finish)));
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


}  // namespace kv::shell
