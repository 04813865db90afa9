// 1,000 sequential "api" "servers" calls through the harness against the fake
// platform over one kept-alive TLS connection, against `curl` fetching the same URL
// 1,000 times in one invocation (which also reuses its connection). Each figure is the
// median of RUNS rounds (5 unless given), taken in turns in the same run.
//   api_bench [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_platform.hpp"
#include "harness_process.hpp"
#include "temp_home.hpp"
#include "median.hpp"

namespace {

using kv::bench::median;

constexpr int kCalls = 1000;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    using kv::test::FakeResponse;
    kv::test::TempHome home;
    kv::test::FakePlatform platform;
    nlohmann::json servers = {
        {"servers", nlohmann::json::array({{{"id", "aether"}, {"online", true}, {"players", 12}, {"max", 100}},
                                           {{"id", "classic"}, {"online", true}, {"players", 3}, {"max", 50}}})}};
    platform.route("GET", "/api/launcher/servers", FakeResponse::json(servers));
    auto deployment = platform.write_deployment(home.root() / "deployment.json");

    kv::test::HarnessProcess harness(kv::test::platform_env(deployment));
    // Sequential calls: the next line is the answer of the call just sent.
    auto call = [&harness](int id, const char* request = R"("cmd":"api","args":{"route":"servers"}})") {
        harness.send_line(R"({"id":)" + std::to_string(id) + "," + request);
        auto line = harness.read_line();
        return line && line->starts_with(R"({"id":)" + std::to_string(id) + R"(,"ok":)");
    };
    // The first call starts the client and opens the connection; it is not timed.
    if (!call(0)) {
        std::fprintf(stderr, "api_bench: the harness did not answer\n");
        return 1;
    }
    // curl with the client's own settings: the system's roots plus the test CA (the
    // client loads both), TLS 1.2 at least, HTTP/1.1, "https" only, no User-Agent.
    std::filesystem::path roots = home.root() / "roots.pem";
    {
        std::ifstream system_roots("/etc/ssl/certs/ca-certificates.crt", std::ios::binary);
        std::ifstream test_root(platform.ca_file(), std::ios::binary);
        std::ofstream both(roots, std::ios::binary);
        both << system_roots.rdbuf() << '\n' << test_root.rdbuf();
    }
    std::string url = "https://127.0.0.1/api/launcher/servers";
    std::string command = "curl -s --http1.1 --tlsv1.2 --proto =https -H 'User-Agent:' --cacert '" + roots.string() +
                          "' --connect-to 127.0.0.1:443:127.0.0.1:" + std::to_string(platform.port());
    for (int i = 0; i < kCalls; ++i) command += " " + url;
    command += " > /dev/null";

    std::vector<double> ours, locals, theirs;
    std::size_t curl_connections = 0;
    int next_id = 1;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i, ++next_id) {
            if (!call(next_id)) {
                std::fprintf(stderr, "api_bench: call %d failed\n", next_id);
                return 1;
            }
        }
        ours.push_back(seconds_since(start));
        // The harness's own round trip (pipe in, a task on the runtime, pipe out) with a
        // route refused before any request, to tell it apart from the client's share.
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i, ++next_id) {
            harness.send_line(R"({"id":)" + std::to_string(next_id) + R"(,"cmd":"api","args":{"route":"Servers"}})");
            if (!harness.read_line()) return 1;
        }
        locals.push_back(seconds_since(start));
        std::size_t connections_before = platform.tls_connections();
        start = std::chrono::steady_clock::now();
        int rc = std::system(command.c_str());
        theirs.push_back(seconds_since(start));
        curl_connections = std::max(curl_connections, platform.tls_connections() - connections_before);
        if (rc != 0) {
            std::fprintf(stderr, "api_bench: curl failed (%d)\n", rc);
            return 1;
        }
    }
    // The warm-up call's connection included: one in all when it is kept alive; curl's
    // rounds are left out, one each.
    std::size_t our_connections = platform.tls_connections() - static_cast<std::size_t>(runs) * curl_connections;
    harness.finish();

    double o = median(ours);
    double l = median(locals);
    double c = median(theirs);
    std::printf("api servers x%d through the harness: %.3f s, %.0f requests/s, %zu TLS connection(s) (median of %d)\n",
                kCalls, o, kCalls / o, our_connections, runs);
    std::printf("curl, one invocation:              %.3f s, %.0f requests/s, %zu TLS connection(s) each\n", c,
                kCalls / c, curl_connections);
    std::printf("harness round trip without a request: %.1f us per call; the client's share: %.1f us per call\n",
                l / kCalls * 1e6, (o - l) / kCalls * 1e6);
    std::printf("curl per request (start-up included): %.1f us\n", c / kCalls * 1e6);
    std::printf("ratio (ours / curl, requests per second): %.2f (target at least 1.00: %s)\n", c / o,
                c / o >= 1.0 ? "met" : "NOT met");
    return 0;
}
