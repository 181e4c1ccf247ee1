// Pure rules of the bridge: settings, access, versions, tool choice, command lines, frames,
// usage, codex messages, stream pieces and Windows quoting.
#include "computer_jobs/access.h"
#include "daemon/access_state.h"
#include "daemon/service_url.h"
#include "daemon/settings.h"
#include "daemon/status_report.h"
#include "device/command_line.h"
#include "daemon/features.h"
#include "device/frames.h"
#include "device/probe.h"
#include "device/text_scan.h"
#include "device/tool_rules.h"
#include "device/windows_launch.h"

#include <gtest/gtest.h>

using namespace kv::bridge;
using nlohmann::json;

TEST(Settings, IntervalsAreClamped) {
    struct Case {
        std::optional<std::string> poll, turn, job;
        std::int64_t want_poll, want_turn, want_job;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, 2500, 300'000, 1'200'000},
        {"0", "0", "0", 2500, 300'000, 1'200'000},
        {"100", "5000", "3600000", 500, 10'000, 1'740'000},
        {"abc", " 20000 ", "", 2500, 20'000, 1'200'000},
        {"-7", "1e4", "12", 500, 10'000, 10'000},
        {"900", "1800000", "60000", 900, 1'800'000, 1'740'000}, // job below turn: turn, capped
        {"0x20", "inf", "nan", 2500, 300'000, 1'200'000},
    };
    for (const auto& c : cases) {
        auto turn = clamp_turn_timeout_ms(c.turn);
        EXPECT_EQ(clamp_poll_ms(c.poll), c.want_poll) << c.poll.value_or("-");
        EXPECT_EQ(turn, c.want_turn) << c.turn.value_or("-");
        EXPECT_EQ(clamp_job_timeout_ms(c.job, turn), c.want_job) << c.job.value_or("-");
    }
}

TEST(Settings, EnvironmentWinsEvenWhenEmpty) {
    json config = {{"api_url", "https://saved.example/"},
                   {"token", "  tok  "},
                   {"settings", {{"computer", "shell"}, {"cwd", "/saved"}, {"configured_at", 1700000000000}}}};
    Env env{{"BRIDGE_COMPUTER", ""}, {"HOME", "/home/u"}};
    Settings s = load_settings(env, config, std::nullopt, "/start");
    EXPECT_EQ(s.api_url, "https://saved.example");
    EXPECT_EQ(s.token, "tok");
    EXPECT_EQ(computer_level(s.computer), Level::None);
    EXPECT_EQ(s.cwd, "/saved");
    EXPECT_EQ(s.configured_at, 1700000000000);
    EXPECT_EQ(s.config_path, "/home/u/.kestrelvane/bridge.json");

    env = {{"KESTRELVANE_API_URL", "https://env.example//"}, {"BRIDGE_CLI", " Codex "}};
    s = load_settings(env, config, std::string("https://flag.example"), "/start");
    EXPECT_EQ(s.api_url, "https://flag.example");
    EXPECT_EQ(s.cli_mode, "codex");
    EXPECT_EQ(computer_level(s.computer), Level::Shell);
    s = load_settings(env, json::object(), std::nullopt, "/start");
    EXPECT_EQ(s.api_url, "https://env.example");
    EXPECT_EQ(s.cwd, "/start");
    // A settings member that is not an object counts as none.
    s = load_settings({}, json{{"settings", "shell"}}, std::nullopt, "/start");
    EXPECT_FALSE(s.computer.has_value());
}

TEST(Settings, ConfiguredAtOnlyWhenASafeInteger) {
    struct Case {
        const char* saved; // as written in bridge.json
        std::optional<std::int64_t> want;
    } cases[] = {
        {"1700000000000", 1700000000000},
        {"1.7e12", 1700000000000}, // written as a float, still the same integer
        {"9007199254740991", 9007199254740991},
        {"-9007199254740991", -9007199254740991},
        {"9007199254740992", std::nullopt},
        {"18446744073709551615", std::nullopt}, // not -1
        {"-9223372036854775808", std::nullopt},
        {"1.5", std::nullopt},
        {"1e300", std::nullopt},
        {"\"1700000000000\"", std::nullopt},
        {"true", std::nullopt},
    };
    for (const auto& c : cases) {
        json config = json::parse(std::string(R"({"settings": {"configured_at": )") + c.saved + "}}");
        EXPECT_EQ(load_settings({}, config, std::nullopt, "/").configured_at, c.want) << c.saved;
    }
}

TEST(Access, LevelsTiersAndCeilings) {
    EXPECT_EQ(computer_level(std::string("Shell ")), Level::Shell);
    EXPECT_EQ(computer_level(std::string("shel")), Level::None);
    EXPECT_EQ(autonomy_level(std::string("full"), Level::Agent), Autonomy::Edit);
    EXPECT_EQ(autonomy_level(std::string("full"), Level::Shell), Autonomy::Full);
    EXPECT_EQ(autonomy_level(std::string("bogus"), Level::Shell), Autonomy::Ask);
    EXPECT_EQ(ceiling_of(std::string("FULL"), Tier::Off), Tier::Full);
    EXPECT_EQ(ceiling_of(std::string("max"), Tier::Full), Tier::Off);
    EXPECT_EQ(ceiling_of(std::string(""), Tier::Edit), Tier::Edit);
    EXPECT_EQ(ceiling_of(std::nullopt, Tier::Full), Tier::Full);
}

TEST(Access, ResolutionExamples) {
    struct Case {
        Level level;
        const char* autonomy;
        std::optional<std::string> ceiling;
        std::optional<Tier> desired;
        Access want;
    } cases[] = {
        {Level::Agent, "edit", std::nullopt, Tier::Full, {Level::Agent, Autonomy::Edit, Tier::Edit, Tier::Edit}},
        {Level::Shell, "ask", "full", Tier::Edit, {Level::Agent, Autonomy::Ask, Tier::Edit, Tier::Full}},
        {Level::Shell, "full", "full", Tier::Off, {Level::None, Autonomy::Ask, Tier::Off, Tier::Full}},
        {Level::None, "ask", "full", Tier::Full, {Level::Shell, Autonomy::Full, Tier::Full, Tier::Full}},
        {Level::Shell, "full", "full", std::nullopt, {Level::Shell, Autonomy::Full, Tier::Full, Tier::Full}},
        // Same tier as the local one keeps the local autonomy exactly.
        {Level::Agent, "ask", "full", Tier::Edit, {Level::Agent, Autonomy::Ask, Tier::Edit, Tier::Full}},
    };
    for (const auto& c : cases) {
        Tier ceiling = ceiling_of(c.ceiling, tier_of(c.level));
        EXPECT_EQ(resolve_access(c.level, std::string(c.autonomy), ceiling, c.desired), c.want)
            << name_of(c.level) << "/" << c.autonomy;
    }
}

TEST(Access, SshHostListDropsFlagsAndRepeats) {
    auto hosts = ssh_host_list(json("build@ci.example, -oProxyCommand=x  box1 box1,User_1@h-2.local"));
    EXPECT_EQ(hosts, (std::vector<std::string>{"build@ci.example", "box1", "User_1@h-2.local"}));
    json many = json::array();
    for (int i = 0; i < 40; ++i)
        many.push_back("h" + std::to_string(i));
    EXPECT_EQ(ssh_host_list(many).size(), 32u);
}

TEST(Version, MarkersInOrder) {
    EXPECT_EQ(version_string(Level::None, false, false, false), "2.7.0");
    EXPECT_EQ(version_string(Level::Agent, false, false, true), "2.7.0+computer+preview");
    EXPECT_EQ(version_string(Level::Shell, true, true, true), "2.7.0+computer-shell+workspace+dedicated+preview");
    Settings s;
    s.computer = "agent";
    s.workspaces_wanted = true; // needs the shell level
    EXPECT_EQ(compute_access_state(s, std::nullopt).version, "2.7.0+computer");
    EXPECT_EQ(compute_access_state(s, Tier::Full).version, "2.7.0+computer"); // the ceiling is the local tier
    s.max_access = "full";
    // Workspaces and previews are advertised only once this build can do them.
    s.previews = true;
    EXPECT_EQ(compute_access_state(s, Tier::Full).version,
              std::string("2.7.0+computer-shell") + (kBuildFeatures.workspaces ? "+workspace" : "") +
                  (kBuildFeatures.previews ? "+preview" : ""));
    EXPECT_EQ(compute_access_state(s, Tier::Full).previews, kBuildFeatures.previews);
}

TEST(Tools, UsableTools) {
    auto d = [](const char* cli, bool installed, bool authed) { return ToolDetail{cli, installed, authed, {}, {}, {}}; };
    EXPECT_EQ(usable_tools({d("claude", true, false), d("codex", true, true), d("gemini", false, false), d("pi", true, false)}),
              (std::vector<std::string>{"codex", "pi"}));
    EXPECT_EQ(usable_tools({d("claude", true, false), d("codex", false, false), d("gemini", true, false), d("pi", false, false)}),
              (std::vector<std::string>{"claude", "gemini"}));
}

TEST(Tools, TargetForModel) {
    struct Case {
        const char* model;
        const char* cli_mode;
        const char* bridge_model;
        const char* target;
    } cases[] = {
        {"claude-sonnet", "codex", "", "claude"}, {"Claude-X", "auto", "", "claude"}, {"o3", "auto", "", "codex"},
        {"o", "auto", "", "unsupported"},         {"local-cli", "auto", "", "codex"}, {"mistral", "auto", "", "unsupported"},
        {"gpt-5", "auto", "", "codex"},           {"gemini", "auto", "", "gemini"},   {"pi:anthropic/x", "auto", "", "pi"},
        {"ollama:llama3", "claude", "", "ollama"}, {"mistral", "pi", "", "pi"},        {"local-cli", "auto", "ollama:x", "unsupported"},
        {"claudette", "auto", "", "unsupported"}, {"", "auto", "", "codex"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(target_tool(c.model, c.cli_mode, c.bridge_model, {"codex", "pi"}).target, c.target) << c.model;
    EXPECT_EQ(target_tool("x", "auto", "", {}).target, "unsupported");
    EXPECT_EQ(target_tool("", "auto", "", {}).target, "claude");
}

TEST(CommandLine, EachTool) {
    using V = std::vector<std::string>;
    auto build = [](InvocationRequest r) { return build_invocation(r); };
    InvocationRequest r;
    r.prompt = "--help me";
    r.target = "claude";
    r.selected_model = "claude-sonnet";
    r.streaming = true;
    auto inv = build(r).invocation;
    EXPECT_EQ(inv.args, (V{"-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages", "--model",
                           "claude-sonnet"}));
    EXPECT_EQ(inv.input, "--help me"); // the prompt only ever travels on standard input
    r.selected_model = "Claude-X";
    r.resume_id = "abc";
    r.streaming = false;
    EXPECT_EQ(build(r).invocation.args, (V{"--resume", "abc", "-p", "--output-format", "stream-json", "--verbose"}));

    r = {};
    r.target = "codex";
    r.selected_model = "o3";
    EXPECT_EQ(build(r).invocation.args, (V{"exec", "-m", "o3", "--json", "-"}));
    r.resume_id = "th1";
    EXPECT_EQ(build(r).invocation.args, (V{"exec", "resume", "th1", "-m", "o3", "--json", "-"}));
    r = {};
    r.target = "codex";
    r.isolated = true;
    EXPECT_EQ(build(r).invocation.args,
              (V{"exec", "--ephemeral", "--skip-git-repo-check", "--ignore-user-config", "--ignore-rules", "--sandbox",
                 "read-only", "--disable", "shell_tool", "--json", "-"}));
    r = {};
    r.target = "claude";
    r.isolated = true;
    EXPECT_EQ(build(r).invocation.args,
              (V{"--tools", "", "--strict-mcp-config", "--disable-slash-commands", "--no-session-persistence",
                 "--setting-sources", "", "-p", "--output-format", "stream-json", "--verbose"}));
    r.target = "gemini";
    EXPECT_EQ(build(r).error, "Shared work requires Claude or Codex.");

    r = {};
    r.target = "gemini";
    r.selected_model = "gemini-2.5-pro";
    r.resume_id = "g1";
    EXPECT_EQ(build(r).invocation.args, (V{"--resume", "g1", "--output-format", "stream-json", "-m", "gemini-2.5-pro"}));
    r = {};
    r.target = "pi";
    r.selected_model = "pi:anthropic/claude@v1";
    auto pi = build(r).invocation;
    EXPECT_EQ(pi.args, (V{"--print", "--no-session", "--model", "anthropic/claude@v1", "Follow the request above."}));
    EXPECT_FALSE(pi.structured);
    r.selected_model = "pi:bad name!";
    EXPECT_EQ(build(r).invocation.args, (V{"--print", "--no-session", "Follow the request above."}));

    r = {};
    r.target = "custom";
    r.bridge_command = "  my-tool  --fast  ";
    EXPECT_EQ(build(r).invocation.program, "my-tool");
    EXPECT_EQ(build(r).invocation.args, (V{"--fast"}));
    r.bridge_command = "";
    EXPECT_EQ(build(r).error, "BRIDGE_COMMAND is required when BRIDGE_CLI=custom");
    r.target = "unsupported";
    EXPECT_EQ(build(r).error, "Choose a supported model for your bridge.");
    r.target = "bogus";
    EXPECT_EQ(build(r).error, "Unsupported BRIDGE_CLI=\"bogus\". Use auto, claude, codex, gemini, pi, or custom.");

    // Agent-job autonomy flags: right after "exec" for codex, at the very front for the others.
    r = {};
    r.target = "codex";
    r.job = JobMode::Agent;
    r.job_flags = autonomy_flags("codex", Autonomy::Edit);
    EXPECT_EQ(build(r).invocation.args, (V{"exec", "--full-auto", "--json", "-"}));
    r.target = "claude";
    r.job_flags = autonomy_flags("claude", Autonomy::Full);
    EXPECT_EQ(build(r).invocation.args.front(), "--dangerously-skip-permissions");
}

// Feeds output in pieces of `step` bytes, as reads from a pipe would deliver it.
static std::vector<FrameEffect> parse_in_pieces(const std::string& tool, const std::string& stream, std::size_t step) {
    FrameParser parser(tool);
    LineSplitter lines;
    std::vector<FrameEffect> out;
    for (std::size_t i = 0; i < stream.size(); i += step)
        for (auto& line : lines.feed(std::string_view(stream).substr(i, step)))
            out.push_back(parser.handle_line(line));
    out.push_back(parser.handle_line(lines.finish()));
    return out;
}

static std::string texts(const std::vector<FrameEffect>& fx) {
    std::string s;
    for (const auto& f : fx) {
        if (f.text)
            s += *f.text;
        if (f.complete_message)
            s += *f.complete_message;
    }
    return s;
}

TEST(Frames, ClaudeAcrossSplitReadsAndJunk) {
    const std::string stream =
        "{\"type\":\"system\",\"session_id\":\"s1\"}\n"
        "garbage line\n[1,2]\n\n"
        "{\"type\":\"stream_event\",\"event\":{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"Hé\"}}}\n"
        "{\"type\":\"stream_event\",\"event\":{\"type\":\"content_block_start\",\"content_block\":{\"type\":\"tool_use\",\"id\":\"t1\",\"name\":\"Bash\"}}}\n"
        "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"tool_use\",\"id\":\"t1\",\"name\":\"Bash\"},{\"type\":\"tool_use\",\"id\":\"t2\",\"name\":\"Grep\"}]}}\n"
        "{\"type\":\"user\",\"message\":{\"content\":[{\"type\":\"tool_result\",\"tool_use_id\":\"t2\",\"is_error\":true}]}}\n"
        "{\"type\":\"result\",\"result\":\"fallback\",\"usage\":{\"input_tokens\":10,\"output_tokens\":2,\"cache_read_input_tokens\":5,\"cache_creation_input_tokens\":1},\"modelUsage\":{\"a\":{},\"b\":{}}}";
    for (std::size_t step : {1, 7, 64, 4096}) {
        auto fx = parse_in_pieces("claude", stream, step);
        EXPECT_EQ(texts(fx), "Hé") << step;
        std::vector<std::string> events;
        std::optional<Usage> usage;
        std::string session, fallback;
        for (const auto& f : fx) {
            if (f.event)
                events.push_back(f.event->name + ":" + f.event->status);
            if (f.usage)
                usage = f.usage;
            if (f.session_id)
                session = *f.session_id;
            if (f.fallback)
                fallback = *f.fallback;
        }
        // t1 was already reported by its block start; t2 reports once, then fails.
        EXPECT_EQ(events, (std::vector<std::string>{"Bash:running", "Grep:running", "Grep:failed"}));
        ASSERT_TRUE(usage);
        EXPECT_EQ(usage->input_tokens, 16);
        EXPECT_EQ(usage->output_tokens, 2);
        EXPECT_EQ(usage->model, "multiple");
        EXPECT_EQ(session, "s1");
        EXPECT_EQ(fallback, "fallback");
    }
}

TEST(Frames, CodexAndGemini) {
    const std::string codex =
        "{\"type\":\"thread.started\",\"thread_id\":\"th\"}\n"
        "{\"type\":\"item.started\",\"item\":{\"type\":\"command_execution\"}}\n"
        "{\"type\":\"item.completed\",\"item\":{\"type\":\"command_execution\",\"exit_code\":2}}\n"
        "{\"type\":\"item.delta\",\"item\":{\"type\":\"agent_message\",\"text\":\"secret reasoning\"}}\n"
        "{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"Done.\"}}\n"
        "{\"type\":\"error\",\"message\":\"stream error: model gpt-x is not supported\"}\n"
        "{\"type\":\"turn.completed\",\"usage\":{\"input_tokens\":1000000001,\"output_tokens\":1}}\n";
    auto fx = parse_in_pieces("codex", codex, 5);
    EXPECT_EQ(texts(fx), "Done.");
    std::vector<std::string> events;
    bool usage = false;
    std::string failure;
    for (const auto& f : fx) {
        if (f.event)
            events.push_back(f.event->name + ":" + f.event->status);
        usage |= f.usage.has_value();
        if (f.failure)
            failure = *f.failure;
    }
    EXPECT_EQ(events, (std::vector<std::string>{"command_execution:running", "command_execution:failed"}));
    EXPECT_FALSE(usage); // a count over the limit gives no usage
    EXPECT_EQ(failure, "Model unavailable. Choose Codex to use its default model.");

    auto gem = parse_in_pieces("gemini",
                               "{\"session_id\":\"g\",\"type\":\"init\"}\n{\"type\":\"message\",\"role\":\"user\",\"content\":\"no\"}\n"
                               "{\"type\":\"message\",\"role\":\"assistant\",\"content\":\"yes\"}\n{\"type\":\"tool_use\",\"tool_name\":\"x\"}",
                               3);
    EXPECT_EQ(texts(gem), "yes");
    EXPECT_EQ(gem.back().event->status, "running");
}

TEST(Frames, CodexFailureMessages) {
    struct Case {
        const char* text;
        std::optional<std::string> want;
    } cases[] = {
        {"The model 'o9' does not exist", "Model unavailable. Choose Codex to use its default model."},
        {"error: model_not_found", "Model unavailable. Choose Codex to use its default model."},
        {"Not logged in", "Sign in to Codex again on your computer."},
        {"Please  sign in first", "Sign in to Codex again on your computer."},
        {"401 Unauthorized", "Sign in to Codex again on your computer."},
        {"fatal: not a git repository", "Start the bridge in a trusted project directory."},
        {"You hit your usage limit", "Codex limit reached. Try later or switch models."},
        {"something private happened", std::nullopt},
        {"PLEASE\tLog In", "Sign in to Codex again on your computer."},
        {"please login", "Sign in to Codex again on your computer."},
        {"pleaselog in", std::nullopt}, // white space is needed after "please"
        {"the model gpt-x\nis not supported", "Model unavailable. Choose Codex to use its default model."},
        {"not found: model", std::nullopt}, // the phrase must follow "model"
    };
    for (const auto& c : cases)
        EXPECT_EQ(codex_failure_message(c.text), c.want) << c.text;
    // Texts that used to overflow the stack: linear scanning instead.
    const std::string sign_in = "Sign in to Codex again on your computer.";
    EXPECT_EQ(codex_failure_message("please" + std::string(30000, ' ') + "log in"), sign_in);
    EXPECT_EQ(codex_failure_message("please" + std::string(200000, ' ')), std::nullopt);
    // "model" and the phrase at most 100 characters apart.
    EXPECT_TRUE(codex_failure_message("model" + std::string(100, 'x') + "not found"));
    EXPECT_FALSE(codex_failure_message("model" + std::string(101, 'x') + "not found"));
    EXPECT_EQ(public_tool_name("Bash"), "Bash");
    EXPECT_EQ(public_tool_name("mcp__secret__tool"), "tool");
    EXPECT_EQ(usage_model_label("claude-sonnet-4@2025"), "claude-sonnet-4@2025");
    EXPECT_EQ(usage_model_label("-bad"), "unknown");
    EXPECT_EQ(usage_model_label(std::string(161, 'a')), "unknown");
}

TEST(Windows, QuotingAndLookup) {
    EXPECT_EQ(windows::escape_meta("C:\\Program Files\\x (y)\\a.cmd"), "C:\\Program^ Files\\x^ ^(y^)\\a.cmd");
    // Backslashes before a quote are doubled, trailing ones too; then metacharacters get "^" twice.
    EXPECT_EQ(windows::quote_argument("a\\\"b"), "^^^\"a\\\\\\^^^\"b^^^\"");
    EXPECT_EQ(windows::quote_argument("dir\\"), "^^^\"dir\\\\^^^\"");
    EXPECT_EQ(windows::quote_argument("50% & more"), "^^^\"50^^^%^^^ ^^^&^^^ more^^^\"");

    std::map<std::string, std::string> files{
        {"C:\\tools\\claude.cmd", "@ECHO off\r\n\"%~dp0\\node_modules\\cli\\bin.js\" %*\r\n"},
        {"C:\\tools\\node_modules\\cli\\bin.js", ""},
        {"C:\\bin\\codex.cmd", "@echo off\r\nrun-something %*"},
        {"D:\\x\\gemini.exe", ""}};
    windows::FileSystem fs{[&](const std::string& p) { return files.count(p) > 0; },
                           [&](const std::string& p) -> std::optional<std::string> {
                               auto it = files.find(p);
                               return it == files.end() ? std::nullopt : std::optional<std::string>(it->second);
                           }};
    std::map<std::string, std::string> env{{"Path", "\"C:\\tools\" ; C:\\bin;D:\\x"}, {"ComSpec", "C:\\Windows\\cmd.exe"}};
    auto claude = windows::plan_launch("claude", {"-p"}, env, fs, "node.exe");
    EXPECT_EQ(claude.program, "node.exe");
    EXPECT_EQ(claude.args, (std::vector<std::string>{"C:\\tools\\node_modules\\cli\\bin.js", "-p"}));
    auto codex = windows::plan_launch("codex", {"exec", "a b"}, env, fs, "node.exe");
    EXPECT_EQ(codex.program, "C:\\Windows\\cmd.exe");
    EXPECT_TRUE(codex.verbatim);
    EXPECT_EQ(codex.args, (std::vector<std::string>{"/d", "/s", "/c",
                                                    "\"C:\\bin\\codex.cmd ^^^\"exec^^^\" ^^^\"a^^^ b^^^\"\""}));
    EXPECT_EQ(windows::plan_launch("gemini", {}, env, fs, "node.exe").program, "D:\\x\\gemini.exe");
    EXPECT_EQ(windows::plan_launch("missing", {"x"}, env, fs, "node.exe").program, "missing");
    env["PATHEXT"] = ".EXE";
    EXPECT_EQ(windows::plan_launch("claude", {}, env, fs, "node.exe").program, "claude"); // .cmd not tried
    env.erase("PATHEXT");
    // A wrapper with an endless unclosed name is read in linear time and runs through cmd.exe.
    files["C:\\tools\\claude.cmd"] = "\"%~dp0\\" + std::string(1 << 20, 'a');
    EXPECT_EQ(windows::plan_launch("claude", {}, env, fs, "node.exe").program, "C:\\Windows\\cmd.exe");
    files["C:\\tools\\claude.cmd"] = "\"%DP0%\\x.txt\" \"%dp0\\node_modules\\cli\\bin.JS\" %*";
    files["C:\\tools\\node_modules\\cli\\bin.JS"] = "";
    EXPECT_EQ(windows::plan_launch("claude", {}, env, fs, "node.exe").args,
              (std::vector<std::string>{"C:\\tools\\node_modules\\cli\\bin.JS"}));
}

TEST(ServiceUrl, ParsesAndBuildsSocketAddress) {
    auto u = parse_service_url("https://[::1]:8443/base/");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->host, "::1");
    EXPECT_EQ(u->port, "8443");
    EXPECT_EQ(u->base_path, "/base");
    EXPECT_FALSE(parse_service_url("http://localhost:1"));
    for (auto [url, host] : {std::pair{"https://k.example", "k.example"}, {"https://k.example:8443/x", "k.example:8443"},
                             {"https://127.0.0.1:443", "127.0.0.1"}, {"https://[::1]:8443", "[::1]:8443"}})
        EXPECT_EQ(host_header(*parse_service_url(url)), host) << url;
    EXPECT_FALSE(parse_service_url("https://user@host"));
    EXPECT_EQ(live_socket_url("https://h:1"), "wss://h:1/api/agent-bridge/live");
    // "?" and ">" in the base64 of these bytes come out as "_" and "-", padding dropped.
    EXPECT_EQ(bearer_subprotocol(std::string("\xfb\xff\xbf", 3)), "bearer.-_-_");
    EXPECT_EQ(bearer_subprotocol("ab"), "bearer.YWI");
}

TEST(StatusReport, Lines) {
    StatusInputs in;
    in.version = "2.7.0+computer";
    in.api_url = "https://k.example";
    in.config_path = "/h/.kestrelvane/bridge.json";
    in.config_present = true;
    in.token = "kvb_abc";
    in.tools = {{"claude", true, true, "a@b.c", "max", "2.1"}, {"codex", true, false, {}, {}, {}},
                {"gemini", false, false, {}, {}, {}}, {"pi", true, false, {}, {}, "1.2"}};
    in.level = Level::Agent;
    in.autonomy = Autonomy::Edit;
    in.ceiling = Tier::Full;
    in.cwd = "/work";
    in.ssh_hosts = {"a", "b"};
    EXPECT_EQ(status_report(in), "Kestrelvane Local Subscription Bridge v2.7.0+computer\n"
                                 "API URL:   https://k.example\n"
                                 "Config:    /h/.kestrelvane/bridge.json (present)\n"
                                 "Auth:      paired bridge token\n"
                                 "\n"
                                 "Local CLIs:\n"
                                 "  - ollama  unavailable\n"
                                 "  - claude  ready (a@b.c) [max]\n"
                                 "  - codex   installed · login needed (run: bridge auth codex)\n"
                                 "  - gemini  not installed\n"
                                 "  - pi      installed (1.2) · sign-in is per provider and is not checked here\n"
                                 "\n"
                                 "Computer jobs: agent tasks from your own bots (BRIDGE_COMPUTER=agent)\n"
                                 "Folder:        /work\n"
                                 "Autonomy:      edit (agents may edit files in the folder)\n"
                                 "From the app:  can be set up to full access\n"
                                 "Tailscale:     not running\n"
                                 "SSH hosts:     a, b\n");
    EXPECT_EQ(tool_summary(in.tools), "claude: ready, codex: login-needed, gemini: missing, pi: installed");
}

TEST(Frames, LongLinesAreCutAndTheRestSkipped) {
    LineSplitter small(8);
    EXPECT_EQ(small.feed("abcdefghijkl\nmn"), (std::vector<std::string>{"abcdefgh"}));
    EXPECT_EQ(small.feed("opqrstuvwxyz"), std::vector<std::string>{});
    EXPECT_EQ(small.carried(), 8u);
    EXPECT_EQ(small.feed("!\nok\n"), (std::vector<std::string>{"mnopqrst", "ok"}));
    EXPECT_EQ(small.finish(), "");
    // At the real bound: 10 MiB in one line never holds more than the bound.
    LineSplitter lines;
    const std::string piece(64 * 1024, 'a');
    for (int i = 0; i < 160; ++i) {
        EXPECT_TRUE(lines.feed(piece).empty());
        ASSERT_LE(lines.carried(), kMaxFrameLine);
    }
    auto out = lines.feed("\n{\"next\":1}\n");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].size(), kMaxFrameLine);
    EXPECT_EQ(out[1], "{\"next\":1}");
    // Frames nested deeper than the bridge accepts give nothing.
    FrameParser parser("claude");
    EXPECT_FALSE(parser.handle_line(std::string(100000, '[')).session_id);
    EXPECT_FALSE(parser.handle_line(R"({"a":)" + std::string(65, '[') + std::string(65, ']') + R"(,"session_id":"s"})")
                     .session_id);
    EXPECT_EQ(parser.handle_line(R"({"session_id":"s","x":[[["]]]]]"]]]})").session_id, "s");
}

