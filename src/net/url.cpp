#include "net/url.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace kv {
namespace {

constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(int c) { return is_digit(c) ? c - '0' : lower(static_cast<char>(c)) - 'a' + 10; }

enum class EncodeSet { fragment, query, special_query, path, userinfo };

bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7e) return true;  // the C0 control set, non-ASCII included
    switch (set) {
        case EncodeSet::fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::special_query: return in_set(c, EncodeSet::query) || c == '\'';
        case EncodeSet::path:
            return in_set(c, EncodeSet::query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
        case EncodeSet::userinfo:
            return in_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                   (c >= '[' && c <= '^') || c == '|';
    }
    return false;
}

void append_encoded(std::string& out, char ch, EncodeSet set) {
    auto c = static_cast<unsigned char>(ch);
    if (!in_set(c, set)) {
        out += ch;
        return;
    }
    char buf[4];
    std::snprintf(buf, sizeof buf, "%%%02X", c);
    out += buf;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool is_special(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

std::uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

bool is_double_dot(std::string_view s) {
    if (s.size() == 2) return s == "..";
    std::string l;
    for (char c : s) l += lower(c);
    return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// One IPv4 part: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    if (s.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : s) {
        int d;
        if (radix == 16 && is_hex(c)) {
            d = hex_value(c);
        } else if (radix == 10 && is_digit(c)) {
            d = c - '0';
        } else if (radix == 8 && c >= '0' && c <= '7') {
            d = c - '0';
        } else {
            return std::nullopt;
        }
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
        if (value > 0xffffffffULL * 256) value = 0xffffffffULL * 256;  // saturate: already too big
    }
    return value;
}

// A host without the one dot that may end it (a lone dot stays).
std::string_view without_final_dot(std::string_view host) {
    if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
    return host;
}

bool ends_in_number(std::string_view host) {
    if (host.empty()) return false;
    host = without_final_dot(host);
    std::string_view last = host.substr(host.rfind('.') + 1);
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); })) return true;
    return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    host = without_final_dot(host);
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    for (std::size_t start = 0;;) {
        auto dot = host.find('.', start);
        if (count == numbers.size()) return std::nullopt;
        auto n = ipv4_number(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (!n) return std::nullopt;
        numbers[count++] = *n;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    std::uint64_t limit = 1;
    for (std::size_t i = 0; i < 5 - count; ++i) limit *= 256;
    if (numbers[count - 1] >= limit) return std::nullopt;
    std::uint64_t ipv4 = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) {
        std::uint64_t weight = 1;
        for (std::size_t k = 0; k < 3 - i; ++k) weight *= 256;
        ipv4 += numbers[i] * weight;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned>((ipv4 >> 24) & 255),
                  static_cast<unsigned>((ipv4 >> 16) & 255), static_cast<unsigned>((ipv4 >> 8) & 255),
                  static_cast<unsigned>(ipv4 & 255));
    return std::string(text);
}

std::optional<std::string> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != kEof) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress != -1) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        int value = 0;
        int length = 0;
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + hex_value(at(p));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= static_cast<std::size_t>(length);
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != kEof) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!is_digit(at(p))) return std::nullopt;
                while (is_digit(at(p))) {
                    int number = at(p) - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == kEof) return std::nullopt;
        } else if (at(p) != kEof) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    // Serialise: the first longest run of two or more zero pieces becomes "::".
    int best = -1;
    int best_len = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (best == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        char buf[8];
        std::snprintf(buf, sizeof buf, "%x", address[i]);
        out += buf;
        if (i != 7) out += ":";
    }
    return out + "]";
}

bool forbidden_domain_char(unsigned char c) {
    if (c <= 0x20 || c == 0x7f) return true;
    switch (c) {
        case '#': case '%': case '/': case ':': case '<': case '>': case '?':
        case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

std::optional<std::string> parse_host(std::string_view input) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    std::string domain = percent_decode(input);
    std::string ascii;
    for (char c : domain) {
        auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) return std::nullopt;  // would need IDNA mapping
        if (forbidden_domain_char(u)) return std::nullopt;
        ascii += lower(c);
    }
    if (ascii.empty()) return std::nullopt;
    if (ends_in_number(ascii)) return parse_ipv4(ascii);
    return ascii;
}

void copy_authority(Url& url, const Url& base) {
    url.username = base.username;
    url.password = base.password;
    url.host = base.host;
    url.port = base.port;
}

enum class State {
    scheme_start, scheme, no_scheme, special_relative_or_authority, relative, relative_slash,
    special_authority_slashes, special_authority_ignore_slashes, authority, host, port, path_start, path,
    query, fragment,
};

// Appended piece by piece: `lead + text` would build a temporary that GCC 12 at -O3
// wrongly reports as an overlapping copy (-Wrestrict).
void append_part(std::string& out, char lead, std::string_view text) {
    out += lead;
    out += text;
}

}  // namespace

std::uint16_t Url::port_or_default() const { return port.value_or(default_port(scheme)); }

std::string Url::path_text() const {
    std::string out;
    for (const auto& segment : path) out += "/" + segment;
    return out;
}

std::string Url::href() const {
    std::string out = scheme + "://";
    if (!username.empty() || !password.empty()) {
        out += username;
        if (!password.empty()) append_part(out, ':', password);
        out += '@';
    }
    out += host;
    if (port) append_part(out, ':', std::to_string(*port));
    out += path_text();
    if (query) append_part(out, '?', *query);
    if (fragment) append_part(out, '#', *fragment);
    return out;
}

