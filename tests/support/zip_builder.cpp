/*
 * Writes zip archives for tests in three ways: through libzip, byte by byte, or by patching a
 * finished archive. The byte-wise writer grows two strings side by side, one with local headers
 * and data, the other with the central directory, then joins them and appends the end records. Its
 * numbers go through put16 and put32, so they are little-endian. Files are written whole,
 * replacing what was there.
 */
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

std::uint32_t crc32_of(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        // Handles one bit at a time: 0 - (crc & 1) is all ones when the low bit is set and zero
        // otherwise, so the constant is mixed in without a branch. The text "123456789" gives
        // 0xCBF43926.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Low byte first, with higher bits dropped: 0x0800 is written as 00 08.
void put16(std::string& out, std::size_t value) {
    for (int b = 0; b < 2; ++b) out.push_back(static_cast<char>((value >> (8 * b)) & 0xFF));
}
void put32(std::string& out, std::size_t value) {
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((value >> (8 * b)) & 0xFF));
}

std::string read_bytes(const std::filesystem::path& archive) {
    std::ifstream in(archive, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::filesystem::path& archive, std::string_view bytes) {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + archive.string());
}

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
        // A trailing slash marks a folder, which gets neither data nor a compression method.
        if (entry.name.ends_with('/')) {
            index = zip_dir_add(zip, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // libzip reads the buffer at zip_close; the entries outlive that call.
            zip_source_t* source = zip_source_buffer(zip, entry.data.data(), entry.data.size(), 0);
            // The overwrite flag makes a repeated file name replace the earlier entry instead of
            // failing. libzip takes over the source only on success, so after a failure it is
            // freed here.
            index = zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index < 0) zip_source_free(source);
        }
        if (index < 0) throw std::runtime_error("zip add failed for " + entry.name);
        auto i = static_cast<zip_uint64_t>(index);
        if (!entry.name.ends_with('/')) {
            zip_set_file_compression(zip, i, entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        }
        // The Unix mode belongs in the upper 16 bits of the attributes: octal 100644 is 0x81A4 and
        // becomes 0x81A40000. When both kinds are given, the Unix mode wins.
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
    // A successful zip_close has already freed the handle, so ownership is dropped to avoid a
    // second free. When it fails, the handle is still valid and the throw above lets owned discard
    // it.
    owned.release();
}

void write_raw_zip(const std::filesystem::path& archive, const std::vector<RawZipEntry>& entries, bool zip64) {
    std::string bytes;
    std::string directory;
    for (const auto& entry : entries) {
        std::string extra;
        if (entry.unicode_path) {
            put16(extra, 0x7075);
            // The 5 counts the version byte and the four checksum bytes ahead of the path, so a
            // six-byte path gives 11.
            put16(extra, 5 + entry.unicode_path->size());
            extra.push_back(1);
            // The checksum covers the name in the header, which lets a reader tell whether this
            // alternative path still belongs to it.
            put32(extra, crc32_of(entry.name));
            extra += *entry.unicode_path;
        }
        const std::size_t flags = entry.utf8_flag ? 0x0800 : 0;
        const std::uint32_t crc = crc32_of(entry.data);
        // Taken before the local header is appended, since the directory entry must point at that
        // header's first byte.
        const std::size_t offset = bytes.size();
        // Both headers share the fields from "version needed" to the extra length.
        std::string common;
        put16(common, 20);
        put16(common, flags);
        put16(common, 0);  // stored
        put16(common, 0);  // time
        put16(common, 0x21);  // 1980-01-01
        put32(common, crc);
        // Compressed and uncompressed size are equal because the data is stored.
        put32(common, entry.data.size());
        put32(common, entry.data.size());
        put16(common, entry.name.size());
        put16(common, extra.size());

        bytes += std::string_view("PK\x03\x04", 4);
        bytes += common;
        bytes += entry.name;
        bytes += extra;
        bytes += entry.data;

        directory += std::string_view("PK\x01\x02", 4);
        put16(directory, 20);  // made by: DOS
        directory += common;
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        put32(directory, 0);  // external attributes
        put32(directory, offset);
        directory += entry.name;
        directory += extra;
    }
    const std::size_t directory_offset = bytes.size();
    bytes += directory;
    if (zip64) {
        const std::size_t record_offset = bytes.size();
        bytes += std::string_view("PK\x06\x06", 4);
        // The 44 is made of two 2-byte versions, two 4-byte disk numbers and four 8-byte values: 4
        // + 8 + 32.
        put32(bytes, 44);  // the record's size after this field, 8 bytes
        put32(bytes, 0);
        put16(bytes, 45);
        put16(bytes, 45);
        put32(bytes, 0);
        put32(bytes, 0);
        // Entries on this disk, entries in total, directory size and directory offset, each 8
        // bytes wide: the low half, then a zero high half.
        for (std::size_t count : {entries.size(), entries.size(), directory.size(), directory_offset}) {
            put32(bytes, count);
            put32(bytes, 0);
        }
        bytes += std::string_view("PK\x06\x07", 4);
        put32(bytes, 0);
        // The locator leads a reader from the end of the file back to the zip64 record.
        put32(bytes, record_offset);
        put32(bytes, 0);
        put32(bytes, 1);
    }
    bytes += std::string_view("PK\x05\x06", 4);
    put16(bytes, 0);
    put16(bytes, 0);
    // Filling a field with ones tells the reader to take the real value from the zip64 record;
    // otherwise the value itself is written.
    put16(bytes, zip64 ? 0xFFFF : entries.size());
    put16(bytes, zip64 ? 0xFFFF : entries.size());
    put32(bytes, zip64 ? 0xFFFFFFFF : directory.size());
    put32(bytes, zip64 ? 0xFFFFFFFF : directory_offset);
    put16(bytes, 0);
    write_bytes(archive, bytes);
}

void patch_declared_size(const std::filesystem::path& archive, std::size_t index, std::uint32_t size) {
    std::string bytes = read_bytes(archive);
    static constexpr char kCentralHeader[] = {'P', 'K', 1, 2};
    std::size_t at = 0;
    // The index counts from zero. Moving on by 4 after a match steps over that signature, so the
    // next search cannot find it again.
    for (std::size_t seen = 0;; ++seen, at += 4) {
        at = bytes.find(std::string_view(kCentralHeader, 4), at);
        if (at == std::string::npos) throw std::runtime_error("no such central directory entry");
        if (seen == index) break;
    }
    // The uncompressed size sits 24 bytes into a central directory header, little-endian.
    for (int b = 0; b < 4; ++b) bytes[at + 24 + b] = static_cast<char>((size >> (8 * b)) & 0xFF);
    write_bytes(archive, bytes);
}

}  // namespace kv::test
