#include "daemon/pairing.h"

#include "daemon/config_file.h"
#include "device/child_process.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <ctime>
#include <unistd.h>

namespace kv::bridge {

namespace asio = boost::asio;

std::string pairing_block(const std::string& verify_url, const std::string& user_code) {
    std::string rule;
    for (int i = 0; i < 34; ++i)
        rule += "─";
    return "\n  Pair this machine with Kestrelvane\n  " + rule +
           "\n  1. Open Kestrelvane → My account → Your computer\n     or visit: " + verify_url +
           "\n  2. Enter code: " + user_code + "\n";
}

std::vector<std::string> browser_command(const std::string& platform, const std::string& url) {
    if (platform == "darwin")
        return {"open", url};
    if (platform == "win32")
        return {"cmd", "/c", "start", "", url}; // the empty text is the window title
    return {"xdg-open", url};
}

void open_in_browser(asio::any_io_executor ex, const std::string& url, const Env& env) {
    try {
        auto command = browser_command("linux", url);
        std::vector<std::string> args(command.begin() + 1, command.end());
        auto child = std::make_shared<ChildProcess>(
            ex, SpawnRequest{command.front(), args, env, {}, SpawnRequest::Stdio::Null});
        // Reaped in the background so it never lingers as a zombie.
        asio::co_spawn(ex, [child]() -> asio::awaitable<void> { co_await child->wait(); }, asio::detached);
    } catch (const std::exception&) {
        // A headless computer has no browser; the printed address is enough.
    }
}

namespace {

std::string host_name() {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

std::string iso_now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

double number_or(const nlohmann::json& data, const char* name, double fallback) {
    if (data.contains(name) && data[name].is_number() && data[name].get<double>() > 0)
        return data[name].get<double>();
    return fallback;
}

std::string text_or(const nlohmann::json& data, const char* name) {
    return data.contains(name) && data[name].is_string() ? data[name].get<std::string>() : std::string();
}

} // namespace

asio::awaitable<int> pair(ApiClient& api, const Settings& settings, const PairingIo& io, bool from_setup) {
    io.log.info("[bridge] Starting device pairing with " + settings.api_url + "...");
    nlohmann::json body{{"hostname", host_name()}, {"cwd", settings.cwd}};
    auto start = co_await api.post("/api/agent-bridge/pair/start", std::move(body), Auth::None);
    const auto& data = start.contains("data") ? start["data"] : nlohmann::json::object();
    const std::string verify_url = text_or(data, "verify_url");
    const std::string device_code = text_or(data, "device_code");
    io.log.info(pairing_block(verify_url, text_or(data, "user_code")));
    if (io.open_browser && !verify_url.empty())
        io.open_browser(verify_url);
    io.log.info("[bridge] Waiting for approval...");

    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(static_cast<std::int64_t>(
                                             number_or(data, "expires_in", 600) * 1000));
    const auto interval =
        std::max(std::chrono::milliseconds(static_cast<std::int64_t>(number_or(data, "interval", 2) * 1000)),
                 std::chrono::milliseconds(1000));
    asio::steady_timer timer(co_await asio::this_coro::executor);
    bool dotted = false;
    // The next message starts on a line of its own, not after the dots.
    auto end_dots = [&] {
        if (dotted && io.end_progress)
            io.end_progress();
        dotted = false;
    };
    while (clock::now() < deadline) {
        timer.expires_after(interval);
        co_await timer.async_wait(asio::use_awaitable);
        nlohmann::json poll_body{{"device_code", device_code}};
        nlohmann::json poll;
        try {
            poll = co_await api.post("/api/agent-bridge/pair/poll", std::move(poll_body), Auth::None);
        } catch (const std::exception&) {
            end_dots(); // the error is printed by the caller, on a line of its own
            throw;
        }
        const auto& answer = poll.contains("data") ? poll["data"] : nlohmann::json::object();
        const std::string status = text_or(answer, "status");
        const std::string token = text_or(answer, "token");
        if (status == "pending") {
            if (io.progress)
                io.progress();
            dotted = true;
            continue;
        }
        end_dots();
        if (status == "approved" && !token.empty()) {
            nlohmann::ordered_json config{{"api_url", settings.api_url},
                                          {"token", token},
                                          {"user_id", answer.contains("user_id") && answer["user_id"].is_string()
                                                          ? nlohmann::ordered_json(answer["user_id"].get<std::string>())
                                                          : nlohmann::ordered_json(nullptr)},
                                          {"paired_at", iso_now()}};
            if (auto error = write_config(settings.config_path, config); !error.empty())
                throw ApiError("Could not save credentials at " + settings.config_path + ": " + error);
            io.log.info("[bridge] Paired! Credentials saved to " + settings.config_path + " (0600).");
            if (!from_setup)
                io.log.info("[bridge] Next: run `kestrelvane-agent-bridge setup` to choose what your bots may do on "
                            "this computer and start the bridge.");
            co_return 0;
        }
        if (status == "denied") {
            io.log.warn("[bridge] Pairing request was denied.");
            co_return 1;
        }
        io.log.warn("[bridge] Pairing ended with status: " + (status.empty() ? std::string("expired") : status));
        co_return 1;
    }
    end_dots();
    io.log.warn("[bridge] Pairing code expired. Run `login` again.");
    co_return 1;
}

} // namespace kv::bridge
