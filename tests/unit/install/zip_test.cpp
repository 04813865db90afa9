/*
 * Builds small archives, some of them malformed on purpose, and checks what extract_zip leaves on
 * disk and which error it returns. Nearly every test goes through Unpack, which supplies a fresh
 * folder with an archive path and a target beside it. Error::integrity stands for an archive whose
 * content is refused, Error::storage for trouble with the files and folders themselves. Entries
 * are written in archive order and nothing is rolled back, so a good first entry followed by a bad
 * one shows how far the extraction came.
 */
#include "install/zip.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "fifo.hpp"
#include "temp_home.hpp"
#include "zip_builder.hpp"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::ZipEntry;

struct Unpack {
    test::TempDir dir;
    // Declared after dir, since members are initialised in order and both paths are built from it.
    fs::path archive = dir.path() / "a.zip";
    fs::path target = dir.path() / "out";
    Unpack() { fs::create_directories(target); }

    Result<void> run(const std::vector<ZipEntry>& entries) {
        test::write_zip(archive, entries);
        return extract_zip(archive, target);
    }
    // The "/" after the target keeps a sibling such as "out2" from counting as inside; rfind with
    // position 0 looks for the prefix only at the start.
    std::size_t files_outside_target() const {
        std::size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
            if (e.is_regular_file() && e.path() != archive &&
                e.path().string().rfind(target.string() + "/", 0) != 0) {
                ++n;
            }
        }
        return n;
    }
    // Counts files and folders at every depth, so an empty folder would show up too.
    std::size_t entries_in_target() const {
        return static_cast<std::size_t>(std::distance(fs::recursive_directory_iterator(target), {}));
    }
};

struct NameCase {
    std::string_view name;
    bool ok;
};

// A name is refused for its form, not for where it would end up: "a/../x.dll" stays inside the
// target and still fails. Windows rules hold on Linux as well: drive letters, colons, backslashes,
// a trailing blank, and device names in either case, with an extension or inside a folder.
constexpr NameCase kNameCases[] = {
    {"a.dll", true},      {"lib/a.dll", true},    {"a/./b.dll", false},   {"../x.dll", false},
    {"a/../../x.dll", false}, {"a/../x.dll", false}, {"C:/x.dll", false}, {"c:x.dll", false},
    {"/etc/x.dll", false}, {"a:b.dll", false},    {"CON.dll", false},     {"lib/nul", false},
    {"a\\b.dll", false},  {"a//b.dll", false},    {"x.dll ", false},
};

TEST(ExtractZip, ChecksEveryEntryName) {
    for (const auto& c : kNameCases) {
        Unpack u;
        // The good entry comes first, so it is already written when the second name is judged.
        auto result = u.run({{.name = "first.txt", .data = "1"}, {.name = std::string(c.name), .data = "payload"}});
        EXPECT_EQ(result.has_value(), c.ok) << c.name;
        if (!result) {
            EXPECT_EQ(result.error(), Error::integrity) << c.name;
        }
        EXPECT_EQ(u.files_outside_target(), 0u) << c.name;
        EXPECT_TRUE(fs::is_regular_file(u.target / "first.txt")) << "earlier entries stay: " << c.name;
    }
}

// Names as the archive records them, written byte by byte: libzip shows a NUL as a
// blank and reads a name without the UTF-8 flag as CP437, where control bytes are
// printable characters.
struct RawNameCase {
    std::string name;
    bool utf8_flag;
    std::string extracted;  // empty: refused with "integrity"
};

// Names with a NUL carry an explicit length, because the literal alone would end there: "evil",
// NUL and ".txt" make 9 bytes. "a\x01" is split from "b.txt" so that the "b" is not read as
// another hex digit. Byte 0x82 is é in CP437.
const RawNameCase kRawNameCases[] = {
    {std::string("evil\0.txt", 9), false, ""},
    {std::string("lib\0/a.so", 9), false, ""},
    {std::string("dir\0/", 5), false, ""},
    {"a\x01" "b.txt", false, ""},
    {"a\x1f", false, ""},
    {"tab\there", false, ""},
    {"del\x7f", false, ""},
    {"a\x01" "b.txt", true, ""},  // libzip refuses the whole archive
    {"plain.txt", false, "plain.txt"},
    {"caf\x82.txt", false, "caf\u00e9.txt"},  // CP437 without the flag
    {"caf\u00e9.txt", true, "caf\u00e9.txt"},
};

