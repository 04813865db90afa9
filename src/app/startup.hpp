// The program's start-up pieces that need the desktop: the show-signal listener and
// the setup step that runs once the window exists.
#pragma once

#include <memory>

#include "core/error.hpp"
#include "shell/shell.hpp"
#include "shell/tray.hpp"

namespace kv {

// Brings the window "main" forward: show, unminimize, focus, in that order. Any thread.
void show_main_window(shell::Shell& shell);

// Listen mode (a shell given): waits for show signals for the life of the process
// and shows the window once per wake-up. Signal mode (no shell): sends one signal.
// When the signal cannot be opened nothing happens in either mode.
void run_show_event_listener(shell::Shell* shell);

// The setup step: storage folder, "start" in the event log, the tray, the listener
// thread, and the window shown unless started with "--autostart". The tray lives in
// `tray` for the life of the program.
Result<void> setup_app(shell::Shell& shell, bool autostart, GList* icons, std::unique_ptr<shell::Tray>& tray);

}  // namespace kv
