/*
 * Turns manifest text into a Manifest and, in a separate call, judges it against fixed rules.
 * read_manifest parses the JSON, with manifest_objects deciding where a repeated key is refused,
 * and decode_manifest then moves the values into the struct. validate_manifest is not called from
 * there, so a manifest that was merely read has not been tied to a client id, its file list or the
 * permitted arguments. Positions in the two field tables double as the indexes used while
 * decoding, so a table and its numbers must change together.
 */
#include "install/manifest.hpp"

#include <array>
#include <set>

#include "core/client_id.hpp"

namespace kv {
namespace {

// Position of "files" in kManifestFields, needed when the manifest is written as an array and its
// steps carry indexes instead of keys.
constexpr std::size_t kFilesIndex = 6;

// The manifest and each object of its "files" are records, whose keys must be unique;
// every other object belongs to a generic value ("java", "relay", an unknown key),
// where the last value of a repeated key wins.
RepeatedKey manifest_objects(std::span<const JsonStep> path) {
    if (path.empty()) return RepeatedKey::refuse;
    // A file record sits exactly two steps down, as in files[3]: the member, then an array
    // position. "java" is one step and an object inside files[3] is three, so both keep the last
    // value.
    if (path.size() != 2 || !path[1].in_array) return RepeatedKey::keep_last;
    bool files = path[0].in_array ? path[0].index == kFilesIndex : path[0].key == "files";
    return files ? RepeatedKey::refuse : RepeatedKey::keep_last;
}

// The two digests stand last because they are optional: read_file_spec refuses an array of fewer
// than three values, so path, url and size cannot be the ones left off.
constexpr std::array<FieldName, 5> kFileFields = {
    FieldName{"path"}, FieldName{"url"}, FieldName{"size"}, FieldName{"sha256"}, FieldName{"sha1"},
};

constexpr std::array<FieldName, 14> kManifestFields = {
    FieldName{"server"},         FieldName{"mc_version"},     FieldName{"main_class"}, FieldName{"client_jar"},
    FieldName{"classpath"},      FieldName{"game_files"},     FieldName{"files"},      FieldName{"native_archive"},
    FieldName{"asset_index_id"}, FieldName{"extra_args"},     FieldName{"jvm_args"},   FieldName{"java"},
    FieldName{"server_port"},    FieldName{"relay"},
};

// `Fields` is RecordFields or OwnedRecordFields.
template <class T, class Fields>
Read<T> required(const Fields& fields, std::size_t index, std::string_view key,
                 Read<T> (*reader)(const Json&, std::string_view)) {
    // Only absence is handled here; a null is passed to the reader like any other value.
    const Json* value = fields.get(index);
    if (value == nullptr) return std::unexpected(missing_field(key));
    return reader(*value, key);
}

template <class Fields>
Read<std::optional<std::string>> optional_text(const Fields& fields, std::size_t index, std::string_view key) {
    const Json* value = fields.get(index);
    // Null and a missing key mean the same, so callers see one empty state.
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    auto text = read_string(*value, key);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

template <class Fields>
Read<std::vector<std::string>> optional_list(const Fields& fields, std::size_t index, std::string_view key) {
    const Json* value = fields.get(index);
    // Unlike optional_text, only a missing key gives the empty default; a null goes on to the list
    // reader as a value.
    if (value == nullptr) return std::vector<std::string>();
    return read_string_list(*value, key);
}

template <class Fields>
Read<std::optional<std::uint16_t>> optional_port(const Fields& fields, std::size_t index) {
    const Json* value = fields.get(index);
    if (value == nullptr || value->is_null()) return std::optional<std::uint16_t>();
    auto port = read_u64(*value, "server_port");
    if (!port) return std::unexpected(port.error());
    // The range test has to come before the cast, which would turn 65536 into port 0.
    if (*port > 65535) return std::unexpected(std::string("invalid value for `server_port`, expected u16"));
    return std::optional<std::uint16_t>(static_cast<std::uint16_t>(*port));
}

// Takes the parsed body: the generic values are moved out of it, never copied.
Read<Manifest> decode_manifest(Json& value) {
    // Without keys nothing tells which value was left out, so the array form must hold all 14; an
    // optional text, the port or the relay can be given as null.
    if (value.is_array() && value.size() != kManifestFields.size()) {
        return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected 14 manifest values");
    }
    auto fields = OwnedRecordFields::read(value, "struct Manifest", kManifestFields);
    if (!fields) return std::unexpected(fields.error());
    Manifest m;
    // The bool carries no meaning; callers look only at whether the read failed. The key for the
    // message comes from the same table entry as the index, so the two cannot disagree.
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
    // Each number is the field's position in kManifestFields, paired with the member it fills.
    for (auto [i, out] : {std::pair{0u, &m.server}, std::pair{1u, &m.mc_version}, std::pair{2u, &m.main_class},
                          std::pair{3u, &m.client_jar}}) {
        if (auto r = text(i, *out); !r) return std::unexpected(r.error());
    }
    if (auto r = list(4, m.classpath); !r) return std::unexpected(r.error());
    if (auto r = list(5, m.game_files); !r) return std::unexpected(r.error());

    const Json* files = fields->get(6);
    if (files == nullptr) return std::unexpected(missing_field("files"));
    if (!files->is_array()) return std::unexpected("invalid type: " + std::string(json_kind(*files)) + " for `files`");
    // An empty array decodes without complaint; validate_manifest then refuses it, because the
    // client jar has to be among the files.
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

    Json* java = fields->get(11);
    if (java == nullptr) return std::unexpected(missing_field("java"));
    // The key is required but its value may be of any kind. data_runtime_fits checks for an object
    // with a version string when it needs one.
    m.java = std::move(*java);

    auto port = optional_port(*fields, 12);
    if (!port) return std::unexpected(port.error());
    m.server_port = *port;

    Json* relay = fields->get(13);
    // A null relay is left out, so the optional is empty instead of holding a JSON null.
    if (relay != nullptr && !relay->is_null()) m.relay = std::move(*relay);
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

// Parse and decode failures both become "integrity"; the detailed decode messages go no further
// than this function. The parsed root is used up by decoding, which moves values out of it.
Result<Manifest> read_manifest(std::string_view body) {
    auto root = parse_json_strict(body, manifest_objects);
    if (!root) return fail(Error::integrity);
    auto manifest = decode_manifest(*root);
    if (!manifest) return fail(Error::integrity);
    return std::move(*manifest);
}

namespace {

// What a manifest must state for one client id, compared as exact text.
struct Identity {
    std::string_view id;
    std::string_view mc_version;
    std::string_view main_class;
};

// Every id that check_client_id lets through needs an entry, because validate_manifest uses the
// match without testing for null. A new game or loader version in a manifest needs a change here
// as well.
constexpr std::array<Identity, 3> kIdentities = {
    Identity{"classic", "26.3", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
    Identity{"industrial", "1.7.10", "net.minecraft.launchwrapper.Launch"},
    Identity{"aether", "1.21.11", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
};

// Whole arguments, not prefixes: "-XX:ActiveProcessorCount=2" is refused. validate_manifest
// compares with entries 0 and 1 by index, so a third entry has no effect until that test names it
// too.
constexpr std::array<std::string_view, 2> kAllowedJvmArgs = {
    "-XX:ActiveProcessorCount=1",
    "-Djava.util.concurrent.ForkJoinPool.common.parallelism=1",
};

constexpr std::uint64_t kRelayPort = 25568;

bool relay_points_at_platform(const std::optional<Json>& relay, std::string_view platform_host) {
    if (!relay || !relay->is_object()) return false;
    auto port = relay->find("port");
    // Refuses the text "25568" and the fraction 25568.0 alike, since neither is held as an
    // integer.
    if (port == relay->end() || !port->is_number_integer()) return false;
    // The unsigned test comes first so that a negative number is turned down before get could
    // convert it into a large positive one.
    bool port_ok = port->is_number_unsigned() && port->get<std::uint64_t>() == kRelayPort;
    auto host = relay->find("host");
    bool host_ok = host != relay->end() && host->is_string() && host->get_ref<const std::string&>() == platform_host;
    return port_ok && host_ok;
}

}  // namespace

Result<void> validate_manifest(const Manifest& manifest, std::string_view client_id, const Deployment& deployment) {
    if (auto known = check_client_id(client_id); !known) return known;
    // The set holds views into the manifest's own strings, so the manifest must stay unchanged
    // while it is in use.
    std::set<std::string_view> paths;
    for (const auto& file : manifest.files) paths.insert(file.path);
    // Paths are compared as text without normalising, so "libs/./a.jar" does not count as listed
    // when the record says "libs/a.jar".
    auto listed = [&](std::string_view path) { return paths.contains(path); };

    const Identity* identity = nullptr;
    for (const auto& entry : kIdentities) {
        if (entry.id == client_id) identity = &entry;
    }
    // prepare_game_files and ensure_java_runtime choose their steps and folders by
    // manifest.server, so it has to be the id the caller asked for.
    if (manifest.server != client_id) return fail(Error::integrity);
    if (manifest.mc_version != identity->mc_version) return fail(Error::integrity);
    if (manifest.main_class != identity->main_class) return fail(Error::integrity);
    // The set drops repeats: records for a, b and a leave 2 paths against 3 files. Refusing that
    // keeps one record per path, which matters because place_game_files takes the first match it
    // finds.
    if (paths.size() != manifest.files.size()) return fail(Error::integrity);
    if (!listed(manifest.client_jar)) return fail(Error::integrity);
    for (const auto& entry : manifest.classpath) {
        if (!listed(entry)) return fail(Error::integrity);
    }
    // Only the listing is checked here; the "game/" prefix is enforced later by place_game_files.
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
    // Only "aether" has to name a relay, with the fixed port and the deployment's host; for the
    // other clients the value is not looked at here.
    if (client_id == "aether" && !relay_points_at_platform(manifest.relay, deployment.platform_host)) {
        return fail(Error::integrity);
    }
    return {};
}

}  // namespace kv
