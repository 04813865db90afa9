/*
 * Runs parse_url over tables of inputs and compares the result of href() with the expected text,
 * first without a base and then against one fixed base. Parsing and serialising are thus checked
 * together, and a row passes only if both agree on the normal form. The last test reads the parsed
 * fields directly, which settles how the parts are stored, something href() alone does not show.
 */
#include "net/url.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Both views point into string literals, so the table can be constexpr. Their length is taken up
// to the first NUL, so a raw NUL byte in a literal would cut the row short.
struct ParseCase {
    std::string_view input;
    std::string_view href;  // empty: the input is no URL
};

// Written from the rules of the WHATWG URL Standard.
constexpr ParseCase kParseCases[] = {
    {"https://EXAMPLE.com/a/./b/../c", "https://example.com/a/c"},
    {"HTTPS://H/", "https://h/"},
    {"https://h", "https://h/"},
    {"https://h/%7Efoo/%2e%2E/x", "https://h/x"},
    {"https://h/a/%2e", "https://h/a/"},
    {"https://h/a/..", "https://h/"},
    {"https://h/..//x", "https://h//x"},
    {"https://h:443/", "https://h/"},
    {"http://h:80/x", "http://h/x"},
    {"https://h:0443/", "https://h/"},
    {"https://h:8443", "https://h:8443/"},
    {"http://h:443/", "http://h:443/"},
    {"https://h/a b?c d#e f", "https://h/a%20b?c%20d#e%20f"},
    {"https://h/\xC3\xBC?\xC3\xBC", "https://h/%C3%BC?%C3%BC"},
    {"https://h/{}`\"<>^|?{}`'", "https://h/%7B%7D%60%22%3C%3E%5E|?{}`%27"},
    {"https://h/#`{", "https://h/#%60{"},
    {"https://h/a%zz%41", "https://h/a%zz%41"},
    {"https://user:pa ss@h/", "https://user:pa%20ss@h/"},
    {"https://a@b@c/", "https://a%40b@c/"},
    {"https://@h/", "https://h/"},
    {"https://:@h/", "https://h/"},
    {"https://u:p:q@h/", "https://u:p%3Aq@h/"},
    {"https://h\\a\\b", "https://h/a/b"},
    {"https:\\\\h\\a", "https://h/a"},
    {"https:h/a", "https://h/a"},
    {"https:///h/a", "https://h/a"},
    {"  https://h/a\t\nb \x01", "https://h/ab"},
    {"https://0x7f.1/", "https://127.0.0.1/"},
    {"https://2130706433/", "https://127.0.0.1/"},
    {"https://0177.0.0.1/", "https://127.0.0.1/"},
    {"https://127.0.0.1./", "https://127.0.0.1/"},
    {"https://%31%32%37.0.0.1/", "https://127.0.0.1/"},
    {"https://[0:0:0:0:0:0:0:1]/", "https://[::1]/"},
    {"https://[1:0:0:2:0:0:0:3]:8080", "https://[1:0:0:2::3]:8080/"},
    {"https://[1:0::0:1]", "https://[1::1]/"},
    {"https://[::ffff:192.168.0.1]", "https://[::ffff:c0a8:1]/"},
    {"https://[ABCD::]", "https://[abcd::]/"},
    {"https://h?a#b#c", "https://h/?a#b#c"},
    // No URL:
    {"https://", ""},
    {"https://h:65536/", ""},
    {"https://h:8x/", ""},
    {"https://exa mple.com/", ""},
    {"https://ex%00ample/", ""},
    {"https://ex%25ample/", ""},
    {"https://h|/", ""},
    {"https://a@/", ""},
    {"https://256.0.0.1/", ""},
    {"https://1.2.3.4.5/", ""},
    {"https://0x100000000/", ""},
    {"https://1.2.3.09/", ""},
    {"https://[::1/", ""},
    {"https://[1::2::3]/", ""},
    {"https://[1:2:3:4:5:6:7:8:9]/", ""},
    {"https://[::1.2.3]/", ""},
    {"ftp://h/", ""},
    {"//h/a", ""},
    {"/a", ""},
    {"", ""},
    {"https://b\xC3\xBC" "cher.example/", ""},
};

TEST(UrlTest, ParsesAndSerialises) {
    for (const auto& c : kParseCases) {
        auto url = parse_url(c.input);
        if (c.href.empty()) {
            EXPECT_FALSE(url) << c.input << " gave " << (url ? url->href() : "");
            // EXPECT_FALSE does not leave the test, so error() is read only when there really is
            // an error.
            if (!url) {
                EXPECT_EQ(url.error(), Error::integrity);
            }
        } else {
            // ASSERT, because the next line dereferences the result; one failure here ends the
            // test and leaves the later rows unchecked.
            ASSERT_TRUE(url) << c.input;
            EXPECT_EQ(url->href(), c.href) << c.input;
        }
    }
}

struct ResolveCase {
    std::string_view input;
    std::string_view href;
};

// With the base path /a/b, "c" replaces the last segment and surplus ".." stops at the root. An
// empty input or a lone fragment keeps the base's query, while "?z" replaces it. "https:c" shares
// the base's scheme and is read as relative; "http:c" does not, so its c becomes the host.
constexpr ResolveCase kResolveCases[] = {
    {"c", "https://h/a/c"},
    {"../c", "https://h/c"},
    {"../../../c", "https://h/c"},
    {"./", "https://h/a/"},
    {"/x", "https://h/x"},
    {"//other/y", "https://other/y"},
    {"\\\\other\\p", "https://other/p"},
    {"?z", "https://h/a/b?z"},
    {"#f", "https://h/a/b?q#f"},
    {"", "https://h/a/b?q"},
    {"https:c", "https://h/a/c"},
    {"https://x:1/", "https://x:1/"},
    {"http:c", "http://c/"},
    {"c d", "https://h/a/c%20d"},
};

TEST(UrlTest, ResolvesAgainstBase) {
    auto base = parse_url("https://u:p@h/a/b?q");
    ASSERT_TRUE(base);
    for (const auto& c : kResolveCases) {
        auto url = parse_url(c.input, &*base);
        ASSERT_TRUE(url) << c.input;
        // The base's user info travels with its host.
        std::string expected(c.href);
        if (url->host == "h") expected.insert(8, "u:p@");
        EXPECT_EQ(url->href(), expected) << c.input;
    }
}

TEST(UrlTest, ExposesParts) {
    auto url = parse_url("https://u:p@Host.Example:8443/a%20b/c?x=1#f");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->username, "u");
    EXPECT_EQ(url->password, "p");
    EXPECT_EQ(url->host, "host.example");
    EXPECT_EQ(url->port_or_default(), 8443);
    // Segments are stored without their slashes and still percent-encoded, so %20 is not turned
    // into a space.
    EXPECT_EQ(url->path, (std::vector<std::string>{"a%20b", "c"}));
    EXPECT_EQ(url->query, "x=1");
    EXPECT_EQ(url->fragment, "f");
    auto plain = parse_url("https://h/");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->port_or_default(), 443);
    // A URL without "?" has no query at all.
    EXPECT_FALSE(plain->query);
    // The root path is one empty segment, not an empty list.
    EXPECT_EQ(plain->path, std::vector<std::string>{""});
}

}  // namespace
}  // namespace kv
