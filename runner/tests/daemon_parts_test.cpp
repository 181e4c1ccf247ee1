// Daemon pieces that need no service: stream pieces, heartbeat rules, bridge.json on disk, and
// child processes (descriptors, environment, time limits) with real programs.
#include "computer_jobs/tailscale.h"
#include "daemon/commands.h"
#include "daemon/config_file.h"
#include "daemon/daemon.h"
#include "daemon/handoff.h"
#include "daemon/pairing.h"
#include "daemon/turn_stream.h"
#include "device/child_process.h"
#include "device/tool_runner.h"
#include "github_env/github_env.h"
#include "kv/utf16.h"
#include "support/run_task.h"
#include "support/scratch.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

using namespace kv::bridge;
namespace asio = boost::asio;
using kv::bridge::testing::run;

namespace {

} // namespace

TEST(StreamPieces, NeverEndOnAHighSurrogate) {
    const std::string emoji = "\xF0\x9F\x98\x80"; // two UTF-16 units
    // 8191 units of ASCII then a pair: the first piece stops before the pair, one unit short.
    std::string text = std::string(8191, 'a') + emoji + "b";
    auto pieces = stream_pieces(text);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(kv::utf16_length(pieces[0]), 8191u);
    EXPECT_EQ(pieces[1], emoji + "b");
    // Exactly on the boundary the pair fits whole.
    text = std::string(8190, 'a') + emoji + std::string(8192, 'c');
    // 8190 + 2 units fill the first piece to exactly 8192 and the 8192 letters fill the second, so
    // a count of two also shows that no empty third piece follows.
    pieces = stream_pieces(text);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(kv::utf16_length(pieces[0]), 8192u);
    EXPECT_EQ(pieces[0] + pieces[1], text);
    std::string all_pairs;
    for (int i = 0; i < 10000; ++i)
        all_pairs += emoji;
    std::string joined;
    for (auto& p : stream_pieces(all_pairs)) {
        EXPECT_LE(kv::utf16_length(p), 8192u);
        // The emoji is four bytes, so a remainder would mean that a piece ends inside one.
        EXPECT_EQ(p.size() % 4, 0u);
        joined += p;
    }
    EXPECT_EQ(joined, all_pairs);
    // Empty text gives no piece at all, not one empty piece.
    EXPECT_TRUE(stream_pieces("").empty());
}

TEST(StreamPieces, Utf8CarriedAcrossReads) {
    // Bytes of an unfinished character wait here between calls and go before the next read. The
    // euro sign's three bytes come in three reads: the first gives "ab" and holds E2, the second
    // gives nothing, the third completes it.
    std::string carry;
    const std::string euro = "\xE2\x82\xAC";
    EXPECT_EQ(complete_utf8(carry, "ab\xE2"), "ab");
    EXPECT_EQ(complete_utf8(carry, "\x82"), "");
    EXPECT_EQ(complete_utf8(carry, "\xAC!"), euro + "!");
    EXPECT_EQ(carry, "");
}

TEST(Heartbeat, AnswerRules) {
    using nlohmann::json;
    EXPECT_EQ(desired_from_answer(json::object(), Tier::Full), Tier::Full); // absent keeps it
    EXPECT_EQ(desired_from_answer(json{{"access", nullptr}}, Tier::Full), std::nullopt);
    EXPECT_EQ(desired_from_answer(json{{"access", "EDIT"}}, std::nullopt), Tier::Edit);
    // An unknown word counts as no access; the earlier Edit is not kept.
    EXPECT_EQ(desired_from_answer(json{{"access", "max"}}, Tier::Edit), std::nullopt);
    // The arguments are the old tier, the new one, the one asked for and this computer's limit.
    // The part in brackets appears here because full was asked for and edit granted.
    EXPECT_EQ(access_change_message(Tier::Off, Tier::Edit, Tier::Full, Tier::Edit),
              "[bridge] Access changed in Kestrelvane: off -> edit (asked for full; this computer allows up to edit)");
    EXPECT_EQ(access_change_message(Tier::Edit, Tier::Full, Tier::Full, Tier::Full),
              "[bridge] Access changed in Kestrelvane: edit -> full");
    // "auto" leaves the order as found; a named tool moves to the front and the others follow.
    EXPECT_EQ(heartbeat_clis("auto", {"claude", "pi"}), (std::vector<std::string>{"claude", "pi"}));
    EXPECT_EQ(heartbeat_clis("pi", {"claude", "pi"}), (std::vector<std::string>{"pi", "claude"}));
    EXPECT_EQ(fresh_prompt("Ada", "hi"),
              "You are Ada, a personal AI teammate in Kestrelvane.\nReply concisely and helpfully to this message:\n\nhi");
}

