#pragma once
// Gzip tar archives written with libarchive, for release archives and install tests.
#include <filesystem>
#include <string>
#include <vector>

namespace kv::release {

struct ArchiveEntry {
    enum class Type { file, folder, symlink, hardlink };
    std::string path; // written as is, so tests can make hostile names
    Type type = Type::file;
    std::string content; // file: the bytes
    std::string target;  // symlink and hardlink: the target as written
    unsigned mode = 0644;
};

std::string write_tar_gz(const std::vector<ArchiveEntry>& entries);

// Every file, folder and link under `folder`, named "<top>/<relative path>", sorted.
std::vector<ArchiveEntry> entries_of_folder(const std::filesystem::path& folder, const std::string& top);

} // namespace kv::release
