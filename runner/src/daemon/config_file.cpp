#include "daemon/config_file.h"
#include "kv/read_file.h"

#include "kv/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace kv::bridge {

nlohmann::ordered_json read_config(const std::string& path) {
    auto text = kv::read_file(path);
    if (!text)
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
    auto written = kv::write_file_atomically(file, config.dump(2) + "\n", 0600);
    if (!written)
        return written.error;
    ::chmod(path.c_str(), 0600); // again, as the rules ask; failure does not matter here
    return {};
}

bool remove_config(const std::string& path) {
    std::error_code ec;
    return std::filesystem::remove(path, ec);
}

} // namespace kv::bridge