TEST(ExtractZip, RefusesNulAndControlBytesInRecordedNames) {
    for (const auto& c : kRawNameCases) {
        Unpack u;
        test::write_raw_zip(u.archive, {{.name = "first.txt", .data = "1"}, {.name = c.name, .data = "payload", .utf8_flag = c.utf8_flag}});
        auto result = extract_zip(u.archive, u.target);
        if (c.extracted.empty()) {
            EXPECT_EQ(result, fail(Error::integrity)) << testing::PrintToString(c.name);
            // Either nothing was written, when the whole archive was refused on opening, or just
            // the good first entry.
            for (const auto& e : fs::recursive_directory_iterator(u.target)) {
                EXPECT_EQ(e.path(), u.target / "first.txt") << testing::PrintToString(c.name);
            }
        } else {
            ASSERT_TRUE(result) << testing::PrintToString(c.name);
            EXPECT_EQ(test::read_file(u.target / c.extracted), "payload");
        }
    }
}

TEST(ExtractZip, NameOfAUnicodePathFieldIsTakenButTheRecordedNameStillChecked) {
    Unpack u;
    test::write_raw_zip(u.archive, {{.name = "caf\x82.txt", .data = "x", .unicode_path = "caf\u00e9-utf8.txt"}});
    ASSERT_TRUE(extract_zip(u.archive, u.target));
    EXPECT_EQ(test::read_file(u.target / "caf\u00e9-utf8.txt"), "x");

    Unpack v;
    // The field offers the harmless "a.txt", but the recorded name has a NUL, and that is enough
    // to refuse the entry.
    test::write_raw_zip(v.archive, {{.name = std::string("a\0.txt", 6), .data = "x", .unicode_path = "a.txt"}});
    EXPECT_EQ(extract_zip(v.archive, v.target), fail(Error::integrity));
}

// An archive stored inside another one puts a second end record near the end of the
// file; only the directory that libzip reads counts.
TEST(ExtractZip, InnerArchiveNearTheEndDoesNotConfuseTheNameCheck) {
    Unpack u;
    test::write_raw_zip(u.dir.path() / "inner.zip", {{.name = std::string("evil\0", 5), .data = "x"}});
    std::string inner = test::read_file(u.dir.path() / "inner.zip");
    // The inner archive is the last entry, so its end record lies close to the outer one. Its name
    // with a NUL is mere data here and must come out unchanged.
    test::write_raw_zip(u.archive, {{.name = "a.txt", .data = "a"}, {.name = "inner.zip", .data = inner}});
    ASSERT_TRUE(extract_zip(u.archive, u.target));
    EXPECT_EQ(test::read_file(u.target / "inner.zip"), inner);
}

// The directory is found through the ZIP64 end record when the classic one leaves
// its counts and offset to it.
TEST(ExtractZip, ChecksRecordedNamesOfAZip64Directory) {
    Unpack u;
    test::write_raw_zip(u.archive, {{.name = "a.txt", .data = "a"}, {.name = "b.txt", .data = "b"}}, true);
    ASSERT_TRUE(extract_zip(u.archive, u.target));
    EXPECT_EQ(test::read_file(u.target / "b.txt"), "b");

    Unpack v;
    test::write_raw_zip(v.archive, {{.name = "a.txt", .data = "a"}, {.name = std::string("b\0.txt", 6), .data = "b"}},
                        true);
    EXPECT_EQ(extract_zip(v.archive, v.target), fail(Error::integrity));
    EXPECT_TRUE(fs::exists(v.target / "a.txt"));
    // libzip shows the NUL as a blank, so this is the name the file would have had if only
    // libzip's view were checked.
    EXPECT_FALSE(fs::exists(v.target / "b .txt"));
}

