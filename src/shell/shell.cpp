#include "shell/shell.hpp"

#include <unistd.h>

#include <cstdio>

#include "app/config.hpp"
#include "commands/dispatch.hpp"
#include "core/folders.hpp"
#include "core/json_record.hpp"
#include "shell/icons.hpp"
#include "net/http_client.hpp"
#include "shell/permissions.hpp"

namespace kv::shell {
namespace {

constexpr const char* kWorld = "kelvarion";
constexpr const char* kHandler = "kelvarion";

std::string resource_text(const char* path) {
    GBytes* bytes = g_resources_lookup_data(path, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (bytes == nullptr) return {};
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data, size);
    g_bytes_unref(bytes);
    return text;
}

// The content type from the file name and its first bytes; JavaScript is named the
// way module scripts require.
std::string content_type(const assets::ServedFile& file) {
    if (file.path.ends_with(".js") || file.path.ends_with(".mjs")) return "text/javascript";
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(file.path.c_str(), reinterpret_cast<const guchar*>(file.bytes.data()),
                                       file.bytes.size(), &uncertain);
    gchar* mime = g_content_type_get_mime_type(type);
    std::string text = mime != nullptr ? mime : "application/octet-stream";
    g_free(mime);
    g_free(type);
    if (text.starts_with("text/")) text += "; charset=utf-8";
    return text;
}

struct Posted {
    std::function<void()> work;
};

gboolean run_posted(gpointer data) {
    static_cast<Posted*>(data)->work();
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<Posted*>(data); }

}  // namespace

// The program's path is named now: once an update replaces the file, the running
// program's own link reads "<path> (deleted)", and start at login must still name the path.
Shell::Shell(Context context, assets::AssetProvider page, ShellOptions options)
    : Shell(context, page, options, update::own_executable().value_or(std::filesystem::path())) {}

Shell::Shell(Context context, assets::AssetProvider page, ShellOptions options, std::filesystem::path program)
    : App(context), page_(page), options_(options), autostart_(program), main_thread_(std::this_thread::get_id()) {
    update::UpdaterSettings settings{
        .endpoint = config::update_endpoint_template(deployment()),
        .pubkey = deployment().update_pubkey,
        .current_version = std::string(config::kVersion),
        .target = std::move(program),
        .folder = storage_dir(),
    };
    updater_ = std::make_unique<update::Updater>(shared_http_client_ref(*this), std::move(settings));
}

Shell::~Shell() = default;

void Shell::on_main(std::function<void()> work) {
    if (std::this_thread::get_id() == main_thread_) {
        work();
        return;
    }
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(work)}, free_posted);
}

void Shell::request_exit(int code) {
    on_main([this, code] {
        exit_code_ = code;
        gtk_main_quit();
    });
}

void Shell::window(WindowRequest request) {
    on_main([this, request] { carry_out(request); });
}

void Shell::carry_out(WindowRequest request) {
    if (window_ == nullptr) return;
    switch (request) {
        case WindowRequest::show: gtk_widget_show(GTK_WIDGET(window_)); break;
        case WindowRequest::unminimize: gtk_window_deiconify(window_); break;
        case WindowRequest::focus: gtk_window_present_with_time(window_, gtk_get_current_event_time()); break;
        case WindowRequest::hide: gtk_widget_hide(GTK_WIDGET(window_)); break;
    }
}

void Shell::emit(std::string_view event, std::string payload) {
    std::string detail = "{\"event\":" + to_json_text(Json(std::string(event))) + ",\"payload\":" + payload + "}";
    std::string script = "window.__kelvarion_event(" + to_json_text(Json(detail)) + ")";
    on_main([this, script = std::move(script)] {
        if (view_ == nullptr) return;
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), kWorld,
                                            "kelvarion://localhost/", nullptr, nullptr, nullptr);
    });
}

gboolean Shell::hide_on_close(GtkWidget* widget, GdkEvent*, gpointer) {
    gtk_widget_hide(widget);
    return TRUE;  // the close itself is cancelled: the window lives as long as the program
}

void Shell::create_window() {
    const auto& c = config::kMainWindow;
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, std::string(c.title).c_str());
    gtk_window_set_default_size(window_, c.width, c.height);
    GdkGeometry hints{};
    hints.min_width = c.min_width;
    hints.min_height = c.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window_, c.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    gtk_window_set_decorated(window_, c.decorations);
    g_signal_connect(window_, "delete-event", G_CALLBACK(hide_on_close), this);
    create_web_view();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    // The window exists from the start, unmapped, so the page loads while hidden.
    gtk_widget_realize(GTK_WIDGET(window_));
}

void Shell::create_web_view() {
    WebKitWebContext* web = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(web, "kelvarion", serve_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, "kelvarion");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kelvarion");
#ifdef KV_TEST_AUTOMATION
    if (options_.automation) allow_automation();
#endif

    content_ = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandler, kWorld);
    g_signal_connect(content_, "script-message-with-reply-received::kelvarion", G_CALLBACK(script_message), this);
    for (const char* name : {"bridge.js", "drag.js", "window.js"}) {
        std::string source = resource_text((std::string("/com/brenvale/kelvarion/scripts/") + name).c_str());
        WebKitUserScript* script = webkit_user_script_new_for_world(
            source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld,
            nullptr, nullptr);
        webkit_user_content_manager_add_script(content_, script);
        webkit_user_script_unref(script);
    }

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content_,
                                         "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
    g_object_ref_sink(view_);
    // The page is flat 2D content: painted in software it looks the same, while its web
    // process keeps no GL context and no layer textures (on a machine without a GPU
    // driver those textures are ordinary memory, a hundred MiB and more).
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GdkRGBA background{9 / 255.0, 10 / 255.0, 24 / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &background);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(name_web_base), this);
#ifdef KV_TEST_AUTOMATION
    if (options_.automation) connect_automation();
