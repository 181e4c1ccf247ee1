#include <gtest/gtest.h>

#include "kv/base64.h"
#include "kv/release/signing.h"
#include "kv/updates/minisign.h"

using kv::base64_encode;
using kv::release::Hashing;
using kv::updates::verify_release;

namespace {

const std::string archive = std::string("archive bytes \0\1\2 of the release", 33);
const std::string comment = "timestamp:1760000000\tfile:Kestrelvane.app.tar.gz\tversion:1.4.0";

std::string signed_b64(const kv::release::KeyPair& keys, std::string_view data, std::string_view trusted,
                       Hashing hashing = Hashing::blake2b)
{
    return base64_encode(kv::release::sign(keys, data, trusted, hashing));
}

// Replaces the trusted comment line of a signature file, keeping its signatures.
std::string with_trusted_comment(std::string file, const std::string& replacement)
{
    auto start = file.find("trusted comment: ", file.find('\n')) + 17;
    auto end = file.find('\n', start);
    return file.replace(start, end - start, replacement);
}

} // namespace

TEST(Minisign, ValidSignaturesOfBothKindsAreAccepted)
{
    auto keys = kv::release::generate_key_pair();
    auto key = kv::release::public_key_setting(keys);
    EXPECT_EQ(key.size(), 152u);
    EXPECT_TRUE(verify_release(key, signed_b64(keys, archive, comment, Hashing::blake2b), archive, "1.4.0"));
    EXPECT_TRUE(verify_release(key, signed_b64(keys, archive, comment, Hashing::none), archive, "1.4.0"));
    EXPECT_TRUE(verify_release(key, signed_b64(keys, archive, comment), archive, "v1.4.0"));
    EXPECT_TRUE(verify_release(key, signed_b64(keys, archive, "version:v1.4.0"), archive, "1.4.0"));
}

TEST(Minisign, Rejections)
{
    auto keys = kv::release::generate_key_pair();
    auto other = kv::release::generate_key_pair();
    auto key = kv::release::public_key_setting(keys);
    auto good = kv::release::sign(keys, archive, comment);

    // Same key material under another key id.
    auto renamed = keys;
    renamed.key_id[0] ^= 1;
    EXPECT_FALSE(verify_release(key, signed_b64(renamed, archive, comment), archive, "1.4.0"));
    // Another key entirely.
    EXPECT_FALSE(verify_release(key, signed_b64(other, archive, comment), archive, "1.4.0"));
    // Tampered archive, for both kinds.
    auto tampered = archive;
    tampered[3] ^= 0x20;
    EXPECT_FALSE(verify_release(key, base64_encode(good), tampered, "1.4.0"));
    EXPECT_FALSE(verify_release(key, signed_b64(keys, archive, comment, Hashing::none), tampered, "1.4.0"));
    // Tampered trusted comment: the global signature no longer holds.
    EXPECT_FALSE(verify_release(
        key, base64_encode(with_trusted_comment(good, "timestamp:1760000000\tversion:1.5.0")), archive, "1.5.0"));
    // Validly signed, but the version field is missing or names another version.
    EXPECT_FALSE(verify_release(key, signed_b64(keys, archive, "timestamp:1760000000\tfile:x"), archive, "1.4.0"));
    EXPECT_FALSE(verify_release(key, signed_b64(keys, archive, comment), archive, "1.4.1"));
    EXPECT_FALSE(verify_release(key, signed_b64(keys, archive, "version:1.4.0+b.1"), archive, "1.4.0"));
    EXPECT_FALSE(verify_release(key, signed_b64(keys, archive, "version:1.4.0-rc.1"), archive, "1.4.0"));
    EXPECT_FALSE(verify_release(key, signed_b64(keys, archive, "xversion:1.4.0"), archive, "1.4.0"));
    // Malformed key or signature texts.
    EXPECT_FALSE(verify_release("not base64", base64_encode(good), archive, "1.4.0"));
    EXPECT_FALSE(verify_release(key, "not base64", archive, "1.4.0"));
    EXPECT_FALSE(verify_release(key, base64_encode(good.substr(0, good.rfind('\n', good.size() - 2) + 1)), archive,
                                "1.4.0"));
}

TEST(Minisign, SignedVersionRule)
{
    using kv::updates::signed_version_matches;
    // The first "version:" field counts.
    EXPECT_TRUE(signed_version_matches("file:a\tversion:2.0.0\tversion:9.9.9", "2.0.0"));
    EXPECT_FALSE(signed_version_matches("version:9.9.9\tversion:2.0.0", "2.0.0"));
    // Leading 'v's are dropped before comparing semantic versions.
    EXPECT_TRUE(signed_version_matches("version:vv2.0.0", "v2.0.0"));
    // Not a semantic version: the texts must be identical as they stand.
    EXPECT_TRUE(signed_version_matches("version:nightly", "nightly"));
    EXPECT_FALSE(signed_version_matches("version:vnightly", "nightly"));
    EXPECT_FALSE(signed_version_matches("version: 2.0.0", "2.0.0"));
}
