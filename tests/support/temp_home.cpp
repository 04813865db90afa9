/*
 * Gives a test its own temporary folder and environment, both undone by destructors, plus helpers
 * that read and write whole files. TempHome creates the folder before pointing variables into it,
 * and restores them before the folder is removed.
 */
#include "temp_home.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kv::test {

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, which
    // afterwards holds the real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copied before the change, which may invalidate the pointer from getenv. A variable that was
    // unset leaves old_ empty, and the destructor then unsets it again.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

TempHome::TempHome()
    : home_("HOME", (dir_.path() / "home").string()),
      data_("XDG_DATA_HOME", (dir_.path() / "home/.local/share").string()),
      config_("XDG_CONFIG_HOME", (dir_.path() / "home/.config").string()) {
    std::filesystem::create_directories(home());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void write_file(const std::filesystem::path& path, std::string_view contents) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

}  // namespace kv::test
