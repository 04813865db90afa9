// The platform's answers: two bytes of status, then the body. Only 2xx reads the
// body; a body the strict reader takes reads to the same value here (the platform may
// also repeat keys), and what is read is written out again as the command answers do.
#include "core/json_record.hpp"
#include "net/api.hpp"
#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    int status = (data[0] << 8 | data[1]) % 1000;
    std::string_view body = kv::fuzz::as_text(data + 2, size - 2);

    auto refused = kv::api_status_error(status);
    KV_FUZZ_CHECK(refused.has_value() == (status < 200 || status > 299));
    if (refused) {
        kv::Error expected = status == 401   ? kv::Error::auth
                             : status == 403 ? kv::Error::denied
                             : status == 426 ? kv::Error::update
                                             : kv::Error::unavailable;
        KV_FUZZ_CHECK(*refused == expected);
    }

    auto answer = kv::read_api_json_body(body);
    auto strict = kv::parse_json_strict(body);
    if (strict) KV_FUZZ_CHECK(answer && *answer == *strict);
    if (!answer) {
        KV_FUZZ_CHECK(answer.error() == kv::Error::offline);
        return 0;
    }
    KV_FUZZ_CHECK(!kv::fuzz::holds_nul(body));
    std::string written = kv::to_json_text(*answer);
    auto again = kv::parse_json_strict(written);
    KV_FUZZ_CHECK(again && *again == *answer);
    return 0;
}