TEST(Pairing, BrowserCommandPerPlatform) {
    using V = std::vector<std::string>;
    EXPECT_EQ(browser_command("darwin", "https://k/x"), (V{"open", "https://k/x"}));
    // `start` takes a first quoted argument as the window title, so the empty string holds that
    // place and the address is opened.
    EXPECT_EQ(browser_command("win32", "https://k/x"), (V{"cmd", "/c", "start", "", "https://k/x"}));
    EXPECT_EQ(browser_command("linux", "https://k/x"), (V{"xdg-open", "https://k/x"}));
}

TEST(ConfigFile, WrittenPrivatelyAndReadLeniently) {
    const std::string dir = kv::bridge::testing::make_temp_dir("bridge-test-");
    const std::string path = dir + "/a/b/bridge.json";
    // An empty string means success. Neither a nor b exists yet, so the write has to create both.
    ASSERT_EQ(write_config(path, {{"api_url", "https://x"}, {"token", "t"}}), "");
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The whole text is compared, which pins the order of the members, the two-space indent and
    // the final newline.
    EXPECT_EQ(text, "{\n  \"api_url\": \"https://x\",\n  \"token\": \"t\"\n}\n");
    // Valid JSON that is not an object, broken JSON and an empty file all read as an empty object,
    // as does the missing file below; the caller gets no error.
    for (const char* junk : {"[1]", "{not json", ""}) {
        std::ofstream(path) << junk;
        EXPECT_EQ(read_config(path), nlohmann::ordered_json::object());
    }
    EXPECT_EQ(read_config(dir + "/missing.json"), nlohmann::ordered_json::object());
    std::filesystem::remove_all(dir);
}

TEST(ConfigFile, TooDeepCountsAsUnreadable) {
    const std::string dir = kv::bridge::testing::make_temp_dir("bridge-test-");
    const std::string path = dir + "/bridge.json";
    // A million levels inside `settings`: reading, converting and the status report survive it.
    std::ofstream(path) << R"({"token": "kvb_x", "settings": {"cwd": )" << std::string(1000000, '[')
                        << std::string(1000000, ']') << "}}";
    // The file is dropped whole: even the token, which stands before the deep part, is not
    // returned.
    EXPECT_EQ(read_config(path), nlohmann::ordered_json::object());
    Env env{{"PATH", dir}, {"HOME", dir}, {"KESTRELVANE_BRIDGE_CONFIG", path}};
    Logger quiet{[](const std::string&) {}, [](const std::string&) {}};
    EXPECT_EQ(run_command(parse_command_line({"status"}), env, dir, quiet), 0);
    // Ordinary nesting is read as before.
    std::ofstream(path) << R"({"token": "kvb_x", "settings": {"ssh_hosts": ["a", "b"]}})";
    EXPECT_EQ(read_config(path)["settings"]["ssh_hosts"][1], "b");
    std::filesystem::remove_all(dir);
}

