#include "kv/updates/url.h"

#include <algorithm>
#include <vector>

namespace kv::updates {
namespace {

std::string lower(std::string_view s)
{
    std::string out(s);
    // ASCII only: the process locale must not change what a URL means.
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return out;
}

bool ascii_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A registered name or IPv4 address (letters, digits, '-', '.'), or an IPv6 literal in brackets
// (hex digits, ':' and '.' inside). A ':' anywhere else is not part of a host.
bool valid_host(std::string_view host)
{
    if (host.empty())
        return false;
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']')
            return false;
        for (char c : host.substr(1, host.size() - 2))
            if (!hex_digit(c) && c != ':' && c != '.')
                return false;
        return true;
    }
    for (char c : host)
        if (!ascii_alnum(c) && c != '-' && c != '.')
            return false;
    return true;
}

// Removes "." and ".." segments the way a browser does; ".." never climbs above the root.
std::string resolve_dots(std::string_view path)
{
    std::vector<std::string_view> out;
    std::size_t start = 1; // path begins with '/'
    bool trailing = false;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        auto seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        bool last = slash == std::string_view::npos;
        auto lowered = lower(seg);
        if (seg == "." || lowered == "%2e") {
            trailing = last;
        } else if (seg == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e") {
            if (!out.empty())
                out.pop_back();
            trailing = last;
        } else {
            out.push_back(seg);
            trailing = false;
        }
        if (last)
            break;
        start = slash + 1;
    }
    std::string result;
    for (auto seg : out) {
        result += '/';
        result += seg;
    }
    if (trailing || result.empty())
        result += '/';
    return result;
}

} // namespace

std::optional<std::string> normalize_url(std::string_view url)
{
    auto colon = url.find("://");
    if (colon == std::string_view::npos)
        return std::nullopt;
    auto scheme = lower(url.substr(0, colon));
    if (scheme != "https" && scheme != "http")
        return std::nullopt;
    auto rest = url.substr(colon + 3);
    auto authority_end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, authority_end);
    rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
    // No user information: an archive location never carries credentials.
    if (authority.empty() || authority.find('@') != std::string_view::npos)
        return std::nullopt;
    std::string host = lower(authority);
    std::string port;
    // The port follows the last ':' that is not inside an IPv6 literal.
    auto port_colon = host.rfind(':');
    if (port_colon != std::string::npos && host.find(']', port_colon) == std::string::npos) {
        port = host.substr(port_colon + 1);
        host = host.substr(0, port_colon);
        if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        while (port.size() > 1 && port[0] == '0')
            port.erase(0, 1);
        if (port.size() > 5 || (!port.empty() && std::stoul(port) > 65535))
            return std::nullopt;
        if ((scheme == "https" && port == "443") || (scheme == "http" && port == "80"))
            port.clear();
    }
    // Checked after the port is split off, so "a:b:80" is refused rather than read as host "a:b".
    if (!valid_host(host))
        return std::nullopt;
    auto fragment = rest.find('#');
    if (fragment != std::string_view::npos)
        rest = rest.substr(0, fragment);
    auto query_at = rest.find('?');
    auto path = rest.substr(0, query_at);
    auto query = query_at == std::string_view::npos ? std::string_view{} : rest.substr(query_at);
    std::string out = scheme + "://" + host;
    if (!port.empty())
        out += ":" + port;
    out += path.empty() ? std::string("/") : resolve_dots(path);
    out += query;
    return out;
}

std::string expected_archive_url(std::string_view origin, std::string_view version)
{
    std::string url(origin);
    url += "/mac/";
    url += version;
    url += "/Kestrelvane.app.tar.gz";
    return url;
}

bool is_expected_location(std::string_view archive_url, std::string_view origin, std::string_view version)
{
    auto normalized = normalize_url(archive_url);
    return normalized && *normalized == expected_archive_url(origin, version);
}

} // namespace kv::updates
