/*
 * Answers the page's local commands synchronously, so each one holds the calling thread until its
 * work is done. Readers return their data as JSON text, while commands that act return null or an
 * error's word.
 */
#include "commands/local_commands.hpp"

#include "diagnostics/event_log.hpp"
#include "install/control.hpp"
#include "install/installed.hpp"
#include "settings/settings.hpp"

namespace kv {

Answer run_save_settings(const Invoke& invoke) {
    Args args(invoke);
    auto prefs = args.value("prefs");
    if (!prefs) return std::unexpected(prefs.error());
    // The whole record must decode before anything is saved; a bad one is rejected under the key
    // "prefs".
    auto settings = decode_settings(**prefs);
    if (!settings) return std::unexpected(args.invalid("prefs", settings.error()));
    return answer_null(save_settings(*invoke.app, *settings));
}

Answer run_settings(const Invoke&) { return settings_to_json(load_settings()); }

Answer run_logs(const Invoke&) { return to_json_text(Json(read_event_log())); }

Answer run_export_log(const Invoke&) { return answer_null(export_diagnostics()); }

Answer run_installed(const Invoke&) { return to_json_text(Json(installed_clients())); }

Answer run_control(const Invoke& invoke) {
    auto action = Args(invoke).text("action");
    if (!action) return std::unexpected(action.error());
    return answer_null(set_download_control(invoke.app->state(), *action));
}

}  // namespace kv
