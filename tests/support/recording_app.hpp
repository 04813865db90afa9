// An App for tests in the process: keeps every event and window request it is given,
// draws nothing.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.hpp"

namespace kv::test {

class NoStartAtLogin : public StartAtLogin {
public:
    Result<void> enable() override { return {}; }
    Result<void> disable() override { return {}; }
    Result<bool> is_enabled() override { return false; }
};

class RecordingApp : public App {
public:
    explicit RecordingApp(Context context) : App(context) {}

    void emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), std::move(payload));
    }
    void window(WindowRequest request) override {
        std::lock_guard lock(mutex_);
        windows_.push_back(request);
    }
    StartAtLogin& start_at_login() override { return start_at_login_; }

    // The payloads of every "progress" event, parsed.
    std::vector<nlohmann::json> progress() const {
        std::vector<nlohmann::json> out;
        for (const auto& payload : progress_texts()) out.push_back(nlohmann::json::parse(payload));
        return out;
    }
    std::vector<std::string> progress_texts() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [name, payload] : events_) {
            if (name == "progress") out.push_back(payload);
        }
        return out;
    }

    // Every event as (name, payload), in order.
    std::vector<std::pair<std::string, std::string>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<WindowRequest> windows() const {
        std::lock_guard lock(mutex_);
        return windows_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
    std::vector<WindowRequest> windows_;
    NoStartAtLogin start_at_login_;
};

}  // namespace kv::test
