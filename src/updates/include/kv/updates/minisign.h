#pragma once
// minisign public keys and signatures, verified with libsodium.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::updates {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false; // "ED": the signature covers the BLAKE2b-512 digest of the data
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// Parse the text of a public-key file (untrusted comment line, key line) or of a signature file
// (untrusted comment, signature line, "trusted comment: " line, global signature line).
std::optional<PublicKey> parse_public_key(std::string_view file_text);
std::optional<Signature> parse_signature(std::string_view file_text);

// Checks the key id, the signature over the data (or its digest) and the global signature over
// signature + trusted comment. Returns the trusted comment when all hold.
std::optional<std::string> verify(const PublicKey& key, const Signature& signature, std::string_view data);

// The release check: `public_key_b64` and `signature_b64` are base64 of the file texts. The
// trusted comment must hold a "version:" field equal to `release_version` (see signed_version_matches).
bool verify_release(std::string_view public_key_b64, std::string_view signature_b64, std::string_view data,
                    std::string_view release_version);

// The first tab-separated field of the trusted comment that starts with "version:" names the
// release: after dropping leading 'v's both must be equal semantic versions, or, when either does
// not parse, identical texts. False when there is no such field.
bool signed_version_matches(std::string_view trusted_comment, std::string_view release_version);

} // namespace kv::updates
