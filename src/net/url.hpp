// Parsing, resolving and serialising "https" and "http" URLs by the WHATWG URL rules:
// tabs and line breaks removed, "\" read as "/", dot segments removed, the path,
// query, fragment and user-info percent-encode sets, lower-case domains, IPv4 in its
// numeric forms, IPv6 compressed, default ports dropped.
// Not supported, and refused as unparsable: other schemes and domains with non-ASCII
// letters (the launcher only talks to fixed ASCII hosts; no IDNA mapping is done).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace kv {

struct Url {
    std::string scheme;  // "http" or "https"
    std::string username;  // percent-encoded, as serialised
    std::string password;
    std::string host;                   // lower-case domain, dotted IPv4 or "[v6]"
    std::optional<std::uint16_t> port;  // nothing for the scheme's default
    std::vector<std::string> path;      // segments, percent-encoded
    std::optional<std::string> query;   // without "?"
    std::optional<std::string> fragment;  // without "#"

    std::uint16_t port_or_default() const;
    std::string path_text() const;  // "/" + segments joined by "/"
    std::string href() const;       // the serialisation
};

// Parses `input`, relative to `base` when given; "integrity" when it is no URL.
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace kv
