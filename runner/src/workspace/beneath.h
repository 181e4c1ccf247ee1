#pragma once
// File calls that cannot be led out of a folder: every path is opened with openat2 beneath a
// descriptor of the folder, refusing every symbolic link on the way, and trees are created and
// deleted one descriptor at a time without following links. Processes left running in the
// checkout can swap a folder for a link at any moment; these calls then fail instead of acting
// outside.
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace kv::bridge::ws {

// An owned descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd = -1;
};

// Opens a folder by its full path (links in that path are the user's own choice and allowed).
UniqueFd open_folder(const std::string& path);

// openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS; "" opens `dir`
// itself again. Sets errno and gives an empty descriptor on failure.
UniqueFd open_beneath(int dir, const std::string& rel, int flags, mode_t mode = 0);

// Opens the parent folder of `rel` beneath `dir` (creating missing folders on the way when
// `create` is set) and gives it with the last part's name.
struct ParentAndName {
    UniqueFd parent;
    std::string name;
};
std::optional<ParentAndName> open_parent(int dir, const std::string& rel, bool create);

// Deletes `name` in `dir` and, for a folder, everything below it, never following a link;
// missing entries count as deleted. Gives false when something could not be removed.
bool remove_tree_at(int dir, const std::string& name);

// Reads a whole regular file (at most `max` bytes; `too_big` is set beyond that).
struct FileRead {
    bool found = false; // exists and is a regular file
    int error = 0;      // errno of a failed open
    bool too_big = false;
    std::string bytes;
};
FileRead read_beneath(int dir, const std::string& rel, std::uint64_t max);

} // namespace kv::bridge::ws
