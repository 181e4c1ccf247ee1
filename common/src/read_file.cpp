#include "kv/read_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

// Plain reads rather than a file stream: the bridge reads its settings at every start, and a
// stream would bring the iostream and locale machinery into memory with it.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    // Non-blocking open, so a FIFO in the file's place cannot hold the caller; only a regular file
    // (checked on the open descriptor) is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        text.emplace();
        char chunk[16 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) {
                text->append(chunk, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                if (n < 0)
                    text.reset();
                break;
            }
        }
    }
    ::close(fd);
    return text;
}

} // namespace kv
