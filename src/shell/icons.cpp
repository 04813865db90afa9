#include "shell/icons.hpp"

#include <gio/gio.h>

#include <string>

extern "C" void kv_shell_resources_register_resource(void);

namespace kv::shell {

void register_resources() { kv_shell_resources_register_resource(); }

GList* window_icons() {
    GList* icons = nullptr;
    for (int size : {16, 24, 32, 48, 64, 256}) {
        std::string path = "/com/brenvale/kelvarion/icons/" + std::to_string(size) + ".png";
        GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path.c_str(), nullptr);
        if (icon == nullptr) {
            g_list_free_full(icons, g_object_unref);
            return nullptr;
        }
        icons = g_list_append(icons, icon);
    }
    return icons;
}

}  // namespace kv::shell
