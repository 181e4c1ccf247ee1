// "list", "read", "write", "edit" and "search": every file is opened beneath a descriptor of the
// checkout after the path was confined, never by its full path.
#include "workspace/beneath.h"
#include "workspace/confine.h"
#include "workspace/git.h"
#include "workspace/ops.h"
#include "workspace/text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::bridge::ws {

Confined confined(const OpContext& ctx, const std::string& path, bool keep_last) {
    auto c = confine(ctx.checkout, path, keep_last ? LastPart::Keep : LastPart::Follow);
    if (auto* refusal = std::get_if<std::string>(&c))
        throw OpFailure{*refusal};
    return std::get<Confined>(std::move(c));
}

namespace {

UniqueFd checkout_fd(const OpContext& ctx) {
    UniqueFd fd = open_folder(ctx.checkout);
    if (!fd)
        throw OpFailure{"This workspace has no checkout on this machine. Open it again."};
    return fd;
}

// A link met where the confinement saw none: something swapped it in meanwhile.
[[noreturn]] void refuse_swapped() { throw OpFailure{kLeaves}; }

bool swapped(int error) { return error == ELOOP || error == EXDEV || error == ENOTDIR; }

struct TextFile {
    std::string text;
};

TextFile read_text(const OpContext& ctx, int dir, const Confined& c) {
    FileRead f = read_beneath(dir, c.resolved, kReadBytes);
    if (!f.found) {
        if (f.error == ELOOP || f.error == EXDEV)
            refuse_swapped();
        throw OpFailure{"That file does not exist."};
    }
    (void)ctx;
    if (f.too_big)
        throw OpFailure{"That file is larger than 1 MB."};
    if (f.bytes.find('\0') != std::string::npos)
        throw OpFailure{"That file is not text."};
    return TextFile{decode_text(f.bytes)};
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        auto nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
}

// Writes `content` at the resolved path, creating missing folders; refuses a folder there.
void write_file(int dir, const Confined& c, const std::string& content) {
    auto parent = open_parent(dir, c.resolved, true);
    if (!parent) {
        if (swapped(errno))
            refuse_swapped();
        throw OpFailure{"Could not create the folders for " + c.rel + "."};
    }
    struct stat st {};
    if (::fstatat(parent->parent.get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode))
            throw OpFailure{"That path is a directory."};
        if (S_ISLNK(st.st_mode))
            refuse_swapped();
    }
    int fd = ::openat(parent->parent.get(), parent->name.c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        if (errno == ELOOP)
            refuse_swapped();
        if (errno == EISDIR)
            throw OpFailure{"That path is a directory."};
        throw OpFailure{"Could not write " + c.rel + "."};
    }
    UniqueFd owned(fd);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))
        throw OpFailure{"Could not write " + c.rel + "."};
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw OpFailure{"Could not write " + c.rel + "."};
        done += static_cast<std::size_t>(n);
    }
}

struct Walk {
    int depth;
    bool at_checkout;
    nlohmann::json entries = nlohmann::json::array();
    bool truncated = false;
};

void walk_folder(Walk& w, int dir, const std::string& prefix, int level, bool top) {
    UniqueFd own(::dup(dir));
    if (!own)
        return;
    DIR* d = ::fdopendir(own.get());
    if (!d)
        return;
    own.release();
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(std::move(n));
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        if (w.entries.size() >= kListEntries) {
            w.truncated = true;
            break;
        }
        if (top && w.at_checkout && name == ".git")
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const std::string path = prefix.empty() ? name : prefix + "/" + name;
        if (S_ISDIR(st.st_mode)) {
            w.entries.push_back({{"path", path}, {"type", "dir"}});
            if (level < w.depth && name != ".git" && name != "node_modules") {
                UniqueFd sub(::openat(::dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (sub)
                    walk_folder(w, sub.get(), path, level + 1, false);
            }
        } else if (S_ISREG(st.st_mode)) {
            w.entries.push_back({{"path", path}, {"type", "file"}, {"size", static_cast<std::uint64_t>(st.st_size)}});
        }
        if (w.truncated)
            break;
    }
    ::closedir(d);
}

} // namespace

OpResult op_list(const OpContext& ctx, const nlohmann::json& op) {
    const Confined c = confined(ctx, text_member(op, "path"), false);
    int depth = 2;
    if (auto d = number_member(op, "depth"); d && std::floor(*d) != 0)
        depth = static_cast<int>(std::clamp(std::floor(*d), 1.0, 6.0));
    UniqueFd root = checkout_fd(ctx);
    UniqueFd target = open_beneath(root.get(), c.resolved, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!target) {
        if (errno == ELOOP || errno == EXDEV)
            refuse_swapped();
        throw OpFailure{"That path does not exist."};
    }
    struct stat st {};
    if (::fstat(target.get(), &st) != 0)
        throw OpFailure{"That path does not exist."};
    Walk w{depth, c.resolved.empty()};
    if (S_ISREG(st.st_mode)) {
        w.entries.push_back({{"path", c.rel}, {"type", "file"}, {"size", static_cast<std::uint64_t>(st.st_size)}});
    } else if (S_ISDIR(st.st_mode)) {
        walk_folder(w, target.get(), c.rel, 1, true);
    }
    OpResult r;
    r.ok = true;
    r.output = std::to_string(w.entries.size()) + " entries" + (w.truncated ? " (truncated)" : "") + ".";
    r.data = nlohmann::json{{"entries", std::move(w.entries)}, {"truncated", w.truncated}};
    return r;
}

