#include "update/update.hpp"

#include <array>
#include <charconv>
#include <vector>

#include "core/json_record.hpp"

namespace kv::update {
namespace {

constexpr std::string_view kTarget = "linux";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

struct SemVer {
    std::array<std::uint64_t, 3> core{};
    std::vector<std::string_view> pre;  // empty for a release
};

bool is_numeric(std::string_view id) {
    return !id.empty() && id.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<std::uint64_t> number(std::string_view text) {
    // Leading zeros are not part of the format.
    if (!is_numeric(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = text.find(sep);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

std::optional<SemVer> parse_semver(std::string_view text) {
    text = text.substr(0, text.find('+'));
    SemVer v;
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        v.pre = split(text.substr(dash + 1), '.');
        for (auto id : v.pre) {
            if (id.empty() || (is_numeric(id) && !number(id))) return std::nullopt;
        }
        text = text.substr(0, dash);
    }
    auto parts = split(text, '.');
    if (parts.size() != 3) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) {
        auto n = number(parts[i]);
        if (!n) return std::nullopt;
        v.core[i] = *n;
    }
    return v;
}

// Semantic-version precedence: <0, 0 or >0.
int compare(const SemVer& a, const SemVer& b) {
    if (a.core != b.core) return a.core < b.core ? -1 : 1;
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        bool an = is_numeric(a.pre[i]), bn = is_numeric(b.pre[i]);
        if (an && bn) {
            auto x = *number(a.pre[i]), y = *number(b.pre[i]);
            if (x != y) return x < y ? -1 : 1;
        } else if (an != bn) {
            return an ? -1 : 1;
        } else if (a.pre[i] != b.pre[i]) {
            return a.pre[i] < b.pre[i] ? -1 : 1;
        }
    }
    if (a.pre.size() == b.pre.size()) return 0;
    return a.pre.size() < b.pre.size() ? -1 : 1;
}

constexpr FieldName kUpdateFields[] = {{"version"}, {"url"}, {"signature"}, {"notes"}, {"pub_date"}};

std::optional<UpdateInfo> read_update(std::string_view body) {
    auto json = parse_json_strict(body);
    if (!json || !json->is_object()) return std::nullopt;
    auto fields = RecordFields::read(*json, "update", kUpdateFields);
    if (!fields) return std::nullopt;
    UpdateInfo info;
    std::array<std::string*, 5> out{&info.version, &info.url, &info.signature, &info.notes, &info.pub_date};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const Json* value = fields->get(i);
        if (value == nullptr) {
            if (i < 3) return std::nullopt;
            continue;
        }
        // Optional fields may be null; the three that name the update may not.
        if (i >= 3 && value->is_null()) continue;
        auto text = read_string(*value, kUpdateFields[i].key);
        if (!text) return std::nullopt;
        *out[i] = std::move(*text);
    }
    if (info.url.empty() || info.signature.empty()) return std::nullopt;
    return info;
}

}  // namespace

std::string_view processor_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
    return "unknown";
#endif
}

std::string fill_endpoint(std::string_view endpoint, std::string_view current_version) {
    std::string url(endpoint);
    replace_all(url, "{{target}}", kTarget);
    replace_all(url, "{{arch}}", processor_arch());
    replace_all(url, "{{current_version}}", current_version);
    return url;
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
    auto a = parse_semver(candidate);
    auto b = parse_semver(current);
    return a && b && compare(*a, *b) > 0;
}

asio::awaitable<Result<std::optional<UpdateInfo>>> check_update(HttpClient& client, std::string_view endpoint,
                                                                std::string_view current_version) {
    HttpRequest request;
    request.url = fill_endpoint(endpoint, current_version);
    auto response = co_await client.send(std::move(request));
    if (!response) co_return fail(response.error());
    if (response->status() == 204) co_return std::optional<UpdateInfo>();
    if (response->status() != 200) co_return fail(Error::unavailable);
    auto body = co_await response->read_body();
    if (!body) co_return fail(body.error());
    auto info = read_update(*body);
    if (!info || !parse_semver(info->version)) co_return fail(Error::unavailable);
    // An older or equal version, even signed, would roll the program back.
    if (!is_newer_version(info->version, current_version)) co_return std::optional<UpdateInfo>();
    co_return std::optional<UpdateInfo>(std::move(*info));
}

asio::awaitable<Result<VerifiedPackage>> download_update(HttpClient& client, const UpdateInfo& update,
                                                         std::string_view pubkey, const std::filesystem::path& folder) {
    HttpRequest request;
    request.url = update.url;
    auto response = co_await client.send(std::move(request));
    if (!response) co_return fail(response.error());
    if (response->status() != 200) co_return fail(Error::unavailable);
    // A program package has no size worth a bound in memory: it goes to disk as it
    // arrives and is checked there.
    auto file = PackageFile::create(folder);
    if (!file) co_return fail(file.error());
    for (;;) {
        auto piece = co_await response->next_chunk();
        if (!piece) co_return fail(piece.error());
        if (!*piece) break;
        if (auto written = file->append(**piece); !written) co_return fail(written.error());
    }
    co_return verify_package_file(std::move(*file), update.signature, pubkey);
}

asio::awaitable<Result<void>> download_and_install(HttpClient& client, const UpdateInfo& update,
                                                   std::string_view pubkey, const std::filesystem::path& target,
                                                   const std::filesystem::path& folder) {
    auto package = co_await download_update(client, update, pubkey, folder);
    if (!package) co_return fail(package.error());
    co_return install_package(*package, target);
}

}  // namespace kv::update
