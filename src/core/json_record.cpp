/*
 * Parses JSON text into a value within fixed bounds and reads typed fields out of it, reporting
 * faults as text. The public parsers differ only in the settings they hand to parse_bounded, which
 * checks the raw text and then lets the library's SAX parser drive BoundedBuilder. A builder
 * callback stops the parse by returning false, with the reason left in `failure`. The record
 * reader then sorts an object's or array's values into slots, and the scalar readers check the
 * kind and range of single values.
 */
#include "core/json_record.hpp"

#include <limits>

namespace kv {
namespace {

// Builds the value like nlohmann's own DOM parser, within this reader's bounds: no
// deeper than `kMaxJsonDepth`, and a key that its object already holds refused where
// the rule says so (the library's parser would keep the last one silently).
class BoundedBuilder : public nlohmann::json_sax<Json> {
public:
    BoundedBuilder(RepeatedKey every, RepeatedKeyRule rule) : every_(every), rule_(rule) {}

    // Open frames point into this tree, so it must stay in place until the parse has ended.
    Json root;
    std::string failure;

    bool null() override { return leaf(Json(nullptr)); }
    bool boolean(bool v) override { return leaf(Json(v)); }
    bool number_integer(number_integer_t v) override { return leaf(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return leaf(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return leaf(Json(v)); }
    bool string(string_t& v) override { return leaf(Json(std::move(v))); }
    bool binary(binary_t&) override { return fail_with("binary values are not JSON"); }

    bool start_object(std::size_t) override {
        if (!open(Json::object())) return false;
        // A rule, when given, decides for each object and `every` has no say. open() has already
        // added this object's step, so the path is complete here; for the top-level object it is
        // empty.
        frames_.back().unique_keys = (rule_ != nullptr ? rule_(path_) : every_) == RepeatedKey::refuse;
        return true;
    }
    bool key(string_t& k) override {
        // Tested when the key arrives, because put() would later overwrite the earlier value.
        if (frames_.back().unique_keys && frames_.back().container->contains(k)) {
            return fail_with("duplicate field `" + k + "`");
        }
        // Held until the value arrives. Keys of a nested object may overwrite it, since open() has
        // used it by then.
        key_ = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        if (failure.empty()) failure = "syntax error at byte " + std::to_string(position);
        return false;
    }

private:
    // One open container. The pointer stays valid because only the innermost container grows: an
    // array can move its elements only while none of them is open.
    struct Frame {
        Json* container;
        bool unique_keys = false;
    };

    // Attaches a value at the current place and returns its address in the tree. With no open
    // frame it is the top-level value.
    Json* put(Json value) {
        if (frames_.empty()) {
            root = std::move(value);
            return &root;
        }
        Json& parent = *frames_.back().container;
        if (parent.is_object()) return &(parent[key_] = std::move(value));
        parent.push_back(std::move(value));
        return &parent.back();
    }
    bool leaf(Json value) {
        put(std::move(value));
        return true;
    }
    bool open(Json container) {
        // Counts open containers only, so a scalar inside the deepest permitted container still
        // passes. The test comes before anything is attached.
        if (frames_.size() >= kMaxJsonDepth) {
            return fail_with("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        }
        // Only a rule looks at the path; without one it is not kept.
        if (rule_ != nullptr && !frames_.empty()) {
            const Json& parent = *frames_.back().container;
            // Taken before put() adds the container, so the parent's size is still the new
            // element's index: with two elements present, the third gets 2.
            if (parent.is_object()) path_.push_back({key_, 0, false});
            else path_.push_back({std::string(), parent.size(), true});
        }
        frames_.push_back({put(std::move(container))});
        return true;
    }
    bool close() {
        frames_.pop_back();
        // The top-level container has no step, so the path is already empty when it closes;
        // without a rule it is empty throughout.
        if (!path_.empty()) path_.pop_back();
        return true;
    }
    bool fail_with(std::string text) {
        failure = std::move(text);
        return false;
    }

    RepeatedKey every_;
    RepeatedKeyRule rule_;
    std::vector<Frame> frames_;
    std::vector<JsonStep> path_;
    std::string key_;
};

Read<Json> parse_bounded(std::string_view text, RepeatedKey every, RepeatedKeyRule rule, bool skip_bom) {
    // The library takes a NUL for the end of its input and would accept what came
    // before it; JSON never holds a raw one, so the text is malformed.
    if (auto nul = text.find('\0'); nul != std::string_view::npos) {
        return std::unexpected("NUL at byte " + std::to_string(nul));
    }
    // The library skips a byte-order mark by itself; for a record it is not white space.
    if (!skip_bom && text.starts_with("\xEF\xBB\xBF")) {
        return std::unexpected(std::string("byte-order mark before the value"));
    }
    BoundedBuilder builder(every, rule);
    // The final `true` demands that the input end after the value, so `{} x` is an error.
    bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
    if (!ok) return std::unexpected(builder.failure.empty() ? std::string("syntax error") : builder.failure);
    return std::move(builder.root);
}

Read<std::uint64_t> read_unsigned(const Json& value, std::string_view field, std::uint64_t max,
                                  std::string_view expected) {
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v <= max) return v;
        return std::unexpected("invalid value: integer `" + std::to_string(v) + "` for `" + std::string(field) +
                               "`, expected " + std::string(expected));
    }
    // This test is also true for unsigned numbers, so it must come second. What reaches it is
    // stored as signed, such as -1, and is refused.
    if (value.is_number_integer()) {
        return std::unexpected("invalid value: integer `" + std::to_string(value.get<std::int64_t>()) + "` for `" +
                               std::string(field) + "`, expected " + std::string(expected));
    }
    // Fractions land here, and so do 1.0 and whole numbers too large for 64 bits, which the
    // library stores as floating point.
    return std::unexpected("invalid type: " + std::string(json_kind(value)) + " for `" + std::string(field) +
                           "`, expected " + std::string(expected));
}

std::string wrong_kind(const Json& value, std::string_view field, std::string_view expected) {
    return "invalid type: " + std::string(json_kind(value)) + " for `" + std::string(field) + "`, expected " +
           std::string(expected);
}

}  // namespace

Read<Json> parse_json_strict(std::string_view text) {
    return parse_bounded(text, RepeatedKey::refuse, nullptr, false);
}

Read<Json> parse_json_strict(std::string_view text, RepeatedKeyRule rule) {
    return parse_bounded(text, RepeatedKey::refuse, rule, false);
}

// Keeps the last of repeated keys and accepts a leading byte-order mark; the NUL check and the
// depth limit still apply.
Read<Json> parse_json_lenient(std::string_view text) {
    return parse_bounded(text, RepeatedKey::keep_last, nullptr, true);
}

// Yields one slot per entry of `fields`, in that order, null where nothing was given. An object
// fills slots by key and ignores unknown keys; an array fills them by position, so `["a", 5]` sets
// slots 0 and 1. The slots point into `value` and are good only while it lives unchanged.
template <class J>
Read<BasicRecordFields<J>> BasicRecordFields<J>::read(J& value, std::string_view record,
                                                      std::span<const FieldName> fields) {
    BasicRecordFields out;
    out.values_.assign(fields.size(), nullptr);
    if (value.is_array()) {
        // A shorter array is accepted and leaves the remaining slots null; a longer one has
        // elements that belong to no field.
        if (value.size() > fields.size()) {
            return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected " +
                                   std::string(record) + " with at most " + std::to_string(fields.size()) +
                                   " elements");
        }
        for (std::size_t i = 0; i < value.size(); ++i) out.values_[i] = &value[i];
        return out;
    }
    if (!value.is_object()) {
        return std::unexpected("invalid type: " + std::string(json_kind(value)) + ", expected " + std::string(record));
    }
    for (auto item = value.begin(); item != value.end(); ++item) {
        const std::string& key = item.key();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // An empty alias means there is none; without that test the JSON key "" would match
            // it.
            if (key != fields[i].key && (fields[i].alias.empty() || key != fields[i].alias)) continue;
            // A key and its alias share a slot, so an object holding both is refused here,
            // although the parser saw two different keys.
            if (out.values_[i] != nullptr) return std::unexpected("duplicate field `" + std::string(fields[i].key) + "`");
            out.values_[i] = &*item;
            break;
        }
    }
    return out;
}

// The template's body is only in this source, so both forms are instantiated here for other
// sources to link against.
template class BasicRecordFields<const Json>;
template class BasicRecordFields<Json>;

Read<std::uint32_t> read_u32(const Json& value, std::string_view field) {
    // The bound makes the cast below lossless: 4294967295 passes and 4294967296 is refused.
    auto v = read_unsigned(value, field, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!v) return std::unexpected(v.error());
    return static_cast<std::uint32_t>(*v);
}

Read<std::uint64_t> read_u64(const Json& value, std::string_view field) {
    return read_unsigned(value, field, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Read<bool> read_bool(const Json& value, std::string_view field) {
    if (value.is_boolean()) return value.get<bool>();
    return std::unexpected(wrong_kind(value, field, "a boolean"));
}

Read<std::string> read_string(const Json& value, std::string_view field) {
    if (value.is_string()) return value.get<std::string>();
    return std::unexpected(wrong_kind(value, field, "a string"));
}

Read<std::vector<std::string>> read_string_list(const Json& value, std::string_view field) {
    if (!value.is_array()) return std::unexpected(wrong_kind(value, field, "a sequence"));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        // One wrong element fails the whole list, and the message gives that element's kind.
        if (!item.is_string()) return std::unexpected(wrong_kind(item, field, "a string"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::string missing_field(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

std::string_view json_kind(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean";
        case Json::value_t::string: return "string";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer";
        case Json::value_t::number_float: return "floating point";
        case Json::value_t::array: return "array";
        case Json::value_t::object: return "object";
        default: return "value";
    }
}

}  // namespace kv

namespace kv {

// Writes compact text on one line and leaves non-ASCII characters unescaped. Invalid UTF-8 becomes
// the replacement character, where the library's default handler would throw.
std::string to_json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace kv
