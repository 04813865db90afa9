// The URL parser: a parsed URL's serialisation parses to the same URL and serialises
// to the same text, alone or against a base. The input is one URL, or a base, a line
// feed and a relative reference (line feeds inside a URL are removed anyway).
#include "net/url.hpp"
#include "support.hpp"

namespace {

bool same(const kv::Url& a, const kv::Url& b) {
    return a.scheme == b.scheme && a.username == b.username && a.password == b.password && a.host == b.host &&
           a.port == b.port && a.path == b.path && a.query == b.query && a.fragment == b.fragment;
}

void check_stable(const kv::Url& url) {
    KV_FUZZ_CHECK(url.scheme == "http" || url.scheme == "https");
    KV_FUZZ_CHECK(!url.host.empty());
    KV_FUZZ_CHECK(url.host.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos);
    KV_FUZZ_CHECK(!url.port || *url.port != (url.scheme == "https" ? 443 : 80));
    KV_FUZZ_CHECK(url.path_text().starts_with('/'));
    std::string href = url.href();
    auto again = kv::parse_url(href);
    KV_FUZZ_CHECK(again.has_value());
    KV_FUZZ_CHECK(same(*again, url));
    KV_FUZZ_CHECK(again->href() == href);
    // An absolute URL ignores any base.
    auto against_itself = kv::parse_url(href, &url);
    KV_FUZZ_CHECK(against_itself.has_value() && same(*against_itself, url));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = kv::fuzz::as_text(data, size);
    auto whole = kv::parse_url(text);
    if (whole) check_stable(*whole);

    auto line_feed = text.find('\n');
    if (line_feed == std::string_view::npos) return 0;
    auto base = kv::parse_url(text.substr(0, line_feed));
    if (!base) return 0;
    auto resolved = kv::parse_url(text.substr(line_feed + 1), &*base);
    if (resolved) check_stable(*resolved);
    return 0;
}
