// kv-fake-java: stands in for a runtime's bin/java in tests. It writes what it was
// started with to $KV_FAKE_JAVA_RECORD, optionally plays the game's part on the relay
// endpoint it was given, waits for $KV_FAKE_JAVA_WAIT_FOR to exist when that is set,
// and exits with $KV_FAKE_JAVA_EXIT (default 0).
//
// $KV_FAKE_JAVA_RELAY lists steps, comma-separated:
//   login   a login handshake and "ping", expecting "ping" back
//   status  the same with a status handshake
//   silent  one connection that sends nothing, then a login on a second one; records
//           when the first was closed and what the second got back
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "game_client.hpp"

extern char** environ;

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using kv::test::GameClient;

constexpr std::string_view kEndpointOption = "-Dvorthmere.aether.endpoint=127.0.0.1:";

std::string env_or(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : fallback;
}

json exchange(std::uint16_t port, int next_state) {
    GameClient game(port);
    if (!game.connected()) return "refused";
    game.send(kv::test::handshake_frame(next_state) + "ping");
    return game.read(4, 10s);
}

json play(const std::string& steps, std::uint16_t port) {
    json results = json::array();
    std::stringstream list(steps);
    std::string step;
    while (std::getline(list, step, ',')) {
        if (step == "login") {
            results.push_back({{"step", step}, {"echo", exchange(port, 2)}});
        } else if (step == "status") {
            results.push_back({{"step", step}, {"echo", exchange(port, 1)}});
        } else if (step == "silent") {
            auto opened = std::chrono::steady_clock::now();
            GameClient silent(port);
            GameClient next(port);
            next.send(kv::test::handshake_frame(2) + "ping");
            auto rest = silent.read_to_end(30s);
            auto closed_ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opened);
            results.push_back({{"step", step},
                               {"closed", rest.has_value()},
                               {"closed_ms", closed_ms.count()},
                               {"then", next.read(4, 10s)}});
        }
    }
    return results;
}

}  // namespace

int main(int argc, char** argv) {
    json record;
    record["argv"] = std::vector<std::string>(argv, argv + argc);
    std::vector<char> cwd(4096);
    record["cwd"] = getcwd(cwd.data(), cwd.size()) ? std::string(cwd.data()) : std::string();
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
    std::sort(env.begin(), env.end());
    record["env"] = env;

    std::uint16_t port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg(argv[i]);
        if (arg.starts_with(kEndpointOption)) port = static_cast<std::uint16_t>(std::stoi(std::string(arg.substr(kEndpointOption.size()))));
    }
    std::string steps = env_or("KV_FAKE_JAVA_RELAY", "");
    if (!steps.empty()) record["relay"] = play(steps, port);

    std::string wait_for = env_or("KV_FAKE_JAVA_WAIT_FOR", "");
    auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!wait_for.empty() && access(wait_for.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(20ms);
    }

    std::string out = env_or("KV_FAKE_JAVA_RECORD", "");
    if (!out.empty()) {
        std::ofstream file(out + ".part", std::ios::binary | std::ios::trunc);
        file << record.dump();
        file.close();
        std::rename((out + ".part").c_str(), out.c_str());
    }
    return std::atoi(env_or("KV_FAKE_JAVA_EXIT", "0").c_str());
}
