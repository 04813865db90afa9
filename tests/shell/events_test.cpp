// Events reach the page: the real shell in this process, on the test's own display,
// emits from a runtime thread; the page's world sees `kelvarion:event` with the JSON
// text of the event and its payload.
#include <gtest/gtest.h>

#include <thread>

#include "assets/assets.hpp"
#include "desktop.hpp"
#include "shell/icons.hpp"
#include "shell/shell.hpp"

namespace {

using namespace kv::test;

// Runs `script` in the page's own world and hands its string result to `done`.
void page_eval(WebKitWebView* view, const std::string& script, std::function<void(std::string)> done) {
    // The evaluation finishes after this function has returned, so the callback lives on the heap
    // until the completion handler deletes it.
    auto* callback = new std::function<void(std::string)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* done = static_cast<std::function<void(std::string)>*>(data);
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            std::string text;
            // A script that throws gives a null value; that and any result other than a string
            // reach the callback as empty text.
            if (value != nullptr && jsc_value_is_string(value)) {
                gchar* chars = jsc_value_to_string(value);
                text = chars;
                g_free(chars);
            }
            if (value != nullptr) g_object_unref(value);
            (*done)(text);
            delete done;
        },
        callback);
}

TEST(Events, EmittedFromAnyThreadReachThePageInOrder) {
    Desktop desktop;
    TempHome home;
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    kv::shell::register_resources();
    kv::Runtime runtime(2);
    kv::LauncherState state;
    kv::Deployment deployment = kv::default_deployment();
    kv::shell::Shell shell({runtime, state, deployment}, kv::assets::page_assets(), {});
    std::string seen;

    auto setup = [&]() -> kv::Result<void> {
        auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(shell.main_window())));
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                             // The signal fires for several stages of a load; the listener belongs
                             // in the finished document.
                             if (event != WEBKIT_LOAD_FINISHED) return;
                             auto* shell = static_cast<kv::shell::Shell*>(data);
                             // The events are emitted from the completion callback, once the
                             // listener is installed. Emitted earlier, they could pass before
                             // anything records them.
                             page_eval(view,
                                       "window.__seen = [];"
                                       "document.addEventListener('kelvarion:event', (e) => window.__seen.push(e.detail));"
                                       "'ready'",
                                       [shell](std::string) {
                                           // One thread emits both events, which fixes their
                                           // order. The join blocks the main loop's thread, so
                                           // emit must not wait for that loop to handle the event.
                                           std::thread([shell] {
                                               shell->emit("progress", R"({"done":1,"total":2})");
                                               shell->emit("exited", R"("classic")");
                                           }).join();
                                       });
                         }),
                         &shell);
        // Polls from the main loop, since the page can't call back into the test. Until the
        // listener script has run, the `|| []` yields an empty list.
        g_timeout_add(50, +[](gpointer data) -> gboolean {
            auto* self = static_cast<std::pair<kv::shell::Shell*, std::string*>*>(data);
            auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(self->first->main_window())));
            page_eval(view, "JSON.stringify(window.__seen || [])", [self](std::string text) {
                *self->second = text;
                // "exited" is emitted last, so seeing it ends the run with 0. Had it overtaken
                // "progress", the text compared below would differ.
                if (text.find("exited") != std::string::npos) self->first->request_exit(0);
            });
            return G_SOURCE_CONTINUE;
        }, new std::pair<kv::shell::Shell*, std::string*>(&shell, &seen));
        // Turns lost events into exit code 1 after 20 seconds instead of an endless loop.
        g_timeout_add_seconds(20, +[](gpointer data) -> gboolean {
            static_cast<kv::shell::Shell*>(data)->request_exit(1);
            return G_SOURCE_REMOVE;
        }, &shell);
        return {};
    };
    EXPECT_EQ(shell.run(setup), 0) << seen;
    // The page receives each event as text, so stringifying the list escapes the inner quotes. The
    // payload sits in that text as JSON: an object stays an object and "classic" stays a string.
    EXPECT_EQ(seen, R"(["{\"event\":\"progress\",\"payload\":{\"done\":1,\"total\":2}}","{\"event\":\"exited\",\"payload\":\"classic\"}"])");
    runtime.stop();
}

}  // namespace
