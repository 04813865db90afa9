// Event reports: the device identifier rules and the report on the wire.
#include "diagnostics/event_report.hpp"

#include "account/account.hpp"
#include "account_fixture.hpp"
#include "fifo.hpp"

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::AccountTest;
using test::FakeResponse;

// Checks what read_device_id accepts from the device-id file, and when a report leaves the
// launcher. report_event gives no result and works in the background, so these tests wait for the
// request to arrive or for the runtime to go idle before they look at the platform. A report needs
// both a valid identifier and a token; a successful profile fetch can also send one by itself.
TEST_F(AccountTest, DeviceIdRules) {
    struct Case {
        std::string content;
        std::optional<std::string> id;
    };
    // A blank file gives an empty identifier, which differs from nothing, the answer for bad
    // content. Letters, digits and hyphens are allowed inside; an underscore, an inner space or a
    // non-ASCII letter is not. The length limit is 96, so "x" with 96 spaces, 97 bytes in all, is
    // refused although one letter would remain.
    const Case cases[] = {
        {"ab-12\n", "ab-12"},
        {"  \t AbC-09 \r\n", "AbC-09"},
        {"\n", ""},
        {"", ""},
        {"\xe2\x80\x83x\xe2\x80\x83", "x"},  // em spaces are white space too
        {"ab_12", std::nullopt},
        {"a b", std::nullopt},
        {"caf\xc3\xa9", std::nullopt},
        {"\xff", std::nullopt},
        {std::string(96, 'a'), std::string(96, 'a')},
        {std::string(97, 'a'), std::nullopt},
        {std::string("x").append(96, ' '), std::nullopt},  // the length counts before trimming
    };
    for (const auto& c : cases) {
        test::write_file(home.game_data() / "device-id", c.content);
        EXPECT_EQ(read_device_id(home.game_data()), c.id) << c.content;
    }
    std::filesystem::remove(home.game_data() / "device-id");
    EXPECT_EQ(read_device_id(home.game_data()), std::nullopt);
}

// Neither a folder nor a FIFO is a device identifier file, and a FIFO must not hold the report.
TEST_F(AccountTest, DeviceIdThatIsNoFileSendsNothing) {
    auto device_id = home.game_data() / "device-id";
    std::filesystem::remove(device_id);
    std::filesystem::create_directories(device_id);
    EXPECT_EQ(read_device_id(home.game_data()), std::nullopt);
    std::filesystem::remove(device_id);
    test::make_fifo(device_id);
    // Opening a FIFO for reading normally blocks until a writer comes, so the call runs under a
    // time limit. The outer optional is empty if it is still waiting; the inner one is the
    // identifier.
    auto id = test::bounded(device_id, [&] { return read_device_id(home.game_data()); });
    ASSERT_TRUE(id) << "still waiting";
    EXPECT_EQ(*id, std::nullopt);
}

TEST_F(AccountTest, ReportGoesOutInKeyOrder) {
    sign_in_directly();
    // The 500 does not matter to the test, which looks at the request and not at the outcome.
    platform.route("POST", "/api/launcher/event", FakeResponse::json(nullptr, 500));
    test::write_file(home.game_data() / "device-id", "dev-1\n");
    report_event(app, "launch", "aether");
    // Must come before sent[0] is read, as the request may not have arrived when report_event
    // returns.
    ASSERT_TRUE(platform.wait_for_requests("/api/launcher/event", 1));
    auto sent = platform.requests_to("/api/launcher/event");
    EXPECT_EQ(sent[0].body, R"({"device_id":"dev-1","event":"launch","server_id":"aether","version":"4.3.1"})");
    EXPECT_EQ(sent[0].header("X-VT-Launcher-Version"), "4.3.1");
    // Lets the report finish before the fixture takes down the platform and the state it uses.
    runtime.wait_idle();
}

TEST_F(AccountTest, NoReportWithoutDeviceIdOrToken) {
    platform.route("POST", "/api/launcher/event", FakeResponse::json(nullptr));
    sign_in_directly();
    report_event(app, "install", "classic");  // no device-id file
    // Without this wait, the first report could still be running when the file appears below, and
    // find an identifier after all.
    runtime.wait_idle();
    test::write_file(home.game_data() / "device-id", "dev-1");
    // The store holds no secret either, so the report finds no token in either place.
    state.sign_in_token.token.reset();
    report_event(app, "install", "classic");  // no token
    runtime.wait_idle();
    EXPECT_EQ(platform.tcp_connections(), 0u);
}

TEST_F(AccountTest, FirstProfileOfARunReportsOnline) {
    sign_in_directly();
    test::write_file(home.game_data() / "device-id", "dev-1");
    platform.route("GET", "/api/launcher/profile", FakeResponse::json({{"profile", {{"username", "p"}}}}));
    platform.route("POST", "/api/launcher/event", FakeResponse::json(nullptr));
    ASSERT_TRUE(run(fetch_profile(app)));
    // Falls within 120 s of the first fetch, so it must not send a second report.
    ASSERT_TRUE(run(fetch_profile(app)));
    // Gives a wrongly sent second report time to arrive before the count is taken.
    runtime.wait_idle();
    auto sent = platform.requests_to("/api/launcher/event");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"device_id":"dev-1","event":"online","server_id":"","version":"4.3.1"})");
}

}  // namespace
}  // namespace kv
