/*
 * Builds request handlers that serve a file with chosen faults, redirect, switch after some
 * requests or answer with a bare status. Each factory returns a closure that owns what it needs,
 * so it can outlive the caller's variables. The file handler picks a start offset, cuts the body
 * as the faults say, fixes the declared length and then splits the body into pieces.
 */
#include "fake_files.hpp"

#include <openssl/evp.h>

#include <atomic>
#include <charconv>

namespace kv::test {
namespace {

// Accepts only the open-ended form: "bytes=500-" gives 500, while "bytes=0-99", "bytes=-" and a
// number too large for 64 bits give nothing.
std::optional<std::uint64_t> range_start(const RecordedRequest& request) {
    auto range = request.header("Range");
    if (!range || !range->starts_with("bytes=") || !range->ends_with("-")) return std::nullopt;
    std::string_view digits(*range);
    digits = digits.substr(6, digits.size() - 7);
    std::uint64_t start = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), start);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return start;
}

void split_into_pieces(FakeResponse& response, std::string body, const FileFaults& faults) {
    // A delay without a piece size makes the whole body one delayed piece, because response.body
    // is written together with the head and has no delay of its own.
    if (faults.piece_size == 0) {
        if (faults.piece_delay.count() > 0) {
            response.pieces.push_back({faults.piece_delay, std::move(body)});
        } else {
            response.body = std::move(body);
        }
        return;
    }
    for (std::size_t at = 0; at < body.size(); at += faults.piece_size) {
        response.pieces.push_back({faults.piece_delay, body.substr(at, faults.piece_size)});
    }
}

}  // namespace

FakeHandler serve_file(std::shared_ptr<const std::string> bytes, FileFaults faults) {
    return [bytes, faults](const RecordedRequest& request) {
        FakeResponse response;
        std::uint64_t start = 0;
        auto asked = range_start(request);
        // A start at or past the end is treated like no range at all: status 200 and the whole
        // file, not 416.
        if (asked && faults.ranges && *asked < bytes->size()) {
            start = *asked;
            response.status = 206;
            // Only the header changes; the body still begins at the offset asked for.
            std::uint64_t claimed = faults.claimed_start.value_or(start);
            response.headers.push_back({"Content-Range", "bytes " + std::to_string(claimed) + "-" +
                                                             std::to_string(bytes->size() - 1) + "/" +
                                                             std::to_string(bytes->size())});
        }
        std::string body = bytes->substr(start) + faults.extra;
        std::uint64_t declared = body.size();
        // Both faults shorten the body, but only end_after lowers the declared length. For 1000
        // bytes, end_after 400 declares 400 and looks complete; break_after 400 still declares
        // 1000, sends 400 and closes.
        if (faults.end_after && *faults.end_after < body.size()) {
            body.resize(*faults.end_after);
            declared = body.size();
        }
        if (faults.break_after && *faults.break_after < body.size()) {
            body.resize(*faults.break_after);
            response.close = true;
        }
        response.content_length = declared;
        split_into_pieces(response, std::move(body), faults);
        return response;
    };
}

FakeHandler serve_file(std::string bytes, FileFaults faults) {
    return serve_file(std::make_shared<const std::string>(std::move(bytes)), std::move(faults));
}

FakeHandler redirect_to(std::string location, int status) {
    return [location, status](const RecordedRequest&) {
        FakeResponse response;
        response.status = status;
        response.headers.push_back({"Location", location});
        return response;
    };
}

FakeHandler first_then(std::size_t count, FakeHandler first, FakeHandler then) {
    // Shared, so that copies of the handler count together. fetch_add returns the old value: with
    // count 2, the requests that see 0 and 1 go to first.
    auto seen = std::make_shared<std::atomic<std::size_t>>(0);
    return [=](const RecordedRequest& request) {
        return seen->fetch_add(1) < count ? first(request) : then(request);
    };
}

FakeHandler status_only(int status) {
    return [status](const RecordedRequest&) { return FakeResponse::text(status, "no"); };
}

std::string file_url(std::string_view path) { return "https://127.0.0.1" + std::string(path); }

// A xorshift generator started from the seed: equal arguments give equal bytes, and a shorter
// result is a prefix of a longer one with the same seed.
std::string pattern_bytes(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(kDigits[digest[i] >> 4]);
        out.push_back(kDigits[digest[i] & 0x0F]);
    }
    return out;
}

}  // namespace kv::test
