#include "launch/watcher.hpp"

#include "diagnostics/event_log.hpp"
#include "diagnostics/event_report.hpp"

namespace kv {
namespace {

asio::awaitable<void> game_watcher(App& app, GameWatch watch) {
    const std::string& id = watch.client_id;
    const std::string payload = to_json_text(Json(id));
    auto code = co_await watch.process.wait();
    if (!code || *code != 0) {
        log_event("failed", id);
        app.emit("start_failure", payload);
    }
    app.window(WindowRequest::unminimize);
    watch.natives.reset();
    co_await stop_relay(watch.relay);
    // Cleared before "exited", so that a launch the page sends in answer is accepted.
    app.state().game_running.store(0);
    log_event("exit", id);
    report_event(app, "game_exit", id);
    app.emit("exited", payload);
}

}  // namespace

void watch_game_process(App& app, GameWatch watch) { app.runtime().spawn(game_watcher(app, std::move(watch))); }

}  // namespace kv
