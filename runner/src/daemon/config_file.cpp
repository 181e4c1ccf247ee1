#include "daemon/config_file.h"

#include "device/text_scan.h"
#include "kv/atomic_file.h"
#include "kv/read_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::bridge {

nlohmann::ordered_json read_config(const std::string& path) {
    auto text = kv::read_file(path);
    if (!text)
        return nlohmann::ordered_json::object();
    // Too deep to convert or print safely: as unusable as text that is not JSON.
    if (!json_depth_within(*text, kMaxJsonDepth))
        return nlohmann::ordered_json::object();
    auto parsed = nlohmann::ordered_json::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return nlohmann::ordered_json::object();
    return parsed;
}

std::string write_config(const std::string& path, const nlohmann::ordered_json& config) {
    namespace fs = std::filesystem;
    const fs::path file(path);
    std::error_code ec;
    if (file.has_parent_path()) {
        // Create each missing folder at 0700; existing ones keep their mode.
        fs::path partial;
        for (const auto& part : file.parent_path()) {
            partial /= part;
            if (partial.empty() || fs::exists(partial, ec))
                continue;
            if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
                return std::string("Could not create ") + partial.string() + ": " + std::strerror(errno);
        }
    }
    remove_write_leftovers(path);
    auto written = kv::write_file_atomically(file, config.dump(2) + "\n", 0600);
    if (!written)
        return written.error;
    ::chmod(path.c_str(), 0600); // again, as the rules ask; failure does not matter here
    return {};
}

void remove_write_leftovers(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path file(path);
    const std::string prefix = file.filename().string() + ".tmp-";
    std::error_code ec;
    fs::directory_iterator it(file.parent_path().empty() ? fs::path(".") : file.parent_path(), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Exactly what mkstemp makes of the pattern: the prefix and six letters or digits.
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                         [](unsigned char c) { return std::isalnum(c); }))
            continue;
        std::error_code ignored;
        if (it->is_regular_file(ignored) || it->is_symlink(ignored))
            fs::remove(it->path(), ignored);
    }
}

RemoveResult remove_config(const std::string& path) {
    remove_write_leftovers(path);
    if (::unlink(path.c_str()) == 0)
        return {RemoveResult::Outcome::Removed, {}};
    if (errno == ENOENT)
        return {RemoveResult::Outcome::Missing, {}};
    return {RemoveResult::Outcome::Failed, std::strerror(errno)};
}

} // namespace kv::bridge
