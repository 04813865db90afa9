// A private desktop for black-box tests of the real program: its own network
// namespace (the display's abstract socket and loopback ports stay the test's own),
// an Xvfb display with openbox, a private session bus and a private runtime folder
// (so the show signal of one test never reaches another). Children inherit them
// through the environment.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "temp_home.hpp"
#include "wait_until.hpp"

namespace kv::test {

using namespace std::chrono_literals;

struct CommandOutput {
    int status = -1;  // exit code, -1 when it did not exit normally
    std::string out;  // standard output, trailing line feeds removed
};

// Runs a command to its end (killed after `limit`).
CommandOutput run_command(const std::vector<std::string>& argv, std::chrono::milliseconds limit = 10s);

class Child {
public:
    // Starts `argv` with standard output and error in files of `logs`.
    Child(const std::vector<std::string>& argv, const std::filesystem::path& logs);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // The exit code once the child ended within `limit` (-1 for a signal).
    std::optional<int> wait_exit(std::chrono::milliseconds limit = 10s);
    bool running();
    void kill_now();
    std::string out() const;
    std::string err() const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path out_, err_;
};

class Desktop {
public:
    Desktop();
    ~Desktop();
    const std::filesystem::path& logs() const { return logs_.path(); }
    const std::string& display() const { return display_; }

private:
    TempDir logs_;
    TempDir runtime_;
    std::unique_ptr<Child> xvfb_, wm_, bus_;
    std::string display_;
    std::optional<ScopedEnv> display_env_, bus_env_, wayland_env_, backend_env_, runtime_env_;
};

std::string program_path(std::string_view name = "kelvarion");

// The program's main window "Kelvarion Launcher" as an X window id, once it exists.
std::optional<std::string> find_main_window(std::chrono::milliseconds limit = 20s);
bool window_viewable(const std::string& window);
bool window_minimized(const std::string& window);
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};
Geometry window_geometry(const std::string& window);

}  // namespace kv::test
