// Shell and agent jobs without the service: the rules as tables, and the runner with real
// processes (floods, escaped children, standard input, bad bytes, the environment, ssh).
#include "computer_jobs/access.h"
#include "computer_jobs/agent_job.h"
#include "computer_jobs/shell_job.h"
#include "daemon/daemon.h"
#include "daemon/turn_stream.h"
#include "kv/utf16.h"
#include "support/scratch.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace kv::bridge;
namespace asio = boost::asio;
using nlohmann::json;
using kv::bridge::testing::read_text;

namespace {

Env base_env() {
    Env env = environment_of_process();
    env["KESTRELVANE_TOKEN"] = "kvb_secret_for_test";
    return env;
}

ShellResult shell(json input, ShellJobOptions options = {}) {
    if (options.env.empty())
        options.env = base_env();
    if (options.cwd.empty())
        options.cwd = std::filesystem::temp_directory_path().string();
    asio::io_context io;
    auto f = asio::co_spawn(io, run_shell_job(std::move(input), std::move(options)), asio::use_future);
    io.run();
    return f.get();
}

} // namespace

TEST(ShellJobRules, TimeoutClamping) {
    struct Case {
        json input;
        double want;
    } cases[] = {
        {{{"timeout_seconds", 0}}, 1},    {{{"timeout_seconds", 5000}}, 600}, {{{"timeout_seconds", "abc"}}, 60},
        {{{"timeout_seconds", 30}}, 30},  {{{"timeout_seconds", -4}}, 1},     {{{"timeout_seconds", 2.5}}, 2.5},
        {{{"timeout_seconds", true}}, 60}, {json::object(), 60},               {{{"timeout_seconds", nullptr}}, 60},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell_timeout_seconds(c.input), c.want) << c.input.dump();
}

TEST(ShellJobRules, ResultFromTheParts) {
    struct Case {
        const char* name;
        std::string out, err;
        std::optional<int> code;
        bool timed_out;
        ShellResult want;
    } cases[] = {
        {"output", "hello\n", "", 0, false, {true, "hello\n", 0}},
        {"errors", "", "bad\n", 2, false, {false, "[stderr]\nbad\n", 2}},
        {"both", "a", "b", 0, false, {true, "a\n[stderr]\nb", 0}},
        {"timeout", "partial", "", std::nullopt, true,
         {false, "partial\n[timed out after 60s and was stopped]", std::nullopt}},
        {"nothing", "", "", 0, false, {true, "", 0}},
        {"killed without a code", "", "", std::nullopt, false, {false, "", std::nullopt}},
    };
    for (const auto& c : cases) {
        ShellResult r = shell_result(c.out, c.err, c.code, c.timed_out, 60);
        EXPECT_EQ(r.ok, c.want.ok) << c.name;
        EXPECT_EQ(r.output, c.want.output) << c.name;
        EXPECT_EQ(r.exit_code, c.want.exit_code) << c.name;
    }
    EXPECT_EQ(shell_result("", "", std::nullopt, true, 2.5).output, "[timed out after 2.5s and was stopped]");
}

