// The tray item seen from a tray host: the test owns the StatusNotifierWatcher on a
// private session bus, takes the item's registration and drives it over D-Bus.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <set>

#include "desktop.hpp"

namespace {

using namespace kv::test;

// Plays the desktop side of a status tray: it claims the watcher name on the bus, remembers which
// service registers and sends that service the calls a tray host would send. Incoming calls are
// served only while Watcher::pump iterates GLib's default context, so whatever depends on a
// registration waits through pump. Outgoing calls block for their reply and go to the last
// registered name, so a registration must come first. SetUp waits for it; the tests then read
// properties, walk the menu or click an entry and look at the window or the exit code.
constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)xml";

// Registers its own address as callback data, so an instance must stay where it was built until
// the destructor has unregistered the object.
class Watcher {
public:
    Watcher() {
        // A connection made from an address does not greet the bus by itself. Without the message
        // bus flag it would get no unique name and could not own one. The address is read here, so
        // the environment must hold it before construction.
        bus_ = g_dbus_connection_new_for_address_sync(
            g_getenv("DBUS_SESSION_BUS_ADDRESS"),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        node_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
        // No setter is given because the XML declares its properties as read only.
        static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
        // The object is registered before the name is claimed, so a client that reacts to the name
        // finds something that answers at the path.
        object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable,
                                                    this, nullptr, nullptr);
        own();
    }
    // Undoes the constructor in reverse order. The name may already be gone after disown, which
    // leaves name_ at 0.
    ~Watcher() {
        if (name_ != 0) g_bus_unown_name(name_);
        g_dbus_connection_unregister_object(bus_, object_);
        g_dbus_node_info_unref(node_);
        g_object_unref(bus_);
    }

    // Call only while no name is held: a second call would overwrite the id that is needed to give
    // the first claim up.
    void own() {
        name_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                             nullptr, nullptr, nullptr, nullptr);
    }
    void disown() {
        g_bus_unown_name(name_);
        name_ = 0;
    }

    // Iterates the test's main context until `ready` or the limit.
    bool pump(const std::function<bool()>& ready, std::chrono::milliseconds limit = 10s) {
        // Each poll first handles everything already queued, without blocking, and only then asks
        // `ready`. That is where on_method gets to run; without it the count would stay at 0 and
        // the registering program would get no reply. A `ready` that stays false simply serves the
        // bus for the whole limit.
        return wait_until(
            [&] {
                while (g_main_context_iteration(nullptr, FALSE)) {
                }
                return ready();
            },
            limit);
    }

    // Blocks for up to 5000 ms and does not run on_method meanwhile. A floating `args` is
    // consumed, the returned value belongs to the caller, and an error fails the test and returns
    // null.
    GVariant* call(const std::string& path, const char* interface, const char* method, GVariant* args) {
        GError* error = nullptr;
        GVariant* answer = g_dbus_connection_call_sync(bus_, service.c_str(), path.c_str(), interface, method, args,
                                                       nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        EXPECT_EQ(error, nullptr) << (error != nullptr ? error->message : "");
        if (error != nullptr) g_error_free(error);
        return answer;
    }

    GVariant* property(const char* name) {
        GVariant* answer = call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
        if (answer == nullptr) return nullptr;
        GVariant* boxed = nullptr;
        // The reply is a tuple around a variant. Unpacking takes a reference of its own to the
        // inner value, so the tuple can go while the caller later releases the result.
        g_variant_get(answer, "(v)", &boxed);
        g_variant_unref(answer);
        return boxed;
    }

    // Overwritten by each registration, so after the item registers again the calls follow its
    // latest name.
    std::string service;
    // Counts calls, not distinct items: the same program registering twice gives 2.
    int registrations = 0;

private:
    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Watcher*>(data);
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            // The string is borrowed from `args`, so it is copied into the member before the call
            // ends.
            g_variant_get(args, "(&s)", &service);
            self->service = service;
            ++self->registrations;
        }
        // Each declared method is answered, the host registration too, because a caller left
        // without a reply would wait for its timeout.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GError**, gpointer) {
        if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
        if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        // The empty string array fits the one property left, the item list, which stays empty even
        // after a registration. A new property of another type needs a branch above.
        return g_variant_new_strv(nullptr, 0);
    }

    GDBusConnection* bus_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    guint object_ = 0;
    guint name_ = 0;
};

// An empty type or label means the entry sent no such string property.
struct MenuEntry {
    int id;
    std::string type;
    std::string label;
};

