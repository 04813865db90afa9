/*
 * Drives the update code against a local fake platform, from a version check to a program file
 * that has been replaced and restarted. Each fixture test sets routes on the platform, runs a call
 * through the runtime and looks at the result, the requests sent and the files left on disk. Three
 * levels build on one base fixture: the plain update functions, an Updater that numbers its checks
 * and keeps a download between calls, and a probe process that replaces its own file. Signatures
 * come from real minisign runs, so that program must be on PATH.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "await_task.hpp"
#include "core/json_record.hpp"
#include "fake_platform.hpp"
#include "nested_json.hpp"
#include "runtime/runtime.hpp"
#include "signing.hpp"
#include "temp_home.hpp"
#include "update/update.hpp"
#include "update/updater.hpp"

namespace {

namespace fs = std::filesystem;
using kv::Error;
using kv::test::FakePlatform;
using kv::test::FakeResponse;
using kv::test::MinisignKeyPair;
using kv::test::read_file;
using kv::test::TempDir;
using kv::update::UpdateInfo;

constexpr std::string_view kEndpoint = "https://127.0.0.1/api/kelvarion/update/{{target}}/{{arch}}/{{current_version}}";
// The last part must equal the version that the check passes in, since the platform is routed by
// this filled-in path.
const std::string kUpdatePath = "/api/kelvarion/update/linux/" + std::string(kv::update::processor_arch()) + "/4.3.1";
// 20038 bytes: 10 for the first line, 27 for the second, 20000 filler characters and a newline.
// The size leaves room to cut the body off at 5000 bytes and still be far from its end.
const std::string kPackage = "#!/bin/sh\n# Kelvarion Launcher 4.4.0\n" + std::string(20000, '#') + "\n";

// Member order matters here: the client is built from the deployment of the platform, so the
// platform has to be declared before it. Destruction runs the other way, client first.
class UpdateTest : public ::testing::Test {
protected:
    // The result has two layers. The outer one fails when the check itself failed; the inner
    // optional is empty when the check worked but there is nothing newer.
    kv::Result<std::optional<UpdateInfo>> check() {
        return kv::test::await_task(runtime_, kv::update::check_update(client_, kEndpoint, "4.3.1"));
    }
    // Packages are received in a folder of their own, apart from the target's, so a test can look
    // for leftovers in each place separately.
    kv::Result<void> download_and_install(const UpdateInfo& update, const std::string& pubkey,
                                          const fs::path& target) {
        return kv::test::await_task(runtime_,
                                    kv::update::download_and_install(client_, update, pubkey, target, packages_.path()));
    }
    // Builds the answer by hand, so download tests need no check first. The two trailing fields
    // stay empty.
    UpdateInfo update_for(const std::string& signature, const std::string& path = "/files/kelvarion-4.4.0") {
        return UpdateInfo{"4.4.0", "https://127.0.0.1" + path, signature, "", ""};
    }

    kv::test::NoProxyEnv no_proxy_;
    TempDir packages_;  // where packages are received, as the storage folder is in the program
    kv::Runtime runtime_{2};
    FakePlatform platform_;
    kv::HttpClient client_{kv::http_options_for(platform_.deployment())};
    // References to the pairs made once per test program. Making them per test would cost two more
    // minisign runs for each one.
    const MinisignKeyPair& key_ = kv::test::shared_keys().ours;
    const MinisignKeyPair& other_key_ = kv::test::shared_keys().other;
};

TEST(UpdateEndpoint, PlaceholdersAreFilled) {
    EXPECT_EQ(kv::update::fill_endpoint("https://h/u/{{target}}/{{arch}}/{{current_version}}", "4.3.1"),
              "https://h/u/linux/" + std::string(kv::update::processor_arch()) + "/4.3.1");
#if defined(__x86_64__)
    EXPECT_EQ(kv::update::processor_arch(), "x86_64");
#endif
}

TEST_F(UpdateTest, NoContentMeansNoUpdate) {
    platform_.route("GET", kUpdatePath, FakeResponse::text(204, ""));
    auto found = check();
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);
    auto sent = platform_.requests();
    ASSERT_EQ(sent.size(), 1u);
    // Compares the whole request target, which shows that all three placeholders were filled
    // before sending.
    EXPECT_EQ(sent[0].target, kUpdatePath);
}

TEST_F(UpdateTest, NewerVersionIsReported) {
    platform_.route("GET", kUpdatePath,
                    FakeResponse::json({{"version", "4.4.0"},
                                        {"url", "https://127.0.0.1/files/kelvarion-4.4.0"},
                                        {"signature", "c2ln"},
                                        {"notes", "Faster start"},
                                        {"pub_date", "2026-12-30T10:00:00Z"},
                                        {"extra", 1}}));
    auto found = check();
    ASSERT_TRUE(found);
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->version, "4.4.0");
    EXPECT_EQ((*found)->url, "https://127.0.0.1/files/kelvarion-4.4.0");
    // The signature is handed on as text. A check does not verify it, which is why other cases
    // here get by with "s"; verification comes with the download.
    EXPECT_EQ((*found)->signature, "c2ln");
    EXPECT_EQ((*found)->notes, "Faster start");
    EXPECT_EQ((*found)->pub_date, "2026-12-30T10:00:00Z");
}

struct VersionCase {
    std::string_view version;
    bool update;
};
// Each is compared with 4.3.1. 4.3.10 is newer because 10 > 1 as numbers, and 4.3.2-beta.1 because
// its core 4.3.2 already wins. A build suffix has no weight, so 4.3.1+build.7 counts as equal,
// while 4.3.1-rc.1 comes before its own release.
constexpr VersionCase kVersionCases[] = {
    {"4.3.2", true},         {"4.4.0", true},         {"5.0.0", true},       {"4.3.10", true},
    {"4.3.2-beta.1", true},  {"4.3.2+build.7", true}, {"4.3.1", false},      {"4.3.1+build.7", false},
    {"4.3.1-rc.1", false},   {"4.3.0", false},        {"3.9.9", false},      {"4.2.99", false},
};

TEST_F(UpdateTest, OnlyANewerVersionIsAnUpdate) {
    for (const auto& c : kVersionCases) {
        platform_.route("GET", kUpdatePath,
                        FakeResponse::json({{"version", c.version}, {"url", "https://127.0.0.1/p"}, {"signature", "s"}}));
        auto found = check();
        // An equal or older version is still a successful check, just with an empty optional, so
        // success is asserted for every row.
        ASSERT_TRUE(found) << c.version;
        EXPECT_EQ(found->has_value(), c.update) << c.version;
    }
}

TEST(UpdateVersion, PrecedenceFollowsSemanticVersions) {
    EXPECT_TRUE(kv::update::is_newer_version("1.0.0", "1.0.0-rc.1"));
    EXPECT_TRUE(kv::update::is_newer_version("1.0.0-rc.1", "1.0.0-beta.11"));
    // Numeric parts compare as numbers: 11 > 2, although as text "11" would sort before "2".
    EXPECT_TRUE(kv::update::is_newer_version("1.0.0-beta.11", "1.0.0-beta.2"));
    EXPECT_TRUE(kv::update::is_newer_version("1.0.0-beta", "1.0.0-alpha.1"));
    // A part with letters ranks above a purely numeric one, whatever the number.
    EXPECT_TRUE(kv::update::is_newer_version("1.0.0-alpha.beta", "1.0.0-alpha.1"));
    // When all shared parts are equal, the version with more parts is the higher.
    EXPECT_TRUE(kv::update::is_newer_version("1.0.0-alpha.1", "1.0.0-alpha"));
    EXPECT_FALSE(kv::update::is_newer_version("1.0.0-alpha", "1.0.0-alpha"));
    // Malformed versions yield false here instead of an error: too few or too many numbers, a
    // prefix, leading zeros, empty pre-release parts. Most would beat 1.0.0 if read leniently, so
    // a false shows that they were rejected, not outranked.
    for (auto bad : {"4.4", "4.4.0.1", "v4.4.0", "04.4.0", "4.4.0-", "4.4.0-a..b", "4.4.0-01", "", "4.x.0"}) {
        EXPECT_FALSE(kv::update::is_newer_version(bad, "1.0.0")) << bad;
    }
}

struct BadAnswerCase {
    const char* name;
    FakeResponse response;
};

// Every answer that is neither 204 nor a well-formed update must give the same error. The NUL case
// appends a one-character string because a NUL written inside the literal would end it early. In
// the nesting case the enclosing object adds a level on top of the arrays.
TEST_F(UpdateTest, OtherAnswersAreUnavailable) {
    const BadAnswerCase cases[] = {
        {"server error", FakeResponse::text(500, "")},
        {"not found", FakeResponse::text(404, "")},
        {"redirect", FakeResponse{301, {{"Location", "https://127.0.0.1/elsewhere"}}, "", {}, {}, {}, false, false, {}}},
        {"not JSON", FakeResponse::text(200, "<html>")},
        {"not an object", FakeResponse::json(nlohmann::json::array({"4.4.0", "https://127.0.0.1/p"}))},
        {"no url", FakeResponse::json({{"version", "4.4.0"}, {"signature", "s"}})},
        {"no signature", FakeResponse::json({{"version", "4.4.0"}, {"url", "https://127.0.0.1/p"}})},
        {"signature not text", FakeResponse::json({{"version", "4.4.0"}, {"url", "https://127.0.0.1/p"}, {"signature", 5}})},
        {"version not semantic", FakeResponse::json({{"version", "4.4"}, {"url", "https://127.0.0.1/p"}, {"signature", "s"}})},
        {"version a number", FakeResponse::json({{"version", 5}, {"url", "https://127.0.0.1/p"}, {"signature", "s"}})},
        {"NUL after the answer",
         FakeResponse::text(200, R"({"version":"4.4.0","url":"https://127.0.0.1/p","signature":"s"})" + std::string(1, '\0'))},
        {"nested past the bound",
         FakeResponse::text(200, R"({"version":"4.4.0","url":"https://127.0.0.1/p","signature":"s","x":)" +
                                     kv::test::nested_arrays(kv::kMaxJsonDepth) + "}")},
    };
    for (const auto& c : cases) {
        platform_.route("GET", kUpdatePath, c.response);
        auto found = check();
        ASSERT_FALSE(found) << c.name;
        EXPECT_EQ(found.error(), Error::unavailable) << c.name;
    }
}

TEST_F(UpdateTest, UnreachableEndpointIsOffline) {
    // A port that was just free: nothing listens there.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so bind lets the kernel pick a free one and getsockname reads it back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ::close(fd);
    kv::HttpClient closed(kv::http_options_for(
        platform_.deployment({{"connect_to", {{"127.0.0.1:443", "127.0.0.1:" + std::to_string(ntohs(addr.sin_port))}}}})));
    auto found = kv::test::await_task(runtime_, kv::update::check_update(closed, kEndpoint, "4.3.1"));
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), Error::offline);
}

TEST_F(UpdateTest, SignedPackageReplacesTheProgram) {
    TempDir dir;
    auto target = dir.path() / "kelvarion";
    kv::test::write_file(target, "old program");
    platform_.route("GET", "/files/kelvarion-4.4.0", FakeResponse::text(200, kPackage));
    ASSERT_TRUE(download_and_install(update_for(key_.sign(kPackage)), key_.pubkey(), target));
    EXPECT_EQ(read_file(target), kPackage);
    EXPECT_EQ(platform_.requests_to("/files/kelvarion-4.4.0").size(), 1u);
}

TEST_F(UpdateTest, PackageGoesToTheFolderAndLeavesNothingThere) {
    TempDir dir;
    auto target = dir.path() / "kelvarion";
    kv::test::write_file(target, "old program");
    platform_.route("GET", "/files/kelvarion-4.4.0", FakeResponse::text(200, kPackage));
    UpdateInfo update = update_for(key_.sign(kPackage));
    // A file where the folder should be: the package has nowhere to go.
    auto blocked = dir.path() / "blocked";
    kv::test::write_file(blocked, "");
    auto refused = kv::test::await_task(
        runtime_, kv::update::download_and_install(client_, update, key_.pubkey(), target, blocked));
    // A folder that can't be used is a storage error, distinct from the integrity error of a bad
    // package.
    EXPECT_EQ(refused, kv::fail(Error::storage));
    EXPECT_EQ(read_file(target), "old program");

    // The key is right but the signature covers different bytes, so this download is refused. It
    // runs before the good one so that the final emptiness check covers both outcomes.
    EXPECT_FALSE(download_and_install(update_for(key_.sign("other bytes")), key_.pubkey(), target));
    ASSERT_TRUE(download_and_install(update, key_.pubkey(), target));
    EXPECT_EQ(read_file(target), kPackage);
    EXPECT_TRUE(fs::is_empty(packages_.path()));
}

struct RefusedCase {
    const char* name;
    FakeResponse package;
    bool wrong_key;
    bool sign_other_bytes;
    Error error;
};

TEST_F(UpdateTest, RefusedPackageLeavesTheProgramUntouched) {
    FakeResponse cut_off = FakeResponse::text(200, kPackage.substr(0, 5000));
    // Announces 20038 bytes but sends 5000 and closes, so the transfer itself breaks and the error
    // is offline. The "served short" case instead delivers a complete response that lacks one
    // byte, which only the signature can reveal.
    cut_off.content_length = kPackage.size();
    cut_off.close = true;
    const RefusedCase cases[] = {
        {"bad signature", FakeResponse::text(200, kPackage), false, true, Error::integrity},
        {"wrong key", FakeResponse::text(200, kPackage), true, false, Error::integrity},
        {"connection lost mid-body", cut_off, false, false, Error::offline},
        {"served short", FakeResponse::text(200, kPackage.substr(0, kPackage.size() - 1)), false, false,
         Error::integrity},
        {"served longer", FakeResponse::text(200, kPackage + "\n"), false, false, Error::integrity},
        {"not found", FakeResponse::text(404, "missing"), false, false, Error::unavailable},
    };
    std::string good_signature = key_.sign(kPackage);
    // A genuine signature by the right key over other content, so the refusal is due to the bytes
    // and not to a malformed signature.
    std::string other_signature = key_.sign(kPackage + "other");
    std::string wrong_key_signature = other_key_.sign(kPackage);
    for (const auto& c : cases) {
        TempDir dir;
        auto target = dir.path() / "kelvarion";
        kv::test::write_file(target, "old program");
        platform_.route("GET", "/files/kelvarion-4.4.0", c.package);
        const std::string& signature =
            c.wrong_key ? wrong_key_signature : (c.sign_other_bytes ? other_signature : good_signature);
        auto installed = download_and_install(update_for(signature), key_.pubkey(), target);
        ASSERT_FALSE(installed) << c.name;
        EXPECT_EQ(installed.error(), c.error) << c.name;
        EXPECT_EQ(read_file(target), "old program") << c.name;
        // The one entry left is the target itself: a refused package must leave no temporary file
        // beside the program.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << c.name;
    }
}

// The four page commands over one Updater, as the shell holds it.
class UpdaterTest : public UpdateTest {
protected:
    TempDir dir_;
    fs::path target_ = dir_.path() / "kelvarion";
    std::shared_ptr<kv::HttpClient> shared_ = std::make_shared<kv::HttpClient>(kv::http_options_for(platform_.deployment()));
    // Built from the members above it and from the base fixture, so it must stay declared after
    // the target path and the shared client.
    kv::update::Updater updater_{shared_, {std::string(kEndpoint), key_.pubkey(), "4.3.1", target_, packages_.path()}};

    // Runs after the members are constructed but before each test body. Tests that need another
    // answer route the same path again.
    void SetUp() override {
        kv::test::write_file(target_, "old program");
        platform_.route("GET", kUpdatePath,
                        FakeResponse::json({{"version", "4.4.0"},
                                            {"url", "https://127.0.0.1/files/kelvarion-4.4.0"},
                                            {"signature", key_.sign(kPackage)},
                                            {"pub_date", "2026-12-30T10:00:00Z"}}));
        platform_.route("GET", "/files/kelvarion-4.4.0", FakeResponse::text(200, kPackage));
    }
    kv::Result<std::string> check() { return kv::test::await_task(runtime_, updater_.check()); }
    kv::Result<std::string> download(std::optional<std::uint32_t> rid) {
        return kv::test::await_task(runtime_, updater_.download(rid));
    }
    kv::Result<std::string> download_and_install(std::optional<std::uint32_t> rid) {
        return kv::test::await_task(runtime_, updater_.download_and_install(rid));
    }
};

TEST_F(UpdaterTest, CheckAnswersWhatThePageReads) {
    // Compares exact text, so key order counts. The answer has no notes, which gives an empty body
    // rather than a missing key.
    EXPECT_EQ(check(), R"({"body":"","currentVersion":"4.3.1","date":"2026-12-30T10:00:00Z","rid":1,"version":"4.4.0"})");
    // Each check that finds an update hands out a new rid, even when the version is the same as
    // before.
    EXPECT_EQ(check(), R"({"body":"","currentVersion":"4.3.1","date":"2026-12-30T10:00:00Z","rid":2,"version":"4.4.0"})");
    platform_.route("GET", kUpdatePath, FakeResponse::text(204, ""));
    // No update is the JSON text null, not an error.
    EXPECT_EQ(check(), "null");
}

TEST_F(UpdaterTest, DownloadThenInstallReplacesTheTargetOnce) {
    ASSERT_TRUE(check());
    EXPECT_EQ(updater_.install(1).error(), Error::invalid);  // nothing downloaded yet
    EXPECT_EQ(read_file(target_), "old program");
    ASSERT_EQ(download(1), "null");
    EXPECT_EQ(read_file(target_), "old program");
    ASSERT_EQ(updater_.install(1), "null");
    EXPECT_EQ(read_file(target_), kPackage);
    // Installing uses up the download, so the same rid can't be installed twice.
    EXPECT_EQ(updater_.install(1).error(), Error::invalid);
}

TEST_F(UpdaterTest, DownloadAndInstallTakesTheLatestWithoutRid) {
    EXPECT_EQ(download_and_install(std::nullopt).error(), Error::invalid);  // no check yet
    ASSERT_TRUE(check());
    // The single check so far handed out rid 1, so 7 matches nothing and must not fall back to the
    // latest.
    EXPECT_EQ(download_and_install(7).error(), Error::invalid);
    EXPECT_EQ(read_file(target_), "old program");
    ASSERT_EQ(download_and_install(std::nullopt), "null");
    EXPECT_EQ(read_file(target_), kPackage);
}

TEST_F(UpdaterTest, RefusedDownloadKeepsNothingToInstall) {
    // The signature routed in SetUp covers the package without this suffix, so the download fails
    // verification.
    platform_.route("GET", "/files/kelvarion-4.4.0", FakeResponse::text(200, kPackage + "tampered"));
    ASSERT_TRUE(check());
    EXPECT_EQ(download(1).error(), Error::integrity);
    // The refused bytes are not kept under the rid: install answers as if nothing had been
    // downloaded.
    EXPECT_EQ(updater_.install(1).error(), Error::invalid);
    EXPECT_EQ(read_file(target_), "old program");
}

// The whole road as the program takes it: ask, download, verify, replace its own
// file, restart from it.
class ProgramUpdateTest : public UpdateTest {
protected:
    TempDir dir_;
    fs::path program_ = dir_.path() / "kelvarion";
    fs::path marker_ = dir_.path() / "restarted";

    // Gives the same bytes on each call within a test, so the package signed by the test and the
    // one served by the platform match.
    std::string package() const { return kv::test::restart_script(marker_); }
    int run_update(const std::string& signature) {
        platform_.route("GET", kUpdatePath,
                        FakeResponse::json({{"version", "4.4.0"},
                                            {"url", "https://127.0.0.1/files/kelvarion-4.4.0"},
                                            {"signature", signature}}));
        platform_.route("GET", "/files/kelvarion-4.4.0", FakeResponse::text(200, package()));
        return run_probe();
    }
    // Runs the probe's "update" against the platform as it is routed now.
    int run_probe() {
        // The probe replaces its own file, so it runs from a copy; the built one stays intact for
        // the other tests.
        fs::copy_file(kv::test::update_probe(), program_, fs::copy_options::overwrite_existing);
        // The deployment always carries the public key of key_, so a package signed by the other
        // pair has to be refused.
        auto deployment = platform_.write_deployment(dir_.path() / "deployment.json", {{"update_pubkey", key_.pubkey()}});
        return kv::test::run_program({program_.string(), "update"}, {"KELVARION_DEPLOYMENT=" + deployment.string()});
    }
};

TEST_F(ProgramUpdateTest, InstallsAndRestartsFromTheNewFile) {
    // Status 0 can only come from the script the probe restarted into, since the probe's own
    // update path returns nonzero codes, 12 if the restart comes back.
    ASSERT_EQ(run_update(key_.sign(package())), 0);
    EXPECT_EQ(read_file(program_), package());
    // The script prints its arguments without its own name, so this shows that the restart passed
    // on the original "update".
    EXPECT_EQ(read_file(marker_), "update\n");
}

TEST_F(ProgramUpdateTest, WrongKeyLeavesTheProgramAsItWas) {
    std::string probe = read_file(kv::test::update_probe());
    // 22 is the probe's code for a failed download or install, so the check before it had
    // succeeded.
    EXPECT_EQ(run_update(other_key_.sign(package())), 22);
    EXPECT_EQ(read_file(program_), probe);
    EXPECT_FALSE(fs::exists(marker_));
}

TEST_F(ProgramUpdateTest, NoUpdateChangesNothing) {
    platform_.route("GET", kUpdatePath, FakeResponse::text(204, ""));
    EXPECT_EQ(run_probe(), 20);
    EXPECT_TRUE(platform_.requests_to("/files/kelvarion-4.4.0").empty());
}

}  // namespace
