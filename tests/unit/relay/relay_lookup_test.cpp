// The relay's lookup of a game server name, made slow for real: the relay runs in a
// child process whose resolv.conf names a DNS server of the test's own, which holds
// every query until the test lets it answer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "game_client.hpp"
#include "harness_process.hpp"
#include "held_dns.hpp"
#include "temp_home.hpp"
#include "test_ca.hpp"
#include "tls_echo.hpp"

namespace kv {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTicket = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";

constexpr const char* kNoNamespace = "no private mount namespace for the relay's resolv.conf";

class RelayLookupTest : public testing::Test {
protected:
    RelayLookupTest() { ca.write_ca(ca_file); }
    void SetUp() override {
        if (!dns.listening()) GTEST_SKIP() << "no loopback address takes a DNS server on port 53 (needs root)";
    }
    // Lets every abandoned lookup end before the child and the server go.
    ~RelayLookupTest() override {
        dns.answer_all();
        if (child) child->finish();
    }

    // A relay towards `host`, reached at `connect_to`; its port, or 0 when the child
    // did not start. No child is left where no private mount namespace can be had.
    std::uint16_t start(const std::string& host, const std::string& connect_to,
                        std::chrono::milliseconds deadline = 15s) {
        const std::string program = std::string(KV_BUILD_DIR) + "/tests/unit/relay/kv-relay-child";
        child = std::make_unique<test::HarnessProcess>(
            std::vector<std::string>{program, dir.path().native(), dns.address(), ca_file.native(), host, connect_to,
                                     std::to_string(deadline.count())},
            std::map<std::string, std::optional<std::string>>{});
        auto line = child->read_line(20s);
        if (line && line->rfind("port ", 0) == 0) return static_cast<std::uint16_t>(std::stoi(line->substr(5)));
        if (child->finish() == 3) child.reset();
        return 0;
    }
    std::string by_name() const { return "game.test:" + std::to_string(echo.port()); }

    test::TempDir dir;
    test::TestCa ca;
    std::filesystem::path ca_file = dir.path() / "ca.pem";
    test::TlsEcho echo{ca, {.names = {"game.test", "127.0.0.1"}}};
    test::HeldDns dns;
    std::unique_ptr<test::HarnessProcess> child;
};

TEST_F(RelayLookupTest, AServerNameIsLookedUpAndTheLoginGoesThrough) {
    dns.answer_all();
    const std::uint16_t port = start("game.test", by_name());
    if (!child) GTEST_SKIP() << kNoNamespace;
    ASSERT_NE(port, 0);
    test::GameClient game(port);
    ASSERT_TRUE(game.send(test::handshake_frame(2) + "hi"));
    EXPECT_EQ(game.read(2, 10s), "hi");
    EXPECT_EQ(echo.frames(), std::vector<std::string>{test::ticket_login_frame(kTicket)});
    EXPECT_GE(dns.queries(), 1u);
}

TEST_F(RelayLookupTest, TheDeadlineClosesTheConnectionWhileTheLookupWaits) {
    const std::uint16_t port = start("game.test", by_name(), 500ms);
    if (!child) GTEST_SKIP() << kNoNamespace;
    ASSERT_NE(port, 0);
    test::GameClient game(port);
    ASSERT_TRUE(game.send(test::handshake_frame(2)));
    ASSERT_TRUE(dns.wait_for_queries(1));
    // The answer is held until the test ends and the child's resolver waits 30 s for
    // it, longer than this read: only the deadline can close the connection in time.
    EXPECT_EQ(game.read_to_end(10s), "");
    EXPECT_EQ(dns.answered(), 0u);
    EXPECT_TRUE(echo.frames().empty());
}

TEST_F(RelayLookupTest, StopDoesNotWaitForTheLookup) {
    const std::uint16_t port = start("game.test", by_name());
    if (!child) GTEST_SKIP() << kNoNamespace;
    ASSERT_NE(port, 0);
    test::GameClient game(port);
    ASSERT_TRUE(game.send(test::handshake_frame(2)));
    ASSERT_TRUE(dns.wait_for_queries(1));
    child->send_line("stop");
    EXPECT_EQ(child->read_line(10s), "stopped");
    EXPECT_EQ(dns.answered(), 0u);
    EXPECT_EQ(game.read_to_end(10s), "");
    EXPECT_TRUE(test::connection_refused(port));
}

TEST_F(RelayLookupTest, AnAddressIsNotLookedUp) {
    const std::uint16_t port = start("127.0.0.1", echo.address());
    if (!child) GTEST_SKIP() << kNoNamespace;
    ASSERT_NE(port, 0);
    test::GameClient game(port);
    ASSERT_TRUE(game.send(test::handshake_frame(2) + "hi"));
    EXPECT_EQ(game.read(2, 10s), "hi");
    EXPECT_EQ(dns.queries(), 0u);
}

}  // namespace
}  // namespace kv
