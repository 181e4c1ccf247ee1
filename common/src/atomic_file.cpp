/*
 * Replaces a file's content by writing and syncing a temporary sibling and only then renaming it
 * over the target, so until the rename the target keeps its old content.
 */
#include "kv/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

WriteResult write_file_atomically(const std::filesystem::path& path, std::string_view content, mode_t mode) {
    std::string tmp = path.string() + ".tmp-XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        return {false, std::strerror(errno)};
    // `err` is taken by value before close and unlink run, since both can overwrite errno.
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return WriteResult{false, std::strerror(err)};
    };
    if (::fchmod(fd, mode) != 0)
        return fail(errno);
    const char* data = content.data();
    std::size_t left = content.size();
    // write may accept only part: of 10 bytes it may take 4, leaving 6 for the next pass.
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0)
        return fail(errno);
    // `fail` is not used from here on, because it would close the descriptor a second time.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return {false, std::strerror(err)};
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return {false, std::strerror(err)};
    }
    // Make the rename itself durable.
    int dir = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {true, {}};
}

} // namespace kv
