// Complete writes to a file descriptor.
#pragma once

#include <string_view>

namespace kv {

// Writes every byte of `data`, going on after short writes and interruptions.
bool write_all(int fd, std::string_view data);

}  // namespace kv
