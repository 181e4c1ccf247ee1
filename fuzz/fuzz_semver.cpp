// Fuzzes semantic versions. The input is two versions separated by a NUL byte. A strict parse
// accepts only canonical texts, so printing a parsed version gives back its text; precedence is
// a total order: antisymmetric, and equal exactly when the versions are the same.
#include "kv/updates/semver.h"

#include "fuzz_check.h"

namespace {

std::optional<kv::updates::Version> parsed(std::string_view text) {
    const std::string_view stripped = kv::updates::strip_v(text);
    KV_FUZZ_CHECK(!stripped.starts_with('v'));
    auto version = kv::updates::parse_version(stripped);
    if (version)
        KV_FUZZ_CHECK(version->text() == stripped);
    return version;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = kv::fuzz::fields(kv::fuzz::text_of(data, size), 2);
    const auto a = parsed(parts[0]);
    const auto b = parsed(parts[1]);
    if (!a || !b)
        return 0;
    const auto ab = *a <=> *b, ba = *b <=> *a;
    KV_FUZZ_CHECK((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0));
    KV_FUZZ_CHECK((ab == 0) == (*a == *b));
    KV_FUZZ_CHECK((*a == *b) == (a->text() == b->text()));
    // A release ranks above its own pre-releases.
    if (a->major == b->major && a->minor == b->minor && a->patch == b->patch && a->pre.empty() && !b->pre.empty())
        KV_FUZZ_CHECK(ab > 0);
    return 0;
}
