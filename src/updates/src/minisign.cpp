/*
 * Checks minisign signatures with libsodium and ties a signature to one release version.
 * verify_release is the full path: it decodes the base64 wrapping of key and signature, parses
 * both texts, verifies the data and the signed comment, and finally compares the version in that
 * comment with the announced one. Each step returns an empty result or false on failure, so a
 * single failed check rejects the release.
 */
#include "kv/updates/minisign.h"

#include <cstring>
#include <vector>

#include <sodium.h>

#include "kv/base64.h"
#include "kv/updates/semver.h"

namespace kv::updates {
namespace {

// The trailing space is part of both prefixes, so a line that lacks it does not match.
constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// Lines split at '\n', each with a trailing '\r' removed; a final empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text)
{
    // The views point into the caller's text and must not outlive it. "a\r\nb\n" gives the two
    // lines "a" and "b", while a blank line in the middle is kept and counted.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

bool sodium_ready()
{
    // The static makes initialisation run once, even with several threads. sodium_init returns 1
    // when it was initialised before, which also counts as ready.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

std::optional<PublicKey> parse_public_key(std::string_view file_text)
{
    auto lines = lines_of(file_text);
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix))
        return std::nullopt;
    auto bytes = kv::base64_decode(lines[1]);
    // The 42 bytes are the 2-byte algorithm tag "Ed", an 8-byte key id and the 32-byte Ed25519
    // key, hence the offsets 2 and 10 below.
    if (!bytes || bytes->size() != 42 || bytes->compare(0, 2, "Ed") != 0)
        return std::nullopt;
    PublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

std::optional<Signature> parse_signature(std::string_view file_text)
{
    auto lines = lines_of(file_text);
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        return std::nullopt;
    auto sig = kv::base64_decode(lines[1]);
    // The 74 bytes are a 2-byte tag, an 8-byte key id and a 64-byte signature.
    if (!sig || sig->size() != 74)
        return std::nullopt;
    Signature out;
    // "ED" means the signature covers a hash of the data, "Ed" that it covers the data itself.
    // Other tags are refused.
    if (sig->compare(0, 2, "ED") == 0)
        out.prehashed = true;
    else if (sig->compare(0, 2, "Ed") != 0)
        return std::nullopt;
    std::memcpy(out.key_id.data(), sig->data() + 2, 8);
    std::memcpy(out.signature.data(), sig->data() + 10, 64);
    out.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    auto global = kv::base64_decode(lines[3]);
    if (!global || global->size() != 64)
        return std::nullopt;
    std::memcpy(out.global_signature.data(), global->data(), 64);
    return out;
}

// Returns the signed comment only when both signatures hold, so callers read the comment from this
// result. A key id mismatch ends the check before any cryptography.
std::optional<std::string> verify(const PublicKey& key, const Signature& signature, std::string_view data)
{
    if (!sodium_ready() || key.key_id != signature.key_id)
        return std::nullopt;
    const auto* message = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t message_size = data.size();
    unsigned char digest[crypto_generichash_BYTES_MAX];
    if (signature.prehashed) {
        // Minisign signs the unkeyed 64-byte BLAKE2b hash, which is the maximum size here, so the
        // digest length must not be changed.
        crypto_generichash(digest, sizeof digest, message, message_size, nullptr, 0);
        message = digest;
        message_size = sizeof digest;
    }
    if (crypto_sign_verify_detached(signature.signature.data(), message, message_size, key.key.data()) != 0)
        return std::nullopt;
    // The second signature covers the 64 signature bytes followed by the comment. It binds the
    // comment to this signature, so altering the version in it makes the check fail.
    std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    global += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key.key.data()) != 0)
        return std::nullopt;
    return signature.trusted_comment;
}

// The comment is a list of tab-separated fields, and the first one starting with "version:"
// decides. "file:x\tversion:1.2.0" matches the release "v1.2.0"; a comment without the field
// matches nothing.
bool signed_version_matches(std::string_view trusted_comment, std::string_view release_version)
{
    constexpr std::string_view field = "version:";
    std::optional<std::string_view> signed_version;
    while (true) {
        auto tab = trusted_comment.find('\t');
        auto part = trusted_comment.substr(0, tab);
        if (part.starts_with(field)) {
            signed_version = part.substr(field.size());
            break;
        }
        if (tab == std::string_view::npos)
            break;
        trusted_comment.remove_prefix(tab + 1);
    }
    if (!signed_version)
        return false;
    auto a = strip_v(*signed_version);
    auto b = strip_v(release_version);
    auto va = parse_version(a);
    auto vb = parse_version(b);
    if (va && vb)
        return *va == *vb;
    // If either side is not a semantic version, the raw texts must be identical, any leading "v"
    // included.
    return *signed_version == release_version;
}

bool verify_release(std::string_view public_key_b64, std::string_view signature_b64, std::string_view data,
                    std::string_view release_version)
{
    // This removes the outer base64 layer around the whole text; the parsers decode the inner
    // lines separately.
    auto key_text = kv::base64_decode(public_key_b64);
    auto sig_text = kv::base64_decode(signature_b64);
    if (!key_text || !sig_text)
        return false;
    auto key = parse_public_key(*key_text);
    auto sig = parse_signature(*sig_text);
    if (!key || !sig)
        return false;
    auto comment = verify(*key, *sig, data);
    return comment && signed_version_matches(*comment, release_version);
}

} // namespace kv::updates
