/*
 * Checks and takes apart repository names, clone URLs, branch names and pull request links by
 * plain text rules, without calling git or the network. parse_slug is the common base:
 * resolve_repo tries it before treating its input as a URL, and slug_from_remote reduces a remote
 * URL to a path and hands it over. Bad input comes back as an empty optional, false or a message
 * for the user, not as an exception.
 */
#include "workspace/repo_rules.h"

#include "workspace/text.h"

namespace kv::bridge::ws {

namespace {

// Compares ASCII ranges instead of using isalnum, so the locale has no say and the bytes of
// non-ASCII characters are refused.
bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Only `s` is lowered, so the suffix has to be given in lower case: "Tool.GIT" matches ".git".
bool ends_with_ci(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size())
        return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char a = s[s.size() - suffix.size() + i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (a != suffix[i])
            return false;
    }
    return true;
}

} // namespace

// Splits at the first slash; a second one lands in the name and is refused there. "acme/tool.git"
// gives owner "acme" and name "tool". The length limits apply before ".git" is taken off.
std::optional<Slug> parse_slug(std::string_view repo) {
    const auto slash = repo.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    std::string_view owner = repo.substr(0, slash), name = repo.substr(slash + 1);
    if (owner.empty() || owner.size() > 39 || !alnum(owner[0]))
        return std::nullopt;
    for (char c : owner)
        if (!alnum(c) && c != '-')
            return std::nullopt;
    if (name.empty() || name.size() > 100)
        return std::nullopt;
    for (char c : name)
        if (!alnum(c) && c != '_' && c != '.' && c != '-')
            return std::nullopt;
    if (name == "." || name == "..")
        return std::nullopt;
    if (ends_with_ci(name, ".git"))
        name.remove_suffix(4);
    // Checked again because removing the suffix can expose a bad name: ".git" becomes empty and
    // "...git" becomes "..".
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    return Slug{std::string(owner), std::string(name)};
}

// Gives the clone URL or, as the string alternative, the message to show. A full URL is returned
// without a slug, whatever its host.
std::variant<CloneUrl, std::string> resolve_repo(std::string_view repo_in, const std::string& origin) {
    const std::string repo = trim_text(repo_in);
    if (auto slug = parse_slug(repo))
        return CloneUrl{origin + "/" + slug->text() + ".git", slug};
    const auto scheme_end = repo.find("://");
    if (scheme_end == std::string::npos || scheme_end == 0)
        return std::string("Use owner/name or an https clone URL.");
    std::string scheme = repo.substr(0, scheme_end);
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (char c : scheme)
        if (!alnum(c) && c != '+' && c != '-' && c != '.')
            return std::string("Use owner/name or an https clone URL.");
    const std::string rest = repo.substr(scheme_end + 3);
    const std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    // The text is trimmed already, so this finds blanks and control characters inside it. Without
    // the cast, bytes from 0x80 up would be negative where char is signed and would be refused
    // too.
    for (char c : repo)
        if (static_cast<unsigned char>(c) <= ' ' || c == '\\')
            return std::string("Use owner/name or an https clone URL.");
    if (scheme != "https" || authority.find('@') != std::string::npos)
        return std::string("Use an https clone URL without credentials in it.");
    if (authority.empty())
        return std::string("Use owner/name or an https clone URL.");
    return CloneUrl{repo, std::nullopt};
}

// Judges the trimmed text, so a caller has to trim before using the name. A leading "-" is refused
// because git would read it as an option.
bool valid_branch(std::string_view input) {
    const std::string b = trim_text(input);
    if (b.empty() || b.size() > 200 || b[0] == '-')
        return false;
    for (char c : b)
        if (!alnum(c) && c != '.' && c != '_' && c != '/' && c != '-')
            return false;
    if (b.find("..") != std::string::npos)
        return false;
    if (b.back() == '/' || b.back() == '.')
        return false;
    // git does not accept ref names ending in ".lock". The size test keeps the subtraction from
    // wrapping around on short names.
    if (b.size() >= 5 && b.compare(b.size() - 5, 5, ".lock") == 0)
        return false;
    return true;
}

std::optional<Slug> slug_from_remote(std::string_view url_in, const std::string& host) {
    std::string url = trim_text(url_in);
    std::string path;
    const std::string https = "https://" + host + "/";
    const std::string ssh_short = "git@" + host + ":";
    const std::string ssh_long = "ssh://git@" + host + "/";
    if (url.compare(0, https.size(), https) == 0)
        path = url.substr(https.size());
    else if (url.compare(0, ssh_short.size(), ssh_short) == 0)
        path = url.substr(ssh_short.size());
    else if (url.compare(0, ssh_long.size(), ssh_long) == 0)
        path = url.substr(ssh_long.size());
    else
        return std::nullopt;
    // Slashes go first, or the ".git" in "acme/tool.git/" would not be at the end.
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    if (ends_with_ci(path, ".git"))
        path.resize(path.size() - 4);
    return parse_slug(path);
}

// Returns the first link that ends in "/pull/" and a number: ".../acme/tool/pull/42" gives 42.
// With ".../pull/42/files" the rest is "42/files", which is not a number, so the search goes on.
std::optional<PullRequestLink> find_pull_request_url(std::string_view text) {
    for (std::size_t at = text.find("https://"); at != std::string_view::npos; at = text.find("https://", at + 1)) {
        std::size_t end = at;
        while (end < text.size() && static_cast<unsigned char>(text[end]) > ' ')
            ++end;
        std::string_view url = text.substr(at, end - at);
        const auto pull = url.rfind("/pull/");
        if (pull == std::string_view::npos)
            continue;
        std::string_view digits = url.substr(pull + 6);
        // Twelve digits stay below 10^12, so the sum built below cannot overflow a long long.
        if (digits.empty() || digits.size() > 12)
            continue;
        long long number = 0;
        bool ok = true;
        for (char c : digits) {
            if (c < '0' || c > '9') {
                ok = false;
                break;
            }
            number = number * 10 + (c - '0');
        }
        if (ok)
            return PullRequestLink{std::string(url), number};
    }
    return std::nullopt;
}

} // namespace kv::bridge::ws
