#include "kv/base64.h"

#include <array>

namespace kv {
namespace {

constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each character's six bits, or 0x80 for a character outside the alphabet (padding included).
constexpr std::array<std::uint8_t, 256> make_reverse() {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table)
        v = 0x80;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(k_alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}

constexpr auto k_reverse = make_reverse();

} // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
        out += k_alphabet[(n >> 18) & 63];
        out += k_alphabet[(n >> 12) & 63];
        out += k_alphabet[(n >> 6) & 63];
        out += k_alphabet[n & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t n = std::uint8_t(bytes[i]) << 16;
        out += k_alphabet[(n >> 18) & 63];
        out += k_alphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        std::uint32_t n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
        out += k_alphabet[(n >> 18) & 63];
        out += k_alphabet[(n >> 12) & 63];
        out += k_alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::size_t base64_decoded_size(std::string_view text) {
    if (text.size() % 4 != 0)
        return 0;
    std::size_t size = text.size() / 4 * 3;
    if (!text.empty() && text.back() == '=')
        --size;
    if (text.size() >= 2 && text[text.size() - 2] == '=')
        --size;
    return size;
}

// Four characters at a time into a buffer of the exact final size; a character outside the
// alphabet sets the high bit of `invalid`, checked once at the end, so the loop has no branches.
std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    const std::size_t body = text.size() - padding; // body % 4 is 0, 2 or 3
    const std::size_t quads = body / 4;
    const std::size_t rest = body % 4;
    std::string out(quads * 3 + (rest == 0 ? 0 : rest - 1), '\0');
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    auto* to = reinterpret_cast<unsigned char*>(out.data());
    std::uint32_t invalid = 0;
    for (std::size_t q = 0; q < quads; ++q, in += 4, to += 3) {
        const std::uint32_t a = k_reverse[in[0]], b = k_reverse[in[1]], c = k_reverse[in[2]], d = k_reverse[in[3]];
        invalid |= a | b | c | d;
        const std::uint32_t n = (a << 18) | (b << 12) | (c << 6) | d;
        to[0] = static_cast<unsigned char>(n >> 16);
        to[1] = static_cast<unsigned char>(n >> 8);
        to[2] = static_cast<unsigned char>(n);
    }
    if (rest >= 2) {
        const std::uint32_t a = k_reverse[in[0]], b = k_reverse[in[1]];
        const std::uint32_t c = rest == 3 ? k_reverse[in[2]] : 0;
        invalid |= a | b | c;
        const std::uint32_t n = (a << 18) | (b << 12) | (c << 6);
        to[0] = static_cast<unsigned char>(n >> 16);
        if (rest == 3)
            to[1] = static_cast<unsigned char>(n >> 8);
        // The bits that do not make a whole byte must be zero in the canonical form.
        const std::uint32_t leftover = rest == 2 ? (n & 0xFFFF) : (n & 0xFF);
        if (leftover != 0)
            invalid |= 0x80;
    }
    if (invalid & 0x80)
        return std::nullopt; // includes '=' before the final padding
    return out;
}

} // namespace kv
