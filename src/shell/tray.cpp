#include "shell/tray.hpp"

#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <map>

namespace kv::shell {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The item's pictures in the protocol's form: width, height, ARGB32 in network order.
GVariant* icon_pixmaps(GList* icons) {
    GVariantBuilder all;
    g_variant_builder_init(&all, G_VARIANT_TYPE("a(iiay)"));
    for (GList* it = icons; it != nullptr; it = it->next) {
        GdkPixbuf* icon = GDK_PIXBUF(it->data);
        // Both branches yield a reference of our own, so the unref at the end of the loop fits
        // either and the list keeps its pictures.
        GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(icon) ? GDK_PIXBUF(g_object_ref(icon))
                                                         : gdk_pixbuf_add_alpha(icon, FALSE, 0, 0, 0);
        int width = gdk_pixbuf_get_width(rgba);
        int height = gdk_pixbuf_get_height(rgba);
        int stride = gdk_pixbuf_get_rowstride(rgba);
        const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
        GVariantBuilder bytes;
        g_variant_builder_init(&bytes, G_VARIANT_TYPE("ay"));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Rows are found by stride because a pixbuf may pad them beyond width * 4 bytes.
                // Alpha moves to the front: a pixel stored as 10, 20, 30, 255 goes out as 255, 10,
                // 20, 30.
                const guchar* p = pixels + y * stride + x * 4;
                for (guchar b : {p[3], p[0], p[1], p[2]}) g_variant_builder_add(&bytes, "y", b);
            }
        }
        g_variant_builder_add(&all, "(ii@ay)", width, height, g_variant_builder_end(&bytes));
        g_object_unref(rgba);
    }
    return g_variant_builder_end(&all);
}

}  // namespace

// State behind one Tray. Its address is handed to GDBus, signals and widget data as the callback
// argument, so it must not move while they are in place.
struct Tray::Impl {
    TrayConfig config;
    TrayHandlers handlers;
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint object_id = 0;
    guint name_id = 0;
    guint watch_id = 0;
    std::string bus_name;
    DbusmenuServer* menu_server = nullptr;
    DbusmenuMenuitem* menu_root = nullptr;
    std::map<gint, std::string> menu_ids;
    GtkStatusIcon* fallback = nullptr;
    GtkWidget* fallback_menu = nullptr;

    // Stops the watch and the exported object early, since their callbacks use this object, and
    // drops the bus after them because unregistering needs it. Zero and null mark steps not
    // reached, so a half-built Impl can be torn down too.
    ~Impl() {
        if (watch_id != 0) g_bus_unwatch_name(watch_id);
        if (name_id != 0) g_bus_unown_name(name_id);
        if (object_id != 0) g_dbus_connection_unregister_object(bus, object_id);
        if (node != nullptr) g_dbus_node_info_unref(node);
        if (menu_server != nullptr) g_object_unref(menu_server);
        if (menu_root != nullptr) g_object_unref(menu_root);
        if (fallback != nullptr) g_object_unref(fallback);
        if (fallback_menu != nullptr) gtk_widget_destroy(fallback_menu);
        if (bus != nullptr) g_object_unref(bus);
        g_list_free_full(config.icons, g_object_unref);
    }

    bool build_menu();
    void export_item();
    void register_with_watcher();
    void show_fallback(bool shown);

    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                          GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // Replies before running the handler, so the host's call is finished however long the
        // handler takes.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (g_strcmp0(method, "Activate") == 0) self->handlers.activate();
        // ContextMenu, SecondaryActivate and Scroll do nothing: the host shows the
        // menu itself on a right click.
    }

    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GError**, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        std::string_view p(name);
        if (p == "Category") return g_variant_new_string("ApplicationStatus");
        if (p == "Id") return g_variant_new_string(self->config.id.c_str());
        if (p == "Title") return g_variant_new_string("");
        if (p == "Status") return g_variant_new_string("Active");
        if (p == "WindowId") return g_variant_new_int32(0);
        if (p == "IconName") return g_variant_new_string("");
        if (p == "IconPixmap") return icon_pixmaps(self->config.icons);
        if (p == "ToolTip") {
            return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                                 self->config.tooltip.c_str(), "");
        }
        if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (p == "Menu") return g_variant_new_object_path(kMenuPath);
        return nullptr;
    }

    static void on_menu_item(DbusmenuMenuitem* item, guint, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // An item without an entry is ignored. The handler gets a view of the string in the map,
        // so one that keeps the id beyond the tray's life must copy it.
        auto found = self->menu_ids.find(dbusmenu_menuitem_get_id(item));
        if (found != self->menu_ids.end()) self->handlers.menu(found->second);
    }

    static void on_fallback_item(GtkMenuItem*, gpointer data) {
        auto* id = static_cast<std::string*>(g_object_get_data(G_OBJECT(data), "kv-id"));
        auto* self = static_cast<Impl*>(g_object_get_data(G_OBJECT(data), "kv-tray"));
        if (id != nullptr && self != nullptr) self->handlers.menu(*id);
    }

    static gboolean on_fallback_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
        if (event->button == 1) static_cast<Impl*>(data)->handlers.activate();
        return FALSE;
    }

    static void on_fallback_popup(GtkStatusIcon*, guint, guint32, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        gtk_menu_popup_at_pointer(GTK_MENU(self->fallback_menu), nullptr);
    }
};

