#pragma once
// Starting a program without a shell on Windows, as pure functions: finding the program through
// PATH and PATHEXT, running a ".cmd" wrapper's script directly, and quoting for the command
// interpreter when the wrapper must run through it. Only Linux runs here; these are unit-tested.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv::bridge::windows {

struct FileSystem {
    std::function<bool(const std::string&)> exists;
    std::function<std::optional<std::string>(const std::string&)> read_text;
};

// Finds `name` with the PATHEXT and PATH rules; nothing when no candidate exists.
std::optional<std::string> find_program(const std::string& name, const std::map<std::string, std::string>& env,
                                        const FileSystem& fs);

// "^" before every interpreter metacharacter.
std::string escape_meta(const std::string& text);
// One argument, quoted for a batch file (which reads its arguments twice).
std::string quote_argument(const std::string& argument);

struct Launch {
    std::string program;
    std::vector<std::string> args;
    bool verbatim = false; // args[3] is passed through without further quoting
};

// `runtime` is the script runtime that runs a wrapper's script directly (found on PATH by the caller).
Launch plan_launch(const std::string& name, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, const FileSystem& fs, const std::string& runtime);

} // namespace kv::bridge::windows
