#pragma once
// Writing a file so that readers and crashes see either the old content or the new, never half.
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace kv {

struct WriteResult {
    bool ok = false;
    std::string error; // strerror-style text when !ok
    explicit operator bool() const { return ok; }
};

// Writes `content` to a temporary file beside `path` with permission `mode`, flushes it to disk,
// and renames it over `path`. The temporary file is removed on failure.
[[nodiscard]] WriteResult write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                                mode_t mode = 0644);

} // namespace kv
