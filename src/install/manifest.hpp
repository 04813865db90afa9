// The client manifest the platform returns for one game client, and its file records:
// the strict reader of the reply body and the checks that tie a manifest to the client
// that was asked for. Not for downloading or placing the files it lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/deployment.hpp"
#include "core/error.hpp"
#include "core/json_record.hpp"

namespace kv {

struct FileSpec {
    std::string path = {};  // "/"-separated, relative to the folder it is downloaded into
    std::string url = {};
    std::uint64_t size = 0;
    std::optional<std::string> sha256 = {};  // lower-case hex; compared as text, never folded
    std::optional<std::string> sha1 = {};

    bool operator==(const FileSpec&) const = default;
};

struct Manifest {
    std::string server;
    std::string mc_version;
    std::string main_class;
    std::string client_jar;
    std::vector<std::string> classpath;
    std::vector<std::string> game_files;
    std::vector<FileSpec> files;
    std::optional<std::string> native_archive;
    std::optional<std::string> asset_index_id;
    std::vector<std::string> extra_args;
    std::vector<std::string> jvm_args;
    Json java;                         // any JSON value, null included
    std::optional<std::uint16_t> server_port;
    std::optional<Json> relay;         // JSON null reads as none
};

// The whole body is one manifest in object form or as an array of its 14 values, with
// JSON white space around it only. A repeated key is refused in the manifest and in
// its file records; inside "java" and "relay" the last value of a repeated key wins.
// Every refusal is "integrity".
Result<Manifest> read_manifest(std::string_view body);

// One file record, object form or an array of 3 to 5 values.
Read<FileSpec> read_file_spec(const Json& value);

// The manifest belongs to `client_id`: identity values, every referenced path listed
// in "files", only the allowed Java options, no argument with a line break or a
// leading "@", and for "aether" the relay at the platform's own address. "denied" for
// an unknown id, "integrity" for everything else. Reads only.
Result<void> validate_manifest(const Manifest& manifest, std::string_view client_id, const Deployment& deployment);

}  // namespace kv
