// Fuzzes the updater's URL normaliser: what it accepts comes back as an http(s) URL without a
// fragment that is its own normal form, and the expected-location check agrees with it.
#include "kv/updates/url.h"

#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = kv::fuzz::text_of(data, size);
    const auto normal = kv::updates::normalize_url(input);
    if (!normal)
        return 0;
    KV_FUZZ_CHECK(normal->starts_with("https://") || normal->starts_with("http://"));
    KV_FUZZ_CHECK(normal->find('#') == std::string::npos);
    const auto again = kv::updates::normalize_url(*normal);
    KV_FUZZ_CHECK(again && *again == *normal);

    // The location check is the normal form compared with the one expected URL.
    constexpr std::string_view origin = "https://updates.example:8443", version = "1.2.3";
    const bool expected = *normal == kv::updates::expected_archive_url(origin, version);
    KV_FUZZ_CHECK(kv::updates::is_expected_location(input, origin, version) == expected);
    return 0;
}
