#pragma once
// What the fuzz targets share: a property check that names the broken property before it stops
// the fuzzer, and a splitter for inputs that carry several fields.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

} // namespace kv::fuzz
