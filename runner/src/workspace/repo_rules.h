#pragma once
// Rules for repositories and branches, without I/O: GitHub slugs, clone URLs, branch names,
// the repository named by an origin URL and the pull-request address in the `gh` output.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kv::bridge::ws {

struct Slug {
    std::string owner, name; // the name without a trailing ".git"
    std::string text() const { return owner + "/" + name; }
};

// owner/name as GitHub allows them (case ignored, a trailing ".git" allowed); nothing otherwise.
std::optional<Slug> parse_slug(std::string_view repo);

struct CloneUrl {
    std::string url;
    std::optional<Slug> slug;
};
std::variant<CloneUrl, std::string> resolve_repo(std::string_view repo, const std::string& origin);

// 1-200 of letters, digits, ".", "_", "/", "-"; no leading "-", no "..", no ".lock", "/" or "."
// at the end (after trimming).
bool valid_branch(std::string_view branch);
inline constexpr const char* kBadBranch = "Choose a valid branch name.";

// owner/name from an origin URL on GitHub's host (HTTPS or SSH form), or nothing.
std::optional<Slug> slug_from_remote(std::string_view url, const std::string& host);

// The first GitHub pull-request address (…/pull/<number>) in `text`, with its number.
struct PullRequestLink {
    std::string url;
    long long number = 0;
};
std::optional<PullRequestLink> find_pull_request_url(std::string_view text);

} // namespace kv::bridge::ws