OpResult op_read(const OpContext& ctx, const nlohmann::json& op) {
    const Confined c = confined(ctx, text_member(op, "path"), false);
    UniqueFd root = checkout_fd(ctx);
    const TextFile file = read_text(ctx, root.get(), c);
    const auto lines = split_lines(file.text);
    const auto total = static_cast<long long>(lines.size());
    long long offset = 1;
    if (auto o = number_member(op, "offset"))
        offset = static_cast<long long>(std::clamp(std::floor(*o), 1.0, 9e15));
    long long limit = kReadLines;
    if (auto l = number_member(op, "limit"); l && std::floor(*l) != 0)
        limit = static_cast<long long>(std::clamp(std::floor(*l), 1.0, static_cast<double>(kReadLines)));
    std::string content;
    long long taken = 0;
    for (long long i = offset - 1; i < total && taken < limit; ++i, ++taken) {
        if (taken > 0)
            content += '\n';
        content += lines[static_cast<std::size_t>(i)];
    }
    const long long last = offset + taken - 1;
    OpResult r;
    r.ok = true;
    r.output = c.rel + ": lines " + std::to_string(offset) + "-" + std::to_string(last) + " of " +
               std::to_string(total) + ".";
    r.data = nlohmann::json{{"path", c.rel},
                            {"content", std::move(content)},
                            {"total_lines", total},
                            {"offset", offset},
                            {"truncated", last < total}};
    return r;
}

OpResult op_write(const OpContext& ctx, const nlohmann::json& op) {
    const Confined c = confined(ctx, text_member(op, "path"), false);
    if (c.rel.empty())
        throw OpFailure{"Name a file to write."};
    if (!is_text(op, "content"))
        throw OpFailure{"content must be text."};
    const std::string content = op["content"].get<std::string>();
    if (content.size() > kWriteBytes)
        throw OpFailure{"Keep a file under 2 MB."};
    UniqueFd root = checkout_fd(ctx);
    write_file(root.get(), c, content);
    OpResult r;
    r.ok = true;
    r.output = "Wrote " + c.rel + " (" + std::to_string(content.size()) + " bytes).";
    r.data = nlohmann::json{{"path", c.rel}, {"bytes", content.size()}};
    return r;
}

OpResult op_edit(const OpContext& ctx, const nlohmann::json& op) {
    const Confined c = confined(ctx, text_member(op, "path"), false);
    UniqueFd root = checkout_fd(ctx);
    const TextFile file = read_text(ctx, root.get(), c);
    if (!is_text(op, "new_text"))
        throw OpFailure{"new_text must be text."};
    const std::string old_text = text_member(op, "old_text");
    if (old_text.empty())
        throw OpFailure{"old_text is required."};
    const std::string new_text = op["new_text"].get<std::string>();
    std::vector<std::size_t> at;
    for (std::size_t pos = file.text.find(old_text); pos != std::string::npos;
         pos = file.text.find(old_text, pos + old_text.size()))
        at.push_back(pos);
    if (at.empty())
        throw OpFailure{"old_text was not found in " + c.rel};
    const bool all = true_member(op, "replace_all");
    if (at.size() > 1 && !all)
        throw OpFailure{"old_text appears " + std::to_string(at.size()) + " times in " + c.rel +
                        ". Add surrounding lines to make it unique, or set replace_all."};
    std::string out;
    std::size_t from = 0;
    for (std::size_t pos : at) {
        out.append(file.text, from, pos - from);
        out += new_text;
        from = pos + old_text.size();
    }
    out.append(file.text, from, std::string::npos);
    write_file(root.get(), c, out);
    OpResult r;
    r.ok = true;
    r.output = "Edited " + c.rel + " (" + std::to_string(at.size()) + " replacement" +
               (all && at.size() > 1 ? "s" : "") + ").";
    r.data = nlohmann::json{{"path", c.rel}, {"bytes", out.size()}};
    return r;
}

OpResult op_search(const OpContext& ctx, const nlohmann::json& op) {
    const std::string pattern = text_member(op, "pattern");
    if (pattern.empty())
        throw OpFailure{"pattern is required."};
    const Confined c = confined(ctx, text_member(op, "path"), false);
    nlohmann::json matches = nlohmann::json::array();
    bool truncated = false;
    GitCall call;
    call.args = {"grep", "-n", "-I", "--untracked", "--no-color", true_member(op, "regex") ? "-E" : "-F",
                 "-e", pattern, "--", c.rel.empty() ? "." : c.rel};
    call.accepted = {0, 1};
    call.lines = [&](const std::string& stream, const std::string& line) {
        if (stream != "stdout" || matches.size() >= kSearchMatches) {
            if (stream == "stdout")
                truncated = true;
            return;
        }
        auto a = line.find(':');
        if (a == std::string::npos)
            return;
        auto b = line.find(':', a + 1);
        if (b == std::string::npos || b == a + 1)
            return;
        long long number = 0;
        for (std::size_t i = a + 1; i < b; ++i) {
            if (line[i] < '0' || line[i] > '9' || number > 1'000'000'000)
                return;
            number = number * 10 + (line[i] - '0');
        }
        matches.push_back({{"path", line.substr(0, a)}, {"line", number}, {"text", cut_text(line.substr(b + 1), 400)}});
        if (matches.size() >= kSearchMatches)
            truncated = true;
    };
    git(ctx, call);
    const std::size_t n = matches.size();
    OpResult r;
    r.ok = true;
    r.output = std::to_string(n) + (n == 1 ? " match" : " matches") + (truncated ? " (truncated)" : "") + ".";
    r.data = nlohmann::json{{"matches", std::move(matches)}, {"truncated", truncated}};
    return r;
}

} // namespace kv::bridge::ws
