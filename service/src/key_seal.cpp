/*
 * Encrypts and decrypts texts with one symmetric key that stays in memory as long as the object
 * lives. The constructor starts libsodium, then creates the secret file or loads it; seal and open
 * rely on both steps. open undoes seal in reverse: decode the base64, split off the nonce, then
 * verify and decrypt the box.
 */
#include "key_seal.h"

#include <stdexcept>
#include <vector>

#include "kv/atomic_file.h"
#include "kv/base64.h"
#include "kv/read_file.h"

namespace kv::service {

std::filesystem::path KeySeal::secret_file(const std::filesystem::path& data_dir)
{
    return data_dir / "ai-keys.secret";
}

KeySeal::KeySeal(const std::filesystem::path& data_dir)
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not start");
    const auto file = secret_file(data_dir);
    std::error_code ec;
    // A failed lookup counts as present, so an error leads to the read below and never to a new
    // key written over an old one.
    const bool present = std::filesystem::exists(file, ec) || ec;
    if (!present) {
        randombytes_buf(m_key.data(), m_key.size());
        std::string bytes(reinterpret_cast<const char*>(m_key.data()), m_key.size());
        auto written = kv::write_file_atomically(file, bytes, 0600);
        // Wiped before the result is checked, so the copy is gone on the throwing path as well.
        sodium_memzero(bytes.data(), bytes.size());
        if (!written)
            throw std::runtime_error("could not write " + file.string() + ": " + written.error);
        return;
    }
    // Never replaced once it exists: that would lose every sealed key.
    auto existing = kv::read_file(file);
    if (!existing)
        throw std::runtime_error("could not read " + file.string());
    if (existing->size() != m_key.size()) {
        sodium_memzero(existing->data(), existing->size());
        throw std::runtime_error(file.string() + " is not a key file of this service");
    }
    std::copy(existing->begin(), existing->end(), m_key.begin());
    sodium_memzero(existing->data(), existing->size());
}

KeySeal::~KeySeal()
{
    sodium_memzero(m_key.data(), m_key.size());
}

std::string KeySeal::seal(std::string_view plain) const
{
    // Layout is nonce (24 bytes), tag (16), then ciphertext as long as the text: 5 characters make
    // 45 bytes, or 60 in base64.
    std::vector<unsigned char> out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    randombytes_buf(out.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out.data() + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), out.data(), m_key.data());
    return kv::base64_encode(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
}

std::optional<std::string> KeySeal::open(std::string_view sealed) const
{
    auto bytes = kv::base64_decode(sealed);
    // Also keeps the subtraction for the plain text's size from wrapping below zero.
    if (!bytes || bytes->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return std::nullopt;
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes->data());
    std::string plain(bytes->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    // Fails when the key differs or any byte was changed. A sealed empty text still opens, as an
    // empty string rather than nothing.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), raw + crypto_secretbox_NONCEBYTES,
                                   bytes->size() - crypto_secretbox_NONCEBYTES, raw, m_key.data()) != 0)
        return std::nullopt;
    return plain;
}

} // namespace kv::service
