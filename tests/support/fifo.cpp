#include "fifo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace kv::test {

void make_fifo(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + path.native());
}

void hold_fifo_open(const std::filesystem::path& fifo, const std::function<void()>& wait) {
    struct stat info {};
    int fd = -1;
    // Opening for both reading and writing never blocks on Linux and counts as a
    // reader and a writer at once, which ends another's wait in open().
    if (::stat(fifo.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) {
        fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    wait();
    if (fd >= 0) ::close(fd);
}

}  // namespace kv::test