TEST(ConfigFile, WritesAndLogoutRemoveLeftoversOfInterruptedWrites) {
    const std::string dir = kv::bridge::testing::make_temp_dir("bridge-test-");
    const std::string path = dir + "/bridge.json";
    auto leftover = [&](const std::string& name) {
        std::ofstream(dir + "/" + name) << R"({"token": "kvb_new"})";
        return dir + "/" + name;
    };
    // A leftover is the config's own name, ".tmp-" and six characters. The two that are kept fail
    // on one part each: another file's name, and a suffix of three.
    const std::string a = leftover("bridge.json.tmp-Ab12Cd"), b = leftover("bridge.json.tmp-zz9Zz9");
    // Not what a write of this file leaves: kept.
    const std::string other = leftover("other.json.tmp-Ab12Cd"), shorter = leftover("bridge.json.tmp-Ab1");
    ASSERT_EQ(write_config(path, {{"token", "t"}}), "");
    EXPECT_FALSE(std::filesystem::exists(a));
    EXPECT_FALSE(std::filesystem::exists(b));
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_TRUE(std::filesystem::exists(shorter));

    Env env{{"HOME", dir}, {"KESTRELVANE_BRIDGE_CONFIG", path}};
    std::vector<std::string> lines;
    // Both sinks fill one list, so back() is the last message whichever way it was logged.
    Logger log{[&](const std::string& l) { lines.push_back(l); }, [&](const std::string& l) { lines.push_back(l); }};
    const std::string c = leftover("bridge.json.tmp-Qq0Qq0");
    EXPECT_EQ(run_command(parse_command_line({"logout"}), env, dir, log), 0);
    EXPECT_EQ(lines.back(), "[bridge] Removed saved credentials at " + path + ".");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(c));
    // Nothing saved, but a leftover holding a token: still removed.
    const std::string d = leftover("bridge.json.tmp-Rr1Rr1");
    // bridge.json is already gone, so the message and exit code are those of a logout with nothing
    // saved, yet the folder is still searched for leftovers.
    EXPECT_EQ(run_command(parse_command_line({"logout"}), env, dir, log), 0);
    EXPECT_EQ(lines.back(), "[bridge] No saved credentials found.");
    EXPECT_FALSE(std::filesystem::exists(d));
    std::filesystem::remove_all(dir);
}

TEST(ConfigFile, LogoutReportsADeleteThatFailed) {
    const std::string dir = kv::bridge::testing::make_temp_dir("bridge-test-");
    // A path that cannot be unlinked, whoever runs the test (a folder with something in it).
    const std::string path = dir + "/bridge.json";
    std::filesystem::create_directories(path + "/inside");
    Env env{{"HOME", dir}, {"KESTRELVANE_BRIDGE_CONFIG", path}};
    std::vector<std::string> lines;
    Logger log{[&](const std::string& l) { lines.push_back(l); }, [&](const std::string& l) { lines.push_back(l); }};
    // The failure has to reach the exit code as well as the log, or a script would take the token
    // for removed.
    EXPECT_EQ(run_command(parse_command_line({"logout"}), env, dir, log), 1);
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 is a prefix test; whatever reason follows the colon is left open.
    EXPECT_EQ(lines.back().rfind("[bridge] Could not remove saved credentials at " + path + ": ", 0), 0u) << lines.back();
    EXPECT_TRUE(std::filesystem::exists(path));
    std::filesystem::remove_all(dir);
}

TEST(ChildProcess, ChildHoldsOnlyStandardDescriptors) {
    // Descriptors the daemon holds without close-on-exec, as Asio's sockets are.
    int leaky_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    int leaky_file = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky_socket, 0);
    ASSERT_GE(leaky_file, 0);
    Env env{{"PATH", "/usr/bin:/bin"}};
    // The lambda's captures outlive the coroutine only because run() finishes it within this same
    // statement; started here and awaited later, it would refer to a destroyed closure.
    auto result = run([&]() -> asio::awaitable<ProbeResult> {
        co_return co_await run_probe(KV_FD_LISTER, {}, env, std::chrono::seconds(5));
    }());
    ::close(leaky_socket);
    ::close(leaky_file);
    EXPECT_TRUE(result.ok);
    // The exact list is compared, so either descriptor opened above would show up as an extra
    // number.
    EXPECT_EQ(result.out, "fds: 0 1 2\n");
}

TEST(ChildProcess, ProbeTimeLimitAndMissingProgram) {
    Env env{{"PATH", "/usr/bin:/bin"}};
    auto start = std::chrono::steady_clock::now();
    // The 20 s sleep has to be stopped at 200 ms. The 5 s bound leaves room for a slow machine and
    // still tells a stopped child from one that ran to its end.
    auto slow = run(run_probe("sleep", {"20"}, env, std::chrono::milliseconds(200)));
    EXPECT_FALSE(slow.ok);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(run(run_probe("definitely-not-a-program", {}, env, std::chrono::seconds(1))).ok);
    EXPECT_TRUE(run(run_probe("true", {}, env, std::chrono::seconds(1))).ok);
}

