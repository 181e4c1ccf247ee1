#pragma once
// The table of embedded web assets that the build generates (see embed_tool.cpp).

#include <cstddef>
#include <string_view>

namespace kv::embed {

struct Asset {
    std::string_view path; // relative to the asset root, "/"-separated, no leading slash
    std::string_view mime;
    std::string_view brotli; // the file's bytes, Brotli-compressed
    std::size_t size;        // the file's size before compression
};

struct AssetTable {
    const Asset* assets; // sorted by path
    std::size_t count;
    // CSP sources ("'sha256-…'") of the inline scripts and of the inline styles of the HTML files.
    const std::string_view* script_hashes;
    std::size_t script_hash_count;
    const std::string_view* style_hashes;
    std::size_t style_hash_count;
};

// Defined by the generated source linked into the executable.
const AssetTable& embedded_assets();

} // namespace kv::embed
