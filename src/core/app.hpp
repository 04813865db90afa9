// What the core needs from its host: a way to reach the page and the window, the
// start-at-login switch, and the process-wide context. The desktop shell implements
// it for the real program and the headless harness for tests; nothing here knows GTK.
#pragma once

#include <string>
#include <string_view>

#include "core/deployment.hpp"
#include "core/error.hpp"
#include "core/state.hpp"
#include "runtime/runtime.hpp"

namespace kv {

enum class WindowRequest { show, unminimize, focus, hide };

std::string_view window_request_name(WindowRequest request);

// The program's registration to start at login with "--autostart".
class StartAtLogin {
public:
    virtual ~StartAtLogin() = default;
    virtual Result<void> enable() = 0;
    virtual Result<void> disable() = 0;  // succeeds when nothing is registered
    virtual Result<bool> is_enabled() = 0;
};

struct Context {
    Runtime& runtime;
    LauncherState& state;
    const Deployment& deployment;
};

class App {
public:
    explicit App(Context context) : context_(context) {}
    virtual ~App() = default;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Sends an event to the page; `payload` is JSON text. Callable from any thread.
    virtual void emit(std::string_view event, std::string payload) = 0;
    // Asks for a change of the main window; carried out on the main loop. Any thread.
    virtual void window(WindowRequest request) = 0;
    virtual StartAtLogin& start_at_login() = 0;

    Runtime& runtime() const { return context_.runtime; }
    LauncherState& state() const { return context_.state; }
    const Deployment& deployment() const { return context_.deployment; }

private:
    Context context_;
};

}  // namespace kv
