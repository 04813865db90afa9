/*
 * Checks how JSON text becomes a value, how a record's fields are picked out of it and how a value
 * is written back. The strict and the lenient parser share the refusal of raw NULs and of deep
 * nesting; they part over byte order marks and repeated keys. A rule passed to the strict parser
 * can settle repeated keys by the place of their object. Parsed values then feed the integer
 * readers and RecordFields.
 */
#include "core/json_record.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "nested_json.hpp"

namespace kv {
namespace {

using namespace std::string_literals;
using test::nested_arrays;
using test::nested_objects;

TEST(ParseJsonStrict, RefusesWhatALenientParserWouldAccept) {
    struct Case {
        std::string_view text;
        bool ok;
    };
    // Repeated keys count within one object: two objects in an array may both hold "k". A form
    // feed is refused because JSON's white space is just space, tab, line feed and carriage
    // return.
    constexpr Case kCases[] = {
        {R"({"a":1})", true},
        {" \t\r\n{\"a\":1} \n", true},
        {R"({"a":1,"a":2})", false},
        {R"({"o":{"k":1,"k":1}})", false},
        {R"([{"k":1},{"k":1}])", true},
        {"\xEF\xBB\xBF{}", false},
        {"{} x", false},
        {"{}{}", false},
        {"", false},
        {"\f{}", false},
        {"{\"a\":\"\xFF\"}", false},
    };
    for (const auto& c : kCases) EXPECT_EQ(parse_json_strict(c.text).has_value(), c.ok) << c.text;
}

// The library takes a NUL for the end of its input; JSON never holds a raw one.
TEST(ParseJsonStrict, RefusesARawNulAndNestingPastTheBound) {
    struct Case {
        std::string name;
        std::string text;
        bool ok;
    };
    // The s suffix keeps the bytes behind a NUL, which a plain literal would lose on its way into
    // a std::string. In the later-member case the outer object adds one level to kMaxJsonDepth
    // arrays.
    const Case kCases[] = {
        {"NUL after the value", "{\"a\":1}\0"s, false},
        {"NUL and text that is not JSON", "{\"a\":1}\0 this is not JSON {"s, false},
        {"NUL inside a string", "[\"a\0b\"]"s, false},
        {"escaped NUL", R"(["a\u0000b"])", true},
        {"arrays at the bound", nested_arrays(kMaxJsonDepth), true},
        {"arrays past the bound", nested_arrays(kMaxJsonDepth + 1), false},
        {"objects at the bound", nested_objects(kMaxJsonDepth), true},
        {"objects past the bound", nested_objects(kMaxJsonDepth + 1), false},
        {"past the bound in a later member", R"({"a":1,"b":)" + nested_arrays(kMaxJsonDepth) + "}", false},
        {"200,000 arrays", nested_arrays(200000), false},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(parse_json_strict(c.text).has_value(), c.ok) << c.name;
        EXPECT_EQ(parse_json_lenient(c.text).has_value(), c.ok) << c.name;
    }
    // The bound leaves room for the library's recursive copy and writer.
    auto deepest = parse_json_strict(nested_objects(kMaxJsonDepth));
    ASSERT_TRUE(deepest);
    Json copy = *deepest;
    EXPECT_EQ(to_json_text(copy), nested_objects(kMaxJsonDepth));
}

// Refuses a repeated key only in the object at "list"[1].
RepeatedKey second_of_list(std::span<const JsonStep> path) {
    // The size test comes first, since it guards the reads of path[0] and path[1]. For
    // {"list":[0,{"k":1,"k":2}]} the path is the key "list", then index 1; the object under "in"
    // has a third step and so keeps its last value.
    bool hit = path.size() == 2 && !path[0].in_array && path[0].key == "list" && path[1].in_array &&
               path[1].index == 1;
    return hit ? RepeatedKey::refuse : RepeatedKey::keep_last;
}

TEST(ParseJsonStrict, RuleDecidesRepeatedKeysObjectByObject) {
    struct Case {
        std::string_view text;
        bool ok;
    };
    // In the fourth case an inner array stands at index 0, so the parser must return to the outer
    // count after it to see the next object as index 1.
    constexpr Case kCases[] = {
        {R"({"k":1,"k":2})", true},
        {R"({"list":[{"k":1,"k":2}]})", true},
        {R"({"list":[0,{"k":1,"k":2}]})", false},
        {R"({"list":[[{"k":1}],{"k":1,"k":2}]})", false},
        {R"({"list":[0,{"in":{"k":1,"k":2}}]})", true},
        {R"({"other":[0,{"k":1,"k":2}]})", true},
        {R"([0,{"k":1,"k":2}])", true},
    };
    for (const auto& c : kCases) EXPECT_EQ(parse_json_strict(c.text, second_of_list).has_value(), c.ok) << c.text;
    auto kept = parse_json_strict(R"({"list":[{"k":1,"k":2}]})", second_of_list);
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)["list"][0]["k"], 2);
}

