// What the bridge's child processes get and how long their output holds it up, with real
// programs: the environment of every kind of child, a process left behind holding the pipes, and
// one endless output line.
#include "daemon/commands.h"
#include "daemon/daemon.h"
#include "daemon/pairing.h"
#include "device/child_process.h"
#include "device/probe.h"
#include "device/tool_runner.h"
#include "support/recording_server.h"
#include "support/run_task.h"
#include "support/scratch.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace kv::bridge;
namespace support = kv::bridge::testing;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using support::read_text;
using support::run;

namespace {

const Logger kQuiet{[](const std::string&) {}, [](const std::string&) {}};

// A folder of programs that are all the stand-in, each under a tool's name.
std::string stand_in_folder(const std::string& root, std::initializer_list<const char*> names) {
    const std::string bin = root + "/bin";
    std::filesystem::create_directories(bin);
    for (const char* name : names)
        std::filesystem::create_symlink(std::string(KV_FIXTURES) + "/stand_in", bin + "/" + name);
    return bin;
}

// Kills what the stand-ins and fixtures left behind, by the ids they wrote down.
void kill_left_behind(const std::string& pid_file) {
    std::ifstream in(pid_file);
    for (pid_t pid; in >> pid;)
        if (pid > 0)
            ::kill(pid, SIGKILL);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

TEST(Children, NoChildGetsTheBridgesTokenOrServiceSettings) {
    ::signal(SIGPIPE, SIG_IGN); // as in the daemon: the stand-ins end without reading a prompt
    const std::string home = support::make_temp_dir("bridge-child-");
    const std::string bin = stand_in_folder(home, {"claude", "codex", "gemini", "pi", "tailscale", "xdg-open"});
    support::RecordingServer service([](const support::Recorded&) { return nlohmann::json{{"data", nlohmann::json::object()}}; },
                                     home + "/ca.pem");
    ::setenv("SSL_CERT_FILE", (home + "/ca.pem").c_str(), 1);
    const Env base{{"PATH", bin + ":/usr/bin:/bin"},
                   {"HOME", home},
                   {"TMPDIR", home},
                   {"KESTRELVANE_TOKEN", "kvb_secret_token"},
                   {"KESTRELVANE_API_URL", service.origin()},
                   {"KESTRELVANE_BRIDGE_CONFIG", home + "/bridge.json"},
                   {"USER_SETTING", "kept"}};
    // Each kind of child writes its environment into a folder of its own.
    auto env_for = [&](const std::string& kind) {
        Env env = base;
        env["STAND_IN_DIR"] = home + "/" + kind;
        std::filesystem::create_directories(env["STAND_IN_DIR"]);
        return env;
    };
    struct Kind {
        std::string name;
        std::vector<std::string> programs; // the stand-ins it starts
        std::function<void(const Env&)> start;
    } kinds[] = {
        {"status", {"claude", "codex", "gemini", "pi", "tailscale"},
         [&](const Env& env) { EXPECT_EQ(run_command(parse_command_line({"status"}), env, home, kQuiet), 0); }},
        {"heartbeat", {"claude", "codex", "gemini", "pi", "tailscale"},
         [&](const Env& env) {
             asio::io_context io;
             Daemon daemon(io.get_executor(), load_settings(env, nlohmann::json::object(), std::nullopt, home), env, kQuiet);
             auto f = asio::co_spawn(io, daemon.run(true), asio::use_future);
             io.run();
             EXPECT_EQ(f.get(), 0);
         }},
        {"auth", {"claude"},
         [&](const Env& env) { EXPECT_EQ(run_command(parse_command_line({"auth", "claude"}), env, home, kQuiet), 0); }},
        {"browser", {"xdg-open"},
         [&](const Env& env) {
             asio::io_context io;
             open_in_browser(io.get_executor(), "https://example.test/pair", env);
             io.run();
         }},
        {"turn", {"claude"},
         [&](const Env& env) {
             Settings settings = load_settings(env, nlohmann::json::object(), std::nullopt, home);
             ApiClient api(make_client_tls(), service.origin(), "kvb_secret_token");
             RunnerContext ctx{settings, env, api, kQuiet, {}};
             RunRequest req;
             req.prompt = "hello";
             req.model = "claude-sonnet-4";
             req.env = env; // a private turn: the daemon's environment
             EXPECT_TRUE(run(run_tool(ctx, req)));
         }},
    };
    const std::string origin = service.origin();
    for (const auto& kind : kinds) {
        const Env env = env_for(kind.name);
        kind.start(env);
        for (const auto& program : kind.programs) {
            const std::string seen = read_text(env.at("STAND_IN_DIR") + "/" + program + ".env");
            ASSERT_FALSE(seen.empty()) << kind.name << " did not start " << program;
            for (const char* absent : {"KESTRELVANE_TOKEN", "kvb_secret_token", "KESTRELVANE_API_URL",
                                       "KESTRELVANE_BRIDGE_CONFIG", origin.c_str()})
                EXPECT_EQ(seen.find(absent), std::string::npos) << kind.name << ": " << program << " got " << absent;
            EXPECT_NE(seen.find("USER_SETTING=kept"), std::string::npos) << kind.name << ": " << program;
        }
    }
    std::filesystem::remove_all(home);
}

TEST(Children, AProcessLeftHoldingThePipesDoesNotHoldUpTheBridge) {
    const std::string home = support::make_temp_dir("bridge-child-");
    const std::string pids = home + "/left-behind";
    const std::string bin = stand_in_folder(home, {"claude"});
    // Every probe of this claude leaves a process behind that keeps its pipes open for 30 s.
    Env env{{"PATH", bin + ":/usr/bin:/bin"}, {"HOME", home}, {"STAND_IN_HOLD", pids}};
    auto start = std::chrono::steady_clock::now();
    auto tools = run(inspect_tools(env, load_settings(env, nlohmann::json::object(), std::nullopt, home)));
    // Installed, since `--version` exited with 0; answered long before what it left behind ends.
    EXPECT_TRUE(tools.at(0).installed);
    EXPECT_EQ(tools.at(0).version, "claude 1.0 (stand-in)");
    EXPECT_LT(seconds_since(start), 15);
    kill_left_behind(pids);

    // A turn whose tool answers and ends, or hangs past its limit, with such a process behind it.
    env = {{"PATH", std::string(KV_FIXTURES) + ":/usr/bin:/bin"}, {"HOME", home}, {"TMPDIR", home}};
    Settings settings = load_settings(env, nlohmann::json::object(), std::nullopt, home);
    ApiClient api(make_client_tls(), "https://127.0.0.1:1", ""); // no turn id: never called
    RunnerContext ctx{settings, env, api, kQuiet, {}};
    ctx.cancel_grace = 300ms;
    struct Case {
        const char* prompt;
        const char* answer; // or the error
    } cases[] = {
        {"hold-pipe:%s", "Hello from the fixture."},
        {"hold-pipe:%s hang", "claude timed out after 500ms"},
    };
    for (const auto& c : cases) {
        RunRequest req;
        req.prompt = std::string(c.prompt).replace(std::string(c.prompt).find("%s"), 2, pids);
        req.model = "claude-sonnet-4";
        req.limit = 500ms;
        start = std::chrono::steady_clock::now();
        std::string outcome;
        try {
            auto result = run(run_tool(ctx, req));
            outcome = result ? result->text : "(cancelled)";
        } catch (const RunError& e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.answer) << c.prompt;
        EXPECT_LT(seconds_since(start), 15) << c.prompt; // the held pipe would keep it 30 s
        kill_left_behind(pids);
    }
    std::filesystem::remove_all(home);
}

TEST(Children, AnEndlessLineCostsBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves more address space than the limit below allows";
#endif
    const std::string home = support::make_temp_dir("bridge-child-");
    Env env{{"PATH", std::string(KV_FIXTURES) + ":/usr/bin:/bin"}, {"HOME", home}, {"TMPDIR", home}};
    Settings settings = load_settings(env, nlohmann::json::object(), std::nullopt, home);
    ApiClient api(make_client_tls(), "https://127.0.0.1:1", "");
    RunnerContext ctx{settings, env, api, kQuiet, {}};
    RunRequest req;
    req.prompt = "endless-line"; // 256 MiB without a line break, then the usual frames
    req.model = "claude-sonnet-4";
    req.limit = 60s;
    // This process may grow by 160 MiB at most while the tool prints 256 MiB in one line.
    long vm_kib = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0)
            vm_kib = std::stol(line.substr(7));
    ASSERT_GT(vm_kib, 0);
    rlimit saved{};
    ::getrlimit(RLIMIT_AS, &saved);
    rlimit capped = saved;
    capped.rlim_cur = static_cast<rlim_t>(vm_kib) * 1024 + (160u << 20);
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &capped), 0);
    std::string outcome;
    try {
        auto result = run(run_tool(ctx, req));
        outcome = result ? result->text : "(cancelled)";
    } catch (const std::exception& e) {
        outcome = e.what();
    }
    ::setrlimit(RLIMIT_AS, &saved);
    // The line is cut and skipped; the frames after it still make the answer.
    EXPECT_EQ(outcome, "Hello from the fixture.");
    std::filesystem::remove_all(home);
}

