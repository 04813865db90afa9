// Sign-in, sign-out, profile and presence against the fake platform.
#include "account/account.hpp"

#include "account_fixture.hpp"
#include "nested_json.hpp"

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::AccountTest;
using test::FakeResponse;
using test::kToken;

// Runs the login, logout and profile commands against routed answers and then compares three
// places: the requests the platform received, the token held in the state, and the secret in the
// store. LoginTest routes a good profile from the start, because a successful login goes on to
// fetch the profile and answers with it. Tests that sign in add the login answer they need, and
// some replace the profile. Form encoding and the presence interval are tested without the
// platform.
const Json kProfile = {{"username", "p"}, {"rating", 7}};

class LoginTest : public AccountTest {
protected:
    LoginTest() {
        platform.route("GET", "/api/launcher/profile", FakeResponse::json({{"profile", kProfile}}));
    }
    Result<Json> login(bool remember, std::string user = "player", std::string password = "pw") {
        return run(login_command(app, std::move(user), std::move(password), remember));
    }
    void answer_login(FakeResponse response) { platform.route("POST", "/api/launcher/login", std::move(response)); }
};

TEST(FormTest, EncodesAsTheUrlStandard) {
    struct Case {
        std::string_view in, out;
    };
    // Letters, digits and * - . _ stay as they are, a space becomes "+", and other bytes become %
    // with two uppercase hex digits. Escaping goes byte by byte, so the two UTF-8 bytes of one
    // accented letter give %C3%A9. The tilde is escaped too, unlike in ordinary percent-encoding
    // of URLs.
    const Case cases[] = {
        {"abcXYZ019*-._", "abcXYZ019*-._"},
        {"a b", "a+b"},
        {"a+b&c=d%", "a%2Bb%26c%3Dd%25"},
        {"~!'()", "%7E%21%27%28%29"},
        {"\xc3\xa9", "%C3%A9"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(form_urlencode(c.in), c.out) << c.in;
    EXPECT_EQ(sign_in_form("a b", "p&q"), "username=a+b&password=p%26q");
}

TEST_F(LoginTest, SignsInSendsFormAndAnswersProfile) {
    answer_login(FakeResponse::json({{"token", kToken}, {"other", 1}}));
    auto got = login(true, "Pläyer one", "p=w&");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, kProfile);
    auto sent = platform.requests_to("/api/launcher/login");
    ASSERT_EQ(sent.size(), 1u);
    // The "=" and "&" inside the password must arrive escaped, or they would split the form into
    // further fields.
    EXPECT_EQ(sent[0].body, "username=Pl%C3%A4yer+one&password=p%3Dw%26");
    std::vector<std::pair<std::string, std::string>> expected = {
        {"Host", "127.0.0.1"},
        {"Accept", "*/*"},
        {"Content-Type", "application/x-www-form-urlencoded"},
        {"Content-Length", std::to_string(sent[0].body.size())},
    };
    // Compares the whole list in order, so an added Authorization or version header would fail
    // here as well.
    EXPECT_EQ(sent[0].headers, expected);
    EXPECT_EQ(store->secret, kToken);
    auto profile = platform.requests_to("/api/launcher/profile");
    ASSERT_EQ(profile.size(), 1u);
    EXPECT_EQ(profile[0].header("Authorization"), "Bearer " + kToken);
}

TEST_F(LoginTest, RefusalsLeaveEverythingUnchanged) {
    struct Case {
        FakeResponse answer;
        Error error;
    };
    // The four error statuses come with a well-formed token, so the status alone has to refuse
    // them; 401 means invalid credentials here, not the auth error. Among the 200 answers, 63 and
    // 65 characters sit on either side of the accepted 64, and the array holds a good token but is
    // no object with a "token" key.
    const Case cases[] = {
        {FakeResponse::json({{"token", kToken}}, 401), Error::invalid},
        {FakeResponse::json({{"token", kToken}}, 403), Error::denied},
        {FakeResponse::json({{"token", kToken}}, 426), Error::update},
        {FakeResponse::json({{"token", kToken}}, 500), Error::unavailable},
        {FakeResponse::text(200, "not json"), Error::offline},
        {FakeResponse::json({{"token", std::string(63, 'a')}}), Error::auth},
        {FakeResponse::json({{"token", std::string(65, 'a')}}), Error::auth},
        {FakeResponse::json({{"token", 12345}}), Error::auth},
        {FakeResponse::json({{"nothing", true}}), Error::auth},
        {FakeResponse::json(Json::array({kToken})), Error::auth},
    };
    // Both places start with a value, so a stray write and a stray clear would both show. The
    // checks after the loop cover all the cases, since nothing is reset between them.
    store->secret = "earlier-stored";
    state.sign_in_token.token = "earlier-held";
    for (const auto& c : cases) {
        answer_login(c.answer);
        auto got = login(true);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error) << c.answer.status << " " << c.answer.body;
    }
    EXPECT_EQ(store->secret, "earlier-stored");
    EXPECT_EQ(state.sign_in_token.token, "earlier-held");
    EXPECT_TRUE(platform.requests_to("/api/launcher/profile").empty());
}

TEST_F(LoginTest, NotRememberedDeletesTheStoredCredential) {
    store->secret = "earlier";
    // The new token is held for this run although nothing is remembered; the earlier secret must
    // go, or a later run could pick up the old sign-in.
    answer_login(FakeResponse::json({{"token", kToken}}));
    ASSERT_TRUE(login(false));
    EXPECT_FALSE(store->secret);
    EXPECT_EQ(state.sign_in_token.token, kToken);
}