// Builds both menus in one pass so they show the same entries in the same order. On false, what
// was made so far stays in the members for the destructor.
bool Tray::Impl::build_menu() {
    menu_root = dbusmenu_menuitem_new();
    fallback_menu = gtk_menu_new();
    g_object_ref_sink(fallback_menu);
    for (const TrayItem& entry : config.menu) {
        DbusmenuMenuitem* item = dbusmenu_menuitem_new();
        if (item == nullptr) return false;
        GtkWidget* widget = nullptr;
        if (entry.id.empty()) {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
            widget = gtk_separator_menu_item_new();
        } else {
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
            dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
            dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
            // Libdbusmenu numbers each item separately, so two entries with the same id both work:
            // their numbers lead to equal strings.
            menu_ids[dbusmenu_menuitem_get_id(item)] = entry.id;
            g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_menu_item), this);
            widget = gtk_menu_item_new_with_label(entry.label.c_str());
            g_object_set_data_full(G_OBJECT(widget), "kv-id", new std::string(entry.id),
                                   [](gpointer p) { delete static_cast<std::string*>(p); });
            g_object_set_data(G_OBJECT(widget), "kv-tray", this);
            g_signal_connect(widget, "activate", G_CALLBACK(on_fallback_item), widget);
        }
        dbusmenu_menuitem_child_append(menu_root, item);
        // The root holds its own reference after the append, so ours is dropped. The widget needs
        // no such step, as the menu takes over its floating reference.
        g_object_unref(item);
        gtk_menu_shell_append(GTK_MENU_SHELL(fallback_menu), widget);
    }
    gtk_widget_show_all(fallback_menu);
    return true;
}

// Publishes the item and its menu, requests the name and starts watching last, so that a watcher
// told of the item can find its parts. Leaves bus null when there is no session bus, which create
// checks.
void Tray::Impl::export_item() {
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return;
    node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
    object_id = g_dbus_connection_register_object(bus, kItemPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
    menu_server = dbusmenu_server_new(kMenuPath);
    dbusmenu_server_set_root(menu_server, menu_root);
    // The process id keeps the name apart from other programs' items: process 4321 asks for
    // org.kde.StatusNotifierItem-4321-1. The final 1 is fixed, which allows for one tray per
    // process.
    bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    name_id = g_bus_own_name_on_connection(bus, bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                           nullptr, nullptr);
    // A watcher that starts later, or restarts, forgets every item: register again
    // each time one appears, and stand in with the status icon while none is there.
    watch_id = g_bus_watch_name_on_connection(
        bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
            auto* self = static_cast<Impl*>(data);
            self->register_with_watcher();
            self->show_fallback(false);
        },
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Impl*>(data)->show_fallback(true); }, this,
        nullptr);
}

// Sends the call without waiting for the answer, so a slow watcher does not hold up the main loop.
void Tray::Impl::register_with_watcher() {
    g_dbus_connection_call(bus, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           nullptr, nullptr);
}

// Creates the status icon on the first request to show it and afterwards toggles its visibility.
// Hiding it before it exists does nothing.
void Tray::Impl::show_fallback(bool shown) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (shown && fallback == nullptr) {
        GdkPixbuf* picture = nullptr;
        // Takes the first picture at least 48 pixels wide, or the last one when none is: widths
        // 32, 64, 128 give 64, while 16, 32 give 32. This relies on the list being sorted by size.
        for (GList* it = config.icons; it != nullptr; it = it->next) {
            picture = GDK_PIXBUF(it->data);
            if (gdk_pixbuf_get_width(picture) >= 48) break;
        }
        fallback = picture != nullptr ? gtk_status_icon_new_from_pixbuf(picture) : gtk_status_icon_new();
        gtk_status_icon_set_tooltip_text(fallback, config.tooltip.c_str());
        gtk_status_icon_set_name(fallback, config.id.c_str());
        g_signal_connect(fallback, "button-release-event", G_CALLBACK(on_fallback_release), this);
        g_signal_connect(fallback, "popup-menu", G_CALLBACK(on_fallback_popup), this);
    }
    if (fallback != nullptr) gtk_status_icon_set_visible(fallback, shown);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tray::~Tray() = default;

std::unique_ptr<Tray> Tray::create(const TrayConfig& config, TrayHandlers handlers) {
    auto impl = std::make_unique<Impl>();
    impl->config = config;
    // The assignment above copied just the list pointer, which still belongs to the caller. The
    // deep copy gives Impl its own list with a reference on each picture, which its destructor
    // releases.
    impl->config.icons = g_list_copy_deep(config.icons, [](gconstpointer p, gpointer) { return g_object_ref(const_cast<gpointer>(p)); }, nullptr);
    impl->handlers = std::move(handlers);
    if (!impl->build_menu()) return nullptr;
    impl->export_item();
    if (impl->bus == nullptr) impl->show_fallback(true);
    return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

}  // namespace kv::shell
