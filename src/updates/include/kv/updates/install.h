#pragma once
// Unpacking a verified archive and swapping it in place of the installed bundle.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kv::updates {

// The moves of an install, with the system calls as defaults. Each returns 0 or an errno value;
// tests wrap them to make one move fail.
struct MoveOps {
    // Atomically swaps two existing paths (renameat2 with RENAME_EXCHANGE).
    std::function<int(const std::filesystem::path&, const std::filesystem::path&)> exchange;
    // rename(2).
    std::function<int(const std::filesystem::path&, const std::filesystem::path&)> move;
};
MoveOps system_moves();

struct InstallOptions {
    std::filesystem::path temp_folder;      // empty: the system temporary folder
    std::filesystem::path home;             // last refuge for a rescued old version
    std::filesystem::path privilege_helper; // run for moves refused for lack of permission, when present
    MoveOps moves = system_moves();
};

struct [[nodiscard]] InstallResult {
    bool ok = false;
    std::string error; // internal text, never shown
    explicit operator bool() const { return ok; }
};

// Unpacks the gzip tar archive `archive` (first path component of every entry dropped) into a
// fresh staging folder beside a fresh backup folder on the bundle's file system, then puts it in
// place of `bundle`. Entries that are absolute, contain "..", are links leading outside the new
// bundle, or are not plain files, folders or links fail the install before the bundle is touched.
InstallResult install(const std::filesystem::path& bundle, std::string_view archive, const InstallOptions& options);

// Unpacks into an existing empty folder; exposed for tests of the entry rules.
InstallResult extract_archive(std::string_view archive, const std::filesystem::path& destination);

} // namespace kv::updates
