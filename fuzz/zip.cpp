// ZIP extraction of any bytes into a fresh folder inside a sandbox: nothing appears
// in the sandbox beside that folder, and inside it only plain folders and files
// without set-id, sticky or foreign write bits. An archive that unpacks has no entry
// whose stored name holds a NUL or a control byte, however the reader presents it.
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <vector>

#include "install/zip.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    KV_FUZZ_CHECK(out.good());
}

std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The entry names as the central directory stores them, read here without libzip;
// nothing unless the archive is one this plain reading cannot mistake: one end record,
// no ZIP64 records, every entry where the directory says.
std::optional<std::vector<std::string_view>> stored_names(std::string_view zip) {
    constexpr std::string_view kEnd = "PK\x05\x06";
    auto end = zip.rfind(kEnd);
    if (end == std::string_view::npos || zip.find(kEnd) != end || zip.size() - end < 22) return std::nullopt;
    if (zip.find("PK\x06\x06") != std::string_view::npos || zip.find("PK\x06\x07") != std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t count = little_endian(zip, end + 10, 2);
    std::size_t at = little_endian(zip, end + 16, 4);
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < count; ++i) {
        if (at > end || end - at < 46 || zip.substr(at, 4) != "PK\x01\x02") return std::nullopt;
        std::size_t name_size = little_endian(zip, at + 28, 2);
        std::size_t rest = little_endian(zip, at + 30, 2) + little_endian(zip, at + 32, 2);
        if (end - at - 46 < name_size) return std::nullopt;
        names.push_back(zip.substr(at + 46, name_size));
        at += 46 + name_size + rest;
    }
    return names;
}

bool has_control_byte(std::string_view name) {
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

void check_tree(const fs::path& target) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat info {};
        KV_FUZZ_CHECK(::lstat(it->path().c_str(), &info) == 0);
        KV_FUZZ_CHECK(S_ISDIR(info.st_mode) || S_ISREG(info.st_mode));
        if (S_ISREG(info.st_mode)) KV_FUZZ_CHECK((info.st_mode & 07777 & ~0755) == 0);
    }
    KV_FUZZ_CHECK(!ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& scratch = kv::fuzz::scratch_folder();
    const fs::path archive = scratch / "in.zip";
    const fs::path sandbox = scratch / "sandbox";
    const fs::path target = sandbox / "target";
    fs::remove_all(sandbox);
    fs::create_directories(target);
    write_file(archive, kv::fuzz::as_text(data, size));

    auto extracted = kv::extract_zip(archive, target);
    KV_FUZZ_CHECK(extracted || extracted.error() == kv::Error::integrity || extracted.error() == kv::Error::storage);
    KV_FUZZ_CHECK(kv::fuzz::listing(sandbox) == "target\n");
    auto beside = kv::fuzz::listing(scratch);
    KV_FUZZ_CHECK(beside == "in.zip\nsandbox\n" || beside == "sandbox\nin.zip\n");
    check_tree(target);
    if (!extracted) return 0;
    if (auto names = stored_names(kv::fuzz::as_text(data, size))) {
        for (auto name : *names) KV_FUZZ_CHECK(!has_control_byte(name));
    }
    return 0;
}
