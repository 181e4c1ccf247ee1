#pragma once
// Settings of one service run (command line, environment), plus what is known once it listens.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kv::service {

// A turn claimed by or queued for a computer ends as failed once the owner's computers have been
// silent this long (no call, no socket traffic) and the turn has not moved. Bridges ping every
// 25 seconds.
inline constexpr int64_t kBridgeSilenceMs = 120'000;

struct Config {
    std::filesystem::path data_dir;
    std::filesystem::path web_dir; // the web client's production build; empty: none
    uint16_t port = 8443;          // 0: any free port
    bool http = false;             // plain HTTP (tests); HTTPS otherwise
    bool seed = true;              // demo data on first start
    std::string demo_email = "demo@kestrelvane.test";
    std::string demo_password; // a setting of the seed; see main.cpp for its default
    int threads = 4;
    int64_t typing_ms = 6000; // how long a typing signal shows without a new one
    int64_t bridge_silence_ms = kBridgeSilenceMs; // shorter in tests
    // A claimed computer job is lost after this long without contact (claim, log post, keep-alive),
    // so long work that keeps posting is never swept.
    int64_t job_silence_ms = 30 * 60 * 1000;

    // Known once listening.
    uint16_t bound_port = 0;
    std::string origin;                       // e.g. "https://localhost:8443"
    std::vector<std::string> allowed_origins; // origin plus its 127.0.0.1 / localhost twin

    [[nodiscard]] std::filesystem::path database_file() const { return data_dir / "service.db"; }
    [[nodiscard]] std::filesystem::path uploads_dir() const { return data_dir / "uploads"; }
};

} // namespace kv::service
