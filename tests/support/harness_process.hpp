// Runs build/kelvarion-harness (or another program of the tests) as a child process
// with a chosen environment, sends request lines and reads answer and event lines with
// a time limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kv::test {

class HarnessProcess {
public:
    // `env`: variables added to (or, with an empty optional, removed from) the test's own.
    explicit HarnessProcess(const std::map<std::string, std::optional<std::string>>& env = {});
    // Another program that speaks in lines: `argv` starts with its path.
    HarnessProcess(std::vector<std::string> argv, const std::map<std::string, std::optional<std::string>>& env);
    ~HarnessProcess();
    HarnessProcess(const HarnessProcess&) = delete;
    HarnessProcess& operator=(const HarnessProcess&) = delete;

    void send(const nlohmann::json& request);
    void send_line(const std::string& line);
    // The next output line, or nothing after `limit`.
    std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // The answer with this id, from the lines read so far or those still to come.
    std::optional<nlohmann::json> answer(int id, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Sends a request and waits for its answer.
    std::optional<nlohmann::json> call(int id, std::string cmd, nlohmann::json args = nlohmann::json::object(),
                                       std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Every line read so far, in order, answers and events alike.
    const std::vector<std::string>& lines() const { return lines_; }
    // Closes the input and waits for the exit status (-1 after `limit`, the child then killed).
    int finish(std::chrono::milliseconds limit = std::chrono::seconds(30));
    pid_t pid() const { return pid_; }

private:
    // Reads one more line into lines_ unless the deadline passes first.
    bool pull(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::vector<std::string> lines_;
    std::size_t consumed_ = 0;
};

std::string harness_path();

}  // namespace kv::test
