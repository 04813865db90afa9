// The settings file: a record the reader accepts is written and read back unchanged.
#include "settings/settings.hpp"
#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = kv::fuzz::as_text(data, size);
    auto settings = kv::read_settings_text(text);
    if (!settings) return 0;
    KV_FUZZ_CHECK(!kv::fuzz::holds_nul(text));
    (void)kv::validate_settings(*settings);
    std::string written = kv::settings_to_json(*settings);
    auto again = kv::read_settings_text(written);
    KV_FUZZ_CHECK(again.has_value());
    KV_FUZZ_CHECK(*again == *settings);
    KV_FUZZ_CHECK(kv::settings_to_json(*again) == written);
    return 0;
}
