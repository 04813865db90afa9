// ZIP extraction of any bytes into a fresh folder inside a sandbox: nothing appears
// in the sandbox beside that folder, and inside it only plain folders and files
// without set-id, sticky or foreign write bits.
#include <sys/stat.h>

#include <fstream>

#include "install/zip.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    KV_FUZZ_CHECK(out.good());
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
    return 0;
}
