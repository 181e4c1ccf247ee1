#pragma once
// API keys at rest. Each key is sealed (XSalsa20-Poly1305 secretbox, a fresh random nonce each
// time) with one secret kept in the data folder, readable by its owner only, so the store file
// never holds a key's text.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sodium.h>

namespace kv::service {

class KeySeal {
public:
    // Loads DIR/ai-keys.secret, making it on first use. Throws std::runtime_error when the file
    // cannot be made or read, or has the wrong size (the message names the file, never its bytes).
    explicit KeySeal(const std::filesystem::path& data_dir);
    ~KeySeal();
    KeySeal(const KeySeal&) = delete;
    KeySeal& operator=(const KeySeal&) = delete;

    // base64 of nonce || sealed box.
    [[nodiscard]] std::string seal(std::string_view plain) const;
    // The plain text, or nothing when the text was not sealed with this secret.
    [[nodiscard]] std::optional<std::string> open(std::string_view sealed) const;

    static std::filesystem::path secret_file(const std::filesystem::path& data_dir);

private:
    std::array<unsigned char, crypto_secretbox_KEYBYTES> m_key{};
};

} // namespace kv::service