TEST(ExtractZip, FolderEntriesCreateNothingByThemselves) {
    Unpack u;
    ASSERT_TRUE(u.run({{.name = "lib/"}, {.name = "empty/"}}));
    EXPECT_EQ(u.entries_in_target(), 0u);

    Unpack v;
    // The folder appears because a file needs it, not because "lib/" is listed.
    ASSERT_TRUE(v.run({{.name = "lib/"}, {.name = "lib/a.dll", .data = "dll", .deflate = true}}));
    EXPECT_EQ(test::read_file(v.target / "lib/a.dll"), "dll");
}

TEST(ExtractZip, EmptyArchiveCreatesNothing) {
    Unpack u;
    ASSERT_TRUE(u.run({}));
    EXPECT_EQ(u.entries_in_target(), 0u);
}

TEST(ExtractZip, RefusesUnixLinksEvenPointingInside) {
    Unpack u;
    // 0120000 in the mode marks a symbolic link, and the entry's data is the path it points to.
    auto result = u.run({{.name = "a.txt", .data = "a"}, {.name = "link", .data = "a.txt", .unix_mode = 0120777}});
    EXPECT_EQ(result, fail(Error::integrity));
    // symlink_status looks at the link itself; a plain exists would follow it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(u.target / "link")));

    // The same bit pattern from a DOS host is a plain file.
    Unpack dos;
    // The upper 16 bits are 0xA000, which is 0120000 in octal, the link type. They carry a Unix
    // mode only if the entry says it was made on Unix.
    ASSERT_TRUE(dos.run({{.name = "f", .data = "x", .dos_attributes = 0xA0000000u}}));
    EXPECT_EQ(test::read_file(dos.target / "f"), "x");
}

// One execute bit is enough for 0755, otherwise the file gets 0644: 0711 becomes 0755 and 0600
// becomes 0644. The set-id and sticky bits are dropped.
TEST(ExtractZip, KeepsOnlyExecutableBitsOfUnixModes) {
    Unpack u;
    ASSERT_TRUE(u.run({
        {.name = "bin/java", .data = "#!", .unix_mode = 0104755},  // set-user-id
        {.name = "bin/tool", .data = "#!", .unix_mode = 0102711},  // set-group-id
        {.name = "lib/a.so", .data = "so", .unix_mode = 0100600},
        {.name = "sticky", .data = "s", .unix_mode = 0101777},
        {.name = "dos.txt", .data = "d", .dos_attributes = 0x20},
    }));
    auto mode = [&](std::string_view name) {
        struct stat info {};
        EXPECT_EQ(::stat((u.target / name).c_str(), &info), 0);
        // The mask removes the file type but leaves the set-id and sticky bits in view, so a
        // leftover one would fail the comparison.
        return info.st_mode & 07777;
    };
    EXPECT_EQ(mode("bin/java"), 0755u);
    EXPECT_EQ(mode("bin/tool"), 0755u);
    EXPECT_EQ(mode("lib/a.so"), 0644u);
    EXPECT_EQ(mode("sticky"), 0755u);
    EXPECT_EQ(mode("dos.txt"), 0644u);
}

