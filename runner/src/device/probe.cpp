#include "device/probe.h"

#include "device/child_process.h"
#include "device/text_scan.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace kv::bridge {

namespace asio = boost::asio;
constexpr std::chrono::milliseconds kProbeLimit{3000};

std::optional<std::string> version_line(const std::string& text) {
    std::string line = trim(text.substr(0, text.find('\n')));
    if (line.empty())
        return std::nullopt;
    return line.substr(0, 80);
}

void read_claude_auth(ToolDetail& d, bool probe_ok, const std::string& out, const std::string& err) {
    if (!out.empty() && out.front() == '{') {
        auto j = json_depth_within(out, kMaxJsonDepth) ? nlohmann::json::parse(out, nullptr, false) : nlohmann::json();
        if (j.is_object()) {
            auto truthy = [&](const char* k) { return j.contains(k) && j[k].is_boolean() && j[k].get<bool>(); };
            d.authenticated = truthy("loggedIn") || truthy("authenticated");
            for (const char* k : {"email", "account"})
                if (j.contains(k) && j[k].is_string()) {
                    d.account = j[k].get<std::string>();
                    break;
                }
            for (const char* k : {"subscriptionType", "plan"})
                if (j.contains(k) && j[k].is_string()) {
                    d.subscription = j[k].get<std::string>();
                    break;
                }
        }
        return;
    }
    const std::string all = out + "\n" + err;
    const std::string folded = lower(all);
    const bool logged_in = has_phrase(folded, {{{"logged"}}, {{"in"}, 0}}) || folded.find("authenticated") != std::string::npos;
    if (probe_ok && logged_in) {
        d.authenticated = !has_phrase(folded, {{{"not"}}, {{"logged"}, 1}, {{"in"}, 0}});
        d.account = first_email(all);
    }
}

namespace {

bool file_exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

bool defined(const Env& env, const char* name) { return env.count(name) > 0; }

// Not a coroutine itself, so the argument list is built outside any coroutine frame.
asio::awaitable<ProbeResult> probe(const Env& env, const char* program, const char* a1, const char* a2 = nullptr) {
    std::vector<std::string> args{a1};
    if (a2)
        args.emplace_back(a2);
    return run_probe(program, std::move(args), env, kProbeLimit);
}

} // namespace

asio::awaitable<std::vector<ToolDetail>> inspect_tools(const Env& env, const Settings& settings) {
    const std::string home = env_value(env, "HOME").value_or("");
    std::vector<ToolDetail> out;

    ToolDetail claude;
    claude.cli = "claude";
    if (auto v = co_await probe(env, "claude", "--version"); v.ok) {
        claude.installed = true;
        claude.version = version_line(v.out);
        auto a = co_await probe(env, "claude", "auth", "status");
        read_claude_auth(claude, a.ok, a.out, a.err);
        if (!claude.authenticated) {
            std::string dir = env_value(env, "CLAUDE_CONFIG_DIR").value_or(home + "/.claude");
            claude.authenticated = file_exists(dir + "/.credentials.json") || defined(env, "ANTHROPIC_API_KEY");
        }
    }
    out.push_back(claude);

    ToolDetail codex;
    codex.cli = "codex";
    if (auto v = co_await probe(env, "codex", "--version"); v.ok) {
        codex.installed = true;
        codex.version = version_line(v.out);
        auto a = co_await probe(env, "codex", "login", "status");
        const std::string all = a.out + "\n" + a.err;
        const std::string folded = lower(all);
        if (a.ok && folded.find("not logged in") == std::string::npos) {
            codex.authenticated = true;
            codex.account = first_email(all);
            if (folded.find("chatgpt") != std::string::npos)
                codex.subscription = "ChatGPT";
        } else {
            codex.authenticated = file_exists(home + "/.codex/auth.json") || defined(env, "OPENAI_API_KEY");
        }
    }
    out.push_back(codex);

    ToolDetail gemini;
    gemini.cli = "gemini";
    if (auto v = co_await probe(env, "gemini", "--version"); v.ok) {
        gemini.installed = true;
        gemini.version = version_line(v.out);
        std::ifstream accounts(home + "/.gemini/google_accounts.json");
        if (accounts) {
            std::stringstream text;
            text << accounts.rdbuf();
            const std::string saved = text.str();
            auto j = json_depth_within(saved, kMaxJsonDepth) ? nlohmann::json::parse(saved, nullptr, false)
                                                             : nlohmann::json();
            if (j.is_object() && j.contains("active") && j["active"].is_string() &&
                !j["active"].get<std::string>().empty()) {
                gemini.authenticated = true;
                gemini.account = j["active"].get<std::string>();
            }
        }
        if (!gemini.authenticated)
            gemini.authenticated = file_exists(home + "/.gemini/oauth_creds.json") || defined(env, "GEMINI_API_KEY");
    }
    out.push_back(gemini);

    ToolDetail pi;
    pi.cli = "pi";
    auto v = co_await probe(env, "pi", "--version");
    pi.installed = v.ok;
    if (v.ok)
        pi.version = version_line(trim(v.out).empty() ? v.err : v.out);
    out.push_back(pi);

    if (settings.cli_mode == "custom" && !settings.bridge_command.empty())
        out.push_back(ToolDetail{"custom", true, true, {}, {}, {}});
    co_return out;
}

} // namespace kv::bridge
