// Fuzzes reading bridge.json and turning it into the daemon's settings. Reading is lenient:
// anything unusable is an empty configuration, never a crash. A saved configured_at is kept
// exactly when the file holds a safe integer there (|n| <= 2^53 - 1, a float with an integral
// value included), else not at all.
#include "daemon/config_file.h"
#include "daemon/settings.h"

#include <cmath>
#include <fstream>
#include <optional>
#include <string>

#include "fuzz_check.h"

namespace {

constexpr std::int64_t k_safe = (std::int64_t{1} << 53) - 1;

template <typename Json>
std::optional<std::int64_t> safe_integer(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto n = value.template get<std::uint64_t>();
        return n <= static_cast<std::uint64_t>(k_safe) ? std::optional<std::int64_t>(static_cast<std::int64_t>(n))
                                                       : std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto n = value.template get<std::int64_t>();
        return n >= -k_safe && n <= k_safe ? std::optional<std::int64_t>(n) : std::nullopt;
    }
    if (value.is_number_float()) {
        const double d = value.template get<double>();
        if (std::fabs(d) <= static_cast<double>(k_safe) && std::floor(d) == d)
            return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

template <typename Json>
std::optional<std::int64_t> saved_configured_at(const Json& config) {
    const auto settings = config.find("settings");
    if (settings == config.end() || !settings->is_object())
        return std::nullopt;
    const auto value = settings->find("configured_at");
    return value == settings->end() ? std::nullopt : safe_integer(*value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = (kv::fuzz::scratch_folder("bridge") / "bridge.json").string();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const auto config = kv::bridge::read_config(path);
    KV_FUZZ_CHECK(config.is_object());

    const kv::bridge::Settings settings = kv::bridge::load_settings({}, config, std::nullopt, "/start", "linux");
    KV_FUZZ_CHECK(!settings.api_url.ends_with('/'));
    KV_FUZZ_CHECK(!settings.cwd.empty());
    KV_FUZZ_CHECK(settings.configured_at == saved_configured_at(config));
    return 0;
}