#endif
    std::string url = std::string(kLocalOrigin) + "/" + std::string(config::kMainWindow.url);
    webkit_web_view_load_uri(view_, url.c_str());
}

void Shell::serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto file = assets::serve(self->page_, path != nullptr ? path : "");
    if (!file) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GBytes* bytes = g_bytes_new(file->bytes.data(), file->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    std::string type = content_type(*file);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    if (file->path.ends_with(".html")) {
        auto hashes = self->page_.hashes(file->path);
        std::string policy = config::served_policy(self->deployment(), hashes);
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean Shell::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // The window shows the embedded page and nothing else; a new window is never opened.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || uri == nullptr || !is_local_content(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

void Shell::name_web_base(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // The page takes the platform's web base for its "/static/" pictures from this
    // attribute when its script starts. The commit reaches us before the document
    // asks for that script, so the attribute is there first; before the root element
    // exists it is set when parsing ends, still ahead of the deferred module.
    auto* self = static_cast<Shell*>(data);
    std::string base = to_json_text(Json("https://" + self->deployment().platform_host));
    std::string script = "(() => { const name = () => document.documentElement.setAttribute("
                         "'data-kelvarion-web-base', " + base + ");"
                         " if (document.documentElement) name();"
                         " else document.addEventListener('readystatechange', name, { once: true }); })()";
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), kWorld,
                                        "kelvarion://localhost/", nullptr, nullptr, nullptr);
}

gboolean Shell::script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
    static_cast<Shell*>(data)->on_script_message(value, reply);
    return TRUE;
}

void Shell::on_script_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    // The reply object and its script context stay alive until the answer, which may
    // come from a task on another thread; the answer itself is sent from here.
    webkit_script_message_reply_ref(reply);
    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    auto answered = std::make_shared<bool>(false);
    auto send = [this, reply, js, answered](std::string text) {
        on_main([reply, js, answered, text = std::move(text)] {
            if (*answered) return;
            *answered = true;
            JSCValue* result = jsc_value_new_string(js, text.c_str());
            webkit_script_message_reply_return_value(reply, result);
            g_object_unref(result);
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        });
    };

    // Whatever throws below, the page's promise settles: an exception must neither end
    // in GTK's callback nor leave the reply waiting.
    std::string id = "null";
    try {
        route_script_message(value, send, id);
    } catch (...) {
        std::fprintf(stderr, "kelvarion: a page message ended by an exception: %s\n",
                     exception_text(std::current_exception()).c_str());
        send("{\"id\":" + id + ",\"err\":" + to_json_text(Json(std::string(word(kCommandFailed)))) + "}");
    }
}

void Shell::route_script_message(JSCValue* value, const std::function<void(std::string)>& send, std::string& id) {
    std::string message;
    if (jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        message = text;
        g_free(text);
    }
    auto parsed = parse_json_lenient(message);
    Json request = parsed && parsed->is_object() ? std::move(*parsed) : Json::object();
    auto text = [&request](const char* key) {
        auto found = request.find(key);
        return found != request.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    auto given_id = request.find("id");
    id = given_id != request.end() ? to_json_text(*given_id) : "null";
    std::string command = text("cmd");
    std::string url = text("url");
    auto given_args = request.find("args");
    Json args = given_args != request.end() ? std::move(*given_args) : Json();
    auto ok = [send, id](std::string value) { send("{\"id\":" + id + ",\"ok\":" + value + "}"); };
    auto err = [send, id](std::string text) { send("{\"id\":" + id + ",\"err\":" + to_json_text(Json(text)) + "}"); };

    if (is_builtin_command(command)) {
        if (!builtin_allowed(command, config::kMainWindow.label, url)) return err(not_allowed_by_acl(command));
        return run_builtin(command, args, ok, err);
    }
    Invoke invoke;
    invoke.command = command;
    invoke.args = std::move(args);
    invoke.app = this;
    invoke.respond = [ok, err](Answer answer) {
        if (answer) ok(std::move(*answer));
        else err(std::move(answer.error()));
    };
    if (!dispatch_command(std::move(invoke))) err(command_not_found(command));
}

int Shell::run(std::function<Result<void>()> setup) {
    gtk_window_set_default_icon_list(window_icons());
    create_window();
    bool failed = false;
    on_main([&] {
        if (auto done = setup(); !done) {
            std::fprintf(stderr, "Failed to setup app: %s\n", std::string(word(done.error())).c_str());
            failed = true;
        }
    });
    if (failed) return 101;
    gtk_main();
    // Answers still queued on the session bus (the tray's own "quit" among them) go
    // out before the process ends.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
    return exit_code_;
}

}  // namespace kv::shell
