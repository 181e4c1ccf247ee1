#pragma once
// The background service definitions as text: the systemd user unit, the launchd property list,
// the Windows launcher and the PowerShell commands that find and stop the bridge there, plus
// where each file lives. Pure functions; the installer writes and starts what they give.
#include <optional>
#include <string>
#include <vector>

namespace kv::bridge {

inline constexpr const char* kUnitName = "kestrelvane-bridge";
inline constexpr const char* kLauncherName = "Kestrelvane Bridge.vbs";

struct ServiceParams {
    std::string program;                      // the bridge binary, absolute
    std::string folder;                       // working folder, absolute
    std::string log;                          // bridge.log, absolute
    std::string path_env;                     // PATH at install time
    std::optional<std::string> ssl_cert_file; // development builds: SSL_CERT_FILE at install time
    std::string label;                        // launchd label
};

// The text of a file, or why it cannot be written (then `text` is empty).
struct Rendered {
    std::string text;
    std::string error;
    bool ok() const { return error.empty(); }
};

Rendered systemd_unit(const ServiceParams& params);
Rendered launchd_plist(const ServiceParams& params);
// The launcher as text with CRLF line ends; launcher_bytes() turns it into the file's bytes.
Rendered windows_launcher(const ServiceParams& params);
// UTF-16 little-endian with a byte-order mark (malformed UTF-8 becomes U+FFFD).
std::string launcher_bytes(const std::string& utf8);

// PowerShell command lines (program and arguments) that count the running bridges, and that
// force-stop the launcher and every bridge it started; `program_name` is the binary's file name.
std::vector<std::string> powershell_count_bridges(const std::string& program_name);
std::vector<std::string> powershell_stop_bridges(const std::string& program_name);

std::string unit_path(const std::string& home);
std::string plist_path(const std::string& home, const std::string& label);
// The Startup folder under APPDATA, or under AppData\Roaming in the home folder when it is unset.
std::string launcher_path(const std::optional<std::string>& appdata, const std::string& home);
std::string log_path(const std::string& home);

} // namespace kv::bridge
