// Test builds only: lets WebKit's WebDriver drive the window's web view. The normal
// program is built without this file's contents, so it has no automation path.
#ifdef KV_TEST_AUTOMATION
#include "app/config.hpp"
#include "shell/shell.hpp"

namespace kv::shell {
namespace {

WebKitWebView* hand_over_view(WebKitAutomationSession*, gpointer view) { return WEBKIT_WEB_VIEW(view); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    // WebDriver matches the capability browserName against this name.
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(config::kPackageName).c_str());
    webkit_application_info_set_version(info, 4, 3, 1);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(hand_over_view), view);
}

}  // namespace

void Shell::allow_automation() {
    WebKitWebContext* web = webkit_web_context_get_default();
    webkit_web_context_set_automation_allowed(web, TRUE);
}

void Shell::connect_automation() {
    g_signal_connect(webkit_web_context_get_default(), "automation-started", G_CALLBACK(on_automation_started), view_);
    // The driver ends its session by closing the view; the program ends with it.
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                         static_cast<Shell*>(self)->request_exit(0);
                     }),
                     this);
}

}  // namespace kv::shell
#endif
