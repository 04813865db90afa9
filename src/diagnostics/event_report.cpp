/*
 * Reports an event from a spawned coroutine, which reads the device id from the game data folder,
 * builds the JSON body and hands it to send_api_request. Without a valid id the task ends before
 * any request, and a request's result is dropped, so the caller learns of neither.
 */
#include "diagnostics/event_report.hpp"

#include "core/folders.hpp"
#include "core/regular_file.hpp"
#include "core/utf8.hpp"
#include "net/api.hpp"

namespace kv {

namespace {
constexpr std::size_t kMaxDeviceIdBytes = 96;
}

std::optional<std::string> read_device_id(const std::filesystem::path& data_dir) {
    // One byte past the limit is enough to refuse; a huge file is never read whole.
    auto text = read_regular_file(data_dir / "device-id", LinkRule::follow, kMaxDeviceIdBytes + 1);
    // The limit counts raw bytes, before trimming: a 96-byte id followed by a line feed is 97
    // bytes and refused.
    if (!text || text->size() > kMaxDeviceIdBytes) return std::nullopt;
    auto points = decode_utf8(*text);
    if (!points) return std::nullopt;
    std::size_t begin = 0;
    std::size_t end = points->size();
    while (begin < end && is_unicode_white_space((*points)[begin])) ++begin;
    while (end > begin && is_unicode_white_space((*points)[end - 1])) --end;
    std::string id;
    for (std::size_t i = begin; i < end; ++i) {
        char32_t c = (*points)[i];
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!allowed) return std::nullopt;
        id += static_cast<char>(c);
    }
    return id;
}

Json event_report_body(std::string_view device_id, std::string_view kind, std::string_view client) {
    return Json{{"device_id", device_id}, {"event", kind}, {"server_id", client}, {"version", kLauncherVersion}};
}

namespace {

asio::awaitable<void> upload_event_task(App& app, std::string kind, std::string client) {
    auto device_id = read_device_id(game_data_dir());
    if (!device_id) co_return;
    std::optional<Json> body = event_report_body(*device_id, kind, client);
    std::string route = "launcher/event";
    auto ignored = co_await send_api_request(app, std::move(route), std::move(body));
    (void)ignored;
}

}  // namespace

void report_event(App& app, std::string_view kind, std::string_view client) {
    // The task can outlive this call, so it gets its own copies of both views; `app` is passed by
    // reference and must outlive the task.
    app.runtime().spawn(upload_event_task(app, std::string(kind), std::string(client)));
}

}  // namespace kv
