#pragma once
// Where a path from the service may lead: the workspace id rule and the confinement of a path
// to the checkout. Confinement gives the messages; the file calls that follow open the resolved
// path again beneath a descriptor of the checkout (see beneath.h), so a folder swapped for a
// link in between cannot lead them outside.
#include <string>
#include <string_view>
#include <variant>

namespace kv::bridge::ws {

// 1 to 80 letters, digits, "_" or "-".
bool valid_workspace_id(std::string_view id);

// A name that stands for the git folder on some file system: ".git" followed by dots or spaces,
// or the short form "git~" and digits, in any case, once ignorable code points are removed.
bool names_git_folder(std::string_view part);

enum class LastPart { Follow, Keep };

struct Confined {
    std::string full;     // the real path (the last part as named with LastPart::Keep)
    std::string rel;      // the cleaned path as given, joined with "/" ("" for the checkout)
    std::string resolved; // `full` relative to the checkout ("" for the checkout itself)
};

// `checkout` is the real path of the checkout. Gives the confined path or the refusal message.
std::variant<Confined, std::string> confine(const std::string& checkout, std::string_view path, LastPart last);

inline constexpr const char* kLeaves = "Paths cannot leave the workspace.";
inline constexpr const char* kGitManaged = "The .git directory is managed by the workspace.";

} // namespace kv::bridge::ws
