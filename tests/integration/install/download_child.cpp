// A process that downloads one file and exits: 0 on success, 1 with the error word on
// standard error. Tests kill it mid-transfer to prove that a new process resumes.
//   kv-download-child BASE_FOLDER FILE_RECORD_JSON [FILE_SIZE_LIMIT]
// (deployment from $KELVARION_DEPLOYMENT). With a limit, writes beyond it fail.
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <future>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "install/download.hpp"
#include "recording_app.hpp"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return 2;
    if (argc == 4) {
        rlim_t limit = std::stoull(argv[3]);
        rlimit fsize{limit, limit};
        ::signal(SIGXFSZ, SIG_IGN);
        if (::setrlimit(RLIMIT_FSIZE, &fsize) != 0) return 2;
    }
    auto deployment = kv::load_deployment();
    if (!deployment) return 2;
    auto record = kv::parse_json_strict(argv[2]);
    if (!record) return 2;
    auto spec = kv::read_file_spec(*record);
    if (!spec) return 2;
    std::filesystem::path base = argv[1];

    kv::Runtime runtime(2);
    kv::LauncherState state;
    kv::test::RecordingApp app(kv::Context{runtime, state, *deployment});
    std::promise<kv::Result<void>> done;
    asio::co_spawn(runtime.context(),
                   [&]() -> asio::awaitable<void> { done.set_value(co_await kv::download_file(app, *spec, base, 0, 1)); },
                   asio::detached);
    auto result = done.get_future().get();
    if (result) return 0;
    std::fprintf(stderr, "%s\n", std::string(kv::word(result.error())).c_str());
    return 1;
}
