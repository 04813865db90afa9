// The embedded page in the real web view, driven through WebDriver: what the local
// scheme serves, the policy WebKit enforces, and the permission set as the page meets it.
#include <gtest/gtest.h>

#include "app/config.hpp"
#include "assets/assets.hpp"
#include "desktop.hpp"
#include "fake_files.hpp"
#include "webdriver.hpp"

namespace {

using namespace kv::test;
using nlohmann::json;

// The platform's address on loopback, where nothing listens: update checks fail at
// once instead of waiting for a connect limit.
class Page : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be written before the driver starts the program; the environment variable naming it
        // is already set by the `deployment` member.
        write_file(home.root() / "deployment.json", R"({"platform_host":"127.0.0.1","web_host":"www.example.test"})");
        driver = std::make_unique<WebDriver>(desktop);
        ASSERT_TRUE(driver->ready()) << driver->error();
        window = find_main_window().value_or("");
        ASSERT_FALSE(window.empty());
    }

    // Fetches each path in the page: status, headers and a digest of the body.
    json fetch_all(const std::vector<std::string>& paths) {
        // The driver passes its completion callback as the last script argument, after the list of
        // paths. Results are keyed by the path as requested, not by the file that answered.
        auto value = driver->run_async(R"js(
            const [paths, done] = arguments;
            const hex = (buf) => [...new Uint8Array(buf)].map((b) => b.toString(16).padStart(2, '0')).join('');
            (async () => {
                const out = {};
                for (const p of paths) {
                    const r = await fetch(p);
                    const body = await r.arrayBuffer();
                    out[p] = { status: r.status, type: r.headers.get('content-type'),
                               csp: r.headers.get('content-security-policy'),
                               sha: hex(await crypto.subtle.digest('SHA-256', body)) };
                }
                done(out);
            })().catch((e) => done(String(e)));
        )js",
                                       {paths});
        // A fatal assertion needs a function returning void, so a failure is recorded here and the
        // caller gets null.
        EXPECT_TRUE(value) << driver->error();
        return value.value_or(json());
    }

    // The order of these members matters: `deployment` is initialised from home.root(), and the
    // driver, declared after the desktop and the home, is destroyed before them.
    Desktop desktop;
    TempHome home;
    ScopedEnv deployment{"KELVARION_DEPLOYMENT", (home.root() / "deployment.json").string()};
    std::unique_ptr<WebDriver> driver;
    std::string window;
    kv::assets::AssetProvider page = kv::assets::page_assets();
};

std::string_view expected_type(std::string_view path) {
    struct Type {
        std::string_view suffix, type;
    };
    // Order plays no part, as no suffix here is the ending of another: "/catalog.json" does not
    // end with ".js".
    constexpr Type kTypes[] = {{".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},
                               {".json", "application/json"}, {".png", "image/png"}, {".webp", "image/webp"},
                               {".svg", "image/svg+xml"}};
    for (const Type& t : kTypes) {
        if (path.ends_with(t.suffix)) return t.type;
    }
    // Every string starts with the empty one, so a file with an unlisted suffix passes the type
    // check whatever its header says.
    return "";
}

TEST_F(Page, EveryFileOfTheTableIsServedWithItsBytesAndType) {
    std::vector<std::string> paths;
    // The table compiled into the test supplies both the paths to request and the bytes to expect.
    for (auto [path, stored] : page.iterate()) paths.emplace_back(path);
    ASSERT_FALSE(paths.empty());
    json served = fetch_all(paths);
    kv::Deployment deployment = *kv::load_deployment();
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        const json& got = served[path];
        // After a failed script `served` is null, and indexing it yields null, which stops the
        // test here with the dump.
        ASSERT_TRUE(got.is_object()) << served.dump();
        EXPECT_EQ(got["status"], 200);
        EXPECT_EQ(got["sha"], sha256_hex(*page.get(path)));
        // Compares only the beginning, which leaves room for parameters such as a charset.
        EXPECT_TRUE(got["type"].get<std::string>().starts_with(expected_type(path))) << got["type"];
        if (path.ends_with(".html")) {
            // The policy depends on the file, because the hashes passed to it are looked up by
            // path.
            auto hashes = page.hashes(path);
            EXPECT_EQ(got["csp"], kv::config::served_policy(deployment, hashes));
        } else {
            // headers.get returns null for an absent header, so this requires that other files
            // carry no policy at all.
            EXPECT_TRUE(got["csp"].is_null());
        }
    }
}

