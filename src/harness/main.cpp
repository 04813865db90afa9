// The headless harness: the program's command table behind an App that prints. One
// JSON request per line in, one JSON answer or event per line out. Integration tests
// and outside checks drive the native side through it.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>

#include "commands/dispatch.hpp"
#include "core/deployment.hpp"
#include "core/folders.hpp"
#include "core/json_record.hpp"
#include "platform/autostart.hpp"

namespace {

class Output {
public:
    void line(const std::string& text) {
        std::lock_guard lock(mutex_);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    std::mutex mutex_;
};

class HarnessApp : public kv::App {
public:
    HarnessApp(kv::Context context, Output& out) : App(context), out_(out) {}

    void emit(std::string_view event, std::string payload) override {
        out_.line("{\"event\":" + kv::to_json_text(kv::Json(std::string(event))) + ",\"payload\":" + payload + "}");
    }
    void window(kv::WindowRequest request) override {
        out_.line("{\"window\":\"" + std::string(kv::window_request_name(request)) + "\"}");
    }
    kv::StartAtLogin& start_at_login() override { return autostart_; }

private:
    Output& out_;
    kv::XdgAutostart autostart_;
};

}  // namespace

int main() {
    auto deployment = kv::load_deployment();
    if (!deployment) {
        std::fprintf(stderr, "kelvarion-harness: %s\n", deployment.error().c_str());
        return 2;
    }
    // As the program does at start: the event log and the launch's folders live there.
    std::error_code storage_error;
    std::filesystem::create_directories(kv::storage_dir(), storage_error);

    kv::Runtime runtime(4);
    kv::LauncherState state;
    Output out;
    HarnessApp app({runtime, state, *deployment}, out);

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        kv::Json request = kv::Json::parse(line, nullptr, false);
        if (request.is_discarded() || !request.is_object() || !request.contains("cmd") ||
            !request["cmd"].is_string()) {
            std::fprintf(stderr, "kelvarion-harness: not a request: %s\n", line.c_str());
            continue;
        }
        std::string id = kv::to_json_text(request.value("id", kv::Json()));
        kv::Invoke invoke;
        invoke.command = request["cmd"].get<std::string>();
        if (!(request.contains("bytes") && request["bytes"] == true)) {
            invoke.args = request.contains("args") ? request["args"] : kv::Json();
        }
        invoke.app = &app;
        invoke.respond = [&out, id](kv::Answer answer) {
            if (answer) {
                out.line("{\"id\":" + id + ",\"ok\":" + *answer + "}");
            } else {
                out.line("{\"id\":" + id + ",\"err\":" + kv::to_json_text(kv::Json(answer.error())) + "}");
            }
        };
        std::string name = invoke.command;
        if (!kv::dispatch_command(std::move(invoke))) {
            out.line("{\"id\":" + id + ",\"err\":" + kv::to_json_text(kv::Json(kv::command_not_found(name))) + "}");
        }
    }
    runtime.wait_idle();
    runtime.stop();
    return 0;
}
