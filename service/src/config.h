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
    std::filesystem::path bridge_dir; // the assembled bridge files served under /bridge/; empty: none
    uint16_t port = 8443;          // 0: any free port
    bool http = false;             // plain HTTP (tests); HTTPS otherwise
    bool seed = true;              // demo data on first start
    std::string demo_email = "demo@kestrelvane.test";
    std::string demo_password; // a setting of the seed; see main.cpp for its default
    int threads = 4;
    int work_threads = 2;        // slow work (password hashing) runs here, apart from the I/O threads
    int max_connections = 8192;  // served at once (never more than the descriptor limit allows); past it: 503
    int64_t typing_ms = 6000; // how long a typing signal shows without a new one
    int64_t bridge_silence_ms = kBridgeSilenceMs; // shorter in tests
    // Failed sign-ins allowed within the window, per client address and per account; past them
    // sign-in answers 429 until the oldest failure ages out.
    int sign_in_failures_per_address = 30;
    int sign_in_failures_per_account = 10;
    int64_t sign_in_window_ms = 15 * 60 * 1000;
    int64_t work_reply_ms = 2400; // how long a bot tagged in the feed takes to write its reply
    int64_t task_bot_reply_ms = 6000; // how long each turn of a task's bots takes
    // Where the ChatGPT sign-in starts (GET /api/ai-settings/oauth/openai/start); empty: not offered.
    std::string openai_authorize_url = "https://auth.openai.com/oauth/authorize";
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