TEST(ShellJobRules, StreamTextCutsOnCharacters) {
    // A cap that falls inside "é" drops the half character instead of sending a broken one.
    EXPECT_EQ(stream_text("ab\xC3", true), "ab\n[output truncated]");
    EXPECT_EQ(stream_text("ok", false), "ok");
    // Bytes that are not UTF-8 at all become U+FFFD, so the result can always be written as JSON.
    EXPECT_EQ(stream_text("a\xFF" "b", false), "a\xEF\xBF\xBD" "b");
    // 60 001 units are cut to 60 000, never inside a surrogate pair.
    EXPECT_EQ(kv::utf16_length(cut_job_output(std::string(60'001, 'x'))), 60'000u);
    std::string pairs = std::string(59'999, 'x') + "\xF0\x9F\x98\x80";
    EXPECT_EQ(cut_job_output(pairs), std::string(59'999, 'x'));
}

TEST(ShellJobRules, SshArgumentsAndRefusals) {
    const std::vector<std::string> allowed = {"build@ci.example", "box1"};
    auto ok = ssh_command(" box1 ", "echo \"$(id)\"\n-x", allowed);
    ASSERT_TRUE(std::holds_alternative<DirectProgram>(ok));
    const auto& p = std::get<DirectProgram>(ok);
    EXPECT_EQ(p.program, "ssh");
    EXPECT_EQ(p.args, (std::vector<std::string>{"-o", "BatchMode=yes", "-o", "ConnectTimeout=15", "-o",
                                                 "StrictHostKeyChecking=accept-new", "-T", "--", "box1",
                                                 "echo \"$(id)\"\n-x"}));
    auto refused = ssh_command("other.example", "true", allowed);
    EXPECT_EQ(std::get<std::string>(refused), "other.example is not in this computer's allowed SSH hosts.");
    // A flag-like entry never reaches the list, so it is refused like any other stranger.
    auto hosts = ssh_host_list(json("-oProxyCommand=x box1"));
    EXPECT_EQ(hosts, std::vector<std::string>{"box1"});
    EXPECT_TRUE(std::holds_alternative<std::string>(ssh_command("-oProxyCommand=x", "true", hosts)));
}

TEST(AgentJobRules, InputErrorsAndModels) {
    struct Case {
        json input;
        std::string model_or_error;
    } cases[] = {
        {{{"task", "fix it"}}, "local-cli"},
        {{{"task", "fix it"}, {"cli", nullptr}}, "local-cli"},
        {{{"task", "fix it"}, {"cli", ""}}, "local-cli"},
        {{{"task", "fix it"}, {"cli", "claude"}}, "claude"},
        {{{"task", "fix it"}, {"cli", "codex"}}, "gpt"},
        {{{"task", "fix it"}, {"cli", "gemini"}}, "gemini"},
        {{{"task", "fix it"}, {"cli", "pi"}}, "pi:"},
        {{{"task", "fix it"}, {"cli", "claude-opus-4"}}, kUnsupportedCli},
        {{{"task", "fix it"}, {"cli", 3}}, kUnsupportedCli},
        {{{"task", "   "}}, kNoTask},
        {{{"task", 7}}, kNoTask},
        {json::object(), kNoTask},
    };
    for (const auto& c : cases) {
        auto r = agent_job_input(c.input);
        std::string got = std::holds_alternative<AgentJob>(r) ? std::get<AgentJob>(r).model : std::get<std::string>(r);
        EXPECT_EQ(got, c.model_or_error) << c.input.dump();
    }
    auto job = std::get<AgentJob>(agent_job_input({{"task", "  add tests \n"}}));
    EXPECT_EQ(job.prompt, "This task comes from your owner's Kestrelvane bot, sent to this computer through their paired "
                          "bridge.\nDo the work in the current directory with your local tools, then reply with a concise "
                          "result.\n\nTask:\nadd tests");
}

TEST(JobClaims, BodyPerLevelAndFreeSlots) {
    struct Case {
        Level level;
        int chat_busy;
        bool workspace_free, dedicated;
        std::optional<json> want;
    } cases[] = {
        {Level::None, 0, true, false, std::nullopt},
        {Level::Agent, 0, false, false, json{{"shell", false}, {"workspace", false}, {"dedicated", false}}},
        {Level::Shell, 2, false, true, json{{"shell", true}, {"workspace", false}, {"dedicated", true}}},
        {Level::Shell, 3, false, false, std::nullopt},
        {Level::Shell, 3, true, false,
         json{{"shell", true}, {"workspace", true}, {"dedicated", false}, {"only_workspace", true}}},
        {Level::Agent, 1, true, false, json{{"shell", false}, {"workspace", true}, {"dedicated", false}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(job_claim_body(c.level, c.chat_busy, c.workspace_free, c.dedicated), c.want)
            << name_of(c.level) << " busy " << c.chat_busy;
}

TEST(JobClaims, StartLine) {
    EXPECT_EQ(job_start_line("job_1", "agent", {{"task", "x"}}), "[bridge] Computer job job_1 (agent)");
    EXPECT_EQ(job_start_line("job_2", "shell", {{"command", "echo \"hi\""}, {"host", " box1 "}}),
              "[bridge] Computer job job_2 (shell) on box1: \"echo \\\"hi\\\"\"");
    // The command is written as JSON text and cut to 2100 characters.
    std::string line = job_start_line("job_3", "shell", {{"command", std::string(5000, 'x')}});
    EXPECT_EQ(line, "[bridge] Computer job job_3 (shell): \"" + std::string(2099, 'x'));
    EXPECT_NO_THROW((void)job_start_line("job_4", "shell", {{"command", "bad \xFF byte"}}));
}

TEST(ShellJobRun, OutputErrorsAndExitCodes) {
    auto r = shell({{"command", "echo out; echo err >&2; exit 3"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.output, "out\n\n[stderr]\nerr\n");
    EXPECT_EQ(r.exit_code, 3);
    r = shell({{"command", "   "}});
    EXPECT_EQ(r.output, kNoCommand);
    EXPECT_FALSE(r.exit_code);
    r = shell({{"command", 12}});
    EXPECT_EQ(r.output, kNoCommand);
    // A signal is not an exit code.
    r = shell({{"command", "kill -9 $$"}});
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.exit_code);
    // The working folder is the one given; a missing one cannot start.
    const std::string dir = kv::bridge::testing::make_temp_dir("shell-job-");
    ShellJobOptions in_dir;
    in_dir.cwd = dir;
    r = shell({{"command", "pwd"}}, in_dir);
    EXPECT_EQ(r.output, std::filesystem::canonical(dir).string() + "\n");
    ShellJobOptions missing;
    missing.cwd = dir + "/not-there";
    r = shell({{"command", "pwd"}}, missing);
    EXPECT_EQ(r.output, kCouldNotStart);
}

TEST(ShellJobRun, FloodKeepsTheHeadAndTheMarker) {
    auto r = shell({{"command", "head -c 1048576 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero | tr '\\0' b >&2"}});
    EXPECT_TRUE(r.ok);
    const std::string marker = std::string("\n") + kTruncatedMarker;
    EXPECT_EQ(r.output, std::string(10240, 'a') + marker + "\n[stderr]\n" + std::string(10240, 'b') + marker);
}

TEST(ShellJobRun, InvalidUtf8AndStandardInput) {
    // Standard input is at end of file at once: `cat` returns instead of waiting for the limit.
    auto r = shell({{"command", "cat; printf 'x\\377y'"}, {"timeout_seconds", 30}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.output, "x\xEF\xBF\xBDy");
    r = shell({{"command", "cat /bin/ls"}});
    EXPECT_TRUE(r.ok);
    EXPECT_NO_THROW((void)json(r.output).dump());
}

TEST(ShellJobRun, TheBridgeTokenStaysOut) {
    auto r = shell({{"command", "env"}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.output.find("KESTRELVANE_TOKEN"), std::string::npos);
    EXPECT_EQ(r.output.find("kvb_secret_for_test"), std::string::npos);
    EXPECT_NE(r.output.find("PATH="), std::string::npos);
}

TEST(ShellJobRun, TimeoutKillsTheGroupAndReportsDespiteAnEscapedChild) {
    const std::string dir = kv::bridge::testing::make_temp_dir("shell-job-");
    const std::string pids = dir + "/pids";
    // One child stays in the group, one leaves it with setsid and keeps the pipes open.
    const std::string command = "sleep 30 & echo $! > '" + pids + "'; setsid sleep 30 & echo $! >> '" + pids +
                                "'; echo started; wait";
    ShellJobOptions options;
    options.pipe_grace = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    auto r = shell({{"command", command}, {"timeout_seconds", 1}}, options);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.exit_code);
    EXPECT_EQ(r.output, "started\n\n[timed out after 1s and was stopped]");
    EXPECT_LT(took, std::chrono::seconds(20)); // not the 30 s the escaped child would hold the pipes
    std::istringstream ids(read_text(pids));
    pid_t in_group = 0, escaped = 0;
    ids >> in_group >> escaped;
    ASSERT_GT(in_group, 0);
    ASSERT_GT(escaped, 0);
    // The group member was killed (gone, or a zombie until whoever adopted it reaps it); the
    // escaped one outlived the job, as it left the group.
    auto alive = [](pid_t pid) {
        std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
        auto close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
    };
    EXPECT_FALSE(alive(in_group));
    EXPECT_TRUE(alive(escaped));
    ::kill(escaped, SIGKILL);
}

TEST(ShellJobRun, StoppingTheDaemonEndsTheJob) {
    auto stop = std::make_shared<StopAll>();
    ShellJobOptions options;
    options.shutdown = stop;
    options.env = base_env();
    options.cwd = "/tmp";
    asio::io_context io;
    auto f = asio::co_spawn(io, run_shell_job({{"command", "echo begun; sleep 30"}}, options), asio::use_future);
    asio::steady_timer t(io, std::chrono::milliseconds(200));
    t.async_wait([&](boost::system::error_code) { stop->stop_all(); });
    io.run();
    auto r = f.get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.output, "begun\n\n[stopped because the bridge shut down]");
}

TEST(ShellJobRun, SshFixtureGetsTheCommandAsOneArgument) {
    const std::string dir = kv::bridge::testing::make_temp_dir("shell-job-");
    const std::string record = dir + "/args";
    std::filesystem::create_directory(dir + "/bin");
    Env env = base_env();
    env["PATH"] = std::string(KV_FIXTURES) + "/ssh-bin:/usr/bin:/bin";
    env["SSH_FIXTURE_RECORD"] = record;
    const std::string command = "printf '%s|' \"$(echo quoted 'single')\"\necho -n done";
    auto program = std::get<DirectProgram>(ssh_command("box1", command, {"box1"}));
    ShellJobOptions options;
    options.env = env;
    options.direct = program;
    auto r = shell({{"command", command}}, options);
    EXPECT_TRUE(r.ok) << r.output;
    EXPECT_EQ(r.output, "quoted single|done");
    // The fixture writes each argument followed by a NUL byte.
    std::string want;
    for (const auto& a : program.args)
        want += a + '\0';
    EXPECT_EQ(read_text(record), want);

    // No ssh on the search path: the fixed text, nothing started.
    options.env["PATH"] = dir + "/bin";
    r = shell({{"command", "true"}}, options);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.output, "ssh is not installed on this computer.");
}
