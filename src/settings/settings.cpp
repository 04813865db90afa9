#include "settings/settings.hpp"

#include <array>
#include <optional>

#include "core/atomic_file.hpp"
#include "core/folders.hpp"
#include "core/regular_file.hpp"

namespace kv {
namespace {

constexpr std::array<FieldName, 7> kFields = {{
    {"ram"}, {"width"}, {"height"}, {"fullscreen"}, {"auto", "autoStart"}, {"notify"}, {"java"},
}};

void append_json_string(std::string& out, std::string_view text) { out += to_json_text(Json(std::string(text))); }

}  // namespace

Settings default_settings() { return Settings{}; }

Result<void> validate_settings(const Settings& s) {
    if (s.ram < 2 || s.ram > 128) return fail(Error::denied);
    if (s.width < 640 || s.width > 16384) return fail(Error::denied);
    if (s.height < 400 || s.height > 8640) return fail(Error::denied);
    if (s.java != "" && s.java != "8" && s.java != "21" && s.java != "25" && s.java != "auto") {
        return fail(Error::runtime);
    }
    return {};
}

Read<Settings> decode_settings(const Json& value) {
    auto fields = RecordFields::read(value, "struct Settings", kFields);
    if (!fields) return std::unexpected(fields.error());
    Settings s;
    auto take_u32 = [&](std::size_t i, std::uint32_t& out) -> std::optional<std::string> {
        if (const Json* v = fields->get(i)) {
            auto r = read_u32(*v, kFields[i].key);
            if (!r) return r.error();
            out = *r;
        }
        return std::nullopt;
    };
    auto take_bool = [&](std::size_t i, bool& out) -> std::optional<std::string> {
        if (const Json* v = fields->get(i)) {
            auto r = read_bool(*v, kFields[i].key);
            if (!r) return r.error();
            out = *r;
        }
        return std::nullopt;
    };
    if (auto e = take_u32(0, s.ram)) return std::unexpected(*e);
    if (auto e = take_u32(1, s.width)) return std::unexpected(*e);
    if (auto e = take_u32(2, s.height)) return std::unexpected(*e);
    if (auto e = take_bool(3, s.fullscreen)) return std::unexpected(*e);
    if (auto e = take_bool(4, s.auto_start)) return std::unexpected(*e);
    if (auto e = take_bool(5, s.notify)) return std::unexpected(*e);
    if (const Json* v = fields->get(6)) {
        auto r = read_string(*v, "java");
        if (!r) return std::unexpected(r.error());
        s.java = *r;
    }
    return s;
}

Read<Settings> read_settings_text(std::string_view text) {
    auto parsed = parse_json_strict(text);
    if (!parsed) return std::unexpected(parsed.error());
    return decode_settings(*parsed);
}

std::string settings_to_json(const Settings& s) {
    auto flag = [](bool b) { return b ? "true" : "false"; };
    std::string out = "{\"ram\":" + std::to_string(s.ram) + ",\"width\":" + std::to_string(s.width) +
                      ",\"height\":" + std::to_string(s.height) + ",\"fullscreen\":" + flag(s.fullscreen) +
                      ",\"auto\":" + flag(s.auto_start) + ",\"notify\":" + flag(s.notify) + ",\"java\":";
    append_json_string(out, s.java);
    out += '}';
    return out;
}

Settings load_settings() {
    // A folder, a FIFO or a read error is a file that cannot be read, not an empty one.
    auto text = read_regular_file(storage_dir() / "settings.json");
    if (!text) text = read_regular_file(game_data_dir() / "settings.json");
    auto settings = read_settings_text(text.value_or(std::string()));
    if (!settings || !validate_settings(*settings)) return default_settings();
    return *settings;
}

Result<void> save_settings(App& app, const Settings& settings) {
    if (auto valid = validate_settings(settings); !valid) return valid;
    auto switched = settings.auto_start ? app.start_at_login().enable() : app.start_at_login().disable();
    if (!switched) return fail(map_err_storage_settings());
    return write_file_atomic(storage_dir() / "settings.json", settings_to_json(settings));
}

}  // namespace kv
