// Build-time generator of a compiled file table: every regular file under a folder
// becomes one brotli stream (22-bit window) in a streams blob, keyed by its path
// ("/" + the path relative to the folder); gperf makes the one-probe index over those
// paths and over the HTML pages; the given scripts' SHA-256 source expressions are
// recorded for the content-security policy.
//
//   kv-embed --name NAME --dir FOLDER --out OUTDIR --gperf GPERF [--script FILE]...
//
// Writes OUTDIR/NAME_table.cpp (defines kv::assets::NAME_table()), NAME_streams.bin
// and the gperf inputs and outputs beside them. A missing folder is an error: a table
// that silently came out empty would make a program that shows nothing.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kWindowBits = 22;

struct Options {
    std::string name;
    fs::path dir;
    fs::path out;
    std::string gperf;
    std::vector<fs::path> scripts;
};

struct Stored {
    std::string path;  // "/" + relative path
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "kv-embed: %s\n", message.c_str());
    std::exit(1);
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) die("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) die("cannot write " + path.string());
}

std::string compress(std::string_view data, const std::string& path) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, kWindowBits, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        die("brotli failed on " + path);
    }
    out.resize(size);
    return out;
}

// The policy's source expression for a script: 'sha256-' + base64 of its digest.
std::string script_hash(const fs::path& script) {
    std::string text = read_bytes(script);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr)) die("sha256 failed");
    unsigned char encoded[64] = {};
    int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n)) + "'";
}

// A C (and gperf) string literal holding exactly `bytes`.
std::string c_literal(std::string_view bytes) {
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\' || c == '?' || c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::vector<fs::path> files_under(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) die("no folder " + dir.string());
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file()) files.push_back(it->path());
    }
    if (ec) die("cannot list " + dir.string());
    std::sort(files.begin(), files.end());
    return files;
}

void run_gperf(const Options& o, const fs::path& input, const fs::path& output) {
    std::string out_arg = "--output-file=" + output.string();
    std::string in_arg = input.string();
    char* argv[] = {const_cast<char*>(o.gperf.c_str()), out_arg.data(), in_arg.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, o.gperf.c_str(), nullptr, nullptr, argv, environ) != 0) die("cannot run " + o.gperf);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        die("gperf failed on " + input.string());
    }
}