// The second argument of patch_declared_size picks the entry, the third is the false size. It is
// off by one in each case, so a check that allows any slack would fail: 9 or 11 for ten bytes,
// 99999 for 100000 deflated ones.
TEST(ExtractZip, DeclaredSizesMustHoldExactly) {
    Unpack longer;
    test::write_zip(longer.archive, {{.name = "a.bin", .data = "0123456789"}});
    test::patch_declared_size(longer.archive, 0, 9);
    EXPECT_EQ(extract_zip(longer.archive, longer.target), fail(Error::integrity)) << "one byte past declared";

    Unpack deflated;
    test::write_zip(deflated.archive, {{.name = "a.bin", .data = std::string(100000, 'z'), .deflate = true}});
    test::patch_declared_size(deflated.archive, 0, 99999);
    EXPECT_EQ(extract_zip(deflated.archive, deflated.target), fail(Error::integrity));

    Unpack shorter;
    test::write_zip(shorter.archive, {{.name = "a.bin", .data = "0123456789"}});
    test::patch_declared_size(shorter.archive, 0, 11);
    EXPECT_EQ(extract_zip(shorter.archive, shorter.target), fail(Error::integrity)) << "one byte short of declared";

    Unpack damaged;
    test::write_zip(damaged.archive, {{.name = "a.bin", .data = "0123456789"}});
    auto bytes = test::read_file(damaged.archive);
    // The entry is not deflated, so its text can be found in the archive. The length stays 10 and
    // only the checksum can tell.
    bytes[bytes.find("0123456789") + 3] = 'X';
    test::write_file(damaged.archive, bytes);
    EXPECT_EQ(extract_zip(damaged.archive, damaged.target), fail(Error::integrity)) << "checksum mismatch";
}

// Declared sizes are lies patched into the directory, so no test writes gigabytes:
// an entry that passed the budget has its file created before its data is found short.
TEST(ExtractZip, BudgetOfTwoThousandMillionBytes) {
    auto attempt = [](std::uint32_t second_declared) {
        Unpack u;
        test::write_zip(u.archive, {{.name = "a.bin", .data = "0123456789"}, {.name = "b.bin", .data = "x"}});
        test::patch_declared_size(u.archive, 1, second_declared);
        auto result = extract_zip(u.archive, u.target);
        EXPECT_FALSE(result);
        // The pair is built before u goes out of scope and takes its folder with it.
        return std::pair{result.error(), fs::exists(u.target / "b.bin")};
    };
    auto [at_budget_error, at_budget_created] = attempt(2'000'000'000u - 10);
    EXPECT_EQ(at_budget_error, Error::integrity) << "its data is then short";
    EXPECT_TRUE(at_budget_created) << "exactly 2,000,000,000 declared passes the budget";
    auto [over_error, over_created] = attempt(2'000'000'000u - 9);
    EXPECT_EQ(over_error, Error::integrity);
    EXPECT_FALSE(over_created) << "one byte more fails before the file is made";
}

TEST(ExtractZip, ArchiveFailures) {
    Unpack missing;
    EXPECT_EQ(extract_zip(missing.dir.path() / "none.zip", missing.target), fail(Error::storage));

    Unpack garbage;
    // The file can be read but is no archive, hence integrity, where the missing one above is
    // storage.
    test::write_file(garbage.archive, "this is not a zip archive at all");
    EXPECT_EQ(extract_zip(garbage.archive, garbage.target), fail(Error::integrity));

    Unpack locked;
    try {
        test::write_zip(locked.archive, {{.name = "a.txt", .data = "secret data", .encrypt = true}});
    } catch (const std::exception&) {
        // Leaves the test here; the two checks above have run by then.
        GTEST_SKIP() << "libzip without encryption support";
    }
    EXPECT_EQ(extract_zip(locked.archive, locked.target), fail(Error::integrity));
}

// A FIFO or a folder where the archive belongs is refused at once, not waited on.
TEST(ExtractZip, ArchiveThatIsNoRegularFileIsStorage) {
    Unpack fifo;
    test::make_fifo(fifo.archive);
    auto result = test::bounded(fifo.archive, [&] { return extract_zip(fifo.archive, fifo.target); });
    ASSERT_TRUE(result.has_value()) << "extract_zip waited on a FIFO";
    EXPECT_EQ(*result, fail(Error::storage));

    Unpack folder;
    fs::create_directories(folder.archive);
    EXPECT_EQ(extract_zip(folder.archive, folder.target), fail(Error::storage));
}

TEST(ExtractZip, FileWhereAFolderIsNeededIsStorage) {
    Unpack u;
    // Both names are valid by themselves. The second needs "a" to be a folder while the first has
    // just made it a file, so the failure lies in the file system.
    EXPECT_EQ(u.run({{.name = "a", .data = "file"}, {.name = "a/b", .data = "x"}}), fail(Error::storage));
}

}  // namespace
}  // namespace kv
