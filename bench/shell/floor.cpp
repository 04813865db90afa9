// The floor of the start-up benchmark: the smallest WebKitGTK window that shows one small
// page from a custom scheme, the launcher's window size and look (undecorated, dark,
// light text at the top left) so the benchmark sees its first render the same way.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr char kPage[] =
    "<!doctype html><html><head><meta charset=\"UTF-8\"><title>floor</title></head>"
    "<body style=\"margin:0;background:#090a18;color:#f7f4ff;font:600 15px sans-serif\">"
    "<div style=\"padding:6px 10px\">Kelvarion Launcher v4.3.1</div></body></html>";

void serve(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
    webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
    g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "kv-floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    GdkRGBA background{9 / 255.0, 10 / 255.0, 24 / 255.0, 1.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