// Asks for the root (0), at unlimited depth (-1), with an empty name list for all properties, but
// reads only the top level. A failed call gives an empty list.
std::vector<MenuEntry> menu_layout(Watcher& watcher) {
    GVariant* answer = watcher.call("/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                    g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    std::vector<MenuEntry> entries;
    if (answer == nullptr) return entries;
    guint revision = 0;
    GVariant* root = nullptr;
    g_variant_get(answer, "(u@(ia{sv}av))", &revision, &root);
    // A node is a triple of id, properties and children, so index 2 holds the entries.
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        // Each child is a node of the same shape wrapped in a variant, so it is unwrapped before
        // its fields are read.
        GVariant* child = g_variant_get_variant(boxed);
        gint id = 0;
        GVariant* props = nullptr;
        g_variant_get_child(child, 0, "i", &id);
        props = g_variant_get_child_value(child, 1);
        MenuEntry entry{id, "", ""};
        // Points into `props` after a lookup, so the text has to be copied into the entry before
        // `props` is released.
        const gchar* text = nullptr;
        if (g_variant_lookup(props, "type", "&s", &text)) entry.type = text;
        if (g_variant_lookup(props, "label", "&s", &text)) entry.label = text;
        entries.push_back(entry);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(answer);
    return entries;
}

void click(Watcher& watcher, int id) {
    GVariant* answer = watcher.call("/MenuBar", "com.canonical.dbusmenu", "Event",
                                    g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (answer != nullptr) g_variant_unref(answer);
}

// Fetches the menu anew and compares the whole label, so tests need not know the program's
// numbering. The first match wins; -1 means there is none.
int menu_id(Watcher& watcher, std::string_view label) {
    for (const auto& entry : menu_layout(watcher)) {
        if (entry.label == label) return entry.id;
    }
    return -1;
}

class Tray : public ::testing::Test {
protected:
    void SetUp() override {
        program = std::make_unique<Child>(std::vector<std::string>{program_path(), "--autostart"}, desktop.logs());
        // Waiting here has to pump, since the registration is counted only when the test's own
        // loop handles it.
        ASSERT_TRUE(watcher.pump([&] { return watcher.registrations > 0; })) << program->err();
        window = find_main_window().value_or("");
        ASSERT_FALSE(window.empty());
        // The window must start out hidden, or a later shown() would prove nothing.
        ASSERT_FALSE(window_viewable(window));
    }
    bool shown() {
        return watcher.pump([&] { return window_viewable(window); });
    }

    Desktop desktop;
    TempHome home;
    Watcher watcher;
    // Declared after the watcher and so destroyed before it: the program's handle goes while the
    // bus object still exists.
    std::unique_ptr<Child> program;
    std::string window;
};

TEST_F(Tray, ItemRegistersWithIdTooltipAndIcon) {
    GVariant* id = watcher.property("Id");
    ASSERT_NE(id, nullptr);
    EXPECT_STREQ(g_variant_get_string(id, nullptr), "kelvarion");
    g_variant_unref(id);

    GVariant* tooltip = watcher.property("ToolTip");
    ASSERT_NE(tooltip, nullptr);
    const gchar* title = nullptr;
    // The tooltip is a structure whose title comes third, after the icon name and the pixmaps.
    g_variant_get_child(tooltip, 2, "&s", &title);
    EXPECT_STREQ(title, "Kelvarion Launcher");
    g_variant_unref(tooltip);

    GVariant* pixmaps = watcher.property("IconPixmap");
    ASSERT_NE(pixmaps, nullptr);
    std::set<int> sizes;
    for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i) {
        gint width = 0, height = 0;
        GVariant* bytes = nullptr;
        g_variant_get_child(pixmaps, i, "(ii@ay)", &width, &height, &bytes);
        EXPECT_EQ(width, height);
        // Four bytes per pixel: a 16 by 16 icon must carry 1024 bytes.
        EXPECT_EQ(g_variant_n_children(bytes), gsize(width) * gsize(height) * 4);
        sizes.insert(width);
        g_variant_unref(bytes);
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64, 256}));
    g_variant_unref(pixmaps);

    GVariant* is_menu = watcher.property("ItemIsMenu");
    ASSERT_NE(is_menu, nullptr);
    EXPECT_FALSE(g_variant_get_boolean(is_menu));
    g_variant_unref(is_menu);
}

TEST_F(Tray, MenuHasShowSeparatorAndQuit) {
    auto entries = menu_layout(watcher);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].label, "Открыть Kelvarion");
    EXPECT_EQ(entries[1].type, "separator");
    EXPECT_EQ(entries[2].label, "Выход");
}

TEST_F(Tray, ActivateShowsTheWindow) {
    GVariant* answer = watcher.call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                                    g_variant_new("(ii)", 0, 0));
    if (answer != nullptr) g_variant_unref(answer);
    EXPECT_TRUE(shown());
}

TEST_F(Tray, SecondaryActivateDoesNotShow) {
    GVariant* answer = watcher.call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "SecondaryActivate",
                                    g_variant_new("(ii)", 0, 0));
    if (answer != nullptr) g_variant_unref(answer);
    // Proving that nothing happens costs the full 500 ms, during which the bus is still served.
    EXPECT_FALSE(watcher.pump([&] { return window_viewable(window); }, 500ms));
}

TEST_F(Tray, ShowItemShowsTheWindow) {
    click(watcher, menu_id(watcher, "Открыть Kelvarion"));
    EXPECT_TRUE(shown());
}

TEST_F(Tray, QuitEndsTheProgramWithZero) {
    click(watcher, menu_id(watcher, "Выход"));
    EXPECT_EQ(program->wait_exit(), 0);
}

TEST_F(Tray, ItemRegistersAgainWhenTheWatcherComesBack) {
    watcher.disown();
    // Keeps the loop running for 200 ms with the name given up, so the program can notice the loss
    // before the name returns.
    watcher.pump([] { return false; }, 200ms);
    watcher.own();
    // SetUp already counted one registration, so 2 means exactly one more.
    EXPECT_TRUE(watcher.pump([&] { return watcher.registrations == 2; }));
    click(watcher, menu_id(watcher, "Открыть Kelvarion"));
    EXPECT_TRUE(shown());
}

}  // namespace
