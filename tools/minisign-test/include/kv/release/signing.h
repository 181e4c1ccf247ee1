#pragma once
// Test key pairs and signatures in the minisign file formats, for tests and the development
// service's update feed. Never part of the shipped host.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::release {

struct KeyPair {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
    std::array<std::uint8_t, 64> secret_key{};
};

KeyPair generate_key_pair();

// The public-key file text (untrusted comment line, key line), and the same as the updater's
// build setting: base64 of that text.
std::string public_key_file(const KeyPair& keys);
std::string public_key_setting(const KeyPair& keys);

// An unencrypted secret-key file, and its reader (which also fills in the public key).
std::string secret_key_file(const KeyPair& keys);
std::optional<KeyPair> parse_secret_key_file(std::string_view text);

enum class Hashing { none /* "Ed" */, blake2b /* "ED" */ };

// The signature file text over `data`, with `trusted_comment` as its trusted comment line.
std::string sign(const KeyPair& keys, std::string_view data, std::string_view trusted_comment,
                 Hashing hashing = Hashing::blake2b);

} // namespace kv::release
