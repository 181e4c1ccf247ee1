/*
 * Opens, reads and deletes entries relative to a folder descriptor, so each step starts from a
 * folder already held open. open_beneath leaves the path checks to the kernel, while open_parent
 * and the tree removal walk one part at a time with O_NOFOLLOW. UniqueFd closes its descriptor on
 * every exit; the tree removal hands its descriptors to directory streams instead.
 */
#include "workspace/beneath.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace kv::bridge::ws {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        // release() empties `other`, so just one object closes the descriptor.
        m_fd = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (m_fd >= 0)
        ::close(m_fd);
}

UniqueFd open_folder(const std::string& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

UniqueFd open_beneath(int dir, const std::string& rel, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    // openat2 refuses a nonzero mode with EINVAL when no file is to be created.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const std::string path = rel.empty() ? "." : rel;
    long fd;
    // EAGAIN means the kernel could not vouch for the walk because of a rename or mount change
    // meanwhile; the lookup is then repeated.
    do
        fd = ::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
    while (fd < 0 && errno == EAGAIN);
    return UniqueFd(static_cast<int>(fd));
}

std::optional<ParentAndName> open_parent(int dir, const std::string& rel, bool create) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= rel.size();) {
        auto end = rel.find('/', start);
        if (end == std::string::npos)
            end = rel.size();
        // Empty parts are skipped, so "/a//b/" gives "a" and "b", still below `dir`.
        if (end > start)
            parts.push_back(rel.substr(start, end - start));
        start = end + 1;
    }
    if (parts.empty())
        return std::nullopt;
    UniqueFd current = open_beneath(dir, "", O_RDONLY | O_DIRECTORY);
    if (!current)
        return std::nullopt;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part == "." || part == "..")
            return std::nullopt;
        // An existing entry is fine here; if it is a link or a file, the openat below refuses it.
        if (create && ::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
            return std::nullopt;
        UniqueFd next(::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next)
            return std::nullopt;
        current = std::move(next);
    }
    if (parts.back() == "." || parts.back() == "..")
        return std::nullopt;
    return ParentAndName{std::move(current), parts.back()};
}

namespace {

// Tries a plain unlink first, which removes a file or the link itself; EISDIR or EPERM then
// suggests a folder.
bool remove_tree_inner(int dir, const std::string& name, int depth) {
    if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT)
        return true;
    if (errno != EISDIR && errno != EPERM)
        return false;
    if (depth > 400) // deeper than any checkout holds; refuse rather than run out of descriptors
        return false;
    int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        // Swapped for a link or a file meanwhile: remove that entry itself.
        return ::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return false;
    }
    // Names are collected first so that deleting entries doesn't disturb the directory read.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(std::move(n));
    }
    bool ok = true;
    // The call stands left of &&, so one failure doesn't stop the other entries from being
    // deleted.
    for (const auto& n : names)
        ok = remove_tree_inner(::dirfd(d), n, depth + 1) && ok;
    ::closedir(d);
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        ok = false;
    return ok;
}

} // namespace

bool remove_tree_at(int dir, const std::string& name) { return remove_tree_inner(dir, name, 0); }

FileRead read_beneath(int dir, const std::string& rel, std::uint64_t max) {
    FileRead out;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the fstat below then refuses
    // it.
    UniqueFd fd = open_beneath(dir, rel, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!fd) {
        out.error = errno;
        return out;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return out;
    out.found = true;
    if (static_cast<std::uint64_t>(st.st_size) > max) {
        out.too_big = true;
        return out;
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.bytes.append(buffer, static_cast<std::size_t>(n));
        // Checked again because the file can grow after fstat: with max = 100, a 101st byte clears
        // what was read.
        if (out.bytes.size() > max) {
            out.too_big = true;
            out.bytes.clear();
            return out;
        }
    }
    return out;
}

} // namespace kv::bridge::ws
