/*
 * Follows an update package from its signature to the running program. Verification takes the
 * bytes, the encoded signature file and the encoded key, and yields a VerifiedPackage, which is
 * what installation accepts. Installation puts the new file in the target's place, and a copied
 * probe program then shows that a restart runs it with the same arguments. Refusals are reported
 * as integrity and failed installs as storage, and in both cases the files on disk must be as
 * before.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "signing.hpp"
#include "temp_home.hpp"
#include "core/deployment.hpp"
#include "update/minisign.hpp"
#include "update/package.hpp"

namespace {

namespace fs = std::filesystem;
using kv::Error;
using kv::test::base64;
using kv::test::read_file;
using kv::test::TempDir;
using kv::test::write_file;

// The literal is split after \x7f because E is a hexadecimal digit and would otherwise be read as
// part of the escape.
const std::string kPackage = "\x7f" "ELF new program " + std::string(5000, 'x') + "\n";

using kv::test::shared_keys;

// Where line `index` of a signature file starts.
std::size_t line_start(const std::string& file, int index) {
    // Each round moves just past the next newline, so index 0 gives 0. The file must have at least
    // that many newlines: find would otherwise return npos, and adding 1 wraps to 0, the first
    // line again.
    std::size_t start = 0;
    for (int i = 0; i < index; ++i) start = file.find('\n', start) + 1;
    return start;
}

// Replaces line `index` of a signature file.
std::string with_line(std::string file, int index, const std::string& line) {
    auto start = line_start(file, index);
    // Replaces up to but not including the newline, so the line count stays the same even when the
    // new text has another length.
    return file.replace(start, file.find('\n', start) - start, line);
}

// Swaps one character for another valid one, so the line still decodes as base64 and the refusal
// has to come from the signature check, not the decoder.
std::string flip_base64_char(std::string line, std::size_t at) {
    line[at] = line[at] == 'A' ? 'B' : 'A';
    return line;
}

std::string line_of(const std::string& file, int index) {
    auto start = line_start(file, index);
    return file.substr(start, file.find('\n', start) - start);
}

// The inputs are functions so that each row builds its own strings when it runs and can refer to
// the keys and signature file prepared in the test.
struct VerifyCase {
    const char* name;
    std::function<std::string()> data;       // the downloaded bytes
    std::function<std::string()> signature;  // base64 of a signature file
    std::function<std::string()> pubkey;     // base64 of a key file
    bool ok;
};

TEST(UpdatePackage, VerifiesOnlyWhatOurKeySigned) {
    const auto& k = shared_keys();
    // Four lines, counted from 0: untrusted comment, file signature, trusted comment, global
    // signature. The rows below damage them by these indexes.
    std::string sig_file = k.ours.sign_file(kPackage);
    const VerifyCase cases[] = {
        {"prehashed", [] { return kPackage; }, [&] { return base64(sig_file); }, [&] { return k.ours.pubkey(); }, true},
        {"legacy", [] { return kPackage; }, [&] { return k.ours.sign(kPackage, true); }, [&] { return k.ours.pubkey(); },
         true},
        {"crlf lines", [] { return kPackage; },
         [&] {
             std::string crlf;
             for (char c : sig_file) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return base64(crlf);
         },
         [&] { return k.ours.pubkey(); }, true},
        {"wrong key", [] { return kPackage; }, [&] { return k.other.sign(kPackage); }, [&] { return k.ours.pubkey(); },
         false},
        {"other key's id on our signature", [] { return kPackage; }, [&] { return base64(sig_file); },
         [&] { return k.other.pubkey(); }, false},
        {"one byte changed", [] { return "\x7f" "ELF new progrAm " + std::string(5000, 'x') + "\n"; },
         [&] { return base64(sig_file); }, [&] { return k.ours.pubkey(); }, false},
        {"truncated", [] { return kPackage.substr(0, kPackage.size() - 100); }, [&] { return base64(sig_file); },
         [&] { return k.ours.pubkey(); }, false},
        {"empty download", [] { return std::string(); }, [&] { return base64(sig_file); },
         [&] { return k.ours.pubkey(); }, false},
        {"trusted comment changed", [] { return kPackage; },
         [&] { return base64(with_line(sig_file, 2, "trusted comment: timestamp:0\tfile:other")); },
         [&] { return k.ours.pubkey(); }, false},
        {"global signature changed", [] { return kPackage; },
         [&] { return base64(with_line(sig_file, 3, flip_base64_char(line_of(sig_file, 3), 10))); },
         [&] { return k.ours.pubkey(); }, false},
        {"file signature changed", [] { return kPackage; },
         [&] { return base64(with_line(sig_file, 1, flip_base64_char(line_of(sig_file, 1), 40))); },
         [&] { return k.ours.pubkey(); }, false},
        {"another file's signature", [] { return kPackage; }, [&] { return k.ours.sign("another file"); },
         [&] { return k.ours.pubkey(); }, false},
        {"signature not base64", [] { return kPackage; }, [] { return std::string("not base64!"); },
         [&] { return k.ours.pubkey(); }, false},
        {"signature file, not its base64", [] { return kPackage; }, [&] { return sig_file; },
         [&] { return k.ours.pubkey(); }, false},
        {"signature lines missing", [] { return kPackage; }, [&] { return base64(sig_file.substr(0, 60)); },
         [&] { return k.ours.pubkey(); }, false},
        {"signature with a byte outside the alphabet", [] { return kPackage; },
         [&] {
             // The untrusted comment is not signed; "???" at a multiple of three bytes
             // encodes as "Pz8/", whose "/" libsodium alone would also read from 0xBA.
             std::string text = base64(with_line(sig_file, 0, "untrusted comment: xx???"));
             EXPECT_EQ(text.substr(28, 4), "Pz8/");
             text[31] = '\xba';
             return text;
         },
         [&] { return k.ours.pubkey(); }, false},
        {"key file, not its base64", [] { return kPackage; }, [&] { return base64(sig_file); },
         [&] { return k.ours.pubkey_file(); }, false},
        {"empty key", [] { return kPackage; }, [&] { return base64(sig_file); }, [] { return std::string(); }, false},
    };
    for (const auto& c : cases) {
        auto data = c.data();
        auto verified = kv::update::verify_package(data, c.signature(), c.pubkey());
        ASSERT_EQ(verified.has_value(), c.ok) << c.name;
        if (verified) {
            // The verified package must carry the very bytes that were checked, since installation
            // gets nothing else to write.
            EXPECT_EQ(verified->bytes(), data) << c.name;
        } else {
            EXPECT_EQ(verified.error(), Error::integrity) << c.name;
        }
    }
}

// Dereferences the result without a check, so it is only for bytes that verify under the shared
// key, which signing them here ensures.
kv::update::VerifiedPackage signed_package(const std::string& bytes) {
    return *kv::update::verify_package(bytes, shared_keys().ours.sign(bytes), shared_keys().ours.pubkey());
}

// Counts direct children only. The install tests use it to notice temporary files left beside the
// target.
std::size_t entries_in(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(UpdatePackage, InstallReplacesTheFileInOneStep) {
    TempDir dir;
    auto target = dir.path() / "kelvarion";
    write_file(target, "old program");
    // An unusual mode, so finding 0750 afterwards shows it was taken over from the old file and
    // not picked as a default.
    fs::permissions(target, fs::perms(0750));
    // The running program holds its file open; that file must stay as it was.
    int old_fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(old_fd, 0);

    ASSERT_TRUE(kv::update::install_package(signed_package(kPackage), target));

    EXPECT_EQ(read_file(target), kPackage);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    char old[32] = {};
    // The descriptor still refers to the old file, whose 11 bytes are "old program". Writing into
    // the existing file would change what is read here; putting a new file under the same name
    // does not. The zeroed buffer ends the text.
    EXPECT_EQ(::pread(old_fd, old, sizeof old, 0), 11);
    EXPECT_EQ(std::string(old), "old program");
    ::close(old_fd);
    // Only the target itself remains, so no working file outlived the install.
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(UpdatePackage, InstallDropsSetIdBitsAndMakesANewFileExecutable) {
    TempDir dir;
    auto setid = dir.path() / "setid";
    write_file(setid, "old");
    // The bits are set after the content because Linux can clear them when a file is written.
    // 06755 is 0755 plus set-user-id and set-group-id; the install must keep the first part and
    // drop the other two.
    ASSERT_EQ(::chmod(setid.c_str(), 06755), 0);
    ASSERT_TRUE(kv::update::install_package(signed_package(kPackage), setid));
    struct stat st {};
    ASSERT_EQ(::stat(setid.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    auto fresh = dir.path() / "fresh";
    ASSERT_TRUE(kv::update::install_package(signed_package(kPackage), fresh));
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    // With no old file to copy a mode from, only the three execute bits are required; the read and
    // write bits are left open.
    EXPECT_EQ(st.st_mode & 0111, 0111u);
}

TEST(UpdatePackage, FailedInstallLeavesNothingBehind) {
    TempDir dir;
    auto package = signed_package(kPackage);
    fs::create_directory(dir.path() / "folder");
    write_file(dir.path() / "folder/inside", "kept");
    // A folder that is not empty cannot be replaced by a file, so the install gets as far as the
    // target and must then clean up after itself.
    EXPECT_EQ(kv::update::install_package(package, dir.path() / "folder").error(), Error::storage);
    EXPECT_EQ(read_file(dir.path() / "folder/inside"), "kept");
    EXPECT_EQ(kv::update::install_package(package, dir.path() / "missing/kelvarion").error(), Error::storage);
    // The one entry is "folder": neither a temporary file nor a newly made "missing" folder may
    // appear.
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

// The probe stands in for the installed program: it replaces its own file with the
// package and re-executes itself; the package, a script, reports its arguments.
struct ProbeRun {
    // Declared first because the paths below are initialised from it, and members are initialised
    // in declaration order.
    TempDir dir;
    fs::path program = dir.path() / "kelvarion";
    fs::path marker = dir.path() / "restarted";
    std::string original;

    ProbeRun() {
        // Each run works on its own copy, since a successful install overwrites the program that
        // is running.
        fs::copy_file(kv::test::update_probe(), program);
        original = read_file(program);
    }
    std::string script() const { return kv::test::restart_script(marker); }
    // Passes the three inputs as files and returns the exit status. After a successful install the
    // process has become the package script, so the status is then the script's own.
    int run(const std::string& package, const std::string& signature, const std::string& pubkey) {
        write_file(dir.path() / "package", package);
        write_file(dir.path() / "signature", signature);
        write_file(dir.path() / "pubkey", pubkey);
        return kv::test::run_program({program.string(), "install-restart", (dir.path() / "package").string(),
                                      (dir.path() / "signature").string(), (dir.path() / "pubkey").string()});
    }
};

TEST(UpdatePackage, RestartRunsTheInstalledProgramWithTheSameArguments) {
    ProbeRun probe;
    std::string package = probe.script();
    ASSERT_EQ(probe.run(package, shared_keys().ours.sign(package), shared_keys().ours.pubkey()), 0);
    EXPECT_EQ(read_file(probe.program), package);
    // The script writes one argument per line, so this compares the full argument list in order,
    // without the program name.
    EXPECT_EQ(read_file(probe.marker), "install-restart\n" + (probe.dir.path() / "package").string() + "\n" +
                                           (probe.dir.path() / "signature").string() + "\n" +
                                           (probe.dir.path() / "pubkey").string() + "\n");
}

TEST(UpdatePackage, RefusedPackageLeavesTheProgramAsItWas) {
    ProbeRun probe;
    std::string package = probe.script();
    // First a signature by a foreign key, then a proper signature over bytes that gained an "x"
    // afterwards. Both use the same probe, so damage done by the first attempt would still show in
    // the checks below.
    EXPECT_EQ(probe.run(package, shared_keys().other.sign(package), shared_keys().ours.pubkey()), 10);
    EXPECT_EQ(probe.run(package + "x", shared_keys().ours.sign(package), shared_keys().ours.pubkey()), 10);
    EXPECT_EQ(read_file(probe.program), probe.original);
    EXPECT_FALSE(fs::exists(probe.marker));
}

// Each byte string must have exactly one accepted text. "QQ==" gives "A" with four leftover bits
// of zero; "QR==" would give the same byte with leftover bits 0001 and is refused. Missing,
// misplaced or early padding fails, as do white space and the URL alphabet's - and _.
TEST(DecodeBase64, StandardAlphabetWithPaddingOnly) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;  // nothing: "integrity"
    };
    const Case cases[] = {
        {"QUJD", "ABC"},       {"QUI=", "AB"},        {"QQ==", "A"},         {"", ""},
        {"+/+/", "\xfb\xff\xbf"},
        {"QUJ\xba", {}},       {"QUJ\x80", {}},       {"QUJ\xff", {}},       {"QU J", {}},
        {"QUJ\n", {}},         {std::string("QUJ\0", 4), {}},              {"QUJ-", {}},
        {"QUJ_", {}},          {"QUI", {}},           {"QQ", {}},            {"Q===", {}},
        {"QQ=A", {}},          {"=QQ=", {}},          {"QUJDQQ==QUJD", {}},  {"QR==", {}},
    };
    for (const auto& c : cases) {
        auto decoded = kv::update::decode_base64(c.text);
        if (c.bytes) {
            // PrintToString escapes bytes that do not print, which keeps the message readable for
            // rows with a NUL or a high byte.
            EXPECT_EQ(decoded, *c.bytes) << testing::PrintToString(c.text);
        } else {
            EXPECT_EQ(decoded, kv::fail(Error::integrity)) << testing::PrintToString(c.text);
        }
    }
}

// The built-in key has the same form as the keys in the tests above, base64 around a whole key
// file, so it must decode first and parse second. A damaged constant would make every update fail
// verification.
TEST(UpdatePackage, CompiledKeyIsAMinisignPublicKey) {
    auto pubkey = kv::default_deployment().update_pubkey;
    EXPECT_EQ(pubkey.size(), 152u);
    auto file = kv::update::decode_base64(pubkey);
    ASSERT_TRUE(file);
    EXPECT_TRUE(kv::update::parse_minisign_key(*file));
}

}  // namespace
