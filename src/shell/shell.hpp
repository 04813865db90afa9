// The desktop shell: one GTK window "main" holding a WebKit web view that shows the
// embedded page from the local scheme, the page bridge with its permission check,
// the built-in commands, and the App the program's commands run against.
// Everything GTK and WebKit happens on the main thread; other threads post to it.
// Not for: the start-up order or the tray's menu choices (src/app).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "assets/assets.hpp"
#include "core/app.hpp"
#include "core/json_record.hpp"
#include "platform/autostart.hpp"
#include "update/updater.hpp"

namespace kv::shell {

struct ShellOptions {
    bool automation = false;  // test builds only: let WebDriver drive the view
};

class Shell : public App {
public:
    Shell(Context context, assets::AssetProvider page, ShellOptions options);
    ~Shell() override;

    void emit(std::string_view event, std::string payload) override;
    void window(WindowRequest request) override;
    StartAtLogin& start_at_login() override { return autostart_; }

    // Creates the hidden window "main" with its web view, runs `setup` on the main
    // loop and then the loop itself; returns the code an exit request asked for.
    // A failing setup stops with "Failed to setup app: " and code 101.
    int run(std::function<Result<void>()> setup);

    // Ends the loop with `code`. Any thread.
    void request_exit(int code);
    // Runs `work` on the main loop: at once when called there, else posted.
    void on_main(std::function<void()> work);

    GtkWindow* main_window() const { return window_; }

private:
    Shell(Context context, assets::AssetProvider page, ShellOptions options, std::filesystem::path program);
    void create_window();
    void create_web_view();
    void carry_out(WindowRequest request);
    void on_script_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void route_script_message(JSCValue* value, const std::function<void(std::string)>& send, std::string& id);
    void run_builtin(const std::string& command, const Json& args, std::function<void(std::string)> reply_ok,
                     std::function<void(std::string)> reply_err);
    void start_dragging();
    void run_updater(std::string_view name, const Json& args, std::function<void(std::string)> reply_ok,
                     std::function<void(std::string)> reply_err);

    static void serve_scheme(WebKitURISchemeRequest* request, gpointer self);
    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static gboolean script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);
    static gboolean hide_on_close(GtkWidget*, GdkEvent*, gpointer);
    static void name_web_base(WebKitWebView*, WebKitLoadEvent, gpointer);
#ifdef KV_TEST_AUTOMATION
    void allow_automation();
    void connect_automation();
#endif

    assets::AssetProvider page_;
    ShellOptions options_;
    XdgAutostart autostart_;
    std::unique_ptr<update::Updater> updater_;
    std::thread::id main_thread_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    std::uint64_t next_listener_ = 1;
    int exit_code_ = 0;
};

}  // namespace kv::shell