// The index over `keys` as a class `cls` with `find` and the slot array `slots`; gperf
// refuses an empty key set, so that case is written by hand with the same interface.
void write_index(const Options& o, const std::string& cls, const std::string& slot_type,
                 const std::string& slots, const std::vector<std::pair<std::string, std::string>>& keys,
                 const fs::path& output) {
    if (keys.empty()) {
        std::string code = "static const struct " + slot_type + " " + slots + "[] = {{\"\", 0, 0}};\n" +
                           "struct " + cls + " {\n" +
                           "  static const struct " + slot_type + "* find(const char*, size_t) { return nullptr; }\n" +
                           "};\n";
        write_bytes(output, code);
        return;
    }
    std::string spec = "%language=C++\n%struct-type\n%omit-struct-type\n%readonly-tables\n%global-table\n"
                       "%compare-lengths\n%define slot-name name\n%define lookup-function-name find\n"
                       "%define initializer-suffix ,0,0\n";
    spec += "%define class-name " + cls + "\n";
    spec += "%define constants-prefix KV_" + cls + "_\n";
    spec += "%define word-array-name " + slots + "\n";
    spec += "%define length-table-name " + slots + "_lengths\n";
    spec += "struct " + slot_type + ";\n%%\n";
    for (const auto& [key, fields] : keys) spec += c_literal(key) + ", " + fields + "\n";
    spec += "%%\n";
    fs::path input = output;
    input.replace_extension(".gperf");
    write_bytes(input, spec);
    run_gperf(o, input, output);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) die("missing value after " + arg);
        std::string value = argv[++i];
        if (arg == "--name") o.name = value;
        else if (arg == "--dir") o.dir = value;
        else if (arg == "--out") o.out = value;
        else if (arg == "--gperf") o.gperf = value;
        else if (arg == "--script") o.scripts.emplace_back(value);
        else die("unknown option " + arg);
    }
    if (o.name.empty() || o.out.empty() || o.gperf.empty()) die("--name, --out and --gperf are required");
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    fs::create_directories(o.out);

    std::string blob;
    std::vector<Stored> stored;
    for (const auto& file : files_under(o.dir)) {
        Stored s;
        s.path = "/";
        s.path += fs::relative(file, o.dir).generic_string();
        std::string stream = compress(read_bytes(file), s.path);
        if (blob.size() + stream.size() > UINT32_MAX) die("the files are too large for one table");
        s.offset = static_cast<std::uint32_t>(blob.size());
        s.size = static_cast<std::uint32_t>(stream.size());
        blob += stream;
        stored.push_back(s);
    }

    std::vector<std::pair<std::string, std::string>> file_keys;
    std::vector<std::pair<std::string, std::string>> page_keys;
    for (const auto& s : stored) {
        file_keys.emplace_back(s.path, std::to_string(s.offset) + ", " + std::to_string(s.size));
        // Our pages carry no inline scripts, so each page's own list is empty.
        if (s.path.ends_with(".html")) page_keys.emplace_back(s.path, "0, 0");
    }

    const std::string prefix = o.name + "_";
    fs::path bin = fs::absolute(o.out / (prefix + "streams.bin"));
    write_bytes(bin, blob);
    write_index(o, "FileIndex", "AssetSlot", "file_slots", file_keys, o.out / (prefix + "files.inc"));
    write_index(o, "PageIndex", "PageSlot", "page_slots", page_keys, o.out / (prefix + "pages.inc"));

    std::string symbol = "kv_embed_" + o.name + "_streams";
    // The blob goes in whole through the assembler; its path is an assembler string.
    std::string asm_path;
    for (char c : bin.string()) {
        if (c == '"' || c == '\\') asm_path += '\\';
        asm_path += c;
    }
    std::string asm_text = ".section .rodata\n.balign 16\n.globl " + symbol + "\n.hidden " + symbol + "\n.type " +
                           symbol + ", @object\n" + symbol + ":\n.incbin \"" + asm_path +
                           "\"\n.byte 0\n.previous\n";
    std::ostringstream cpp;
    cpp << "// Generated by kv-embed from " << o.dir.generic_string() << "; rebuilt with it.\n"
        << "#include <array>\n#include <cstddef>\n#include <cstring>\n#include <string_view>\n\n"
        << "#include \"assets/asset_table.hpp\"\n\n"
        << "extern \"C\" const unsigned char " << symbol << "[];\n"
        << "__asm__(" << c_literal(asm_text) << ");\n\n"
        << "namespace kv::assets {\nnamespace {\n\n"
        << "namespace files {\n#include \"" << prefix << "files.inc\"\n}\n"
        << "namespace pages {\n#include \"" << prefix << "pages.inc\"\n}\n\n"
        << "constexpr std::array<std::string_view, " << o.scripts.size() << "> kScriptHashes{";
    for (std::size_t i = 0; i < o.scripts.size(); ++i) cpp << (i ? ", " : "") << c_literal(script_hash(o.scripts[i]));
    cpp << "};\n"
        << "constexpr std::array<std::string_view, 0> kPageHashes{};\n\n"
        << "const AssetSlot* find_file(std::string_view p) { return files::FileIndex::find(p.data(), p.size()); }\n"
        << "const PageSlot* find_page(std::string_view p) { return pages::PageIndex::find(p.data(), p.size()); }\n\n"
        << "}  // namespace\n\n"
        << "// " << stored.size() << " files, " << blob.size() << " stored bytes.\n"
        << "const AssetTable& " << o.name << "_table() {\n"
        << "    static const AssetTable table{files::file_slots, find_file, " << symbol << ", " << blob.size()
        << ", kScriptHashes, find_page, kPageHashes};\n"
        << "    return table;\n}\n\n}  // namespace kv::assets\n";
    write_bytes(o.out / (prefix + "table.cpp"), cpp.str());
    return 0;
}
