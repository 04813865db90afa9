#include "platform/autostart.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/folders.hpp"

namespace kv {

XdgAutostart::XdgAutostart(std::filesystem::path program) : program_(std::move(program)) {}

Result<std::filesystem::path> XdgAutostart::entry_path() {
    auto config = config_dir();
    if (!config) return fail(Error::storage);
    return *config / "autostart" / "kelvarion.desktop";
}

std::optional<std::string> autostart_exec_line(const std::filesystem::path& program) {
    std::string quoted = "\"";
    for (char c : program.string()) {
        switch (c) {
            case '\n':
            case '\r':
            case '\0': return std::nullopt;
            // Inside a quoted argument these four take a backslash, and the value's own
            // escaping doubles every backslash once more.
            case '"': quoted += "\\\\\""; break;
            case '`': quoted += "\\\\`"; break;
            case '$': quoted += "\\\\$"; break;
            case '\\': quoted += "\\\\\\\\"; break;
            case '%': quoted += "%%"; break;
            default: quoted += c;
        }
    }
    quoted += "\" --autostart";
    return quoted;
}

Result<void> XdgAutostart::enable() {
    std::filesystem::path program = program_;
    if (program.empty()) {
        std::error_code ec;
        program = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return fail(Error::storage);
    }
    auto exec = autostart_exec_line(program);
    auto entry = entry_path();
    if (!exec || !entry) return fail(Error::storage);
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Kelvarion Launcher\n"
        "Exec=" + *exec + "\n"
        "Icon=kelvarion\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    return write_file_atomic(*entry, text);
}

Result<void> XdgAutostart::disable() {
    auto entry = entry_path();
    if (!entry) return fail(Error::storage);
    if (::unlink(entry->c_str()) != 0 && errno != ENOENT) return fail(Error::storage);
    return {};
}

Result<bool> XdgAutostart::is_enabled() {
    auto entry = entry_path();
    if (!entry) return fail(Error::storage);
    struct stat info {};
    if (::stat(entry->c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        return fail(Error::storage);
    }
    return S_ISREG(info.st_mode);
}

}  // namespace kv
