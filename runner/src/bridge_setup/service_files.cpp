#include "bridge_setup/service_files.h"

#include <cstdint>

namespace kv::bridge {

namespace {

// Names the first value that cannot go into a service file: a line break or another control
// character would end or corrupt the line it stands on.
std::string control_character_error(const ServiceParams& params) {
    const std::pair<const char*, const std::string*> values[] = {{"program path", &params.program},
                                                                 {"working folder", &params.folder},
                                                                 {"log path", &params.log},
                                                                 {"search path (PATH)", &params.path_env}};
    auto bad = [](const std::string& v) {
        for (unsigned char c : v)
            if (c < 0x20 || c == 0x7f)
                return true;
        return false;
    };
    for (const auto& [what, value] : values)
        if (bad(*value))
            return std::string("The ") + what + " holds a line break or another control character: " + *value;
    if (params.ssl_cert_file && bad(*params.ssl_cert_file))
        return "SSL_CERT_FILE holds a line break or another control character.";
    return {};
}

std::string replace_all(std::string text, char what, const std::string& with) {
    std::string out;
    for (char c : text)
        out += c == what ? with : std::string(1, c);
    return out;
}

// systemd reads "%" as a specifier anywhere in a unit.
std::string unit_value(const std::string& v) {
    return replace_all(v, '%', "%%");
}

// A double-quoted unit value: backslashes and quotes escaped, "%" doubled.
std::string unit_quoted(const std::string& v) {
    std::string out = "\"";
    for (char c : v) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return unit_value(out + "\"");
}

std::string xml_text(const std::string& v) {
    std::string out;
    for (char c : v) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

std::string vbs_string(const std::string& v) {
    return "\"" + replace_all(v, '"', "\"\"") + "\"";
}

// cmd.exe expands "%NAME%" inside the command it runs and offers no escape for it there, so a
// path with two "%" signs could be rewritten; one alone is safe.
bool has_percent_pair(const std::string& v) {
    auto first = v.find('%');
    return first != std::string::npos && v.find('%', first + 1) != std::string::npos;
}

std::string ps_single_quoted(const std::string& v) {
    return "'" + replace_all(v, '\'', "''") + "'";
}

} // namespace

Rendered systemd_unit(const ServiceParams& params) {
    if (auto e = control_character_error(params); !e.empty())
        return {{}, e};
    // systemd refuses an executable whose name holds a quote or a backslash, whatever the quoting.
    if (params.program.find_first_of("\"\\") != std::string::npos)
        return {{},
                "systemd cannot start a program whose path holds a quote or a backslash: " + params.program};
    // The executable itself is not expanded by systemd, so a "$" in its path stays as it is;
    // WorkingDirectory= and StandardOutput= take the rest of the line literally, unquoted.
    std::string t = "[Unit]\nDescription=Kestrelvane bridge\nAfter=network-online.target\n"
                    "Wants=network-online.target\n\n[Service]\n";
    t += "ExecStart=" + unit_quoted(params.program) + " run\n";
    t += "WorkingDirectory=" + unit_value(params.folder) + "\n";
    t += "Environment=" + unit_quoted("PATH=" + params.path_env) + "\n";
    if (params.ssl_cert_file)
        t += "Environment=" + unit_quoted("SSL_CERT_FILE=" + *params.ssl_cert_file) + "\n";
    t += "Restart=always\nRestartSec=5\n";
    t += "StandardOutput=append:" + unit_value(params.log) + "\n";
    t += "StandardError=append:" + unit_value(params.log) + "\n\n";
    t += "[Install]\nWantedBy=default.target\n";
    return {t, {}};
}

Rendered launchd_plist(const ServiceParams& params) {
    if (auto e = control_character_error(params); !e.empty())
        return {{}, e};
    auto str = [](const std::string& v) { return "<string>" + xml_text(v) + "</string>"; };
    std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                    "<plist version=\"1.0\">\n<dict>\n";
    t += "  <key>Label</key>\n  " + str(params.label) + "\n";
    t += "  <key>ProgramArguments</key>\n  <array>\n    " + str(params.program) + "\n    " + str("run") +
         "\n  </array>\n";
    t += "  <key>WorkingDirectory</key>\n  " + str(params.folder) + "\n";
    t += "  <key>EnvironmentVariables</key>\n  <dict>\n    <key>PATH</key>\n    " + str(params.path_env) +
         "\n";
    if (params.ssl_cert_file)
        t += "    <key>SSL_CERT_FILE</key>\n    " + str(*params.ssl_cert_file) + "\n";
    t += "  </dict>\n";
    t += "  <key>RunAtLoad</key>\n  <true/>\n  <key>KeepAlive</key>\n  <true/>\n";
    t += "  <key>ThrottleInterval</key>\n  <integer>5</integer>\n";
    t += "  <key>StandardOutPath</key>\n  " + str(params.log) + "\n";
    t += "  <key>StandardErrorPath</key>\n  " + str(params.log) + "\n";
    t += "</dict>\n</plist>\n";
    return {t, {}};
}

Rendered windows_launcher(const ServiceParams& params) {
    if (auto e = control_character_error(params); !e.empty())
        return {{}, e};
    for (const std::string* v : {&params.program, &params.log})
        if (has_percent_pair(*v))
            return {{},
                    "The path " + *v +
                        " holds text between two \"%\" signs, which the Windows command line would replace. "
                        "Install the bridge under a folder without them."};
    const std::string inner = "\"" + params.program + "\" run >> \"" + params.log + "\" 2>&1";
    const std::string command = "cmd.exe /d /s /c \"" + inner + "\"";
    std::string t;
    t += "' Kestrelvane bridge launcher. To remove it, run: \"" + params.program + "\" service uninstall\r\n";
    t += "Set shell = CreateObject(\"WScript.Shell\")\r\n";
    t += "shell.CurrentDirectory = " + vbs_string(params.folder) + "\r\n";
    t += "Do\r\n";
    t += "  shell.Run " + vbs_string(command) + ", 0, True\r\n";
    t += "  WScript.Sleep 5000\r\n";
    t += "Loop\r\n";
    return {t, {}};
}

std::string launcher_bytes(const std::string& utf8) {
    std::string out = "\xFF\xFE";
    auto unit = [&](std::uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>((u >> 8) & 0xFF);
    };
    auto code_point = [&](std::uint32_t cp) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    };
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are malformed too.
        static const std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (!ok) {
            code_point(0xFFFD);
            ++i;
            continue;
        }
        code_point(cp);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

std::vector<std::string> powershell_count_bridges(const std::string& program_name) {
    const std::string script =
        "@(Get-CimInstance Win32_Process | Where-Object { $_.ProcessId -ne $PID -and $_.CommandLine -and "
        "$_.CommandLine.Contains(" +
        ps_single_quoted(program_name) + ") -and $_.CommandLine.Substring($_.CommandLine.IndexOf(" +
        ps_single_quoted(program_name) + ")).Contains(' run') }).Count";
    return {"powershell.exe", "-NoProfile", "-NonInteractive", "-Command", script};
}

std::vector<std::string> powershell_stop_bridges(const std::string& program_name) {
    const std::string script =
        "Get-CimInstance Win32_Process | Where-Object { $_.ProcessId -ne $PID -and $_.CommandLine -and "
        "($_.CommandLine.Contains(" +
        ps_single_quoted(kLauncherName) + ") -or ($_.CommandLine.Contains(" + ps_single_quoted(program_name) +
        ") -and $_.CommandLine.Substring($_.CommandLine.IndexOf(" + ps_single_quoted(program_name) +
        ")).Contains(' run'))) } | ForEach-Object { Stop-Process -Id $_.ProcessId -Force -ErrorAction "
        "SilentlyContinue }";
    return {"powershell.exe", "-NoProfile", "-NonInteractive", "-Command", script};
}

std::string unit_path(const std::string& home) {
    return home + "/.config/systemd/user/" + std::string(kUnitName) + ".service";
}

std::string plist_path(const std::string& home, const std::string& label) {
    return home + "/Library/LaunchAgents/" + label + ".plist";
}

std::string launcher_path(const std::optional<std::string>& appdata, const std::string& home) {
    const std::string base = appdata && !appdata->empty() ? *appdata : home + "\\AppData\\Roaming";
    return base + "\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\" + kLauncherName;
}

std::string log_path(const std::string& home) {
    return home + "/.kestrelvane/bridge.log";
}

} // namespace kv::bridge