TEST_F(LoginTest, StoreFailureIsStorageAndKeepsEarlierToken) {
    state.sign_in_token.token = "earlier-held";
    answer_login(FakeResponse::json({{"token", kToken}}));
    store->refuse_write = true;
    // The platform accepted the sign-in, but the held token may change only once the store has
    // done its part. login(true) meets the refusal when writing, login(false) when deleting.
    EXPECT_EQ(login(true), fail(Error::storage));
    store->refuse_write = false;
    store->refuse_delete = true;
    EXPECT_EQ(login(false), fail(Error::storage));
    EXPECT_EQ(state.sign_in_token.token, "earlier-held");
}

TEST_F(LoginTest, FailedProfileAfterSignInKeepsTheToken) {
    answer_login(FakeResponse::json({{"token", kToken}}));
    // A numeric username makes the profile unusable after the token was already accepted, so login
    // reports auth although the sign-in itself went through.
    platform.route("GET", "/api/launcher/profile", FakeResponse::json({{"profile", {{"username", 5}}}}));
    EXPECT_EQ(login(true), fail(Error::auth));
    EXPECT_EQ(state.sign_in_token.token, kToken);
    platform.route("GET", "/api/launcher/profile", FakeResponse::json({{"profile", kProfile}}));
    // Succeeds without a second login, which shows that the kept token is still used.
    EXPECT_EQ(run(profile_command(app)), kProfile);
}

TEST_F(LoginTest, ProfileAnswerMustHoldTextUsername) {
    sign_in_directly();
    struct Case {
        Json answer;
        bool ok;
    };
    // The username must be text and must sit inside a "profile" object; the fifth case has a good
    // username, but at the top level.
    const Case cases[] = {
        {{{"profile", {{"username", "p"}}}}, true},
        {{{"profile", {{"username", 5}}}}, false},
        {{{"profile", {{"name", "p"}}}}, false},
        {{{"profile", "p"}}, false},
        {{{"username", "p"}}, false},
        {Json::array(), false},
    };
    for (const auto& c : cases) {
        platform.route("GET", "/api/launcher/profile", FakeResponse::json(c.answer));
        auto got = run(fetch_profile(app));
        if (c.ok) {
            // The result is the inner object, without the "profile" wrapper around it.
            EXPECT_EQ(got, c.answer["profile"]);
        } else {
            EXPECT_EQ(got, fail(Error::auth)) << c.answer.dump();
        }
    }
    platform.route("GET", "/api/launcher/profile", FakeResponse::json({}, 401));
    EXPECT_EQ(run(fetch_profile(app)), fail(Error::auth));
}

TEST_F(LoginTest, ProfileNestedPastTheBoundIsOffline) {
    sign_in_directly();
    // Apart from its depth this is valid JSON with a good username, so the nesting bound is what
    // refuses it.
    platform.route("GET", "/api/launcher/profile",
                   FakeResponse::text(200, R"({"profile":{"username":"p","x":)" + test::nested_arrays(100000) + "}}"));
    EXPECT_EQ(run(fetch_profile(app)), fail(Error::offline));
    answer_login(FakeResponse::json({{"token", kToken}}));
    // The same failure passes through login: the sign-in is accepted, then the profile fetch that
    // follows fails.
    EXPECT_EQ(login(false), fail(Error::offline));
}

TEST_F(LoginTest, LogoutSignedOutSendsNothing) {
    // Neither the slot nor the store has a token, so there is nothing to revoke and logout still
    // succeeds.
    EXPECT_TRUE(run(logout_command(app)));
    EXPECT_EQ(platform.tcp_connections(), 0u);
}

TEST_F(LoginTest, LogoutTellsPlatformDeletesAndEmptiesSlot) {
    // A failing answer from the platform must not stop the local sign-out.
    platform.route("POST", "/api/kelvarion/logout", FakeResponse::json({}, 500));
    // The token is put in the store alone, so logout has to read it from there before it can tell
    // the platform.
    store->secret = kToken;
    ASSERT_TRUE(run(logout_command(app)));
    auto sent = platform.requests_to("/api/kelvarion/logout");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, "{}");
    EXPECT_FALSE(store->secret);
    EXPECT_FALSE(state.sign_in_token.token);
    EXPECT_EQ(run(fetch_profile(app)), fail(Error::auth));
}

TEST_F(LoginTest, LogoutStoreFailureKeepsToken) {
    sign_in_directly();
    store->refuse_delete = true;
    EXPECT_EQ(run(logout_command(app)), fail(Error::storage));
    // A failed deletion leaves the user signed in, and a repeated logout still has a token to work
    // with.
    EXPECT_EQ(state.sign_in_token.token, kToken);
}

TEST(PresenceTest, ReportsAtMostEvery120Seconds) {
    struct Step {
        std::uint64_t now;
        bool due;
    };
    // From a fresh state: the first fetch reports; 119 s later not, 120 s later yes;
    // a clock set back an hour reports nothing until it passes the last time by 120 s.
    const Step steps[] = {
        {1000000, true}, {1000119, false}, {1000120, true},  {1000239, false},
        {996520, false}, {1000239, false}, {1000240, true},
    };
    LauncherState state;
    for (const auto& s : steps) EXPECT_EQ(claim_presence_report(state, s.now), s.due) << s.now;
}

}  // namespace
}  // namespace kv
