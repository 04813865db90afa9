// A fresh home for one test: a temporary folder with XDG_DATA_HOME, XDG_CONFIG_HOME
// and HOME pointing into it, removed again at the end.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace kv::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

class TempHome {
public:
    TempHome();
    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path home() const { return dir_.path() / "home"; }
    std::filesystem::path data() const { return dir_.path() / "home/.local/share"; }
    std::filesystem::path config() const { return dir_.path() / "home/.config"; }
    std::filesystem::path storage() const { return data() / "Kelvarion"; }
    std::filesystem::path game_data() const { return data() / "vorthmere-launcher/data"; }

private:
    TempDir dir_;
    ScopedEnv home_, data_, config_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view contents);

}  // namespace kv::test
