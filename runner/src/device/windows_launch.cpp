#include "device/windows_launch.h"

#include "daemon/settings.h"


namespace kv::bridge::windows {

namespace {

bool has_extension(const std::string& name) {
    auto slash = name.find_last_of("\\/");
    auto dot = name.find_last_of('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

bool is_absolute(const std::string& name) {
    return (name.size() > 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' &&
            (name[2] == '\\' || name[2] == '/')) ||
           name.rfind("\\\\", 0) == 0;
}

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (c == sep) {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    parts.push_back(current);
    return parts;
}

std::string folder_of(const std::string& path) {
    auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

std::optional<std::string> find_program(const std::string& name, const std::map<std::string, std::string>& env,
                                        const FileSystem& fs) {
    std::vector<std::string> names;
    if (has_extension(name)) {
        names.push_back(name);
    } else {
        auto pathext = env_value(env, "PATHEXT").value_or(".COM;.EXE;.BAT;.CMD");
        for (auto& ext : split(pathext, ';')) {
            ext = trim(ext);
            if (!ext.empty())
                names.push_back(name + lower(ext));
        }
    }
    if (is_absolute(name)) {
        for (const auto& candidate : names)
            if (fs.exists(candidate))
                return candidate;
        return std::nullopt;
    }
    auto path = env_value(env, "PATH");
    if (!path)
        path = env_value(env, "Path");
    for (auto folder : split(path.value_or(""), ';')) {
        folder = trim(folder);
        if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"')
            folder = folder.substr(1, folder.size() - 2);
        if (folder.empty())
            continue;
        for (const auto& candidate : names) {
            std::string full = folder + (folder.back() == '\\' || folder.back() == '/' ? "" : "\\") + candidate;
            if (fs.exists(full))
                return full;
        }
    }
    return std::nullopt;
}

std::string escape_meta(const std::string& text) {
    static const std::string kMeta = "()[]%!^\"`<>&|;, *?";
    std::string out;
    for (char c : text) {
        if (kMeta.find(c) != std::string::npos)
            out += '^';
        out += c;
    }
    return out;
}

std::string quote_argument(const std::string& argument) {
    std::string quoted;
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
            quoted += '"';
        } else {
            quoted.append(backslashes, '\\');
            quoted += c;
        }
        backslashes = 0;
    }
    quoted.append(backslashes * 2, '\\');
    quoted = "\"" + quoted + "\"";
    return escape_meta(escape_meta(quoted));
}

namespace {

// The script a wrapper starts beside itself: the text between `"%~dp0\` (or `"%dp0%\`, `"%dp0\`,
// `"%~dp0%\`) and the next `"`, when it ends in ".js", ".mjs" or ".cjs", in any case.
std::optional<std::string> wrapped_script(const std::string& text) {
    const std::string folded = lower(text);
    for (auto at = folded.find("\"%"); at != std::string::npos; at = folded.find("\"%", at + 1)) {
        std::size_t p = at + 2;
        if (folded.compare(p, 4, "~dp0") == 0)
            p += 4;
        else if (folded.compare(p, 3, "dp0") == 0)
            p += 3;
        else
            continue;
        if (p < folded.size() && folded[p] == '%')
            ++p;
        if (p >= folded.size() || folded[p] != '\\')
            continue;
        const std::size_t start = p + 1;
        const std::size_t close = folded.find('"', start);
        if (close == std::string::npos)
            return std::nullopt; // no later quote can close any other start either
        const std::string_view name(folded.data() + start, close - start);
        for (std::string_view ext : {".js", ".mjs", ".cjs"})
            if (name.size() > ext.size() && name.substr(name.size() - ext.size()) == ext)
                return text.substr(start, close - start);
    }
    return std::nullopt;
}

} // namespace

Launch plan_launch(const std::string& name, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, const FileSystem& fs, const std::string& runtime) {
    auto found = find_program(name, env, fs);
    if (!found)
        return {name, args, false};
    const std::string ext = has_extension(*found) ? lower(found->substr(found->find_last_of('.'))) : "";
    if (ext != ".cmd" && ext != ".bat")
        return {*found, args, false};

    if (auto text = fs.read_text(*found)) {
        // A wrapper that starts a script beside itself: "%~dp0\path\to\script.js" (or %dp0%).
        if (auto relative = wrapped_script(*text)) {
            std::string script = folder_of(*found) + "\\" + *relative;
            if (fs.exists(script)) {
                std::vector<std::string> direct{script};
                direct.insert(direct.end(), args.begin(), args.end());
                return {runtime, direct, false};
            }
        }
    }

    std::string line = escape_meta(*found);
    for (const auto& arg : args)
        line += " " + quote_argument(arg);
    std::string shell = env_value(env, "ComSpec").value_or(env_value(env, "COMSPEC").value_or("cmd.exe"));
    return {shell, {"/d", "/s", "/c", "\"" + line + "\""}, true};
}

} // namespace kv::bridge::windows
