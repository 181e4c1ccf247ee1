// Fuzzes the minisign readers and the release check. The input holds four NUL-separated fields:
// public-key file text, signature file text, signed data, release version. Whatever is parsed,
// verification must not crash, and a release that passes carries its version in the trusted
// comment the signature covers.
#include "kv/updates/minisign.h"

#include "kv/base64.h"

#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = kv::fuzz::fields(kv::fuzz::text_of(data, size), 4);
    const std::string_view key_text = parts[0], signature_text = parts[1], signed_data = parts[2], version = parts[3];

    const auto key = kv::updates::parse_public_key(key_text);
    const auto signature = kv::updates::parse_signature(signature_text);
    std::optional<std::string> comment;
    if (key && signature) {
        comment = kv::updates::verify(*key, *signature, signed_data);
        if (comment)
            KV_FUZZ_CHECK(*comment == signature->trusted_comment);
    }
    if (signature)
        (void)kv::updates::signed_version_matches(signature->trusted_comment, version);

    const bool passes = kv::updates::verify_release(kv::base64_encode(key_text), kv::base64_encode(signature_text),
                                                    signed_data, version);
    KV_FUZZ_CHECK(passes == (comment && kv::updates::signed_version_matches(*comment, version)));
    // Text that is not base64 never passes.
    KV_FUZZ_CHECK(!kv::updates::verify_release(key_text, "*", signed_data, version));
    return 0;
}
