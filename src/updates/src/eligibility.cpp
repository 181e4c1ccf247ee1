/*
 * Decides from paths alone, without touching the file system, whether the running bundle sits
 * directly in an Applications folder. Paths are split into cleaned component lists, the bundle is
 * derived from the executable, and its parent is compared with the system and home folders.
 */
#include "kv/updates/eligibility.h"

#include <string>
#include <vector>

namespace kv::updates {
namespace fs = std::filesystem;
namespace {

// Path components with empty ones (from doubled or trailing separators) and "." dropped.
std::vector<std::string> components(const fs::path& path)
{
    std::vector<std::string> parts;
    for (const auto& part : path) {
        auto text = part.string();
        if (text.empty() || text == ".")
            continue;
        parts.push_back(text);
    }
    return parts;
}

} // namespace

std::optional<fs::path> bundle_of(const fs::path& executable)
{
    auto parts = components(executable);
    // "/", bundle, "Contents", "MacOS", exe at the least.
    if (parts.size() < 5 || parts.front() != "/")
        return std::nullopt;
    // The comparison is purely textual, so a path with ".." is refused rather than resolved.
    for (const auto& part : parts)
        if (part == "..")
            return std::nullopt;
    fs::path bundle;
    // Leaves off the last three parts: "/Applications/A.app/Contents/MacOS/a" has six, so indexes
    // 0 to 2 give "/Applications/A.app".
    for (std::size_t i = 0; i + 3 < parts.size(); ++i)
        bundle /= parts[i];
    if (bundle.extension() != ".app")
        return std::nullopt;
    return bundle;
}

bool eligible(const fs::path& executable, const fs::path& home)
{
    auto bundle = bundle_of(executable);
    if (!bundle)
        return false;
    auto parent = components(bundle->parent_path());
    if (parent == components("/Applications"))
        return true;
    auto home_parts = components(home);
    // An empty or relative home never matches.
    if (home_parts.empty() || home_parts.front() != "/")
        return false;
    home_parts.push_back("Applications");
    return parent == home_parts;
}

fs::path previous_version_name(const fs::path& bundle)
{
    return bundle.parent_path() / (bundle.stem().string() + " (previous version)" + bundle.extension().string());
}

} // namespace kv::updates
