#include "daemon/logger.h"

#include <cstdio>

namespace kv::bridge {

Logger Logger::console() {
    return {[](const std::string& line) {
                std::fputs((line + "\n").c_str(), stdout);
                std::fflush(stdout);
            },
            [](const std::string& line) {
                std::fputs((line + "\n").c_str(), stderr);
                std::fflush(stderr);
            }};
}

} // namespace kv::bridge
