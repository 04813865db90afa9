#include "zip_builder.hpp"

#include <zip.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace kv::test {
namespace {

// Discards the archive unless zip_close took it, so a throw after opening leaks nothing.
struct Discard {
    void operator()(zip_t* zip) const { zip_discard(zip); }
};

}  // namespace

void write_zip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries) {
    if (entries.empty()) {
        // libzip writes no file for an empty archive; an end-of-directory record alone is one.
        static constexpr char kEmpty[22] = {'P', 'K', 5, 6};
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(kEmpty, sizeof kEmpty);
        return;
    }
    int error = 0;
    std::unique_ptr<zip_t, Discard> owned(zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!owned) throw std::runtime_error("zip_open failed");
    zip_t* zip = owned.get();
    for (const auto& entry : entries) {
        zip_int64_t index;
        if (entry.name.ends_with('/')) {
            index = zip_dir_add(zip, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // libzip reads the buffer at zip_close; the entries outlive that call.
            zip_source_t* source = zip_source_buffer(zip, entry.data.data(), entry.data.size(), 0);
            index = zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index < 0) zip_source_free(source);
        }
        if (index < 0) throw std::runtime_error("zip add failed for " + entry.name);
        auto i = static_cast<zip_uint64_t>(index);
        if (!entry.name.ends_with('/')) {
            zip_set_file_compression(zip, i, entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        }
        if (entry.unix_mode) {
            zip_file_set_external_attributes(zip, i, 0, ZIP_OPSYS_UNIX, *entry.unix_mode << 16);
        } else if (entry.dos_attributes) {
            zip_file_set_external_attributes(zip, i, 0, ZIP_OPSYS_DOS, *entry.dos_attributes);
        }
        if (entry.encrypt && zip_file_set_encryption(zip, i, ZIP_EM_AES_256, "secret") != 0) {
            throw std::runtime_error("encryption not supported");
        }
    }
    if (zip_close(zip) != 0) throw std::runtime_error("zip_close failed");
    owned.release();
}

void patch_declared_size(const std::filesystem::path& archive, std::size_t index, std::uint32_t size) {
    std::string bytes;
    {
        std::ifstream in(archive, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    static constexpr char kCentralHeader[] = {'P', 'K', 1, 2};
    std::size_t at = 0;
    for (std::size_t seen = 0;; ++seen, at += 4) {
        at = bytes.find(std::string_view(kCentralHeader, 4), at);
        if (at == std::string::npos) throw std::runtime_error("no such central directory entry");
        if (seen == index) break;
    }
    // The uncompressed size sits 24 bytes into a central directory header, little-endian.
    for (int b = 0; b < 4; ++b) bytes[at + 24 + b] = static_cast<char>((size >> (8 * b)) & 0xFF);
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kv::test
