#pragma once
// What the fuzz targets share: a property check that names the broken property before it stops
// the fuzzer, a splitter for inputs that carry several fields, and a scratch folder for targets
// that work with files.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#define KV_FUZZ_CHECK(condition) ((condition) ? void() : ::kv::fuzz::fail(#condition, __FILE__, __LINE__))

namespace kv::fuzz {

[[noreturn]] inline void fail(const char* property, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, property);
    std::abort();
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at NUL bytes into at most `count` fields (the last one keeps any further NULs);
// missing fields are empty.
inline std::vector<std::string_view> fields(std::string_view input, std::size_t count) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < count) {
        const auto nul = input.find('\0');
        if (nul == std::string_view::npos)
            break;
        out.push_back(input.substr(0, nul));
        input.remove_prefix(nul + 1);
    }
    out.push_back(input);
    out.resize(count);
    return out;
}

// A fresh private folder for a target's files, removed when the fuzzer ends. In memory
// (/dev/shm) where there is one, so that file work does not slow the fuzzer down.
inline std::filesystem::path scratch_folder(const char* name) {
    namespace fs = std::filesystem;
    static std::vector<fs::path> made;
    std::error_code ec;
    const fs::path base = ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path(ec);
    std::string pattern = (base / (std::string("kv-fuzz-") + name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        fail("could not create a scratch folder", __FILE__, __LINE__);
    if (made.empty())
        std::atexit([] {
            for (const auto& folder : made) {
                std::error_code ignored;
                fs::remove_all(folder, ignored);
            }
        });
    made.push_back(pattern);
    return pattern;
}

} // namespace kv::fuzz
