// Unpacking the release archive into the staging folder. Every entry is placed with *at() calls
// relative to folders opened without following links, so no entry can write through a link, and
// no entry or link may lead outside the destination.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include <archive.h>
#include <zlib.h>
#include <archive_entry.h>

#include "kv/updates/install.h"

namespace kv::updates {
namespace {

class Fd {
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    {
    }
    Fd(Fd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Fd& operator=(Fd&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    [[nodiscard]] int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd;
};

InstallResult fail(std::string text) { return {false, std::move(text)}; }

// Splits an archive path into components, dropping empty ones and "."; nothing for an absolute
// path or one with "..".
std::optional<std::vector<std::string>> clean_components(std::string_view path)
{
    if (path.empty() || path.front() == '/')
        return std::nullopt;
    std::vector<std::string> parts;
    while (!path.empty()) {
        auto slash = path.find('/');
        auto part = path.substr(0, slash);
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// A link target stays inside when it is relative, made of some ".." followed only by plain names,
// and climbs no higher than the link's own folder depth. Plain names may be other links, which
// obey the same rule, so no chain of links leads out either.
bool link_target_inside(std::string_view target, std::size_t depth)
{
    if (target.empty() || target.front() == '/')
        return false;
    std::size_t ups = 0;
    bool descended = false;
    while (!target.empty()) {
        auto slash = target.find('/');
        auto part = target.substr(0, slash);
        if (part == "..") {
            if (descended || ++ups > depth)
                return false;
        } else if (!part.empty() && part != ".") {
            descended = true;
        }
        if (slash == std::string_view::npos)
            break;
        target.remove_prefix(slash + 1);
    }
    return true;
}

// Opens (creating when `create`) each folder of `parts` below `root`, never following a link.
Fd open_folder(int root, const std::vector<std::string>& parts, std::size_t count, bool create)
{
    Fd current(::dup(root));
    for (std::size_t i = 0; i < count && current; ++i) {
        int fd = ::openat(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && create) {
            if (::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST)
                return Fd();
            fd = ::openat(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        current = Fd(fd);
    }
    return current;
}

InstallResult write_file(archive* reader, int folder, const std::string& name, mode_t mode)
{
    Fd out(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out)
        return fail("Could not create " + name);
    char buffer[64 * 1024];
    for (;;) {
        la_ssize_t got = archive_read_data(reader, buffer, sizeof buffer);
        if (got < 0)
            return fail("Corrupt archive");
        if (got == 0)
            break;
        for (la_ssize_t done = 0; done < got;) {
            auto wrote = ::write(out.get(), buffer + done, static_cast<std::size_t>(got - done));
            if (wrote < 0) {
                if (errno == EINTR)
                    continue;
                return fail("Could not write " + name);
            }
            done += wrote;
        }
    }
    // Permission bits only: no set-id or sticky bits from a downloaded archive.
    if (::fchmod(out.get(), mode & 0777) != 0)
        return fail("Could not set the mode of " + name);
    return {true, {}};
}

InstallResult place_entry(archive* reader, archive_entry* entry, int root)
{
    const char* raw = archive_entry_pathname(entry);
    if (!raw)
        return fail("Archive entry without a name");
    auto parts = clean_components(raw);
    if (!parts)
        return fail(std::string("Archive entry outside the bundle: ") + raw);
    if (parts->empty())
        return fail("Archive entry without a name");
    // The first component is the bundle folder itself; the staging folder takes its place.
    parts->erase(parts->begin());
    auto type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    if (parts->empty()) {
        if (type == AE_IFDIR && !hardlink)
            return {true, {}};
        return fail("Archive entry is not under one folder");
    }
    Fd folder = open_folder(root, *parts, parts->size() - 1, true);
    if (!folder)
        return fail(std::string("Could not create the folder of ") + raw);
    const std::string& name = parts->back();
    mode_t mode = archive_entry_perm(entry);

    if (hardlink) {
        auto target = clean_components(hardlink);
        if (!target || target->size() < 2)
            return fail(std::string("Hard link outside the bundle: ") + raw);
        target->erase(target->begin());
        Fd target_folder = open_folder(root, *target, target->size() - 1, false);
        struct stat st{};
        if (!target_folder || ::fstatat(target_folder.get(), target->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            return fail(std::string("Hard link to a missing file: ") + raw);
        if (::linkat(target_folder.get(), target->back().c_str(), folder.get(), name.c_str(), 0) != 0)
            return fail(std::string("Could not link ") + raw);
        return {true, {}};
    }
    switch (type) {
    case AE_IFDIR: {
        if (::mkdirat(folder.get(), name.c_str(), (mode & 0777) | 0700) == 0)
            return {true, {}};
        struct stat st{};
        if (errno == EEXIST && ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode))
            return {true, {}};
        return fail(std::string("Could not create ") + raw);
    }
    case AE_IFREG:
        return write_file(reader, folder.get(), name, mode);
    case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        if (!target || !link_target_inside(target, parts->size() - 1))
            return fail(std::string("Link outside the bundle: ") + raw);
        if (::symlinkat(target, folder.get(), name.c_str()) != 0)
            return fail(std::string("Could not create ") + raw);
        return {true, {}};
    }
    default:
        return fail(std::string("Unsupported archive entry: ") + raw);
    }
}

// Inflates the whole gzip stream once and discards it, so that a damaged trailer (checksum,
// length) or bytes after the end are found: the tar reader stops at the end-of-archive blocks
// and never looks at them.
bool gzip_stream_intact(std::string_view bytes)
{
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) // 16: gzip wrapper only
        return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    if (bytes.size() != stream.avail_in) { // over 4 GiB: not a release archive
        inflateEnd(&stream);
        return false;
    }
    unsigned char buffer[64 * 1024];
    int rc;
    do {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        rc = inflate(&stream, Z_NO_FLUSH);
    } while (rc == Z_OK);
    bool intact = rc == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return intact;
}

} // namespace

InstallResult extract_archive(std::string_view bytes, const std::filesystem::path& destination)
{
    // Only a gzip-compressed tar is a release archive.
    if (!gzip_stream_intact(bytes))
        return fail("Corrupt archive");
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    if (!reader || archive_read_support_filter_gzip(reader.get()) != ARCHIVE_OK ||
        archive_read_support_format_tar(reader.get()) != ARCHIVE_OK)
        return fail("Could not set up the archive reader");
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return fail("Corrupt archive");
    Fd root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root)
        return fail("Could not open the staging folder");
    bool any = false;
    for (;;) {
        archive_entry* entry = nullptr;
        int rc = archive_read_next_header(reader.get(), &entry);
        if (rc == ARCHIVE_EOF)
            break;
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
            return fail("Corrupt archive");
        any = true;
        if (auto placed = place_entry(reader.get(), entry, root.get()); !placed)
            return placed;
    }
    if (!any)
        return fail("Empty archive");
    return {true, {}};
}

} // namespace kv::updates