TEST(Children, CodexFailuresAreFoundLineByLineInLongErrorOutput) {
    const std::string home = support::make_temp_dir("bridge-child-");
    Env env{{"PATH", std::string(KV_FIXTURES) + ":/usr/bin:/bin"}, {"HOME", home}, {"TMPDIR", home}};
    Settings settings = load_settings(env, nlohmann::json::object(), std::nullopt, home);
    ApiClient api(make_client_tls(), "https://127.0.0.1:1", "");
    RunnerContext ctx{settings, env, api, kQuiet, {}};
    for (const char* prompt : {"not-logged-in", "noisy-error"}) {
        RunRequest req;
        req.prompt = prompt;
        req.model = "gpt-5";
        std::string outcome;
        try {
            run(run_tool(ctx, req));
        } catch (const RunError& e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, "Sign in to Codex again on your computer.") << prompt;
    }
    std::filesystem::remove_all(home);
}

TEST(Children, HelpPrintsTheUsageAndNeverStartsTheDaemon) {
    const std::string home = support::make_temp_dir("bridge-child-");
    // A saved token: without the fix, any of these would start the daemon and run on.
    std::filesystem::create_directories(home + "/.kestrelvane");
    std::ofstream(home + "/.kestrelvane/bridge.json") << R"({"api_url": "https://127.0.0.1:1", "token": "kvb_saved"})";
    Env env{{"PATH", "/usr/bin:/bin"}, {"HOME", home}};
    for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"-h"}, {"help"}, {"login", "--help"}}) {
        auto result = run(run_probe(KV_BRIDGE_BINARY, args, env, 10s));
        EXPECT_TRUE(result.ok) << args[0] << ": " << result.out << result.err;
        EXPECT_EQ(result.out.rfind("Usage: kestrelvane-agent-bridge", 0), 0u) << result.out;
    }
    std::filesystem::remove_all(home);
}
