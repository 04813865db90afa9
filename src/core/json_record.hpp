// Strict reading of JSON records (settings, client manifest, file records): exact
// keys, unknown keys skipped, a repeated key refused, object or array form, JSON
// kinds taken as they are (5.0 is not an integer). Every JSON text the program takes
// from outside goes through the one bounded parser here, records and free values
// alike: a raw NUL or nesting past `kMaxJsonDepth` refuses the text. Failures carry a
// short description for the invalid-argument text; callers that only need a word
// drop it.
#pragma once

#include <cstddef>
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

// Arrays and objects nested deeper than this refuse the text. Far above any real
// record or answer, and low enough that the library's recursive copying, comparing
// and writing of a parsed value stay well inside a thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 512;

// What a key that its object already holds does to the text.
enum class RepeatedKey : std::uint8_t { refuse, keep_last };

// One step from the root of a text to a value inside it.
struct JsonStep {
    std::string key;        // the member's key, when the parent is an object
    std::size_t index = 0;  // the element's place, when the parent is an array
    bool in_array = false;
};

// Decides for each object, as it opens, what a repeated key in it does; `path` leads
// from the root to the object (empty for the root itself).
using RepeatedKeyRule = RepeatedKey (*)(std::span<const JsonStep> path);

// Parses `text` as one JSON value. White space (blank, tab, line feed, carriage
// return) may surround it; anything else, a byte-order mark and a NUL included, is
// refused, as is nesting past `kMaxJsonDepth` and a key repeated within one object.
Read<Json> parse_json_strict(std::string_view text);

// The same, with `rule` deciding per object whether a repeated key is refused or the
// last of its values kept.
Read<Json> parse_json_strict(std::string_view text, RepeatedKeyRule rule);

// Any JSON text as the platform and the page send it: a leading byte-order mark is
// skipped and a repeated key keeps its last value, as the library's own reader does;
// the NUL and depth bounds hold all the same.
Read<Json> parse_json_lenient(std::string_view text);

// One field of a record; `alias` is a second key naming the same field.
struct FieldName {
    std::string_view key;
    std::string_view alias = {};
};

// The values of a record's fields, in declared order, from its object or array form.
// `J` is `const Json`, or `Json` for a value the reader owns and may move fields out of.
template <class J>
class BasicRecordFields {
public:
    static Read<BasicRecordFields> read(J& value, std::string_view record, std::span<const FieldName> fields);

    // The field's value, or nullptr when it was not given.
    J* get(std::size_t index) const { return values_[index]; }

private:
    std::vector<J*> values_;
};

using RecordFields = BasicRecordFields<const Json>;
using OwnedRecordFields = BasicRecordFields<Json>;
extern template class BasicRecordFields<const Json>;
extern template class BasicRecordFields<Json>;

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
