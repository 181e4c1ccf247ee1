// Build-time tool: turns an asset folder into a C++ source holding every file Brotli-compressed,
// keyed by path, plus the sha256 CSP sources of the inline scripts and styles of its HTML files.
//
//   kv-embed <output.cpp> <asset folder> [<prefix>=<folder> ...]
//
// Extra folders are embedded under their prefix ("test=dir" serves dir/a.html as test/a.html).

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    if (!in && !in.eof())
        throw std::runtime_error("cannot read " + path.string());
    return out.str();
}

std::string mime_for(const fs::path& path)
{
    static const std::map<std::string, std::string> types {
        { ".html", "text/html" }, { ".js", "text/javascript" }, { ".mjs", "text/javascript" },
        { ".css", "text/css" }, { ".json", "application/json" }, { ".svg", "image/svg+xml" },
        { ".png", "image/png" }, { ".jpg", "image/jpeg" }, { ".jpeg", "image/jpeg" },
        { ".gif", "image/gif" }, { ".webp", "image/webp" }, { ".ico", "image/x-icon" },
        { ".woff", "font/woff" }, { ".woff2", "font/woff2" }, { ".ttf", "font/ttf" },
        { ".txt", "text/plain" }, { ".md", "text/markdown" }, { ".sh", "text/x-shellscript" },
        { ".ps1", "text/plain" }, { ".map", "application/json" }, { ".wasm", "application/wasm" },
    };
    auto ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    auto it = types.find(ext);
    std::string type = it == types.end() ? "application/octet-stream" : it->second;
    if (type.starts_with("text/") || type == "application/json" || type == "image/svg+xml")
        type += ";charset=utf-8";
    return type;
}

std::string brotli(const std::string& data)
{
    size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0)
        size = data.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
            reinterpret_cast<const uint8_t*>(data.data()), &size, reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

std::string csp_sha256(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return "'sha256-" + std::string(reinterpret_cast<char*>(encoded)) + "'";
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Collects the bodies of <tag ...>body</tag> elements; for scripts only those without src.
void inline_blocks(const std::string& html, const std::string& tag, std::set<std::string>& hashes)
{
    std::string folded = lower(html);
    std::string open = "<" + tag;
    std::string close = "</" + tag;
    size_t at = 0;
    while ((at = folded.find(open, at)) != std::string::npos) {
        size_t after = at + open.size();
        if (after >= folded.size() || !(std::isspace(static_cast<unsigned char>(folded[after])) || folded[after] == '>')) {
            at = after;
            continue;
        }
        size_t tag_end = folded.find('>', after);
        if (tag_end == std::string::npos)
            return;
        std::string attributes = folded.substr(after, tag_end - after);
        size_t body_end = folded.find(close, tag_end + 1);
        if (body_end == std::string::npos)
            return;
        bool external = tag == "script" && (attributes.find(" src=") != std::string::npos || attributes.find("\tsrc=") != std::string::npos || attributes.find("\nsrc=") != std::string::npos);
        std::string body = html.substr(tag_end + 1, body_end - tag_end - 1);
        if (!external && !body.empty())
            hashes.insert(csp_sha256(body));
        at = body_end + close.size();
    }
}

// A C++ string literal holding arbitrary bytes; octal escapes are always three digits, so a
// following digit can never extend them.
void write_literal(std::ostream& out, const std::string& bytes)
{
    out << '"';
    size_t column = 0;
    for (unsigned char c : bytes) {
        if (column >= 120) {
            out << "\"\n\"";
            column = 0;
        }
        if (c == '"' || c == '\\') {
            out << '\\' << c;
            column += 2;
        } else if (c >= 32 && c < 127 && c != '?') {
            out << c;
            column += 1;
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out << escape;
            column += 4;
        }
    }
    out << '"';
}

void write_hashes(std::ostream& out, const char* name, const std::set<std::string>& hashes)
{
    out << "const std::string_view " << name << "[] = {";
    for (const auto& hash : hashes)
        out << "\n    \"" << hash << "\",";
    out << "\n    \"\",\n};\n"; // a sentinel keeps the array non-empty
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: kv-embed <output.cpp> <asset folder> [<prefix>=<folder> ...]\n";
        return 2;
    }
    fs::path output = argv[1];
    fs::path root = argv[2];
    try {
        if (!fs::is_regular_file(root / "index.html"))
            throw std::runtime_error("no index.html in " + root.string());
        // Embedded path -> file on disk.
        std::map<std::string, fs::path> sources;
        auto add_folder = [&](const fs::path& folder, const std::string& prefix) {
            for (const auto& entry : fs::recursive_directory_iterator(folder)) {
                if (entry.is_regular_file())
                    sources[prefix + fs::relative(entry.path(), folder).generic_string()] = entry.path();
            }
        };
        add_folder(root, "");
        for (int i = 3; i < argc; ++i) {
            std::string extra = argv[i];
            auto equals = extra.find('=');
            if (equals == std::string::npos || equals == 0)
                throw std::runtime_error("expected <prefix>=<folder>: " + extra);
            add_folder(extra.substr(equals + 1), extra.substr(0, equals) + "/");
        }

        std::set<std::string> script_hashes, style_hashes;
        std::ostringstream out;
        out << "// Generated by kv-embed from " << root.generic_string() << ". Do not edit.\n"
            << "#include \"embed/asset_table.h\"\n\nnamespace kv::embed {\nnamespace {\n\n";
        std::ostringstream table;
        size_t index = 0;
        for (const auto& [name, source] : sources) {
            fs::path relative = name;
            if (name.find_first_of("\"\\") != std::string::npos)
                throw std::runtime_error("unsupported file name: " + name);
            std::string data = read_file(source);
            if (relative.extension() == ".html") {
                inline_blocks(data, "script", script_hashes);
                inline_blocks(data, "style", style_hashes);
            }
            out << "const char asset_" << index << "[] =\n";
            std::string compressed = brotli(data);
            write_literal(out, compressed);
            out << ";\n\n";
            table << "    { \"" << name << "\", \"" << mime_for(relative) << "\", { asset_" << index
                  << ", " << compressed.size() << " }, " << data.size() << " },\n";
            ++index;
        }
        out << "const Asset assets[] = {\n" << table.str() << "};\n\n";
        write_hashes(out, "script_hashes", script_hashes);
        write_hashes(out, "style_hashes", style_hashes);
        out << "\n} // namespace\n\nconst AssetTable& embedded_assets()\n{\n"
            << "    static const AssetTable table { assets, " << sources.size() << ", script_hashes, " << script_hashes.size()
            << ", style_hashes, " << style_hashes.size() << " };\n    return table;\n}\n\n} // namespace kv::embed\n";

        // Written only when changed, so an unchanged asset folder rebuilds nothing.
        std::string text = out.str();
        if (!fs::exists(output) || read_file(output) != text) {
            std::ofstream file(output, std::ios::binary | std::ios::trunc);
            file << text;
            if (!file)
                throw std::runtime_error("cannot write " + output.string());
        }
    } catch (const std::exception& error) {
        std::cerr << "kv-embed: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
