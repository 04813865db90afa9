// A small client of WebKit's WebDriver (WebKitWebDriver) for tests: one session on
// the test build of the program, scripts run in the page's own world.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop.hpp"

namespace kv::test {

class WebDriver {
public:
    // Starts the driver and a session on build/kelvarion-testable with `args`.
    WebDriver(const Desktop& desktop, std::vector<std::string> args = {},
              std::string binary = program_path("kelvarion-testable"));
    ~WebDriver();

    bool ready() const { return !session_.empty(); }
    const std::string& error() const { return error_; }

    // Runs `script` as the body of an async function in the page; `arguments[0]` is
    // the completion callback. The value it passes, or nothing on a WebDriver error.
    std::optional<nlohmann::json> run_async(const std::string& script, nlohmann::json args = nlohmann::json::array());
    // Sends one invoke through the page's side of the bridge and returns the reply
    // ({"id":..,"ok":..} or {"id":..,"err":..}) as the bridge dispatched it.
    std::optional<nlohmann::json> invoke(const std::string& cmd, nlohmann::json args = nlohmann::json::object());
    // Sends one invoke without waiting for a reply: for a command that ends the program.
    void send(const std::string& cmd, nlohmann::json args = nlohmann::json::object());

private:
    std::optional<nlohmann::json> command(const std::string& method, const std::string& path,
                                          const nlohmann::json& body);

    std::unique_ptr<Child> driver_;
    int port_ = 0;
    std::string session_;
    std::string error_;
};

}  // namespace kv::test
