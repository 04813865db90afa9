// The program's icon, embedded at 16, 24, 32, 48, 64 and 256 pixels.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace kv::shell {

// Makes the embedded scripts and icons reachable; called once at start.
void register_resources();

// Every size, smallest first; the caller frees the list with its references
// (g_list_free_full(list, g_object_unref)). Empty when an image cannot be decoded.
GList* window_icons();

}  // namespace kv::shell
