/*
 * Splits a URL into scheme, host, port and remainder in one left-to-right pass, giving nullopt for
 * a form it will not accept. The cleaned text yields the scheme first, because the scheme decides
 * whether a backslash counts as a slash, whether an authority is required and which host checks
 * apply. The authority is then cut out, stripped of user information and divided into host and
 * port. Later steps rely on that order: each one sees only the piece its predecessor isolated.
 */
#include "main/url_parts.h"

#include "kv/percent.h"

namespace kv::host {
namespace {

bool alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Doubles as the list of special schemes: special() only asks whether a value came back. Adding a
// scheme here therefore also changes how its slashes, backslashes and host are read.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

bool special(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

// Code points that may not appear in any host.
bool forbidden_host_byte(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u <= 0x20 || c == '#' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '@' ||
           c == '[' || c == '\\' || c == ']' || c == '^' || c == '|' || u == 0x7f;
}

// Additionally forbidden in a special scheme's domain (after percent-decoding).
bool forbidden_domain_byte(char c) { return forbidden_host_byte(c) || c == '%'; }

} // namespace

std::optional<UrlParts> parse_url(std::string_view input) {
    // Leading and trailing C0 controls and spaces are stripped; tabs and newlines removed anywhere.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
        input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
        input.remove_suffix(1);
    // An owned copy, since characters are dropped from the middle. The authority, host and port
    // views below point into it, so it must not change after this loop.
    std::string text;
    text.reserve(input.size());
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r')
            text += c;

    UrlParts url;
    std::size_t i = 0;
    if (text.empty() || !alpha(text[0]))
        return std::nullopt;
    // Lower-cased while reading because the scheme comparisons are exact: "HTTPS:" must match
    // "https".
    while (i < text.size() && (alpha(text[i]) || digit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
        url.scheme += lower(text[i++]);
    if (i >= text.size() || text[i] != ':')
        return std::nullopt;
    ++i;

    const bool is_special = special(url.scheme);
    const auto slash = [&](char c) { return c == '/' || (is_special && c == '\\'); };
    if (url.scheme == "file")
        return std::nullopt; // never a page origin of ours; its host rules differ
    if (is_special) {
        // Special schemes take an authority whatever number of slashes follow (even none).
        while (i < text.size() && slash(text[i]))
            ++i;
    } else if (text.compare(i, 2, "//") == 0) {
        i += 2;
    } else {
        url.rest = text.substr(i);
        return url; // an opaque path: "blob:…", "data:…", "about:…"
    }

    std::size_t end = i;
    while (end < text.size() && !slash(text[end]) && text[end] != '?' && text[end] != '#')
        ++end;
    std::string_view authority = std::string_view(text).substr(i, end - i);
    url.rest = text.substr(end);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);

    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    // A bracketed host holds colons of its own, so its port is sought only after the ']':
    // "[::1]:8080" gives "[::1]" and "8080".
    if (!authority.starts_with('[')) {
        if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
            host_text = authority.substr(0, colon);
            port_text = authority.substr(colon + 1);
        }
    } else {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host_text = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':')
                return std::nullopt;
            port_text = after.substr(1);
        }
    }

    // A bare colon, as in "a.example:", counts as no port given.
    if (port_text && !port_text->empty()) {
        unsigned long value = 0;
        for (char c : *port_text) {
            if (!digit(c))
                return std::nullopt;
            value = value * 10 + static_cast<unsigned long>(c - '0');
            // Tested after every digit, so value never exceeds 655359 and cannot wrap, however
            // long the digits run.
            if (value > 65535)
                return std::nullopt;
        }
        if (default_port(url.scheme) != static_cast<std::uint16_t>(value))
            url.port = static_cast<std::uint16_t>(value);
    }

    if (is_special) {
        if (host_text.empty())
            return std::nullopt;
        if (host_text.starts_with('[')) {
            url.host = std::string(host_text); // an IPv6 address; never one of our hosts
            return url;
        }
        // Decoding comes before the byte checks so that an encoded delimiter is judged as the
        // character it stands for: "a%2Fb" becomes "a/b" and is refused.
        auto decoded = kv::percent_decode(host_text);
        if (!decoded)
            return std::nullopt;
        std::string host;
        for (char c : *decoded) {
            // Non-ASCII needs international-domain mapping; no host we allow has any.
            if (static_cast<unsigned char>(c) >= 0x80 || forbidden_domain_byte(c))
                return std::nullopt;
            host += lower(c);
        }
        url.host = std::move(host);
    } else {
        // An opaque host: kept as written, case included.
        for (char c : host_text)
            if (forbidden_host_byte(c) && !host_text.starts_with('['))
                return std::nullopt;
        url.host = std::string(host_text);
    }
    return url;
}

} // namespace kv::host
