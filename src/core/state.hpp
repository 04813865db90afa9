// Process-wide state shared between the commands and their tasks. The program makes
// one at start and hands it out through the App; tests make their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kv {

class HttpClient;
class CredentialStore;
class CredentialThread;

// The sign-in token held in memory. Its lock refuses for good once a holder ended
// abnormally (an exception left while holding it): src/account/token_slot.
struct TokenSlot {
    std::mutex mutex;
    bool poisoned = false;
    std::optional<std::string> token;
};

enum class DownloadControl : std::uint8_t { running = 0, paused = 1, cancelled = 2 };

struct LauncherState {
    // 0 running, 1 paused, 2 cancelled; plain loads and stores, no read-modify-write.
    std::atomic<std::uint8_t> download_control{0};
    // Claimed with one exchange by the game command, cleared when its launch returns.
    std::atomic<std::uint8_t> launch_in_progress{0};
    // Set once the game process runs, cleared by its watcher.
    std::atomic<std::uint8_t> game_running{0};
    // Unix seconds of the last "online" presence report.
    std::atomic<std::uint64_t> last_online_secs{0};

    TokenSlot sign_in_token;
    // Where a remembered token lives; the Secret Service unless a test put its own
    // store here before the first use.
    std::once_flag credential_store_once;
    std::shared_ptr<CredentialStore> credential_store;
    // The one thread that calls into the store, made on first use (src/account/
    // credential_store); declared after the store, so it ends first.
    std::once_flag credential_thread_once;
    std::shared_ptr<CredentialThread> credential_thread;

    // The shared HTTPS client, made on first use (src/net/http_client).
    std::once_flag http_client_once;
    std::shared_ptr<HttpClient> http_client;
};

}  // namespace kv