TEST(TextScan, PhrasesAddressesAndDepth) {
    EXPECT_TRUE(has_phrase("you are not \n logged  in", {{{"not"}}, {{"logged"}, 1}, {{"in"}, 0}}));
    EXPECT_FALSE(has_phrase("notlogged in", {{{"not"}}, {{"logged"}, 1}, {{"in"}, 0}}));
    EXPECT_TRUE(has_phrase("x please sign in", {{{"please"}}, {{"log", "sign"}, 1}, {{"in"}, 0}}));
    EXPECT_FALSE(has_phrase("please sigh in", {{{"please"}}, {{"log", "sign"}, 1}, {{"in"}, 0}}));

    struct Case {
        std::string text;
        std::optional<std::string> email;
    } cases[] = {
        {"Logged in as Owner.Name+x@Example.test (max)", "Owner.Name+x@Example.test"},
        {"first a@b, then c@d.io and e@f.io", "c@d.io"},
        {"a@b.cd.e1", "a@b.cd"},     // the last dot that two letters follow
        {"@@x.io", std::nullopt},    // nothing before the "@"
        {"a@.io", std::nullopt},     // nothing between the "@" and the dot
        {"a@b.c", std::nullopt},     // one letter after the dot
        {std::string(200000, 'a') + "@" + std::string(200000, 'b'), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(first_email(c.text), c.email) << c.text.substr(0, 60);

    EXPECT_TRUE(is_cgnat_ipv4("100.101.102.103"));
    for (const char* ip : {"100.1.1", "100.1234.1.1", "100.1.1.1 ", "10.0.0.1", "100.1.1.a", "fd7a::1"})
        EXPECT_FALSE(is_cgnat_ipv4(ip)) << ip;

    EXPECT_TRUE(json_depth_within("[[[]]]", 3));
    EXPECT_FALSE(json_depth_within("[[[]]]", 2));
    EXPECT_TRUE(json_depth_within(R"(["[[[[", "\"[[[", {"a": "}}}{{{"}])", 2));
    EXPECT_FALSE(json_depth_within(std::string(1000000, '{'), kMaxJsonDepth));
}

TEST(Probes, ClaudeSignInReadPlainly) {
    struct Case {
        std::string out;
        bool authenticated;
        std::optional<std::string> account;
    } cases[] = {
        {"Logged   in as owner@example.test", true, "owner@example.test"},
        {"You are not\tlogged in.", false, std::nullopt},
        {"Authenticated via API key", true, std::nullopt},
        {"nothing useful", false, std::nullopt},
        {"{" + std::string(100000, '[') , false, std::nullopt}, // a deep "JSON" answer is no answer
    };
    for (const auto& c : cases) {
        ToolDetail d{"claude", true, false, {}, {}, {}};
        read_claude_auth(d, true, c.out, "");
        EXPECT_EQ(d.authenticated, c.authenticated) << c.out.substr(0, 40);
        EXPECT_EQ(d.account, c.account) << c.out.substr(0, 40);
    }
}
