/*
 * Turns a page's proposed file name into a path in the downloads folder that lstat reports as
 * absent. download_target first refuses sources that own_blob does not accept, then sanitised_name
 * reduces the proposal to a stem and an extension, and candidate joins them with a rising number
 * until a name is free. download_base_name runs the same naming steps without the source check or
 * the disk. No state is kept between calls, and no file is created here.
 */
#include "main/download_target.h"

#include "main/navigation.h"
#include "main/url_parts.h"

#include <glib.h>

#include <array>
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace kv::host {
namespace {

constexpr std::string_view k_prefix = "Kestrelvane-";
// Tied to k_max_candidates: with 1000 candidates the attempts run from 0 to 999, so a higher limit
// needs a longer suffix here.
constexpr std::string_view k_longest_suffix = " (999)";
// Entries must be lower case, because sanitised_name compares them with a lowered copy of the
// extension.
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
        // Refuses what the lead byte alone lets through: overlong forms such as E0 80 80,
        // surrogates, and values past U+10FFFF such as F4 90 80 80. Overlong two-byte forms never
        // get this far, since the leads C0 and C1 match no branch above.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return std::nullopt;
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

// Does no checks of its own: it relies on values that passed decode_utf8, or the ASCII underscore.
// U+00E9 becomes C3 A9.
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

// Unicode letters and digits, with the marks that combine with them (the vowel signs of Indic
// scripts, Arabic and Hebrew points, decomposed accents) so that words of every script survive.
// GLib's own tables: neither the process locale nor the locales installed are consulted.
bool alphanumeric(char32_t cp) {
    if (cp < 0x80)
        return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
    const auto c = static_cast<gunichar>(cp);
    switch (g_unichar_type(c)) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_SPACING_MARK:
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
        return true;
    default:
        return false;
    }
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
    // The result is a view into the caller's text. "a/b/" gives "b", "../x" gives "x", and "a/.."
    // gives nothing.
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
    // Counted in characters and cut before the extension is looked for, so a name whose extension
    // lies beyond the limit gets "bin".
    const std::size_t count = std::min(chars->size(), k_max_name_chars);
    for (std::size_t i = 0; i < count; ++i)
        append_utf8(clean, kept((*chars)[i]) ? (*chars)[i] : U'_');
    // Works on bytes without splitting a character, since UTF-8 never uses ASCII values inside a
    // longer sequence. Trimming precedes the extension search: ".txt" becomes the stem "txt" with
    // extension "bin". A name of dots alone leaves an empty stem, which is accepted.
    const auto trimmed = [](char c) { return c == ' ' || c == '.'; };
    std::size_t begin = 0, end = clean.size();
    while (begin < end && trimmed(clean[begin]))
        ++begin;
    while (end > begin && trimmed(clean[end - 1]))
        --end;
    clean = clean.substr(begin, end - begin);

    Name name{std::move(clean), "bin"};
    // An unlisted extension stays in the stem, so "run.sh" ends as "Kestrelvane-run.sh.bin"; a
    // listed one moves out with its case kept, as in "a.PNG".
    if (const auto dot = name.stem.rfind('.'); dot != std::string::npos) {
        const std::string extension = name.stem.substr(dot + 1);
        for (auto keep : k_kept_extensions)
            if (ascii_lower(extension) == keep) {
                name.extension = extension;
                name.stem.resize(dot);
                break;
            }
    }
    // Every candidate must fit the file system's name limit, the longest suffix included; the
    // stem is cut on a character boundary (before a byte that does not continue a character).
    const std::size_t budget = k_max_name_bytes - k_prefix.size() - k_longest_suffix.size() - 1 - name.extension.size();
    // The character limit does not bound the bytes: 110 three-byte characters take 330, while
    // "bin" leaves 255 - 12 - 6 - 1 - 3 = 233. Bytes 233 and 232 are continuations, so the cut
    // moves back to 231 and keeps 77 whole characters.
    if (name.stem.size() > budget) {
        std::size_t cut = budget;
        while (cut > 0 && (static_cast<unsigned char>(name.stem[cut]) & 0xC0) == 0x80)
            --cut;
        name.stem.resize(cut);
    }
    return name;
}

std::string candidate(const Name& name, int attempt) {
    std::string out = std::string(k_prefix) + name.stem;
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
    // An opaque origin is written as "null" in a blob URL; any other origin is left to
    // local_navigation.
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
        // Only ENOENT counts as free; other failures, such as a denied search permission, move on
        // to the next number. A missing folder also gives ENOENT, so the first candidate is then
        // returned.
        struct stat info;
        // Without following links: a dangling link still counts as taken.
        if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT)
            return path;
    }
    return std::nullopt;
}

} // namespace kv::host
