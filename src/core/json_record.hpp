// Strict reading of JSON records (settings, client manifest, file records): exact
// keys, unknown keys skipped, a repeated key refused, object or array form, JSON
// kinds taken as they are (5.0 is not an integer). Failures carry a short
// description for the invalid-argument text; callers that only need a word drop it.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kv {

using Json = nlohmann::json;

template <class T>
using Read = std::expected<T, std::string>;

// Parses `text` as one JSON value. White space (blank, tab, line feed, carriage
// return) may surround it; anything else, a byte-order mark included, is refused, as
// is a key repeated within one object.
Read<Json> parse_json_strict(std::string_view text);

// One field of a record; `alias` is a second key naming the same field.
struct FieldName {
    std::string_view key;
    std::string_view alias = {};
};

// The values of a record's fields, in declared order, from its object or array form.
class RecordFields {
public:
    static Read<RecordFields> read(const Json& value, std::string_view record, std::span<const FieldName> fields);

    // The field's value, or nullptr when it was not given.
    const Json* get(std::size_t index) const { return values_[index]; }

private:
    std::vector<const Json*> values_;
};

// Typed views of one field's value; `field` names it in the description.
Read<std::uint32_t> read_u32(const Json& value, std::string_view field);
Read<std::uint64_t> read_u64(const Json& value, std::string_view field);
Read<bool> read_bool(const Json& value, std::string_view field);
Read<std::string> read_string(const Json& value, std::string_view field);
Read<std::vector<std::string>> read_string_list(const Json& value, std::string_view field);

std::string missing_field(std::string_view field);

// "string", "boolean", "integer", "floating point", "array", "object" or "null".
std::string_view json_kind(const Json& value);

}  // namespace kv

namespace kv {

// Compact JSON text; object keys come out in ascending byte order. Invalid UTF-8 in a
// string is replaced rather than thrown on.
std::string to_json_text(const Json& value);

}  // namespace kv
