#include "core/json_record.hpp"

#include <gtest/gtest.h>

#include <array>

namespace kv {
namespace {

TEST(ParseJsonStrict, RefusesWhatALenientParserWouldAccept) {
    struct Case {
        std::string_view text;
        bool ok;
    };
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

TEST(ParseJsonStrict, KeepsIntegersAndFractionsApart) {
    auto v = parse_json_strict(R"([5, 5.0, 1e2, -1, 18446744073709551616])");
    ASSERT_TRUE(v);
    EXPECT_TRUE(read_u32((*v)[0], "x"));
    EXPECT_FALSE(read_u32((*v)[1], "x"));
    EXPECT_FALSE(read_u32((*v)[2], "x"));
    EXPECT_FALSE(read_u32((*v)[3], "x"));
    EXPECT_FALSE(read_u64((*v)[4], "x"));
}

TEST(RecordFields, ReadsObjectAndArrayFormsWithAliases) {
    constexpr std::array<FieldName, 3> kFields = {{{"a"}, {"b", "bee"}, {"c"}}};
    auto object = parse_json_strict(R"({"bee":2,"zzz":[1,{}],"a":1})");
    auto fields = RecordFields::read(*object, "struct T", kFields);
    ASSERT_TRUE(fields);
    EXPECT_EQ(*fields->get(0), 1);
    EXPECT_EQ(*fields->get(1), 2);
    EXPECT_EQ(fields->get(2), nullptr);

    auto both = parse_json_strict(R"({"b":1,"bee":2})");
    EXPECT_FALSE(RecordFields::read(*both, "struct T", kFields));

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
    Json value = {{"b", 1}, {"a", {{"z", true}, {"y", nullptr}}}, {"\xC3\xA9", "x"}};
    EXPECT_EQ(to_json_text(value), "{\"a\":{\"y\":null,\"z\":true},\"b\":1,\"\xC3\xA9\":\"x\"}");
    EXPECT_NO_THROW(to_json_text(Json(std::string("\xFF"))));
    // The bad byte becomes U+FFFD; the text around it stays.
    EXPECT_EQ(to_json_text(Json(std::string("a\xFF" "b"))), "\"a\xEF\xBF\xBD" "b\"");
}

}  // namespace
}  // namespace kv
