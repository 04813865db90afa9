/*
 * Checks the pure functions that put together a game launch: the id derived from a player name,
 * the Java argument list and the filtered environment. The argument tests start from aether_values
 * and change a few fields, so each difference in the result can be traced to one of them. The
 * order of the arguments is part of the contract, since what stands before the main class goes to
 * Java and what follows it to the game.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launch/command_line.hpp"
#include "launch/offline_uuid.hpp"

namespace kv {
namespace {

using Args = std::vector<std::string>;

TEST(OfflineUuid, IsTheVersion3IdOfTheOfflineName) {
    struct Case {
        std::string_view username;
        std::string_view id;
    };
    // The ids are fixed values, so a change in how they are derived fails here; the empty name has
    // one as well.
    constexpr Case kCases[] = {
        {"abc", "3d5cec06-bd15-31fa-982f-5dac8c06f1c7"},
        {"Notch", "b50ad385-829d-3141-a216-7e7d7539ba7f"},
        {"", "fc5bc365-aedf-30a8-8b89-04e462e29bde"},
    };
    for (const auto& c : kCases) EXPECT_EQ(offline_uuid(c.username), c.id) << c.username;
}

TEST(OfflineUuid, CarriesVersionAndVariantForAnyName) {
    for (std::string name : {"a", "Ünïcödé", "player_with_a_rather_long_name_123", "x y"}) {
        std::string id = offline_uuid(name);
        // An id has 32 hex digits and 4 hyphens. Asserting the length first keeps the two index
        // accesses within the string.
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[14], '3') << name;
        // Position 14 starts the third group and holds the version. Position 19 starts the fourth,
        // where the variant bits 10 leave only 8, 9, a or b as its digit.
        EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << name;
        EXPECT_EQ(id, offline_uuid(name));
    }
}

// A complete aether launch in full screen. server_port is left unset because aether reaches its
// server through relay_port; the other clients need it set.
GameCommandValues aether_values() {
    GameCommandValues v;
    v.client_id = "aether";
    v.java = "/s/java/aether/bin/java";
    v.game_folder = "/d/game/aether";
    v.client_folder = "/d/clients/aether";
    v.ram = 6;
    v.width = 1920;
    v.height = 1080;
    v.fullscreen = true;
    v.lang = "ru";
    v.jvm_args = {"-XX:+UseG1GC", "-Dfile.encoding=UTF-8"};
    v.natives_folder = "/s/.tmpAb12Cd";
    v.relay_port = 41234;
    v.classpath = {"/d/clients/aether/libraries/a.jar", "/d/clients/aether/libraries/b;c.jar",
                   "/d/clients/aether/client.jar"};
    v.main_class = "net.example.Main";
    v.extra_args = {"--demoFlag", "x"};
    v.username = "abc";
    v.asset_index_id = "17";
    v.platform_host = "203.0.113.7";
    return v;
}

TEST(GameArguments, AetherInTheirExactOrder) {
    const Args expected = {
        "-Xmx6G", "-Xms2G", "-XX:+UseG1GC", "-Dfile.encoding=UTF-8", "-Djava.library.path=/s/.tmpAb12Cd",
        "-Dvorthmere.aether.endpoint=127.0.0.1:41234", "-Dvorthmere.aether.language=ru", "-cp",
        // ";" means nothing to Java on Linux, so that path needs no quotes.
        "/d/clients/aether/libraries/a.jar:/d/clients/aether/libraries/b;c.jar:/d/clients/aether/client.jar",
        "net.example.Main", "--demoFlag", "x", "--username", "abc", "--accessToken", "0", "--version",
        "vorthmere-aether", "--uuid", "3d5cec06-bd15-31fa-982f-5dac8c06f1c7", "--versionType", "Vorthmere",
        "--gameDir", "/d/game/aether", "--assetsDir", "/d/clients/aether/assets", "--width", "1920", "--height",
        "1080", "--assetIndex", "17", "--fullscreen", "--quickPlayPath", "quickPlay/log.json",
        "--quickPlayMultiplayer", "127.0.0.1:41234",
    };
    EXPECT_EQ(game_arguments(aether_values()).value(), expected);
}

// With the optional values gone, their arguments must vanish as a whole, not stay behind with an
// empty value.
TEST(GameArguments, AetherWindowedEndsWithTheQuickPlayPairAndNoServer) {
    auto v = aether_values();
    v.fullscreen = false;
    v.asset_index_id.reset();
    v.natives_folder.reset();
    Args args = game_arguments(v).value();
    const Args tail(args.end() - 4, args.end());
    EXPECT_EQ(tail, (Args{"--quickPlayPath", "quickPlay/log.json", "--quickPlayMultiplayer", "127.0.0.1:41234"}));
    for (const auto& arg : args) {
        EXPECT_NE(arg, "--fullscreen");
        EXPECT_NE(arg, "--server");
        EXPECT_NE(arg, "--assetIndex");
        EXPECT_NE(arg.rfind("-Djava.library.path=", 0), 0u) << arg;
    }
    // Without the natives folder the two jvm_args stand at 2 and 3, and the endpoint moves up from
    // 5 to 4.
    EXPECT_EQ(args[2], "-XX:+UseG1GC");
    EXPECT_EQ(args[4], "-Dvorthmere.aether.endpoint=127.0.0.1:41234");
}

TEST(GameArguments, OtherClientsGetTheServerAndNeverFullscreen) {
    auto v = aether_values();
    v.client_id = "industrial";
    v.relay_port.reset();
    v.server_port = 25565;
    // Already true in the base values; set again to show that other clients ignore it.
    v.fullscreen = true;
    Args args = game_arguments(v).value();
    const Args tail(args.end() - 4, args.end());
    EXPECT_EQ(tail, (Args{"--server", "203.0.113.7", "--port", "25565"}));
    for (const auto& arg : args) {
        EXPECT_NE(arg, "--fullscreen");
        EXPECT_EQ(arg.find("vorthmere.aether"), std::string::npos) << arg;
    }
    // The memory options take 0 and 1, jvm_args 2 and 3, and the library path 4. The two aether
    // properties are missing, so -cp follows at 5.
    EXPECT_EQ(args[5], "-cp");
    EXPECT_EQ(args[15], "vorthmere-industrial");
}

TEST(GameArguments, UnjoinableClassPathOrMissingPortIsIntegrity) {
    struct Case {
        const char* name;
        std::string client;
        std::string path;
        std::optional<std::uint16_t> port;
    };
    // Java splits the class path at ":" on Linux, so "lib:x.jar" would turn into two entries.
    // relay_port stays set in each case: it lets the aether rows fail on their path alone and
    // shows that it does not stand in for a missing server port.
    const Case kCases[] = {
        {"colon in a path", "aether", "/d/clients/aether/lib:x.jar", std::nullopt},
        {"quote in a path", "aether", "/d/clients/aether/lib\"x.jar", std::nullopt},
        {"classic without port", "classic", "/d/clients/classic/a.jar", std::nullopt},
        {"industrial without port", "industrial", "/d/clients/industrial/a.jar", std::nullopt},
    };
    for (const auto& c : kCases) {
        auto v = aether_values();
        v.client_id = c.client;
        v.server_port = c.port;
        // Put between good paths, so checking just the first or last one would not be enough.
        v.classpath.insert(v.classpath.begin() + 1, c.path);
        auto args = game_arguments(v);
        ASSERT_FALSE(args.has_value()) << c.name;
        EXPECT_EQ(args.error(), Error::integrity) << c.name;
    }
}

// The whole name up to the first "=" must match: CLASSPATH goes and CLASSPATHX stays. An empty
// value or a further "=" in it does no harm, and the null pointer ends the list.
TEST(GameEnvironment, DropsOnlyTheFourJavaVariables) {
    const char* const environment[] = {
        "PATH=/usr/bin", "JAVA_TOOL_OPTIONS=-Dx=1", "JDK_JAVA_OPTIONS=-Dy", "_JAVA_OPTIONS=-Xmx1G",
        "CLASSPATH=/evil.jar", "CLASSPATHX=kept", "JAVA_HOME=/opt/jdk", "EMPTY=", "EQ=a=b", nullptr,
    };
    EXPECT_EQ(game_environment(environment),
              (Args{"PATH=/usr/bin", "CLASSPATHX=kept", "JAVA_HOME=/opt/jdk", "EMPTY=", "EQ=a=b"}));
}

}  // namespace
}  // namespace kv
