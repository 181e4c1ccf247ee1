// Fuzzes the download rules. The input is the download's URL and the suggested name, separated
// by a NUL byte (no NUL: the name alone, from one of our own blobs). Every name given out is one
// plain, valid UTF-8 file name in the Downloads folder that fits the file system's 255 bytes for
// every candidate number, with a kept extension or "bin". Each name is tried as given and with its
// letters widened to three-byte ones.
#include "main/download_target.h"

#include <stdlib.h>

#include <array>
#include <optional>
#include <string>

#include "fuzz_check.h"

namespace fs = std::filesystem;

namespace {

bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const std::size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

void check_name(const std::string& name) {
    KV_FUZZ_CHECK(name.starts_with("Kestrelvane-"));
    KV_FUZZ_CHECK(name.size() <= 255);
    KV_FUZZ_CHECK(name.find('/') == std::string::npos && name.find('\0') == std::string::npos);
    KV_FUZZ_CHECK(valid_utf8(name));
    constexpr std::array<std::string_view, 10> extensions = {"md",  "txt", "png", "jpg",  "csv",
                                                             "pdf", "zip", "jpeg", "json", "bin"};
    const auto dot = name.rfind('.');
    KV_FUZZ_CHECK(dot != std::string::npos);
    std::string extension = name.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    bool kept = false;
    for (auto known : extensions)
        kept = kept || extension == known;
    KV_FUZZ_CHECK(kept);
}

// The name with its ASCII letters widened to CJK ideographs (three bytes each): long names of
// multibyte letters are where byte limits break, and random mutation rarely builds them.
std::string widened(std::string_view name) {
    std::string out;
    for (char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            const char32_t cp = U'\u4e00' + static_cast<unsigned char>(c);
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += c;
        }
    }
    return out;
}

// Checks the first and the last candidate name; returns the first.
std::optional<std::string> check_names(std::string_view name) {
    const auto first = kv::host::download_base_name(name);
    if (first) {
        check_name(*first);
        const auto last = kv::host::download_base_name(name, kv::host::k_max_candidates - 1);
        KV_FUZZ_CHECK(last.has_value());
        check_name(*last);
    }
    return first;
}

const fs::path& downloads() {
    static const fs::path folder = kv::fuzz::scratch_folder("downloads");
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = kv::fuzz::text_of(data, size);
    const bool with_url = input.find('\0') != std::string_view::npos;
    const auto parts = kv::fuzz::fields(input, 2);
    const std::string_view url = with_url ? parts[0] : "blob:kestrelvane://localhost/0b1c", name = with_url ? parts[1] : parts[0];

    const auto first = check_names(name);
    check_names(widened(name));
    const auto target = kv::host::download_target(url, downloads(), name);
    if (target) {
        KV_FUZZ_CHECK(first && target->parent_path() == downloads() && target->filename() == *first);
        // Nothing was created: the folder stays empty, so the first candidate is always free.
        KV_FUZZ_CHECK(fs::is_empty(downloads()));
    }
    return 0;
}
