#include "workspace/ops_command.h"

#include "device/text_scan.h"
#include "workspace/envelope.h"
#include "workspace/text.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace kv::bridge::ws {

nlohmann::json log_line(const std::string& stream, const std::string& text) {
    const bool known = stream == "stdout" || stream == "stderr" || stream == "agent" || stream == "system";
    return nlohmann::json{{"stream", known ? stream : "system"}, {"text", cut_text(decode_text(text), 2000)}};
}

nlohmann::json result_json(const OpResult& result) {
    nlohmann::json out{{"ok", result.ok}, {"output", decode_text(result.output)}};
    if (result.exit_code)
        out["exit_code"] = *result.exit_code;
    if (result.data)
        out["data"] = *result.data;
    return out;
}

namespace {

StopSignal* g_stop = nullptr;

void on_term(int) {
    if (g_stop)
        g_stop->raise();
}

void write_line(const nlohmann::json& line) {
    const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

constexpr std::size_t kRequestBytes = 8 * 1024 * 1024; // a "write" of 2 MiB, escaped, fits

} // namespace

int workspace_ops_command(const std::vector<std::string>& args, const Env& env) {
    std::signal(SIGPIPE, SIG_IGN);
    StopSignal stop;
    g_stop = &stop;
    struct sigaction sa {};
    sa.sa_handler = on_term;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);

    std::string text;
    char buffer[65536];
    bool too_long = false;
    for (;;) {
        ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (text.size() + static_cast<std::size_t>(n) > kRequestBytes) {
            too_long = true;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    nlohmann::json input = nlohmann::json(nlohmann::json::value_t::discarded);
    if (!too_long && json_depth_within(text, kMaxJsonDepth))
        input = nlohmann::json::parse(text, nullptr, false);
    if (input.is_discarded()) {
        write_line({{"result", {{"ok", false}, {"output", "Send one JSON request on stdin."}}}});
        g_stop = nullptr;
        return 1;
    }
    WorkspaceRequest request;
    std::error_code ec;
    const std::string cwd = std::filesystem::current_path(ec).string();
    request.root = args.empty() ? load_settings(env, nlohmann::json::object(), std::nullopt, cwd).workspace_root
                                : args.front();
    request.input = std::move(input);
    request.env = env;
    request.stop = &stop;
    request.log = [](const std::string& stream, const std::string& line) { write_line({{"log", log_line(stream, line)}}); };
    const OpResult result = run_workspace_op(request);
    write_line({{"result", result_json(result)}});
    g_stop = nullptr;
    return 0;
}

} // namespace kv::bridge::ws
