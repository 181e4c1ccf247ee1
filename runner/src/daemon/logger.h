#pragma once
// Where the daemon's "[bridge] " lines go: standard output and error by default, a capture in tests.
#include <functional>
#include <string>

namespace kv::bridge {

struct Logger {
    std::function<void(const std::string&)> info;
    std::function<void(const std::string&)> warn;
    static Logger console();
};

} // namespace kv::bridge
