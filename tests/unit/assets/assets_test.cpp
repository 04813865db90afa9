/*
 * Checks embedded file tables against the folders they were made from: a small fixture and the
 * program's built page. Files on disk are read into a map keyed like the table, and that map is
 * the reference for lookup, decoding and serving. Lookup takes a path byte for byte, while serving
 * decodes the request, tries page names and ends at /index.html. Copies of the fixture with one
 * stream overwritten show that a file that cannot be decoded is treated as absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "assets/assets.hpp"
#include "temp_home.hpp"

namespace kv::assets {
// Declared by hand, so the signature has to match the definition linked into this test.
const AssetTable& fixture_table();
}

namespace {

namespace fs = std::filesystem;
using kv::assets::AssetProvider;
using kv::assets::AssetTable;

const fs::path kFixture = fs::path(KV_SOURCE_DIR) / "tests/unit/assets/fixture";

// Path in the table -> bytes of the file on disk.
std::map<std::string, std::string> files_on_disk(const fs::path& dir) {
    std::map<std::string, std::string> files;
    // A folder that does not exist gives an empty map, where the iterator below would throw;
    // callers then fail on their own assertions.
    if (!fs::is_directory(dir)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            files["/" + fs::relative(entry.path(), dir).generic_string()] = kv::test::read_file(entry.path());
        }
    }
    return files;
}

TEST(EmbeddedFiles, EveryFileOfTheFolderDecodesToItsBytes) {
    AssetProvider assets(kv::assets::fixture_table());
    auto disk = files_on_disk(kFixture);
    // Pins the size of the fixture, so adding or removing a fixture file means changing this
    // number.
    ASSERT_EQ(disk.size(), 10u);
    std::set<std::string> listed;
    for (auto [path, stored] : assets.iterate()) {
        listed.insert(std::string(path));
        ASSERT_TRUE(disk.contains(std::string(path))) << path;
        auto bytes = assets.get(path);
        ASSERT_TRUE(bytes) << path;
        EXPECT_EQ(*bytes, disk[std::string(path)]) << path;
        // The low four bits 1011 are a set bit followed by the three-bit value 101, which is 5,
        // the number added to 17.
        if (!disk[std::string(path)].empty()) {
            // Stream header: window bits 17 + 5, i.e. the 22-bit window.
            EXPECT_EQ(static_cast<unsigned char>(stored[0]) & 0x0f, 0x0b) << path;
        }
    }
    // Every listed path was found on disk above, so equal counts mean that the two sets are the
    // same.
    EXPECT_EQ(listed.size(), disk.size());
    // Incompressible bytes stay whole inside their stream, a few bytes larger.
    for (auto [path, stored] : assets.iterate()) {
        if (path == "/assets/noise.bin") {
            EXPECT_LE(stored.size(), 3000u + 8u);
        }
        if (path == "/assets/app.js") {
            EXPECT_LT(stored.size(), disk["/assets/app.js"].size() / 4);
        }
    }
}

struct LookupCase {
    std::string_view path;
    bool found;
};
// No decoding, case folding or slash trimming happens at this level. The last case gives its
// length, 11 characters plus a zero byte, because a plain literal would end at the zero and name a
// file that exists.
constexpr LookupCase kLookupCases[] = {
    {"/index.html", true},        {"/assets/icons/user.svg", true}, {"/a b.txt", true},
    {"/\xc3\xa9.txt", true},      {"/empty.txt", true},             {"/Index.html", false},
    {"index.html", false},        {"/index.htm", false},            {"/index.html/", false},
    {"/catalog", false},          {"/assets/", false},              {"/assets", false},
    {"", false},                  {"/", false},                     {"/a%20b.txt", false},
    {{"/index.html\0", 12}, false},
};

TEST(EmbeddedFiles, LookupIsExactBytes) {
    AssetProvider assets(kv::assets::fixture_table());
    for (const auto& c : kLookupCases) {
        EXPECT_EQ(assets.get(c.path).has_value(), c.found) << c.path;
    }
}

struct ServeCase {
    std::string_view request;
    std::string_view served;
};
// An extensionless request can match a page: /about finds /about.html and /docs finds
// /docs/index.html, with or without a final slash. Only .html is tried, so /catalog does not find
// /catalog.json. Bad escapes such as /%zz give the start page instead of an error.
constexpr ServeCase kServeCases[] = {
    {"/", "/index.html"},
    {"", "/index.html"},
    {"/index.html", "/index.html"},
    {"/about", "/about.html"},
    {"/about/", "/about.html"},
    {"/docs", "/docs/index.html"},
    {"/docs/", "/docs/index.html"},
    {"/catalog.json", "/catalog.json"},
    {"/catalog", "/index.html"},
    {"/assets/", "/index.html"},
    {"/Index.html", "/index.html"},
    {"/CATALOG.JSON", "/index.html"},
    {"/assets/icons/user.svg", "/assets/icons/user.svg"},
    {"/a%20b.txt", "/a b.txt"},
    {"/%C3%A9.txt", "/\xc3\xa9.txt"},
    {"/%61bout", "/about.html"},
    {"/100%", "/index.html"},
    {"/%zz", "/index.html"},
    {"/no/such/page", "/index.html"},
};

TEST(EmbeddedFiles, RequestsFallBackToThePage) {
    AssetProvider assets(kv::assets::fixture_table());
    auto disk = files_on_disk(kFixture);
    for (const auto& c : kServeCases) {
        auto served = kv::assets::serve(assets, c.request);
        ASSERT_TRUE(served) << c.request;
        EXPECT_EQ(served->path, c.served) << c.request;
        EXPECT_EQ(served->bytes, disk[std::string(c.served)]) << c.request;
    }
}

constexpr std::string_view kScriptHashes[] = {
    "'sha256-izSDjTizz1HE9WYUNNUR5HfARjYlQF3bv8oecjXc+5E='",
    "'sha256-b0JWZCcrOs39DvDXCW1q/+yXev98ZAHpJapJxT+1KTM='",
    "'sha256-4NosfDYVBZZFfEl0QWTB92greZutpNeovaL6qcUyh2k='",
};

TEST(EmbeddedFiles, HashesAreTheScriptDigestsForEveryPath) {
    AssetProvider assets(kv::assets::fixture_table());
    std::vector<std::string_view> expected(std::begin(kScriptHashes), std::end(kScriptHashes));
    // The list does not depend on the path: even /none, which no file has, gets all the hashes in
    // the same order.
    for (std::string_view path : {"/index.html", "/about.html", "/docs/index.html", "/catalog.json", "/none"}) {
        EXPECT_EQ(assets.hashes(path), expected) << path;
    }
    // A SHA-256 digest is 32 bytes, or 44 base64 characters; with sha256- (7) and two quotes that
    // makes 53.
    for (auto hash : assets.hashes("/index.html")) EXPECT_EQ(hash.size(), 53u);
}

// The fixture table over a copy of its streams with one stream overwritten.
struct DamagedTable {
    // Owns the bytes that table.streams points into, so the object has to outlive any provider
    // made from its table, and a copy would still point at the first one's bytes.
    std::string streams;
    AssetTable table;

    // The path has to be in the fixture table, since the slot found for it is used directly.
    // Offsets and sizes stay valid because the copy keeps the length and layout of the streams.
    explicit DamagedTable(std::string_view path) : table(kv::assets::fixture_table()) {
        streams.assign(reinterpret_cast<const char*>(table.streams), table.streams_size);
        const auto* slot = table.find(path);
        // All ones: a valid window, then a last, empty meta-block with non-zero padding.
        std::fill_n(streams.begin() + slot->offset, slot->size, '\xff');
        table.streams = reinterpret_cast<const unsigned char*>(streams.data());
    }
};

TEST(EmbeddedFiles, DamagedStreamFallsBackLikeAMissingFile) {
    DamagedTable damaged("/about.html");
    AssetProvider assets(damaged.table);
    EXPECT_FALSE(assets.get("/about.html"));
    auto served = kv::assets::serve(assets, "/about");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->path, "/index.html");
    EXPECT_TRUE(assets.get("/docs/index.html"));

    // With the start page itself damaged there is nothing left to fall back to, so serving gives
    // no result.
    DamagedTable page("/index.html");
    EXPECT_FALSE(kv::assets::serve(AssetProvider(page.table), "/nothing"));
}

TEST(EmbeddedFiles, DecodeRefusesTruncatedAndTrailingBytes) {
    AssetProvider assets(kv::assets::fixture_table());
    std::string stored;
    for (auto [path, bytes] : assets.iterate()) {
        if (path == "/assets/app.js") stored = bytes;
    }
    ASSERT_FALSE(stored.empty());
    // The whole stream is the control case: it shows that the refusals below come from the changed
    // length and not from the choice of file.
    EXPECT_TRUE(kv::assets::decode_stream(stored));
    EXPECT_FALSE(kv::assets::decode_stream(stored.substr(0, stored.size() - 1)));
    EXPECT_FALSE(kv::assets::decode_stream(stored.substr(0, stored.size() / 2)));
    EXPECT_FALSE(kv::assets::decode_stream(stored + "x"));
    EXPECT_FALSE(kv::assets::decode_stream(""));
}

// The program's own table holds exactly what the built page holds now: a rebuilt page
// that was not re-embedded fails here, and so does a build that embedded no page.
TEST(EmbeddedFiles, PageTableMatchesTheBuiltPage) {
    AssetProvider assets = kv::assets::page_assets();
    auto disk = files_on_disk(KV_PAGE_DIR);
    ASSERT_TRUE(disk.contains("/index.html")) << KV_PAGE_DIR;
    ASSERT_TRUE(assets.get("/index.html"));
    EXPECT_TRUE(std::ranges::any_of(disk, [](const auto& file) { return file.first.ends_with(".js"); }));
    // Equal counts rule out extra entries in the table; the loop below then finds each file on
    // disk in it, byte for byte.
    EXPECT_EQ(assets.iterate().size(), disk.size());
    for (const auto& [path, bytes] : disk) {
        auto got = assets.get(path);
        ASSERT_TRUE(got) << path;
        EXPECT_EQ(*got, bytes) << path;
    }
    std::size_t scripts = 0;
    fs::path script_dir = fs::path(KV_SOURCE_DIR) / "src/shell/scripts";
    if (fs::is_directory(script_dir)) {
        // The comparison adds 1 for a .js file and 0 for anything else. Without the folder the
        // count stays 0, and the page must then have no hashes.
        for (const auto& entry : fs::directory_iterator(script_dir)) scripts += entry.path().extension() == ".js";
    }
    auto hashes = assets.hashes("/index.html");
    EXPECT_EQ(hashes.size(), scripts);
    for (auto hash : hashes) {
        EXPECT_EQ(hash.size(), 53u);
        EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("='")) << hash;
    }
}

}  // namespace
