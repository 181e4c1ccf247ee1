#pragma once
// Where a file the page built itself is saved: the user's Downloads folder, under a sanitised
// "Kestrelvane-" name that does not exist yet.
#include <filesystem>
#include <optional>
#include <string_view>

namespace kv::host {

inline constexpr std::size_t k_max_name_chars = 110;
// The longest file name the file systems take, in bytes.
inline constexpr std::size_t k_max_name_bytes = 255;
inline constexpr int k_max_candidates = 1000;

// `url` is the download's source and must be a blob: URL made by one of the host's own pages (or
// by an opaque origin). `downloads_folder` must be absolute. `suggested_path` is the name or path
// the page proposed; only its final component is used. Returns the first free candidate, or
// nothing when any check fails or all 1000 candidates are taken.
[[nodiscard]] std::optional<std::filesystem::path> download_target(std::string_view url,
                                                                   const std::filesystem::path& downloads_folder,
                                                                   std::string_view suggested_path);

// The file name (without folder) that the first candidate would get, or nothing when the
// suggested path has no usable final component. Exposed for the naming rules' own tests.
[[nodiscard]] std::optional<std::string> download_base_name(std::string_view suggested_path, int attempt = 0);

} // namespace kv::host
