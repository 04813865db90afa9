/*
 * Covers the two stages a manifest passes through: read_manifest turns text into a record or
 * Error::integrity, and validate_manifest then checks that record against a client id and a
 * deployment. Tests start from valid_manifest_json and alter it. with() edits the Json value,
 * while raw_prefix and raw_replace edit the dumped text for input a Json value cannot hold, such
 * as repeated keys. Validation cases must get through reading first, so a rule about form belongs
 * in the reading tests.
 */
#include "install/manifest.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "nested_json.hpp"

namespace kv {
namespace {

// Builds a manifest that passes both stages for classic, industrial and aether. The three file
// records cover a sha256, a sha1 and no digest at all, the last with size 0.
Json valid_manifest_json(std::string_view id = "classic") {
    Json m = {
        {"server", id},
        {"mc_version", "26.3"},
        {"main_class", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
        {"client_jar", "client.jar"},
        {"classpath", {"lib/a.jar"}},
        {"game_files", {"game/config/a.cfg"}},
        {"files",
         {{{"path", "client.jar"}, {"url", "https://h/c"}, {"size", 3}, {"sha256", "ab"}},
          {{"path", "lib/a.jar"}, {"url", "https://h/a"}, {"size", 4}, {"sha1", "cd"}},
          {{"path", "game/config/a.cfg"}, {"url", "https://h/g"}, {"size", 0}, {"sha256", nullptr}}}},
        {"java", {{"version", "25"}}},
    };
    if (id == "industrial") {
        m["mc_version"] = "1.7.10";
        m["main_class"] = "net.minecraft.launchwrapper.Launch";
    } else if (id == "aether") {
        // Aether keeps the main class set above and differs in its version and in the relay it
        // needs.
        m["mc_version"] = "1.21.11";
        m["relay"] = {{"host", "203.0.113.40"}, {"port", 25568}};
    }
    return m;
}

// Absent lists read as empty, absent optional members as no value, and a null sha256 as no digest.
TEST(ReadManifest, ReadsObjectFormWithDefaults) {
    auto m = read_manifest(valid_manifest_json().dump());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->server, "classic");
    ASSERT_EQ(m->files.size(), 3u);
    EXPECT_EQ(m->files[0], (FileSpec{"client.jar", "https://h/c", 3, "ab", std::nullopt}));
    EXPECT_EQ(m->files[1].sha1, "cd");
    EXPECT_FALSE(m->files[2].sha256);
    EXPECT_TRUE(m->extra_args.empty());
    EXPECT_TRUE(m->jvm_args.empty());
    EXPECT_FALSE(m->native_archive);
    EXPECT_FALSE(m->server_port);
    EXPECT_FALSE(m->relay);
    EXPECT_EQ(m->java["version"], "25");
}

TEST(ReadManifest, ArrayFormEqualsObjectForm) {
    Json obj = valid_manifest_json("aether");
    obj["server_port"] = 25565;
    obj["native_archive"] = "lib/a.jar";
    // The array form goes by position and needs exactly 14 values: files is at index 6, java at
    // 11, server_port at 12 and relay at 13. File records are path, url, size, sha256, sha1.
    // Trailing digests may be left out, but a sha1 alone needs a null in the sha256 place, as for
    // lib/a.jar.
    Json arr = Json::array({obj["server"], obj["mc_version"], obj["main_class"], obj["client_jar"],
                            obj["classpath"], obj["game_files"],
                            Json::array({Json::array({"client.jar", "https://h/c", 3, "ab"}),
                                         Json::array({"lib/a.jar", "https://h/a", 4, nullptr, "cd"}),
                                         Json::array({"game/config/a.cfg", "https://h/g", 0})}),
                            "lib/a.jar", nullptr, Json::array(), Json::array(), obj["java"], 25565, obj["relay"]});
    auto from_obj = read_manifest(obj.dump());
    auto from_arr = read_manifest(arr.dump());
    ASSERT_TRUE(from_obj);
    ASSERT_TRUE(from_arr);
    EXPECT_EQ(from_arr->files, from_obj->files);
    EXPECT_EQ(from_arr->server_port, 25565);
    EXPECT_EQ(from_arr->native_archive, "lib/a.jar");
    EXPECT_EQ(from_arr->relay, from_obj->relay);

    // The object records in the array form's files are records too.
    Json records = arr;
    records[6] = obj["files"];
    std::string text = records.dump();
    // The unedited text must read first, so that the refusal below can be put down to the repeated
    // key alone.
    ASSERT_TRUE(read_manifest(text));
    auto at = text.find(R"({"path":"client.jar",)");
    ASSERT_NE(at, std::string::npos);
    text.insert(at + 1, R"("path":"client.jar",)");
    EXPECT_FALSE(read_manifest(text)) << "repeated key in a file record of the array form";

    // Removing the relay leaves 13 values, and the two nulls then make 15. A null relay is
    // acceptable in itself, so the count is what gets refused.
    arr.erase(13);
    EXPECT_FALSE(read_manifest(arr.dump())) << "13 values";
    arr.push_back(nullptr);
    arr.push_back(nullptr);
    EXPECT_FALSE(read_manifest(arr.dump())) << "15 values";
}

struct BodyCase {
    std::string_view name;
    std::function<std::string()> body;
    bool ok;
};

std::string with(const std::function<void(Json&)>& change) {
    Json m = valid_manifest_json();
    change(m);
    return m.dump();
}

// Splices raw text in after the opening brace, for keys nlohmann would collapse.
std::string raw_prefix(std::string_view fields) {
    // The fields must end with a comma, since substr(1) drops the old brace and the first original
    // key follows directly. For example, "java":null, puts a second java ahead of the real one.
    std::string text = valid_manifest_json().dump();
    return "{" + std::string(fields) + text.substr(1);
}

std::string raw_replace(std::string_view from, std::string_view to) {
    std::string text = valid_manifest_json().dump();
    auto at = text.find(from);
    // ASSERT_NE cannot be used in a function that returns a value. If the text is not found, this
    // names it and replace() then throws out_of_range, so a case cannot pass unedited.
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(ReadManifest, AppliesTheStrictRules) {
    // Repeated keys are refused at the top level and in file records, even with equal values, but
    // accepted inside java and unknown members. Null is accepted for server_port, java, relay,
    // native_archive and digests, but not for server or extra_args; java must be present even if
    // null. Sizes and ports must be written as integers, so 3.0 and 1e3 fail although they are
    // whole numbers, and 70000 is beyond the port range. Only white space may follow the value.
    const BodyCase cases[] = {
        {"extra key with nested object", [] { return with([](Json& m) { m["more"] = {{"a", {1, {{"b", 2}}}}}; }); }, true},
        {"repeated files, equal lists",
         [] { return raw_prefix("\"files\":" + valid_manifest_json()["files"].dump() + ","); }, false},
        {"repeated key in a file record",
         [] { return raw_replace(R"({"path":"client.jar",)", R"({"path":"client.jar","path":"client.jar",)"); }, false},
        {"repeated java", [] { return raw_prefix(R"("java":null,)"); }, false},
        {"repeated key inside java", [] { return raw_replace(R"("java":{)", R"("java":{"version":"8",)"); }, true},
        {"repeated key inside an unknown member", [] { return raw_prefix(R"("more":{"a":1,"a":2},)"); }, true},
        {"server_port 25565.0", [] { return with([](Json& m) { m["server_port"] = 25565.0; }); }, false},
        {"server_port 70000", [] { return with([](Json& m) { m["server_port"] = 70000; }); }, false},
        {"server_port -1", [] { return with([](Json& m) { m["server_port"] = -1; }); }, false},
        {"server_port null", [] { return with([](Json& m) { m["server_port"] = nullptr; }); }, true},
        {"extra_args null", [] { return with([](Json& m) { m["extra_args"] = nullptr; }); }, false},
        {"jvm_args with a number", [] { return with([](Json& m) { m["jvm_args"] = {"-x", 1}; }); }, false},
        {"java null", [] { return with([](Json& m) { m["java"] = nullptr; }); }, true},
        {"java absent", [] { return with([](Json& m) { m.erase("java"); }); }, false},
        {"relay null", [] { return with([](Json& m) { m["relay"] = nullptr; }); }, true},
        {"server absent", [] { return with([](Json& m) { m.erase("server"); }); }, false},
        {"server null", [] { return with([](Json& m) { m["server"] = nullptr; }); }, false},
        {"server a number", [] { return with([](Json& m) { m["server"] = 1; }); }, false},
        {"key differing in case", [] { return with([](Json& m) { m["Server"] = m["server"]; m.erase("server"); }); }, false},
        {"native_archive null", [] { return with([](Json& m) { m["native_archive"] = nullptr; }); }, true},
        {"size -1", [] { return with([](Json& m) { m["files"][0]["size"] = -1; }); }, false},
        {"size 1e3", [] { return raw_replace(R"("size":3)", R"("size":1e3)"); }, false},
        {"size 3.0", [] { return with([](Json& m) { m["files"][0]["size"] = 3.0; }); }, false},
        {"size a string", [] { return with([](Json& m) { m["files"][0]["size"] = "3"; }); }, false},
        {"both digests null", [] { return with([](Json& m) { m["files"][0]["sha256"] = nullptr; m["files"][0]["sha1"] = nullptr; }); }, true},
        {"file record of two values", [] { return with([](Json& m) { m["files"][0] = {"a", "u"}; }); }, false},
        {"file record of six values", [] { return with([](Json& m) { m["files"][0] = {"a", "u", 1, nullptr, nullptr, 1}; }); }, false},
        {"file record a string", [] { return with([](Json& m) { m["files"][0] = "a"; }); }, false},
        {"white space after", [] { return valid_manifest_json().dump() + " \t\r\n"; }, true},
        {"text after", [] { return valid_manifest_json().dump() + " x"; }, false},
        {"second value after", [] { return valid_manifest_json().dump() + "{}"; }, false},
        {"byte-order mark", [] { return "\xEF\xBB\xBF" + valid_manifest_json().dump(); }, false},
        {"cut short", [] { auto t = valid_manifest_json().dump(); return t.substr(0, t.size() - 1); }, false},
        {"a string", [] { return std::string("\"classic\""); }, false},
        {"null", [] { return std::string("null"); }, false},
        {"empty", [] { return std::string(); }, false},
    };
    for (const auto& c : cases) {
        auto m = read_manifest(c.body());
        EXPECT_EQ(m.has_value(), c.ok) << c.name;
        if (!m) {
            EXPECT_EQ(m.error(), Error::integrity) << c.name;
        }
    }
}

TEST(ReadManifest, GenericValuesKeepLastRepeatedKeyAndNumberKinds) {
    auto m = read_manifest(raw_prefix(R"("relay":{"port":25568,"host":"a","host":"b","f":1.5,"n":-2},)"));
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->relay);
    EXPECT_EQ((*m->relay)["host"], "b");
    // The library reports unsigned values as integers too, so -2 needs both checks: it is an
    // integer and it is not unsigned.
    EXPECT_TRUE((*m->relay)["port"].is_number_unsigned());
    EXPECT_TRUE((*m->relay)["f"].is_number_float());
    EXPECT_TRUE((*m->relay)["n"].is_number_integer());
    EXPECT_FALSE((*m->relay)["n"].is_number_unsigned());

    // The added version 8 comes before the original 25, and the later one wins.
    auto java = read_manifest(raw_replace(R"("java":{)", R"("java":{"version":"8",)"));
    ASSERT_TRUE(java);
    EXPECT_EQ(java->java["version"], "25");
}

// The generic values are moved into the record, so depth past the bound must never
// reach it: the library's copy of such a value recurses once per level.
TEST(ReadManifest, RefusesARawNulAndNestingPastTheBound) {
    using namespace std::string_literals;
    using test::nested_arrays;
    auto java_with = [](const std::string& x) { return raw_replace(R"("java":{)", R"("java":{"x":)" + x + ","); };
    struct Case {
        std::string name;
        std::string body;
        bool ok;
    };
    // The top-level object and java use two levels, so kMaxJsonDepth - 2 arrays just reach the
    // bound and one more passes it. Depth counts under unknown keys and in file records as well.
    // The s suffix keeps the NUL and what follows it; a plain literal would end at the NUL, and
    // the case would test valid text.
    const Case kCases[] = {
        {"NUL and text that is not JSON", valid_manifest_json().dump() + "\0 this is not JSON {"s, false},
        {"NUL after white space", valid_manifest_json().dump() + " \0"s, false},
        {"java at the bound", java_with(nested_arrays(kMaxJsonDepth - 2)), true},
        {"java one past the bound", java_with(nested_arrays(kMaxJsonDepth - 1)), false},
        {"java 200,000 arrays deep", java_with(nested_arrays(200000)), false},
        {"relay 200,000 arrays deep", raw_prefix(R"("relay":{"host":"h","port":25568,"x":)" + nested_arrays(200000) + "},"),
         false},
        {"unknown key 200,000 arrays deep", raw_prefix(R"("more":)" + nested_arrays(200000) + ","), false},
        {"file record past the bound", raw_replace(R"({"path":"client.jar",)",
                                                   R"({"x":)" + nested_arrays(kMaxJsonDepth) + R"(,"path":"client.jar",)"),
         false},
    };
    for (const auto& c : kCases) {
        auto m = read_manifest(c.body);
        EXPECT_EQ(m.has_value(), c.ok) << c.name;
        if (m) {
            EXPECT_EQ(m->java["version"], "25") << c.name;
        } else {
            EXPECT_EQ(m.error(), Error::integrity) << c.name;
        }
    }
}

// The change is applied before reading, and id is what validate_manifest is asked for, which may
// differ from the manifest's server. No expected error means the manifest must pass.
struct ValidateCase {
    std::string_view name;
    std::string_view id;
    std::function<void(Json&)> change;
    std::optional<Error> expected;
};

TEST(ValidateManifest, RunsEveryCheck) {
    Deployment deployment = default_deployment();
    // Same address as the relay host in the aether manifest; the case with another host differs
    // from it in the last digit.
    deployment.platform_host = "203.0.113.40";
    // An unknown id is denied, while every other refusal is an integrity error. Paths, server
    // names and JVM arguments are compared exactly, so other case or a trailing blank fails,
    // though an allowed argument may be repeated. In extra_args an at sign is refused at the start
    // but not in the middle, and line breaks are refused. The relay is checked for aether and
    // ignored for classic: it must be an object with the expected host and an integer port of
    // 25568, while further members are accepted.
    const ValidateCase cases[] = {
        {"classic as read", "classic", [](Json&) {}, std::nullopt},
        {"industrial as read", "industrial", [](Json&) {}, std::nullopt},
        {"aether as read", "aether", [](Json&) {}, std::nullopt},
        {"unknown id", "Classic", [](Json&) {}, Error::denied},
        {"server in other case", "classic", [](Json& m) { m["server"] = "Classic"; }, Error::integrity},
        {"server of another client", "industrial", [](Json& m) { m["server"] = "classic"; }, Error::integrity},
        {"wrong mc_version", "classic", [](Json& m) { m["mc_version"] = "26.2"; }, Error::integrity},
        {"wrong main_class", "industrial",
         [](Json& m) { m["main_class"] = "net.fabricmc.loader.impl.launch.knot.KnotClient"; }, Error::integrity},
        {"no files", "classic", [](Json& m) { m["files"] = Json::array(); m["classpath"] = Json::array(); m["game_files"] = Json::array(); }, Error::integrity},
        {"same path twice", "classic", [](Json& m) { m["files"].push_back(m["files"][0]); }, Error::integrity},
        {"client_jar not listed", "classic", [](Json& m) { m["client_jar"] = "other.jar"; }, Error::integrity},
        {"classpath entry not listed", "classic", [](Json& m) { m["classpath"].push_back("lib/b.jar"); }, Error::integrity},
        {"game file not listed", "classic", [](Json& m) { m["game_files"].push_back("game/x"); }, Error::integrity},
        {"game file in other case", "classic", [](Json& m) { m["game_files"] = {"game/Config/a.cfg"}; }, Error::integrity},
        {"native archive listed", "classic", [](Json& m) { m["native_archive"] = "lib/a.jar"; }, std::nullopt},
        {"native archive not listed", "classic", [](Json& m) { m["native_archive"] = "natives.zip"; }, Error::integrity},
        {"allowed jvm args repeated", "classic",
         [](Json& m) { m["jvm_args"] = {"-XX:ActiveProcessorCount=1", "-XX:ActiveProcessorCount=1",
                                        "-Djava.util.concurrent.ForkJoinPool.common.parallelism=1"}; },
         std::nullopt},
        {"heap size", "classic", [](Json& m) { m["jvm_args"] = {"-Xmx8G"}; }, Error::integrity},
        {"allowed arg with trailing blank", "classic", [](Json& m) { m["jvm_args"] = {"-XX:ActiveProcessorCount=1 "}; }, Error::integrity},
        {"argument file", "classic", [](Json& m) { m["extra_args"] = {"@args.txt"}; }, Error::integrity},
        {"at in the middle and empty", "classic", [](Json& m) { m["extra_args"] = {"a@b", ""}; }, std::nullopt},
        {"line feed", "classic", [](Json& m) { m["extra_args"] = {"a\nb"}; }, Error::integrity},
        {"carriage return", "classic", [](Json& m) { m["extra_args"] = {"a\r"}; }, Error::integrity},
        {"aether relay absent", "aether", [](Json& m) { m.erase("relay"); }, Error::integrity},
        {"aether relay null", "aether", [](Json& m) { m["relay"] = nullptr; }, Error::integrity},
        {"aether relay a string", "aether", [](Json& m) { m["relay"] = "203.0.113.40:25568"; }, Error::integrity},
        {"aether port as text", "aether", [](Json& m) { m["relay"]["port"] = "25568"; }, Error::integrity},
        {"aether port fractional", "aether", [](Json& m) { m["relay"]["port"] = 25568.0; }, Error::integrity},
        {"aether other port", "aether", [](Json& m) { m["relay"]["port"] = 25565; }, Error::integrity},
        {"aether other host", "aether", [](Json& m) { m["relay"]["host"] = "203.0.113.41"; }, Error::integrity},
        {"aether relay as array", "aether", [](Json& m) { m["relay"] = {"203.0.113.40", 25568}; }, Error::integrity},
        {"aether relay with more members", "aether", [](Json& m) { m["relay"]["tls"] = true; }, std::nullopt},
        {"classic ignores any relay", "classic", [](Json& m) { m["relay"] = "x"; }, std::nullopt},
    };
    for (const auto& c : cases) {
        // For the unknown id the manifest itself stays a valid classic one, so the id passed to
        // validate_manifest is all that is wrong.
        Json json = valid_manifest_json(c.id == "Classic" ? "classic" : c.id);
        c.change(json);
        auto m = read_manifest(json.dump());
        ASSERT_TRUE(m) << c.name;
        auto checked = validate_manifest(*m, c.id, deployment);
        if (c.expected) {
            EXPECT_EQ(checked, fail(*c.expected)) << c.name;
        } else {
            EXPECT_TRUE(checked) << c.name;
        }
    }
}

}  // namespace
}  // namespace kv
