#include "main/download_target.h"

#include "main/navigation.h"
#include "main/url_parts.h"

#include <array>
#include <cerrno>
#include <clocale>
#include <cwctype>
#include <locale.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace kv::host {
namespace {

constexpr std::array<std::string_view, 9> k_kept_extensions = {"md",  "txt", "png",  "jpg", "csv",
                                                               "pdf", "zip", "jpeg", "json"};

// Decodes strict UTF-8 into scalar values; nothing for malformed text.
std::optional<std::vector<char32_t>> decode_utf8(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        int extra;
        char32_t cp;
        if (b < 0x80) {
            extra = 0;
            cp = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            cp = b & 0x07;
        } else {
            return std::nullopt;
        }
        if (i + static_cast<std::size_t>(extra) >= text.size() && extra > 0)
            return std::nullopt;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80)
                return std::nullopt;
            cp = (cp << 6) | (c & 0x3F);
        }
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return std::nullopt;
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Unicode letters and digits, from the C library's UTF-8 character tables (a locale object of our
// own, so the process locale is neither read nor changed). Without those tables only ASCII counts.
bool alphanumeric(char32_t cp) {
    if (cp < 0x80)
        return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return utf8 && iswalnum_l(static_cast<wint_t>(cp), utf8);
}

bool kept(char32_t cp) {
    return alphanumeric(cp) || cp == ' ' || cp == '.' || cp == '_' || cp == '(' || cp == ')' || cp == '-';
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The last component of the proposed path, ignoring empty and "." components as path libraries
// do; nothing when it is missing or "..".
std::optional<std::string_view> final_component(std::string_view path) {
    std::optional<std::string_view> last;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty() && part != ".")
            last = part;
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    if (!last || *last == "..")
        return std::nullopt;
    return last;
}

struct Name {
    std::string stem;
    std::string extension;
};

std::optional<Name> sanitised_name(std::string_view suggested_path) {
    const auto component = final_component(suggested_path);
    if (!component)
        return std::nullopt;
    const auto chars = decode_utf8(*component);
    if (!chars)
        return std::nullopt;
    std::string clean;
    const std::size_t count = std::min(chars->size(), k_max_name_chars);
    for (std::size_t i = 0; i < count; ++i)
        append_utf8(clean, kept((*chars)[i]) ? (*chars)[i] : U'_');
    const auto trimmed = [](char c) { return c == ' ' || c == '.'; };
    std::size_t begin = 0, end = clean.size();
    while (begin < end && trimmed(clean[begin]))
        ++begin;
    while (end > begin && trimmed(clean[end - 1]))
        --end;
    clean = clean.substr(begin, end - begin);

    if (const auto dot = clean.rfind('.'); dot != std::string::npos) {
        const std::string extension = clean.substr(dot + 1);
        for (auto keep : k_kept_extensions)
            if (ascii_lower(extension) == keep)
                return Name{clean.substr(0, dot), extension};
    }
    return Name{std::move(clean), "bin"};
}

std::string candidate(const Name& name, int attempt) {
    std::string out = "Kestrelvane-" + name.stem;
    if (attempt > 0)
        out += " (" + std::to_string(attempt) + ")";
    return out + "." + name.extension;
}

// A blob made by one of our own pages, or by an opaque origin.
bool own_blob(std::string_view url) {
    const auto parts = parse_url(url);
    if (!parts || parts->scheme != "blob" || parts->host)
        return false;
    std::string_view path = parts->rest;
    path = path.substr(0, path.find_first_of("?#"));
    if (path.starts_with("null/"))
        return true;
    return local_navigation(path);
}

} // namespace

std::optional<std::string> download_base_name(std::string_view suggested_path, int attempt) {
    auto name = sanitised_name(suggested_path);
    if (!name)
        return std::nullopt;
    return candidate(*name, attempt);
}

std::optional<std::filesystem::path> download_target(std::string_view url, const std::filesystem::path& downloads_folder,
                                                     std::string_view suggested_path) {
    if (!own_blob(url) || !downloads_folder.is_absolute())
        return std::nullopt;
    const auto name = sanitised_name(suggested_path);
    if (!name)
        return std::nullopt;
    for (int attempt = 0; attempt < k_max_candidates; ++attempt) {
        std::filesystem::path path = downloads_folder / candidate(*name, attempt);
        struct stat info;
        // Without following links: a dangling link still counts as taken.
        if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT)
            return path;
    }
    return std::nullopt;
}

} // namespace kv::host