TEST_F(Page, PolicyOfTheIndexHoldsScriptSrcWithSelfAndTheThreeHashes) {
    json served = fetch_all({"/index.html"});
    std::string csp = served["/index.html"]["csp"];
    auto at = csp.find("script-src 'self' 'sha256-");
    ASSERT_NE(at, std::string::npos) << csp;
    std::string script_src = csp.substr(at);
    script_src = script_src.substr(0, script_src.find(';'));
    // The directive name, 'self' and three hashes make five words, hence four spaces. A fourth
    // hash or another source would give five.
    EXPECT_EQ(std::count(script_src.begin(), script_src.end(), ' '), 4) << script_src;
    // Both hosts come from the deployment file written in SetUp, so this also shows that the
    // program read it.
    EXPECT_NE(csp.find("img-src 'self' asset: data: https://127.0.0.1 https://www.example.test"), std::string::npos);
    EXPECT_EQ(csp.find("nonce"), std::string::npos);
}

TEST_F(Page, PathsThatNameNoFileFallBack) {
    struct Case {
        std::string request, file;
    };
    // Covers the root, an unknown name, a folder, wrong case, a trailing slash and a percent
    // escape (%63 is "c"). "/catalog" gets the index, not catalog.json: no extension is guessed.
    // The last entry names a real file and must be served as itself.
    const Case cases[] = {
        {"/", "/index.html"},           {"/catalog", "/index.html"},   {"/assets/", "/index.html"},
        {"/INDEX.HTML", "/index.html"}, {"/catalog.json/", "/catalog.json"}, {"/%63atalog.json", "/catalog.json"},
        {"/assets/icons/user.svg", "/assets/icons/user.svg"},
    };
    std::vector<std::string> requests;
    for (const Case& c : cases) requests.push_back(c.request);
    json served = fetch_all(requests);
    for (const Case& c : cases) {
        auto expected = page.get(c.file);
        ASSERT_TRUE(expected) << c.file;
        // Comparing digests shows which file answered, which the status alone would not.
        EXPECT_EQ(served[c.request]["sha"], sha256_hex(*expected)) << c.request;
    }
}

TEST_F(Page, InlineScriptAndForeignImageAreBlockedDataImageLoads) {
    // An inline script that is allowed runs during appendChild, so `ran` is settled before the
    // images are tried. An image that fails to load resolves instead of rejecting, so the script
    // still reports.
    auto value = driver->run_async(R"js(
        const done = arguments[0];
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
        const script = document.createElement('script');
        script.textContent = 'window.__inline_ran = true;';
        document.head.appendChild(script);
        const load = (src) => new Promise((resolve) => {
            const img = new Image();
            img.onload = () => resolve('loaded');
            img.onerror = () => resolve('failed');
            img.src = src;
        });
        (async () => {
            const foreign = await load('https://198.51.100.9/picture.png');
            const inline = await load('data:image/gif;base64,R0lGODlhAQABAAAAACH5BAEKAAEALAAAAAABAAEAAAICTAEAOw==');
            done({ ran: window.__inline_ran === true, foreign, inline, violations });
        })();
    )js");
    ASSERT_TRUE(value) << driver->error();
    EXPECT_EQ((*value)["ran"], false);
    // An unreachable host would fail as well; the img-src violation checked below ties the failure
    // to the policy.
    EXPECT_EQ((*value)["foreign"], "failed");
    EXPECT_EQ((*value)["inline"], "loaded");
    auto violations = (*value)["violations"];
    auto violated = [&](std::string_view directive) {
        return std::find(violations.begin(), violations.end(), directive) != violations.end();
    };
    // Browsers may name either the specific directive or the one it falls back to.
    EXPECT_TRUE(violated("script-src-elem") || violated("script-src")) << violations;
    EXPECT_TRUE(violated("img-src")) << violations;
}

