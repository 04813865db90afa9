#include "install/manifest.hpp"

#include <array>
#include <set>

#include "core/client_id.hpp"

namespace kv {
namespace {

// Builds the JSON value of a manifest body. A key repeated in a record (the manifest
// itself or one element of its "files") refuses the body; in any other object the
// last value wins, as the generic "java" and "relay" values require.
class ManifestBuilder : public nlohmann::json_sax<Json> {
public:
    Json root;
    bool refused = false;

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t&) override { return refuse(); }

    bool start_object(std::size_t) override {
        bool record = frames_.empty() || frames_.back().file_list;
        Json* object = put(Json::object());
        frames_.push_back({object, record, false});
        return true;
    }
    bool key(string_t& k) override {
        if (frames_.back().record && frames_.back().container->contains(k)) return refuse();
        key_ = std::move(k);
        return true;
    }
    bool end_object() override {
        frames_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        bool file_list = false;
        if (frames_.size() == 1) {
            const Json& top = *frames_.front().container;
            file_list = top.is_object() ? key_ == "files" : top.size() == kFilesIndex;
        }
        Json* array = put(Json::array());
        frames_.push_back({array, false, file_list});
        return true;
    }
    bool end_array() override {
        frames_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return refuse();
    }

private:
    static constexpr std::size_t kFilesIndex = 6;

    struct Frame {
        Json* container;
        bool record;     // an object whose keys must be unique
        bool file_list;  // the manifest's "files": its objects are records
    };

    Json* put(Json value) {
        if (frames_.empty()) {
            root = std::move(value);
            return &root;
        }
        Json& parent = *frames_.back().container;
        if (parent.is_object()) return &(parent[key_] = std::move(value));
        parent.push_back(std::move(value));
        return &parent.back();
    }
    bool refuse() {
        refused = true;
        return false;
    }