TEST(GithubEnvironment, TokenOnlyInPrivateFiles) {
    const std::string dir = kv::bridge::testing::make_temp_dir("bridge-test-");
    Env daemon{{"PATH", "/usr/bin:/bin"}, {"TMPDIR", dir}, {"KESTRELVANE_TOKEN", "kvb_secret"}, {"GH_TOKEN", "mine"}};
    std::string folder;
    {
        GithubEnvironment github(daemon, std::string("ghs_lent123"));
        ASSERT_TRUE(github.lent());
        const Env& env = github.env();
        EXPECT_EQ(env.count("KESTRELVANE_TOKEN"), 0u);
        // gh prefers GH_TOKEN to what is stored in GH_CONFIG_DIR, so the user's own value would
        // displace the lent token.
        EXPECT_EQ(env.count("GH_TOKEN"), 0u);
        // The lent token may appear in no value, under any name, since a program started with this
        // environment can read all of it.
        for (const auto& [k, v] : env)
            EXPECT_EQ(v.find("ghs_lent123"), std::string::npos) << k;
        folder = env.at("GH_CONFIG_DIR");
        struct stat st {};
        // The private mode is checked on the parent, which bars other users from everything below
        // it.
        ASSERT_EQ(::stat(std::filesystem::path(folder).parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // git asks the helper, which answers with the lent token.
        asio::io_context io;
        ChildProcess git(io.get_executor(), SpawnRequest{"git", {"credential", "fill"}, env, dir});
        std::string out;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                // git's credential format is one key=value a line, ended by an empty line.
                std::string ask = "protocol=https\nhost=github.com\n\n";
                co_await asio::async_write(git.in(), asio::buffer(ask), asio::use_awaitable);
                git.in().close();
                // Reading to the end comes before wait(), so the child does not block on a full
                // pipe while it is waited for.
                out = co_await git.read_all(git.out(), 4096);
                co_await git.wait();
            },
            asio::detached);
        io.run();
        EXPECT_NE(out.find("password=ghs_lent123"), std::string::npos) << out;
    }
    EXPECT_FALSE(std::filesystem::exists(folder)); // removed with the turn
    // A line break would let the token add a line of its own to a settings file; such a token is
    // refused whole, not cut at the break.
    GithubEnvironment odd(daemon, std::string("ghp_x\nuser: evil"));
    EXPECT_FALSE(odd.lent());
    std::filesystem::remove_all(dir);
}

TEST(Tailscale, SummaryReadsOnlyWhatLeavesTheComputer) {
    auto status = nlohmann::json::parse(R"({
      "BackendState": "Running",
      "Self": {"TailscaleIPs": ["fd7a:115c::1", "100.101.102.103"], "DNSName": "box.tail1234.ts.net."},
      "CurrentTailnet": {"Name": "  alice@example.test  "},
      "Peer": {"k1": {"DNSName": "laptop.tail1234.ts.net.", "OS": "macOS", "Online": true},
               "k2": {"HostName": "phone", "OS": "iOS", "Online": "yes"},
               "k3": {"OS": "linux"}}})");
    auto state = tailscale_summary(status);
    ASSERT_TRUE(state);
    // The IPv4 address is chosen although the IPv6 one is listed first.
    EXPECT_EQ(state->summary.ip, "100.101.102.103");
    // The final dot of the full DNS name is removed; a peer's name below keeps just the first
    // label.
    EXPECT_EQ(state->summary.dns_name, "box.tail1234.ts.net");
    EXPECT_EQ(state->summary.tailnet, "alice@example.test");
    ASSERT_EQ(state->peers.size(), 2u); // the nameless peer is dropped
    // nlohmann::json keeps object members sorted by key, so k1 comes first. k2 has no DNSName and
    // is kept for its HostName.
    EXPECT_EQ(state->peers[0].name, "laptop");
    EXPECT_TRUE(state->peers[0].online);
    EXPECT_FALSE(state->peers[1].online); // only exactly true counts
    // The addresses are still in the answer, but a backend that is not running yields no summary.
    status["BackendState"] = "Stopped";
    EXPECT_FALSE(tailscale_summary(status));
    EXPECT_EQ(to_json(std::nullopt), nullptr);
}

