#include "update/updater.hpp"

#include "core/json_record.hpp"

namespace kv::update {

Updater::Updater(std::shared_ptr<HttpClient> client, UpdaterSettings settings)
    : client_(std::move(client)), settings_(std::move(settings)) {}

asio::awaitable<Result<std::string>> Updater::check() {
    auto found = co_await check_update(*client_, settings_.endpoint, settings_.current_version);
    if (!found) co_return fail(found.error());
    if (!*found) co_return std::string("null");
    std::uint32_t rid = 0;
    {
        std::lock_guard lock(mutex_);
        rid = next_rid_++;
        found_[rid] = **found;
    }
    const UpdateInfo& info = **found;
    co_return to_json_text(Json{{"body", info.notes},
                                {"currentVersion", settings_.current_version},
                                {"date", info.pub_date},
                                {"rid", rid},
                                {"version", info.version}});
}

Result<std::pair<std::uint32_t, UpdateInfo>> Updater::find(std::optional<std::uint32_t> rid) {
    std::lock_guard lock(mutex_);
    if (found_.empty()) return fail(Error::invalid);
    auto it = rid ? found_.find(*rid) : std::prev(found_.end());
    if (it == found_.end()) return fail(Error::invalid);
    return *it;
}

asio::awaitable<Result<std::string>> Updater::download(std::optional<std::uint32_t> rid) {
    auto entry = find(rid);
    if (!entry) co_return fail(entry.error());
    auto package = co_await download_update(*client_, entry->second, settings_.pubkey, settings_.folder);
    if (!package) co_return fail(package.error());
    std::lock_guard lock(mutex_);
    downloaded_.insert_or_assign(entry->first, std::move(*package));
    co_return std::string("null");
}

Result<std::string> Updater::install(std::optional<std::uint32_t> rid) {
    auto entry = find(rid);
    if (!entry) return fail(entry.error());
    std::lock_guard lock(mutex_);
    auto it = downloaded_.find(entry->first);
    if (it == downloaded_.end()) return fail(Error::invalid);
    if (auto done = install_package(it->second, settings_.target); !done) return fail(done.error());
    downloaded_.erase(it);
    return std::string("null");
}

asio::awaitable<Result<std::string>> Updater::download_and_install(std::optional<std::uint32_t> rid) {
    auto entry = find(rid);
    if (!entry) co_return fail(entry.error());
    auto done = co_await update::download_and_install(*client_, entry->second, settings_.pubkey, settings_.target,
                                                settings_.folder);
    if (!done) co_return fail(done.error());
    co_return std::string("null");
}

}  // namespace kv::update
