// The headless harness: the program's command table behind an App that prints. One
// JSON request per line in, one JSON answer or event per line out. Integration tests
// and outside checks drive the native side through it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "commands/dispatch.hpp"
#include "core/deployment.hpp"
#include "core/folders.hpp"
#include "core/json_record.hpp"
#include "install/temp_folder.hpp"
#include "platform/autostart.hpp"
#include "platform/instance_lock.hpp"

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

// {"id":<id>,"ok":<value>} or {"id":<id>,"err":<text>}.
std::string answer_line(const std::string& id, const kv::Answer& answer) {
    if (answer) return "{\"id\":" + id + ",\"ok\":" + *answer + "}";
    return "{\"id\":" + id + ",\"err\":" + kv::to_json_text(kv::Json(answer.error())) + "}";
}

// One request line: parsed, dispatched, answered through `out`.
void handle_line(const std::string& line, HarnessApp& app, Output& out) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    auto parsed = kv::parse_json_lenient(line);
    if (!parsed || !parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string()) {
        std::fprintf(stderr, "kelvarion-harness: not a request: %s\n", line.c_str());
        return;
    }
    kv::Json& request = *parsed;
    auto given_id = request.find("id");
    std::string id = given_id != request.end() ? kv::to_json_text(*given_id) : "null";
    kv::Invoke invoke;
    invoke.command = request["cmd"].get<std::string>();
    if (!(request.contains("bytes") && request["bytes"] == true)) {
        auto args = request.find("args");
        invoke.args = args != request.end() ? std::move(*args) : kv::Json();
    }
    invoke.app = &app;
    invoke.respond = [&out, id](kv::Answer answer) { out.line(answer_line(id, answer)); };
    std::string name = invoke.command;
    if (!kv::dispatch_command(std::move(invoke))) {
        out.line(answer_line(id, std::unexpected(kv::command_not_found(name))));
    }
}

// The reader task must not end on a request that throws, or the harness would stop
// reading and hang its host.
void handle_guarded(const std::string& line, HarnessApp& app, Output& out) {
    try {
        handle_line(line, app, out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvarion-harness: request failed: %s\n", e.what());
    }
}

// Reads the request lines on the runtime itself, so a request reaches its task without
// waking another thread first. Only for a pipe, opened anew so that the non-blocking
// mode the reactor needs stays off the standard input that child processes inherit.
bool read_on_runtime(kv::Runtime& runtime, HarnessApp& app, Output& out) {
    struct stat info{};
    if (::fstat(STDIN_FILENO, &info) != 0 || !S_ISFIFO(info.st_mode)) return false;
    int fd = ::open("/proc/self/fd/0", O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    auto input = std::make_shared<asio::posix::stream_descriptor>(runtime.context());
    std::error_code ec;
    input->assign(fd, ec);
    if (ec) {
        ::close(fd);
        return false;
    }
    runtime.spawn([](std::shared_ptr<asio::posix::stream_descriptor> in, HarnessApp& a, Output& o) -> asio::awaitable<void> {
        std::string buffer;
        for (;;) {
            std::error_code read_ec;
            std::size_t n = co_await asio::async_read_until(*in, asio::dynamic_buffer(buffer), '\n',
                                                            asio::redirect_error(asio::use_awaitable, read_ec));
            if (read_ec) break;
            std::string line = buffer.substr(0, n - 1);
            buffer.erase(0, n);
            handle_guarded(line, a, o);
        }
        // A last line without its line feed counts, as with std::getline.
        if (!buffer.empty()) handle_guarded(buffer, a, o);
    }(input, app, out));
    return true;
}

}  // namespace

int main() {
    auto deployment = kv::load_deployment();
    if (!deployment) {
        std::fprintf(stderr, "kelvarion-harness: %s\n", deployment.error().c_str());
        return 2;
    }
    // As the program does at start: the event log and the launch's folders live there,
    // and what killed runs left behind goes while the instance lock is held. The harness
    // lets go of the lock again, so a program started beside it is not a second instance.
    std::error_code storage_error;
    std::filesystem::create_directories(kv::storage_dir(), storage_error);
    if (auto lock = kv::InstanceLock::open(kv::storage_dir()); lock && lock->try_lock()) {
        kv::remove_leftover_temporaries(kv::storage_dir());
    }

    kv::Runtime runtime(4);
    kv::LauncherState state;
    Output out;
    HarnessApp app({runtime, state, *deployment}, out);

    if (!read_on_runtime(runtime, app, out)) {
        std::string line;
        while (std::getline(std::cin, line)) handle_guarded(line, app, out);
    }
    runtime.wait_idle();
    runtime.stop();
    return 0;
}
