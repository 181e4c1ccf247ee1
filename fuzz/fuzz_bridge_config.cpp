// Fuzzes reading bridge.json and turning it into the daemon's settings. Reading is lenient:
// anything unusable is an empty configuration, never a crash. A saved configured_at is kept only
// as the safe integer the file holds.
#include "daemon/config_file.h"
#include "daemon/settings.h"

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_check.h"

namespace fs = std::filesystem;

namespace {

const std::string& config_path() {
    static const std::string path = (kv::fuzz::scratch_folder("bridge") / "bridge.json").string();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = config_path();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const auto config = kv::bridge::read_config(path);
    KV_FUZZ_CHECK(config.is_object());

    const kv::bridge::Settings settings = kv::bridge::load_settings({}, config, std::nullopt, "/start", "linux");
    KV_FUZZ_CHECK(!settings.api_url.ends_with('/'));
    KV_FUZZ_CHECK(!settings.cwd.empty());
    if (settings.configured_at) {
        constexpr double safe = 9007199254740991.0; // 2^53 - 1
        const auto& saved = config.at("settings").at("configured_at");
        KV_FUZZ_CHECK(saved.is_number());
        KV_FUZZ_CHECK(saved.get<double>() == static_cast<double>(*settings.configured_at));
        KV_FUZZ_CHECK(std::fabs(static_cast<double>(*settings.configured_at)) <= safe);
    }
    return 0;
}