    std::vector<Frame> frames_;
    std::string key_;
};

constexpr std::array<FieldName, 5> kFileFields = {
    FieldName{"path"}, FieldName{"url"}, FieldName{"size"}, FieldName{"sha256"}, FieldName{"sha1"},
};

constexpr std::array<FieldName, 14> kManifestFields = {
    FieldName{"server"},         FieldName{"mc_version"},     FieldName{"main_class"}, FieldName{"client_jar"},
    FieldName{"classpath"},      FieldName{"game_files"},     FieldName{"files"},      FieldName{"native_archive"},
    FieldName{"asset_index_id"}, FieldName{"extra_args"},     FieldName{"jvm_args"},   FieldName{"java"},
    FieldName{"server_port"},    FieldName{"relay"},
};

template <class T>
Read<T> required(const RecordFields& fields, std::size_t index, std::string_view key,
                 Read<T> (*reader)(const Json&, std::string_view)) {
    const Json* value = fields.get(index);
    if (value == nullptr) return std::unexpected(missing_field(key));
    return reader(*value, key);
}

Read<std::optional<std::string>> optional_text(const RecordFields& fields, std::size_t index, std::string_view key) {
    const Json* value = fields.get(index);
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    auto text = read_string(*value, key);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

Read<std::vector<std::string>> optional_list(const RecordFields& fields, std::size_t index, std::string_view key) {
    const Json* value = fields.get(index);
    if (value == nullptr) return std::vector<std::string>();
    return read_string_list(*value, key);
}

Read<std::optional<std::uint16_t>> optional_port(const RecordFields& fields, std::size_t index) {
    const Json* value = fields.get(index);
    if (value == nullptr || value->is_null()) return std::optional<std::uint16_t>();
    auto port = read_u64(*value, "server_port");
    if (!port) return std::unexpected(port.error());
    if (*port > 65535) return std::unexpected(std::string("invalid value for `server_port`, expected u16"));
    return std::optional<std::uint16_t>(static_cast<std::uint16_t>(*port));
}

Read<Manifest> decode_manifest(const Json& value) {
    if (value.is_array() && value.size() != kManifestFields.size()) {
        return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected 14 manifest values");
    }
    auto fields = RecordFields::read(value, "struct Manifest", kManifestFields);
    if (!fields) return std::unexpected(fields.error());
    Manifest m;
    auto text = [&](std::size_t i, std::string& out) -> Read<bool> {
        auto v = required<std::string>(*fields, i, kManifestFields[i].key, read_string);
        if (!v) return std::unexpected(v.error());
        out = std::move(*v);
        return true;
    };
    auto list = [&](std::size_t i, std::vector<std::string>& out) -> Read<bool> {
        auto v = required<std::vector<std::string>>(*fields, i, kManifestFields[i].key, read_string_list);
        if (!v) return std::unexpected(v.error());
        out = std::move(*v);
        return true;
    };
    for (auto [i, out] : {std::pair{0u, &m.server}, std::pair{1u, &m.mc_version}, std::pair{2u, &m.main_class},
                          std::pair{3u, &m.client_jar}}) {
        if (auto r = text(i, *out); !r) return std::unexpected(r.error());
    }
    if (auto r = list(4, m.classpath); !r) return std::unexpected(r.error());
    if (auto r = list(5, m.game_files); !r) return std::unexpected(r.error());

    const Json* files = fields->get(6);
    if (files == nullptr) return std::unexpected(missing_field("files"));
    if (!files->is_array()) return std::unexpected("invalid type: " + std::string(json_kind(*files)) + " for `files`");
    for (const Json& item : *files) {
        auto spec = read_file_spec(item);
        if (!spec) return std::unexpected(spec.error());
        m.files.push_back(std::move(*spec));
    }

    auto native_archive = optional_text(*fields, 7, "native_archive");
    auto asset_index_id = optional_text(*fields, 8, "asset_index_id");
    auto extra_args = optional_list(*fields, 9, "extra_args");
    auto jvm_args = optional_list(*fields, 10, "jvm_args");
    if (!native_archive) return std::unexpected(native_archive.error());
    if (!asset_index_id) return std::unexpected(asset_index_id.error());
    if (!extra_args) return std::unexpected(extra_args.error());
    if (!jvm_args) return std::unexpected(jvm_args.error());
    m.native_archive = std::move(*native_archive);
    m.asset_index_id = std::move(*asset_index_id);
    m.extra_args = std::move(*extra_args);
    m.jvm_args = std::move(*jvm_args);

    const Json* java = fields->get(11);
    if (java == nullptr) return std::unexpected(missing_field("java"));
    m.java = *java;

    auto port = optional_port(*fields, 12);
    if (!port) return std::unexpected(port.error());
    m.server_port = *port;

    const Json* relay = fields->get(13);
    if (relay != nullptr && !relay->is_null()) m.relay = *relay;
    return m;
}

}  // namespace

Read<FileSpec> read_file_spec(const Json& value) {
    if (value.is_array() && value.size() < 3) {
        return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected 3 to 5 values");
    }
    auto fields = RecordFields::read(value, "struct FileSpec", kFileFields);
    if (!fields) return std::unexpected(fields.error());
    FileSpec spec;
    auto path = required<std::string>(*fields, 0, "path", read_string);
    if (!path) return std::unexpected(path.error());
    auto url = required<std::string>(*fields, 1, "url", read_string);
    if (!url) return std::unexpected(url.error());
    auto size = required<std::uint64_t>(*fields, 2, "size", read_u64);
    if (!size) return std::unexpected(size.error());
    auto sha256 = optional_text(*fields, 3, "sha256");
    if (!sha256) return std::unexpected(sha256.error());
    auto sha1 = optional_text(*fields, 4, "sha1");
    if (!sha1) return std::unexpected(sha1.error());
    spec.path = std::move(*path);
    spec.url = std::move(*url);
    spec.size = *size;
    spec.sha256 = std::move(*sha256);
    spec.sha1 = std::move(*sha1);
    return spec;
}

Result<Manifest> read_manifest(std::string_view body) {
    // The library would skip a byte-order mark by itself; it is not JSON white space.
    if (body.starts_with("\xEF\xBB\xBF")) return fail(Error::integrity);
    ManifestBuilder builder;
    bool ok = Json::sax_parse(body.begin(), body.end(), &builder, nlohmann::detail::input_format_t::json, true);
    if (!ok || builder.refused) return fail(Error::integrity);
    auto manifest = decode_manifest(builder.root);
    if (!manifest) return fail(Error::integrity);
    return std::move(*manifest);
}

namespace {

struct Identity {
    std::string_view id;
    std::string_view mc_version;
    std::string_view main_class;
};

constexpr std::array<Identity, 3> kIdentities = {
    Identity{"classic", "26.3", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
    Identity{"industrial", "1.7.10", "net.minecraft.launchwrapper.Launch"},
    Identity{"aether", "1.21.11", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
};

constexpr std::array<std::string_view, 2> kAllowedJvmArgs = {
    "-XX:ActiveProcessorCount=1",
    "-Djava.util.concurrent.ForkJoinPool.common.parallelism=1",
};

constexpr std::uint64_t kRelayPort = 25568;

bool relay_points_at_platform(const std::optional<Json>& relay, std::string_view platform_host) {
    if (!relay || !relay->is_object()) return false;
    auto port = relay->find("port");
    if (port == relay->end() || !port->is_number_integer()) return false;
    bool port_ok = port->is_number_unsigned() && port->get<std::uint64_t>() == kRelayPort;
    auto host = relay->find("host");
    bool host_ok = host != relay->end() && host->is_string() && host->get_ref<const std::string&>() == platform_host;
    return port_ok && host_ok;
}

}  // namespace

Result<void> validate_manifest(const Manifest& manifest, std::string_view client_id, const Deployment& deployment) {
    if (auto known = check_client_id(client_id); !known) return known;
    std::set<std::string_view> paths;
    for (const auto& file : manifest.files) paths.insert(file.path);
    auto listed = [&](std::string_view path) { return paths.contains(path); };

    const Identity* identity = nullptr;
    for (const auto& entry : kIdentities) {
        if (entry.id == client_id) identity = &entry;
    }
    if (manifest.server != client_id) return fail(Error::integrity);
    if (manifest.mc_version != identity->mc_version) return fail(Error::integrity);
    if (manifest.main_class != identity->main_class) return fail(Error::integrity);
    if (paths.size() != manifest.files.size()) return fail(Error::integrity);
    if (!listed(manifest.client_jar)) return fail(Error::integrity);
    for (const auto& entry : manifest.classpath) {
        if (!listed(entry)) return fail(Error::integrity);
    }
    for (const auto& entry : manifest.game_files) {
        if (!listed(entry)) return fail(Error::integrity);
    }
    if (manifest.native_archive && !listed(*manifest.native_archive)) return fail(Error::integrity);
    for (const auto& arg : manifest.jvm_args) {
        if (arg != kAllowedJvmArgs[0] && arg != kAllowedJvmArgs[1]) return fail(Error::integrity);
    }
    for (const auto& arg : manifest.extra_args) {
        // A line break would split the command line; a leading "@" names an argument file.
        if (arg.find_first_of("\r\n") != std::string::npos || arg.starts_with('@')) return fail(Error::integrity);
    }
    if (client_id == "aether" && !relay_points_at_platform(manifest.relay, deployment.platform_host)) {
        return fail(Error::integrity);
    }
    return {};
}

}  // namespace kv
