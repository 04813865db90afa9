/*
 * Loops over write(2), dropping from the front of `data` what each call took; empty data succeeds
 * without a call.
 */
#include "core/write_all.hpp"

#include <unistd.h>

#include <cerrno>

namespace kv {

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace kv
