#pragma once
// Scratch files for the bridge's tests: a fresh folder under the temporary directory, and a
// file's text written or read whole.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kv::bridge::testing {

// A new empty folder named <prefix>XXXXXX under the temporary directory.
inline std::string make_temp_dir(const char* prefix) {
    std::string p = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    return ::mkdtemp(p.data());
}

inline void write_text(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The file's bytes; empty when it cannot be read.
inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace kv::bridge::testing
