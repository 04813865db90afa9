// What every download test stands on: the fake platform on loopback, a runtime, a
// fresh control state, the fake's deployment and an App that records events.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "await_task.hpp"
#include "fake_files.hpp"
#include "fake_platform.hpp"
#include "install/download.hpp"
#include "recording_app.hpp"
#include "temp_home.hpp"

namespace kv::test {

class DownloadFixture : public ::testing::Test {
protected:
    NoProxyEnv no_proxy;
    FakePlatform platform;
    TempDir dir;
    Runtime runtime{2};
    LauncherState state;
    Deployment deployment = platform.deployment();
    RecordingApp app{Context{runtime, state, deployment}};
    std::filesystem::path base = dir.path() / "client";

    Result<void> download(const FileSpec& spec, std::size_t index = 0, std::size_t total = 1,
                          std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return await_task(runtime, download_file(app, spec, base, index, total), limit);
    }
};

}  // namespace kv::test