// The page brings its own fonts; each one loads from the local scheme under the policy.
TEST_F(Page, EveryFontOfThePageLoadsUnderThePolicy) {
    // Calls load() on each face, because a browser otherwise fetches only the fonts that the shown
    // text needs. A failed face is reported as "failed" and does not reject the whole set.
    auto value = driver->run_async(R"js(
        const done = arguments[0];
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
        Promise.all([...document.fonts].map((f) => f.load().then(() => 'loaded', () => 'failed')
            .then((status) => f.family.replace(/"/g, '') + ' ' + f.weight + ' ' + status)))
            .then((faces) => done({ faces, violations, manat: document.fonts.check('16px "Kelvarion Text"', '\u20bc') }));
    )js");
    ASSERT_TRUE(value) << driver->error();
    const json faces = {"Kelvarion Text 400 loaded",    "Kelvarion Text 700 loaded",  "Kelvarion Symbols 400 loaded",
                        "Kelvarion Symbols 700 loaded", "Kelvarion Wide 400 loaded",  "Kelvarion Emoji 400 loaded",
                        "Kelvarion Mono 400 loaded"};
    // Compares the whole list, so an extra, missing or reordered face fails too.
    EXPECT_EQ((*value)["faces"], faces);
    EXPECT_EQ((*value)["violations"], json::array());
    EXPECT_EQ((*value)["manat"], true);
}

TEST_F(Page, UngrantedBuiltinsAreRefusedWithTheAclText) {
    for (std::string cmd : {"plugin:process|exit", "plugin:event|emit", "plugin:window|internal_toggle_maximize",
                            "plugin:window|set_size", "plugin:webview|print"}) {
        auto reply = driver->invoke(cmd, {{"label", "main"}});
        ASSERT_TRUE(reply) << driver->error();
        // The whole reply is compared, for example "Command plugin:webview|print not allowed by
        // ACL", so a reply with further fields would fail.
        EXPECT_EQ(*reply, json({{"err", "Command " + cmd + " not allowed by ACL"}}));
    }
    // The list includes an exit command; a window still shown means that it had no effect.
    EXPECT_TRUE(window_viewable(window));
}

TEST_F(Page, PageLearnsThePlatformWebBase) {
    auto value = driver->run_async("arguments[0](document.documentElement.getAttribute('data-kelvarion-web-base'))");
    ASSERT_TRUE(value) << driver->error();
    EXPECT_EQ(*value, "https://127.0.0.1");
}

TEST_F(Page, UnknownProgramCommandIsNotFound) {
    auto reply = driver->invoke("no_such_command");
    ASSERT_TRUE(reply) << driver->error();
    // Differs from the refusal text of the ungranted commands, so the two cases can be told apart.
    EXPECT_EQ(*reply, json({{"err", "Command no_such_command not found"}}));
}

TEST_F(Page, GrantedBuiltinsRunFromTheMainWindow) {
    // Returns the command's result for further checks, or null after recording a failure. Since
    // null is also what several commands answer, the recorded failure is what tells the two apart.
    auto ok = [&](const std::string& cmd, json args = json::object()) {
        auto reply = driver->invoke(cmd, args);
        EXPECT_TRUE(reply) << cmd << " " << driver->error();
        EXPECT_TRUE(reply && reply->contains("ok")) << cmd << " " << reply.value_or(json());
        return reply && reply->contains("ok") ? (*reply)["ok"] : json();
    };
    auto answered_not_refused = [&](const std::string& cmd) {
        auto reply = driver->invoke(cmd, json::object());
        ASSERT_TRUE(reply) << cmd << " " << driver->error();
        // A reply without "err" counts as empty text and passes, and so does any error other than
        // a refusal.
        EXPECT_EQ(reply->value("err", "").find("not allowed"), std::string::npos) << cmd << " " << *reply;
    };

    // Each state is read back after the change, and the desktop entry is looked for while
    // autostart is on. Ending with disable leaves it off.
    EXPECT_EQ(ok("plugin:autostart|enable"), nullptr);
    EXPECT_EQ(ok("plugin:autostart|is_enabled"), true);
    EXPECT_TRUE(std::filesystem::exists(home.config() / "autostart/kelvarion.desktop"));
    EXPECT_EQ(ok("plugin:autostart|disable"), nullptr);
    EXPECT_EQ(ok("plugin:autostart|is_enabled"), false);

    EXPECT_TRUE(ok("plugin:event|listen", {{"event", "progress"}}).is_number());
    EXPECT_EQ(ok("plugin:event|unlisten", {{"event", "progress"}, {"eventId", 1}}), nullptr);

    // Nothing listens at the platform's address, so these may well end in an error; only the
    // permission is tested.
    for (std::string cmd : {"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
                            "plugin:updater|download_and_install"}) {
        answered_not_refused(cmd);
    }

    EXPECT_EQ(ok("plugin:window|start_dragging"), nullptr);
    EXPECT_EQ(ok("plugin:window|toggle_maximize", {{"label", "main"}}), nullptr);
    // The window manager changes the state on its own time after the command has answered, so the
    // property is polled.
    auto state = [&] { return run_command({"xprop", "-id", window, "_NET_WM_STATE"}).out; };
    EXPECT_TRUE(wait_until([&] { return state().find("MAXIMIZED_VERT") != std::string::npos; })) << state();
    EXPECT_EQ(ok("plugin:window|toggle_maximize", {{"label", "main"}}), nullptr);
    EXPECT_TRUE(wait_until([&] { return state().find("MAXIMIZED_VERT") == std::string::npos; })) << state();
    EXPECT_EQ(ok("plugin:window|minimize", {{"label", "main"}}), nullptr);
    EXPECT_TRUE(wait_until([&] { return window_minimized(window); }));
    // Comes last because the steps before it need a visible window. window_viewable is also false
    // for a window that no longer exists, so hiding and destroying both satisfy the check.
    EXPECT_EQ(ok("plugin:window|close", {{"label", "main"}}), nullptr);
    EXPECT_TRUE(wait_until([&] { return !window_viewable(window); }));
}

TEST_F(Page, NavigationAwayFromTheLocalPageIsRefused) {
    // The wait gives a navigation time to happen. The address is read only afterwards, so it shows
    // where the page ended up, not what was assigned.
    auto value = driver->run_async(R"js(
        const done = arguments[0];
        location.href = 'http://127.0.0.1:9/elsewhere.html';
        setTimeout(() => done(location.href), 700);
    )js");
    ASSERT_TRUE(value) << driver->error();
    EXPECT_EQ(*value, "kelvarion://localhost/index.html");
}

TEST_F(Page, RestartStartsTheProgramAgain) {
    driver->send("plugin:process|restart");
    // Every start logs "start"; the new image logs its own and shows its window.
    auto starts = [&] {
        // Both program images use the same home, so the log holds the first start and the
        // restarted one, two in all.
        std::string log = read_file(home.storage() / "events.log");
        std::size_t count = 0;
        // Stepping one past each match keeps find from returning the same position forever.
        for (std::size_t at = 0; (at = log.find(" start", at)) != std::string::npos; ++at) ++count;
        return count;
    };
    EXPECT_TRUE(wait_until([&] { return starts() == 2; })) << read_file(home.storage() / "events.log");
    // The old image's window goes when the display notices that its connection closed,
    // which may be a moment after the new image has logged its start: wait for one
    // window, the new one, shown.
    auto windows = [] { return run_command({"xdotool", "search", "--name", "^Kelvarion Launcher$"}).out; };
    EXPECT_TRUE(wait_until([&] {
        auto found = windows();
        // xdotool prints one id per line, so text without a line feed means exactly one window.
        // The output is taken once, so all three conditions judge the same answer.
        return !found.empty() && found.find('\n') == std::string::npos && window_viewable(found);
    })) << "windows: " << windows();
}

}  // namespace