Result<Url> parse_url(std::string_view raw, const Url* base) {
    // Leading and trailing C0 controls and blanks go, then every tab and line break.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string input;
    for (char c : raw) {
        if (c != '\t' && c != '\n' && c != '\r') input += c;
    }

    Url url;
    State state = State::scheme_start;
    std::string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    long port_value = 0;
    const auto size = static_cast<std::ptrdiff_t>(input.size());
    auto c_at = [&](std::ptrdiff_t i) -> int {
        return i >= 0 && i < size ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
    };
    auto broken = [] { return fail(Error::integrity); };
    // "?" starts the query and "#" the fragment; false for any other character.
    auto begin_query_or_fragment = [&](int ch) {
        if (ch == '?') {
            url.query = "";
            state = State::query;
            return true;
        }
        if (ch == '#') {
            url.fragment = "";
            state = State::fragment;
            return true;
        }
        return false;
    };

    for (std::ptrdiff_t p = 0;; ++p) {
        int c = c_at(p);
        bool special_slash = c == '/' || c == '\\';
        // The end of the authority, host, port or a path segment.
        bool part_end = c == kEof || special_slash || c == '?' || c == '#';
        switch (state) {
            case State::scheme_start:
                if (is_alpha(c)) {
                    buffer += lower(static_cast<char>(c));
                    state = State::scheme;
                } else {
                    state = State::no_scheme;
                    --p;
                }
                break;
            case State::scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += lower(static_cast<char>(c));
                } else if (c == ':') {
                    if (!is_special(buffer)) return broken();
                    url.scheme = buffer;
                    buffer.clear();
                    state = base != nullptr && base->scheme == url.scheme ? State::special_relative_or_authority
                                                                          : State::special_authority_slashes;
                } else {
                    buffer.clear();
                    state = State::no_scheme;
                    p = -1;
                }
                break;
            case State::no_scheme:
                if (base == nullptr) return broken();
                state = State::relative;
                --p;
                break;
            case State::special_relative_or_authority:
                if (c == '/' && c_at(p + 1) == '/') {
                    state = State::special_authority_ignore_slashes;
                    ++p;
                } else {
                    state = State::relative;
                    --p;
                }
                break;
            case State::relative:
                url.scheme = base->scheme;
                if (special_slash) {
                    state = State::relative_slash;
                } else {
                    copy_authority(url, *base);
                    url.path = base->path;
                    url.query = base->query;
                    if (!begin_query_or_fragment(c) && c != kEof) {
                        url.query.reset();
                        if (!url.path.empty()) url.path.pop_back();
                        state = State::path;
                        --p;
                    }
                }
                break;
            case State::relative_slash:
                if (special_slash) {
                    state = State::special_authority_ignore_slashes;
                } else {
                    copy_authority(url, *base);
                    state = State::path;
                    --p;
                }
                break;
            case State::special_authority_slashes:
                state = State::special_authority_ignore_slashes;
                if (c == '/' && c_at(p + 1) == '/') {
                    ++p;
                } else {
                    --p;
                }
                break;
            case State::special_authority_ignore_slashes:
                if (!special_slash) {
                    state = State::authority;
                    --p;
                }
                break;
            case State::authority:
                if (c == '@') {
                    if (at_sign_seen) buffer = "%40" + buffer;
                    at_sign_seen = true;
                    for (char b : buffer) {
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url.password : url.username, b, EncodeSet::userinfo);
                    }
                    buffer.clear();
                } else if (part_end) {
                    if (at_sign_seen && buffer.empty()) return broken();
                    p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::host;
                } else {
                    buffer += static_cast<char>(c);
                }
                break;
            case State::host:
                if (bool port_next = c == ':' && !inside_brackets; port_next || part_end) {
                    if (buffer.empty()) return broken();
                    auto host = parse_host(buffer);
                    if (!host) return broken();
                    url.host = *host;
                    buffer.clear();
                    if (port_next) {
                        state = State::port;
                    } else {
                        state = State::path_start;
                        --p;
                    }
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += static_cast<char>(c);
                }
                break;
            case State::port:
                if (is_digit(c)) {
                    buffer += static_cast<char>(c);
                    port_value = port_value * 10 + (c - '0');
                    if (port_value > 65535) return broken();
                } else if (part_end) {
                    if (!buffer.empty()) {
                        auto port = static_cast<std::uint32_t>(port_value);
                        if (port == default_port(url.scheme)) {
                            url.port.reset();
                        } else {
                            url.port = static_cast<std::uint16_t>(port);
                        }
                        buffer.clear();
                    }
                    state = State::path_start;
                    --p;
                } else {
                    return broken();
                }
                break;
            case State::path_start:
                state = State::path;
                if (!special_slash) --p;
                break;
            case State::path:
                if (part_end) {
                    if (is_double_dot(buffer)) {
                        if (!url.path.empty()) url.path.pop_back();
                        if (!special_slash) url.path.emplace_back();
                    } else if (is_single_dot(buffer)) {
                        if (!special_slash) url.path.emplace_back();
                    } else {
                        url.path.push_back(buffer);
                    }
                    buffer.clear();
                    begin_query_or_fragment(c);
                } else {
                    append_encoded(buffer, static_cast<char>(c), EncodeSet::path);
                }
                break;
            case State::query:
                if (c == '#' || c == kEof) {
                    if (!url.query) url.query = "";
                    for (char b : buffer) append_encoded(*url.query, b, EncodeSet::special_query);
                    buffer.clear();
                    begin_query_or_fragment(c);
                } else {
                    buffer += static_cast<char>(c);
                }
                break;
            case State::fragment:
                if (c != kEof) append_encoded(*url.fragment, static_cast<char>(c), EncodeSet::fragment);
                break;
        }
        // A state that stepped back at the end reads the end again.
        if (c == kEof && p >= size) break;
    }
    if (url.scheme.empty() || url.host.empty()) return broken();
    return url;
}

}  // namespace kv
