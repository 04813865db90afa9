// Wrappers of the commands that run on the calling thread and only touch local state:
// settings, the event log, installed clients and download control.
#pragma once

#include "commands/dispatch.hpp"

namespace kv {

Answer run_save_settings(const Invoke& invoke);
Answer run_settings(const Invoke& invoke);
Answer run_logs(const Invoke& invoke);
Answer run_export_log(const Invoke& invoke);
Answer run_installed(const Invoke& invoke);
Answer run_control(const Invoke& invoke);

}  // namespace kv
