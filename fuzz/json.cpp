// The strict JSON reader: whatever it accepts, the writer writes back as text that
// reads again to the same value, kinds included.
#include "core/json_record.hpp"
#include "support.hpp"

namespace {

constexpr kv::FieldName kFields[] = {{"a"}, {"b", "c"}, {"d"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = kv::fuzz::as_text(data, size);
    auto value = kv::parse_json_strict(text);
    if (!value) return 0;
    KV_FUZZ_CHECK(!kv::fuzz::holds_nul(text));
    std::string written = kv::to_json_text(*value);
    auto again = kv::parse_json_strict(written);
    KV_FUZZ_CHECK(again.has_value());
    KV_FUZZ_CHECK(*again == *value);
    KV_FUZZ_CHECK(kv::to_json_text(*again) == written);

    // The typed views over a small record of the value; each one refuses rather than
    // converting.
    auto fields = kv::RecordFields::read(*value, "record", kFields);
    if (!fields) return 0;
    for (std::size_t i = 0; i < std::size(kFields); ++i) {
        const kv::Json* field = fields->get(i);
        if (field == nullptr) continue;
        auto u64 = kv::read_u64(*field, "f");
        auto u32 = kv::read_u32(*field, "f");
        KV_FUZZ_CHECK(!u32 || (u64 && *u64 == *u32));
        KV_FUZZ_CHECK(kv::read_string(*field, "f").has_value() == field->is_string());
        KV_FUZZ_CHECK(kv::read_bool(*field, "f").has_value() == field->is_boolean());
        (void)kv::read_string_list(*field, "f");
    }
    return 0;
}
