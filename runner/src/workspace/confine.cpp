#include "workspace/confine.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <vector>

namespace kv::bridge::ws {

bool valid_workspace_id(std::string_view id) {
    if (id.empty() || id.size() > 80)
        return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-';
        if (!ok)
            return false;
    }
    return true;
}

namespace {

bool ignorable(char32_t c) {
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
           c == 0xFEFF;
}

// The part without ignorable code points, ASCII letters lower-cased; other bytes kept as they are.
std::string folded(std::string_view part) {
    std::string out;
    for (std::size_t i = 0; i < part.size();) {
        const auto c = static_cast<unsigned char>(part[i]);
        if (c == 0xE2 || c == 0xEF) {
            if (i + 2 < part.size()) {
                const auto b1 = static_cast<unsigned char>(part[i + 1]);
                const auto b2 = static_cast<unsigned char>(part[i + 2]);
                if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80) {
                    const char32_t cp = ((c & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
                    if (ignorable(cp)) {
                        i += 3;
                        continue;
                    }
                }
            }
        }
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
        ++i;
    }
    return out;
}

bool inside(const std::string& path, const std::string& root) {
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            (root == "/" || path[root.size()] == '/'));
}

std::string join(const std::string& base, const std::string& part) { return base == "/" ? "/" + part : base + "/" + part; }

std::string relative_to(const std::string& full, const std::string& root) {
    if (full == root)
        return {};
    return full.substr(root == "/" ? 1 : root.size() + 1);
}

} // namespace

bool names_git_folder(std::string_view part) {
    const std::string f = folded(part);
    if (f.size() >= 4 && f.compare(0, 4, ".git") == 0) {
        for (std::size_t i = 4; i < f.size(); ++i)
            if (f[i] != '.' && f[i] != ' ')
                return false;
        return true;
    }
    if (f.size() > 4 && f.compare(0, 4, "git~") == 0) {
        for (std::size_t i = 4; i < f.size(); ++i)
            if (f[i] < '0' || f[i] > '9')
                return false;
        return true;
    }
    return false;
}

std::variant<Confined, std::string> confine(const std::string& checkout, std::string_view path, LastPart last) {
    if (path.find('\0') != std::string_view::npos)
        return std::string("Choose a valid path.");
    std::string p(path);
    for (char& c : p)
        if (c == '\\')
            c = '/';
    while (p.size() >= 2 && p[0] == '.' && p[1] == '/') {
        std::size_t i = 2;
        while (i < p.size() && p[i] == '/')
            ++i;
        p.erase(0, i);
    }
    const bool drive = p.size() >= 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'));
    if ((!p.empty() && p[0] == '/') || drive)
        return std::string("Use a path relative to the workspace.");

    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= p.size();) {
        auto end = p.find('/', start);
        if (end == std::string::npos)
            end = p.size();
        std::string part = p.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        start = end + 1;
    }
    for (const auto& part : parts) {
        if (part == "..")
            return std::string(kLeaves);
        if (part.find(':') != std::string::npos)
            return std::string("Paths cannot contain a colon.");
        if (names_git_folder(part))
            return std::string(kGitManaged);
    }

    const std::string git_folder = join(checkout, ".git");
    std::string current = checkout;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string candidate = join(current, parts[i]);
        const bool is_last = i + 1 == parts.size();
        if (is_last && last == LastPart::Keep) {
            current = candidate;
            break;
        }
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) != 0) {
            // Not there (yet): the rest is appended as named and checked through this parent.
            current = candidate;
            for (std::size_t j = i + 1; j < parts.size(); ++j)
                current = join(current, parts[j]);
            break;
        }
        if (S_ISLNK(st.st_mode)) {
            char buffer[PATH_MAX];
            if (!::realpath(candidate.c_str(), buffer))
                return std::string(kLeaves);
            std::string target(buffer);
            if (!inside(target, checkout))
                return std::string(kLeaves);
            if (inside(target, git_folder))
                return std::string(kGitManaged);
            current = target;
        } else {
            current = candidate;
        }
    }
    if (!inside(current, checkout))
        return std::string(kLeaves);
    std::string rel;
    for (const auto& part : parts)
        rel += (rel.empty() ? "" : "/") + part;
    return Confined{current, rel, relative_to(current, checkout)};
}

} // namespace kv::bridge::ws
