// Fuzzes the request allowlist. Besides not crashing, anything it permits must have the shape
// every route has: a known method, the "/api/" prefix, no empty, "." or ".." segment, no
// fragment, and only bytes that are ASCII letters, digits or "/?=&%*+-._".
#include "main/allowlist.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

bool route_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("/?=&%*+-._").find(c) != std::string_view::npos;
}

void check_shape(std::string_view method, std::string_view path) {
    if (method != "GET" && method != "POST" && method != "PUT" && method != "PATCH" && method != "DELETE")
        std::abort();
    if (!path.starts_with("/api/"))
        std::abort();
    for (char c : path)
        if (!route_byte(c))
            std::abort();
    const std::string_view route = path.substr(0, path.find('?'));
    std::size_t start = 1;
    while (start <= route.size()) {
        std::size_t end = route.find('/', start);
        if (end == std::string_view::npos)
            end = route.size();
        const std::string_view segment = route.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == ".." || segment.size() > 256)
            std::abort();
        start = end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first line is the method, the rest the path; inputs without a newline try the path
    // with every method.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    if (newline != std::string_view::npos) {
        const std::string_view method = input.substr(0, newline), path = input.substr(newline + 1);
        if (kv::host::permitted(method, path))
            check_shape(method, path);
        return 0;
    }
    for (std::string_view method : {"GET", "POST", "PUT", "PATCH", "DELETE"})
        if (kv::host::permitted(method, input))
            check_shape(method, input);
    return 0;
}
