// build/kelvarion: the launcher. Start-up in a fixed order: the storage folder, the
// instance lock (a second start signals the first and ends), the context built on a
// thread with an 8 MiB stack, then the shell's window and its event loop.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/startup.hpp"
#include "assets/assets.hpp"
#include "core/deployment.hpp"
#include "core/folders.hpp"
#include "install/temp_folder.hpp"
#include "platform/instance_lock.hpp"
#include "runtime/runtime.hpp"
#include "shell/icons.hpp"
#include "shell/shell.hpp"

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct AppContext {
    kv::Deployment deployment;
    kv::assets::AssetProvider page;
    GList* icons = nullptr;  // the default window icon at every size
};

struct ContextJob {
    std::optional<AppContext> context;
    std::string failure;
};

void* build_context(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    auto deployment = kv::load_deployment();
    if (!deployment) {
        job->failure = deployment.error();
        return nullptr;
    }
    AppContext context{std::move(*deployment), kv::assets::page_assets(), kv::shell::window_icons()};
    context.page.setup();
    if (context.icons == nullptr) std::fputs("Kelvarion: warning: the window icon cannot be decoded\n", stderr);
    job->context = std::move(context);
    return nullptr;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::error_code ec;
    std::filesystem::path storage = kv::storage_dir();
    std::filesystem::create_directories(storage, ec);
    if (ec) {
        std::fprintf(stderr, "Storage: %s\n", lower(ec.message()).c_str());
        return 0;
    }
    auto lock = kv::InstanceLock::open(storage);
    if (!lock) return 0;
    std::vector<std::string> args(argv, argv + argc);
    auto given = [&args](std::string_view flag) { return std::ranges::find(args, flag) != args.end(); };
    bool autostart = given("--autostart");
    if (!lock->try_lock()) {
        if (!autostart) kv::run_show_event_listener(nullptr);
        return 0;
    }
    // Only now is no other launcher writing there; a game that outlived an earlier one
    // keeps its natives folder locked.
    kv::remove_leftover_temporaries(storage);

    kv::shell::register_resources();
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    if (int error = pthread_create(&thread, &attr, build_context, &job); error != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(error));
        return 101;
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "Kelvarion: the application context failed while being created: %s\n",
                     job.failure.c_str());
        return 101;
    }

    g_set_prgname("kelvarion");
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("Kelvarion: cannot open the display\n", stderr);
        return 101;
    }
    kv::shell::ShellOptions options;
#ifdef KV_TEST_AUTOMATION
    options.automation = given("--automation");
#endif
    kv::Runtime runtime(4);
    kv::LauncherState state;
    kv::shell::Shell shell({runtime, state, job.context->deployment}, job.context->page, options);
    std::unique_ptr<kv::shell::Tray> tray;
    GList* icons = job.context->icons;
    int code = shell.run([&] { return kv::setup_app(shell, autostart, icons, tray); });
    std::fflush(nullptr);
    // The web processes, the runtime's tasks and the lock all end with the process.
    _exit(code);
}
