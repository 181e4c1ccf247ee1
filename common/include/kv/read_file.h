#pragma once
// Reading a whole file into memory.
#include <filesystem>
#include <optional>
#include <string>

namespace kv {

// The file's bytes, or nothing when it cannot be opened or read (a folder, missing, no permission).
std::optional<std::string> read_file(const std::filesystem::path& path);

} // namespace kv
