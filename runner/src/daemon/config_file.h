#pragma once
// bridge.json: read leniently (anything unusable is an empty configuration), written atomically
// with the folder at 0700 and the file at 0600 so the token is readable by its owner only.
#include <nlohmann/json.hpp>
#include <string>

namespace kv::bridge {

// Missing, unreadable, not JSON, not an object or nested too deep: an empty object.
nlohmann::ordered_json read_config(const std::string& path);

// Returns an error text, empty on success.
std::string write_config(const std::string& path, const nlohmann::ordered_json& config);

struct RemoveResult {
    enum class Outcome { Removed, Missing, Failed } outcome;
    std::string error; // when Failed
};

// Removes the file and any temporary files that interrupted writes left beside it.
RemoveResult remove_config(const std::string& path);

// Removes "<file>.tmp-XXXXXX" beside `path`: what an interrupted write leaves (0600, holding the
// new token). Called before each write and with each removal.
void remove_write_leftovers(const std::string& path);

} // namespace kv::bridge
