/*
 * Creates Ed25519 key pairs with libsodium and converts them to and from text files made of a
 * comment line and a base64 line. The secret-key writer and parser share one fixed byte layout, so
 * a change to one needs the same change in the other. Signing uses a loaded or fresh key pair and
 * produces two signatures, one over the data and one that ties the trusted comment to the first.
 */
#include "kv/release/signing.h"

#include <cstring>
#include <stdexcept>

#include <sodium.h>

#include "kv/base64.h"

namespace kv::release {
namespace {

// sodium_init returns 1 when the library is already initialised, so repeated calls pass and each
// function that needs libsodium can call this itself.
void require_sodium()
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
}

std::string bytes(const void* data, std::size_t size) { return std::string(static_cast<const char*>(data), size); }

std::string key_id_hex(const KeyPair& keys)
{
    // The id read as a little-endian 64-bit number, in upper-case hex.
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // Starts at the last byte: id bytes 01 02 03 04 05 06 07 08 give "0807060504030201".
    for (int i = 7; i >= 0; --i) {
        out += digits[keys.key_id[i] >> 4];
        out += digits[keys.key_id[i] & 15];
    }
    return out;
}

// Gives only the second line, without its line ending. Text with no newline or another prefix
// gives an empty string, which can't decode to the size the parser requires.
std::string lines_after_comment(std::string_view text)
{
    auto nl = text.find('\n');
    if (nl == std::string_view::npos || !text.starts_with("untrusted comment: "))
        return {};
    auto line = text.substr(nl + 1);
    auto end = line.find_first_of("\r\n");
    return std::string(line.substr(0, end));
}

} // namespace

KeyPair generate_key_pair()
{
    require_sodium();
    KeyPair keys;
    crypto_sign_keypair(keys.public_key.data(), keys.secret_key.data());
    randombytes_buf(keys.key_id.data(), keys.key_id.size());
    return keys;
}

std::string public_key_file(const KeyPair& keys)
{
    // 2 + 8 + 32 = 42 bytes, which become 56 base64 characters.
    std::string raw = "Ed" + bytes(keys.key_id.data(), 8) + bytes(keys.public_key.data(), 32);
    return "untrusted comment: minisign public key " + key_id_hex(keys) + "\n" + kv::base64_encode(raw) + "\n";
}

std::string public_key_setting(const KeyPair& keys) { return kv::base64_encode(public_key_file(keys)); }

std::string secret_key_file(const KeyPair& keys)
{
    require_sodium();
    // Algorithm "Ed", no key derivation (the key is stored unencrypted), checksum "B2".
    std::string raw = "Ed";
    raw += std::string(2, '\0');
    raw += "B2";
    raw += std::string(32 + 8 + 8, '\0'); // salt, opslimit, memlimit: unused without derivation
    std::string keynum = bytes(keys.key_id.data(), 8) + bytes(keys.secret_key.data(), 64);
    // The checksum covers the algorithm tag, key id and secret key, but not the header fields or
    // the zeroed salt and limits.
    std::string summed = "Ed" + keynum;
    unsigned char checksum[32];
    crypto_generichash(checksum, sizeof checksum, reinterpret_cast<const unsigned char*>(summed.data()), summed.size(),
                       nullptr, 0);
    raw += keynum + bytes(checksum, 32);
    return "untrusted comment: minisign secret key (unencrypted test key)\n" + kv::base64_encode(raw) + "\n";
}

std::optional<KeyPair> parse_secret_key_file(std::string_view text)
{
    require_sodium();
    auto raw = kv::base64_decode(lines_after_comment(text));
    // The size is tested first, so the later reads stay in bounds: 6 header bytes, 48 zeroed ones,
    // 72 of id and key, and 32 of checksum make 158. Two zero bytes at offset 2 mean no key
    // derivation, so encrypted key files are refused.
    if (!raw || raw->size() != 158 || raw->compare(0, 2, "Ed") != 0 || raw->compare(2, 2, std::string(2, '\0')) != 0 ||
        raw->compare(4, 2, "B2") != 0)
        return std::nullopt;
    KeyPair keys;
    const char* keynum = raw->data() + 54;
    std::memcpy(keys.key_id.data(), keynum, 8);
    std::memcpy(keys.secret_key.data(), keynum + 8, 64);
    std::string summed = "Ed" + std::string(keynum, 72);
    unsigned char checksum[32];
    crypto_generichash(checksum, sizeof checksum, reinterpret_cast<const unsigned char*>(summed.data()), summed.size(),
                       nullptr, 0);
    if (std::memcmp(checksum, keynum + 72, 32) != 0)
        return std::nullopt;
    // The file holds no separate public key; libsodium's 64-byte secret key contains it.
    crypto_sign_ed25519_sk_to_pk(keys.public_key.data(), keys.secret_key.data());
    return keys;
}

std::string sign(const KeyPair& keys, std::string_view data, std::string_view trusted_comment, Hashing hashing)
{
    require_sodium();
    const auto* message = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t message_size = data.size();
    unsigned char digest[crypto_generichash_BYTES_MAX];
    if (hashing == Hashing::blake2b) {
        // From here the 64-byte digest stands in for the data as the signed message.
        crypto_generichash(digest, sizeof digest, message, message_size, nullptr, 0);
        message = digest;
        message_size = sizeof digest;
    }
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, message, message_size, keys.secret_key.data());

    // Signing the first signature together with the comment stops a comment being changed or moved
    // to another signature. The comment must be a single line, since the file is read by lines.
    std::string global_message = bytes(signature, sizeof signature) + std::string(trusted_comment);
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), keys.secret_key.data());

    // 2 + 8 + 64 = 74 bytes; the tag tells a verifier whether to hash the data first.
    std::string line = (hashing == Hashing::blake2b ? "ED" : "Ed") + bytes(keys.key_id.data(), 8) +
                       bytes(signature, sizeof signature);
    return "untrusted comment: signature from minisign secret key\n" + kv::base64_encode(line) + "\n" +
           "trusted comment: " + std::string(trusted_comment) + "\n" + kv::base64_encode(bytes(global, sizeof global)) +
           "\n";
}

} // namespace kv::release
