/*
 * Checks bridge file names and writes the serving origin into installer text, working on strings
 * alone without touching the disk. The name check filters the list, so a name that comes out of
 * listed_bridge_files can be joined to a folder path. The installer rewrite picks a line prefix
 * and a quoting function by installer kind, and refuses text where the origin line is not unique.
 */
#include "bridge_files.h"

#include <nlohmann/json.hpp>

#include "json_limits.h"

namespace kv::service {

namespace {

constexpr std::size_t kMaxNameLength = 128;
constexpr std::size_t kMaxListBytes = 64 * 1024;

struct OriginLine {
    std::string_view prefix;                 // what the line starts with
    std::string (*quote)(std::string_view);  // how the origin is written after it
};

// The prefix must match from the first character of the line, including PowerShell's four spaces
// of indentation.
OriginLine origin_line(Installer kind)
{
    if (kind == Installer::Shell)
        return { "KESTRELVANE_DEFAULT_ORIGIN=", sh_single_quoted };
    return { "    $DefaultOrigin = ", powershell_single_quoted };
}

} // namespace

bool is_bridge_file_name(std::string_view name)
{
    if (name.size() > kMaxNameLength)
        return false;
    // Only one suffix is removed: "a.exe.exe" leaves "a.exe", whose dot is refused, and ".exe"
    // leaves nothing.
    if (name.ends_with(".exe"))
        name.remove_suffix(4);
    if (name.empty())
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

std::optional<std::vector<std::string>> listed_bridge_files(std::string_view files_json)
{
    if (files_json.size() > kMaxListBytes || json_limits_problem(files_json))
        return std::nullopt;
    // With exceptions off, bad JSON yields a discarded value, which fails the array test.
    auto list = nlohmann::json::parse(files_json, nullptr, false);
    if (!list.is_array())
        return std::nullopt;
    std::vector<std::string> names;
    // Unacceptable entries are dropped without failing the list, so the result may be empty.
    for (const auto& item : list)
        if (item.is_string() && is_bridge_file_name(item.get_ref<const std::string&>()))
            names.push_back(item.get<std::string>());
    return names;
}

std::string sh_single_quoted(std::string_view text)
{
    std::string out = "'";
    for (char c : text) {
        // Closes the quotes, adds an escaped quote and reopens: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string powershell_single_quoted(std::string_view text)
{
    std::string out = "'";
    for (char c : text) {
        out += c;
        // PowerShell doubles the quote instead: it's becomes 'it''s'.
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

std::optional<std::string> installer_with_origin(std::string_view text, Installer kind, std::string_view origin)
{
    // A line break in the origin would end the assignment early and start a line of its own.
    if (origin.find_first_of("\r\n") != std::string_view::npos)
        return std::nullopt;
    OriginLine line = origin_line(kind);
    std::optional<std::size_t> found;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        if (text.substr(at, end - at).starts_with(line.prefix)) {
            if (found)
                return std::nullopt;
            found = at;
        }
        at = end + 1;
    }
    if (!found)
        return std::nullopt;
    std::size_t end = text.find('\n', *found);
    if (end == std::string_view::npos)
        end = text.size();
    std::string out(text.substr(0, *found));
    out += line.prefix;
    out += line.quote(origin);
    out += text.substr(end);
    return out;
}

} // namespace kv::service
