/*
 * Answers web view paths with files kept as brotli streams in a constant table. A request path is
 * cleaned and percent-decoded by serve, tried as several table paths through AssetProvider::get,
 * and the first one that decodes is returned from a fresh buffer filled by decode_stream. Paths,
 * hashes and stored streams listed by the provider are views into the table's memory, not copies.
 */
#include "assets/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace kv::assets {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" becomes its byte; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
    // One pass only, so "%2541" becomes "%41" and not "A"; "%2F" gives 2 * 16 + 15 = 47, a slash.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace

std::optional<std::string> decode_stream(std::string_view stored) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    std::string out;
    // The floor of 16 keeps an empty input from giving a zero-size buffer, which the doubling
    // below could never grow.
    out.resize(std::max<std::size_t>(stored.size(), 16));
    std::size_t produced = 0;
    auto* next_in = reinterpret_cast<const std::uint8_t*>(stored.data());
    std::size_t avail_in = stored.size();
    for (;;) {
        if (produced == out.size()) out.resize(out.size() * 2);
        // Recomputed each round because the resize may have moved the buffer.
        auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + produced;
        std::size_t avail_out = out.size() - produced;
        auto result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        produced = out.size() - avail_out;
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            // Bytes after the stream's end mean it is not the stream that was stored.
            if (avail_in != 0) return std::nullopt;
            out.resize(produced);
            return out;
        }
        // All input was offered at once, so a decoder asking for more has met a truncated stream,
        // which fails like a format error.
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
    }
}

std::optional<std::string> AssetProvider::get(std::string_view path) const {
    const AssetSlot* slot = table_->find(path);
    if (slot == nullptr) return std::nullopt;
    // Widened before the addition, so where size_t has 64 bits two large 32-bit fields cannot wrap
    // past this check.
    if (std::size_t{slot->offset} + slot->size > table_->streams_size) return std::nullopt;
    return decode_stream({reinterpret_cast<const char*>(table_->streams) + slot->offset, slot->size});
}

std::vector<std::pair<std::string_view, std::string_view>> AssetProvider::iterate() const {
    std::vector<std::pair<std::string_view, std::string_view>> out;
    for (const AssetSlot& slot : table_->slots) {
        if (slot.name[0] == '\0') continue;
        out.emplace_back(slot.name, std::string_view(reinterpret_cast<const char*>(table_->streams) + slot.offset,
                                                     slot.size));
    }
    return out;
}

std::vector<std::string_view> AssetProvider::hashes(std::string_view html_path) const {
    std::vector<std::string_view> out(table_->script_hashes.begin(), table_->script_hashes.end());
    if (const PageSlot* page = table_->find_page(html_path)) {
        auto own = table_->page_hashes.subspan(page->first, page->count);
        out.insert(out.end(), own.begin(), own.end());
    }
    return out;
}

AssetProvider page_assets() { return AssetProvider(page_table()); }

std::optional<ServedFile> serve(const AssetProvider& provider, std::string_view request_path) {
    // For example "/docs/" becomes "docs" and tries "/docs", "/docs.html", "/docs/index.html" and
    // "/index.html". This slash is cut before decoding, so a trailing "%2F" survives as part of
    // the path.
    if (request_path.ends_with('/')) request_path.remove_suffix(1);
    std::string path = percent_decode(request_path);
    if (path.starts_with('/')) path.erase(0, 1);
    if (path.empty()) path = "index.html";
    // Elements of an initializer list are const, so each candidate is copied into the loop
    // variable to let the hit be moved out.
    for (std::string candidate : {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                  std::string("/index.html")}) {
        if (auto bytes = provider.get(candidate)) return ServedFile{std::move(candidate), std::move(*bytes)};
    }
    return std::nullopt;
}

}  // namespace kv::assets
