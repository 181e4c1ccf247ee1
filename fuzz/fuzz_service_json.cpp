// Fuzzes how the development service reads a request body and its text fields. The first byte
// picks the length bound and whether texts are trimmed; the rest is the body. A body is either
// refused with a 4xx or read as an object whose texts keep their bounds, and whatever was read
// can be written back into an answer that reads as the same value.
#include "http.h"
#include "json_fields.h"

#include <array>

#include "fuzz_check.h"

using kv::service::HttpError;
using kv::service::Json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t max_chars = data[0] >> 1;
    const bool trimmed = data[0] & 1;
    kv::service::Request request;
    request.method = "POST";
    request.body = std::string(kv::fuzz::text_of(data + 1, size - 1));

    Json body;
    try {
        body = request.json();
    } catch (const HttpError& error) {
        KV_FUZZ_CHECK(error.status() >= 400 && error.status() < 500);
        return 0;
    }
    KV_FUZZ_CHECK(body.is_object());
    for (const char* name : {"text", "name", "title", "id", "url"}) {
        try {
            const auto value = kv::service::optional_text(body, name, max_chars, trimmed);
            if (value) {
                KV_FUZZ_CHECK(kv::service::utf8_length(*value) <= max_chars);
                if (trimmed)
                    KV_FUZZ_CHECK(*value == kv::service::trim(*value));
            }
            const auto required = kv::service::require_text(body, name, max_chars, trimmed);
            KV_FUZZ_CHECK(!required.empty() && value == required);
        } catch (const HttpError& error) {
            KV_FUZZ_CHECK(error.status() == 400 && *error.what() != '\0');
        }
    }
    const auto answer = kv::service::Response::data(body);
    const Json read_back = Json::parse(answer.body, nullptr, false);
    KV_FUZZ_CHECK(!read_back.is_discarded() && read_back.is_object() && read_back.contains("data"));
    KV_FUZZ_CHECK(read_back["data"] == body);
    return 0;
}