TEST(ParseJsonLenient, SkipsAByteOrderMarkAndKeepsTheLastRepeatedKey) {
    auto marked = parse_json_lenient("\xEF\xBB\xBF{\"a\":1}");
    ASSERT_TRUE(marked);
    EXPECT_EQ(*marked, Json({{"a", 1}}));
    auto repeated = parse_json_lenient(R"({"a":1,"o":{"b":1,"b":2},"a":3})");
    ASSERT_TRUE(repeated);
    EXPECT_EQ(*repeated, Json({{"a", 3}, {"o", {{"b", 2}}}}));
    EXPECT_FALSE(parse_json_lenient("{} x"));
    EXPECT_FALSE(parse_json_lenient(""));
}

TEST(ParseJsonStrict, KeepsIntegersAndFractionsApart) {
    // 5.0 and 1e2 are whole in value but are kept as fractions, so the integer readers refuse
    // them. The last number is 2^64, one more than a 64-bit unsigned integer can hold.
    auto v = parse_json_strict(R"([5, 5.0, 1e2, -1, 18446744073709551616])");
    ASSERT_TRUE(v);
    EXPECT_TRUE(read_u32((*v)[0], "x"));
    EXPECT_FALSE(read_u32((*v)[1], "x"));
    EXPECT_FALSE(read_u32((*v)[2], "x"));
    EXPECT_FALSE(read_u32((*v)[3], "x"));
    EXPECT_FALSE(read_u64((*v)[4], "x"));
}

TEST(RecordFields, ReadsObjectAndArrayFormsWithAliases) {
    // A field's position here is its index for get, and the further names are aliases: field 1 is
    // found under "b" or "bee".
    constexpr std::array<FieldName, 3> kFields = {{{"a"}, {"b", "bee"}, {"c"}}};
    auto object = parse_json_strict(R"({"bee":2,"zzz":[1,{}],"a":1})");
    auto fields = RecordFields::read(*object, "struct T", kFields);
    ASSERT_TRUE(fields);
    EXPECT_EQ(*fields->get(0), 1);
    EXPECT_EQ(*fields->get(1), 2);
    EXPECT_EQ(fields->get(2), nullptr);

    // Two names of one field in the same object count as a duplicate, so neither value wins.
    auto both = parse_json_strict(R"({"b":1,"bee":2})");
    EXPECT_FALSE(RecordFields::read(*both, "struct T", kFields));

    // The array form assigns values by position. Two values for three fields leave the last one
    // null, while a fourth value has no field and is refused.
    auto array = parse_json_strict("[1,2]");
    auto short_form = RecordFields::read(*array, "struct T", kFields);
    ASSERT_TRUE(short_form);
    EXPECT_EQ(*short_form->get(1), 2);
    EXPECT_EQ(short_form->get(2), nullptr);

    auto too_long = parse_json_strict("[1,2,3,4]");
    EXPECT_FALSE(RecordFields::read(*too_long, "struct T", kFields));
    auto text = parse_json_strict("\"x\"");
    auto refused = RecordFields::read(*text, "struct T", kFields);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("struct T"), std::string::npos);
}

TEST(ToJsonText, IsCompactSortedAndSurvivesBadUtf8) {
    // Keys sort by their bytes, so the one starting with 0xC3 comes after the ASCII letters.
    Json value = {{"b", 1}, {"a", {{"z", true}, {"y", nullptr}}}, {"\xC3\xA9", "x"}};
    EXPECT_EQ(to_json_text(value), "{\"a\":{\"y\":null,\"z\":true},\"b\":1,\"\xC3\xA9\":\"x\"}");
    EXPECT_NO_THROW(to_json_text(Json(std::string("\xFF"))));
    // The bad byte becomes U+FFFD; the text around it stays.
    EXPECT_EQ(to_json_text(Json(std::string("a\xFF" "b"))), "\"a\xEF\xBF\xBD" "b\"");
}

}  // namespace
}  // namespace kv