TEST(IsolatedRunner, SharedWorkRunsInAThrowAwayFolderWithTheShortEnvironment) {
    const std::string home = kv::bridge::testing::make_temp_dir("bridge-test-");
    Env daemon_env{{"PATH", std::string(KV_FIXTURES) + ":/usr/bin:/bin"}, {"HOME", home},      {"TMPDIR", home},
                   {"KESTRELVANE_TOKEN", "kvb_secret"},                 {"GH_TOKEN", "ghp_x"}, {"SECRET_OF_USER", "kept"}};
    Settings settings = load_settings(daemon_env, nlohmann::json::object(), std::nullopt, home);
    ApiClient api(make_client_tls(), "https://127.0.0.1:1", "kvb_secret"); // no turn id: never called
    RunnerContext ctx{settings, daemon_env, api, Logger{[](const std::string&) {}, [](const std::string&) {}}, {}};
    // The prompt tells the fixture where to write its environment; its folder and arguments go to
    // the same path with ".args" added, one a line.
    const std::string dump = home + "/env.txt";
    auto result = run(run_isolated(ctx, "dump-env:" + dump + " a question", "claude-sonnet-4", ""));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, "Hello from the fixture.");
    std::ifstream env_in(dump), args_in(dump + ".args");
    std::string env((std::istreambuf_iterator<char>(env_in)), {});
    std::vector<std::string> args;
    for (std::string line; std::getline(args_in, line);)
        args.push_back(line);
    // Substrings are searched, so "KESTRELVANE" covers variables with that prefix and "kvb_" the
    // token's value under another name. The search minds case, so the folder name
    // kestrelvane-shared- does not trip it.
    for (const char* absent : {"SECRET_OF_USER", "GH_TOKEN", "KESTRELVANE", "kvb_"})
        EXPECT_EQ(env.find(absent), std::string::npos) << absent << "\n" << env;
    EXPECT_NE(env.find("HOME=" + home), std::string::npos);
    ASSERT_GE(args.size(), 3u);
    EXPECT_NE(args[0].find(home + "/kestrelvane-shared-"), std::string::npos) << args[0];
    EXPECT_FALSE(std::filesystem::exists(args[0])); // removed afterwards
    EXPECT_EQ(args[1], "--tools");
    EXPECT_NE(std::find(args.begin(), args.end(), "--no-session-persistence"), args.end());
    // Shared work never goes to a tool without the isolation switches.
    EXPECT_THROW(run(run_isolated(ctx, "x", "gemini-2.5-pro", "")), RunError);
    std::filesystem::remove_all(home);
}

TEST(Handoff, PromptAndSetupFlags) {
    // The non-empty texts among the five members, in their order, one a line.
    EXPECT_EQ(handoff_prompt(nlohmann::json{{"pr_url", "https://x/pr/1"}, {"title", "Fix it"}, {"instructions", ""},
                                  {"repo", "acme/app"}, {"branch", nullptr}, {"model", "claude-sonnet-4"}}),
              "Fix it\nacme/app\nhttps://x/pr/1");
    // An array has no members to look up and gives an empty prompt.
    EXPECT_EQ(handoff_prompt(nlohmann::json::array()), "");

    // Values come both as the next argument and after "=", and the empty text after --ssh-hosts
    // has to be taken as its value.
    const CommandLine cl = parse_command_line({"setup", "--access", "full", "--max-access=edit", "--cwd", "w",
                                               "--ssh-hosts", "", "--yes", "--no-service", "--api", "https://a"});
    EXPECT_EQ(cl.command, "setup");
    EXPECT_EQ(cl.access, std::optional<std::string>("full"));
    EXPECT_EQ(cl.max_access, std::optional<std::string>("edit"));
    EXPECT_EQ(cl.cwd, std::optional<std::string>("w"));
    EXPECT_EQ(cl.ssh_hosts, std::optional<std::string>("")); // given, and empty: no hosts
    EXPECT_TRUE(cl.yes && cl.no_service);
    EXPECT_EQ(cl.api, std::optional<std::string>("https://a"));
    // No value was left over as a positional argument, and the command itself is not listed there.
    EXPECT_TRUE(cl.positional.empty());
}
