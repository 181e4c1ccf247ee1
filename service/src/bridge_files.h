#pragma once
// The bridge files handed to installers: the list of offered binaries and the installers with
// the serving origin written into them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::service {

// A file name an installer accepts: lower-case letters, digits and hyphens, then optionally
// ".exe". Nothing else can name a file, so no listed name reaches outside the folder.
bool is_bridge_file_name(std::string_view name);

// The accepted names of a files.json text (a JSON array of strings); nothing when the text is
// not such an array.
std::optional<std::vector<std::string>> listed_bridge_files(std::string_view files_json);

// Quoting for the two installers' origin lines: one single-quoted word each.
std::string sh_single_quoted(std::string_view text);
std::string powershell_single_quoted(std::string_view text);

enum class Installer { Shell, PowerShell };

// The installer with its origin line ("KESTRELVANE_DEFAULT_ORIGIN=…" or "$DefaultOrigin = …")
// replaced by one naming `origin`; nothing when the text has no such line or more than one.
std::optional<std::string> installer_with_origin(std::string_view text, Installer kind, std::string_view origin);

} // namespace kv::service
