#include "workspace/machine_id.h"

#include "workspace/text.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::bridge::ws {

namespace {

constexpr const char* kFileName = ".kestrelvane-machine";

std::string random_uuid() {
    std::random_device rd;
    unsigned char b[16];
    for (auto& x : b)
        x = static_cast<unsigned char>(rd());
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0x0F];
    }
    return out;
}

std::optional<std::string> read_id_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    char buffer[256];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0)
        return std::nullopt;
    std::string text = trim_text(std::string_view(buffer, static_cast<std::size_t>(n)));
    if (!valid_machine_id(text))
        return std::nullopt;
    return text;
}

// Writes a complete file under a temporary name; gives that name or nothing.
std::optional<std::string> write_temporary(const std::string& root, const std::string& id) {
    std::string path = root + "/" + kFileName + ".tmp-" + random_uuid();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return std::nullopt;
    const std::string line = id + "\n";
    bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(path.c_str());
        return std::nullopt;
    }
    return path;
}

} // namespace

bool valid_machine_id(const std::string& text) {
    if (text.size() != 36)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-'))
            return false;
    return true;
}

std::optional<std::string> read_machine_id(const std::string& root) { return read_id_file(root + "/" + kFileName); }

std::optional<std::string> machine_id(const std::string& root) {
    const std::string path = root + "/" + kFileName;
    if (auto id = read_id_file(path))
        return id;
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    const std::string fresh = random_uuid();
    auto temp = write_temporary(root, fresh);
    if (!temp)
        return std::nullopt;
    // link(2) puts a complete file under the name, or fails because one is there: a reader never
    // sees a half-written id, so the first writer wins and everybody reads its id.
    if (::link(temp->c_str(), path.c_str()) == 0) {
        ::unlink(temp->c_str());
        return fresh;
    }
    if (auto id = read_id_file(path)) {
        ::unlink(temp->c_str());
        return id;
    }
    // The file there is not a valid id (left broken by hand): replace it in one step.
    if (::rename(temp->c_str(), path.c_str()) == 0)
        return read_id_file(path);
    ::unlink(temp->c_str());
    return std::nullopt;
}

} // namespace kv::bridge::ws
