#pragma once
// bridge.json: read leniently (anything unusable is an empty configuration), written atomically
// with the folder at 0700 and the file at 0600 so the token is readable by its owner only.
#include <nlohmann/json.hpp>
#include <string>

namespace kv::bridge {

nlohmann::ordered_json read_config(const std::string& path);

// Returns an error text, empty on success.
std::string write_config(const std::string& path, const nlohmann::ordered_json& config);

// Removes the file; false when there was none.
bool remove_config(const std::string& path);

} // namespace kv::bridge
