// Workspace figures, each against a baseline measured in the same run:
//   1. path confinement against realpath(3) on the same path;
//   2. "checkout" of a repository of many files against a plain `git clone` of it, both over
//      loopback HTTPS from the GitHub stand-in;
//   3. an "exec" printing a large output through the standalone executor (every line relayed
//      as a JSON log line): its peak memory, and lines per second against `cat`;
//   4. the same "exec" as a workspace job of the daemon against the development service: the
//      daemon's peak memory, and lines per second against `cat`.
#include "daemon/daemon.h"
#include "fixtures/github_standin.h"
#include "support/service_harness.h"
#include "kv/base64.h"
#include "workspace/confine.h"
#include "workspace/envelope.h"

#include <atomic>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <thread>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kv::bridge;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Runs a setup or baseline command through the shell. A non-zero status ends the whole benchmark,
// so a timing is never printed for a step whose setup failed.
void sh(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// Both sides resolve the same existing file: `link` points at `a/b`, so `link/c/d/file.txt` lands
// on `a/b/c/d/file.txt` and each resolver has to follow one symlink.
void confinement(const std::string& base) {
    const std::string checkout = base + "/confine";
    std::filesystem::create_directories(checkout + "/a/b/c/d");
    std::ofstream(checkout + "/a/b/c/d/file.txt") << "x";
    std::filesystem::create_symlink(checkout + "/a/b", checkout + "/link");
    // The temporary folder may itself be reached through symlinks, so the resolved checkout path
    // is what both loops start from.
    char real[PATH_MAX];
    ::realpath(checkout.c_str(), real);
    const int n = 200'000;
    auto t = Clock::now();
    // Each result is checked, so a run in which the path is refused ends the program instead of
    // passing for a fast one.
    for (int i = 0; i < n; ++i)
        if (!std::holds_alternative<ws::Confined>(ws::confine(real, "link/c/d/file.txt", ws::LastPart::Follow)))
            std::exit(1);
    const double ours = seconds_since(t);
    t = Clock::now();
    char out[PATH_MAX];
    // Joined once outside the loop, so the concatenation is not charged to realpath.
    const std::string full = std::string(real) + "/link/c/d/file.txt";
    for (int i = 0; i < n; ++i)
        if (!::realpath(full.c_str(), out))
            std::exit(1);
    const double base_time = seconds_since(t);
    // Seconds over 200,000 calls become microseconds per call: 0.4 s in total prints as 2.00 us. A
    // ratio above 1 means confine took longer than realpath.
    std::printf("confinement: %.2f us per path, realpath %.2f us: %.2fx realpath\n", ours / n * 1e6,
                base_time / n * 1e6, ours / base_time);
}

void checkout(const std::string& base, int files) {
    // The bare repository's place under `repos` matches the `owner/big.git` that the clone asks
    // for and the `owner/big` named in the checkout request.
    const std::string repos = base + "/repos", bare = repos + "/owner/big.git", seed = base + "/seed";
    // Shell assignments hold only for the command they precede, so this prefix is repeated before
    // each git command that needs it. It supplies the commit identity and keeps the machine's own
    // git configuration out of the result.
    const std::string id = "GIT_CONFIG_NOSYSTEM=1 HOME='" + base + "' GIT_AUTHOR_NAME=B GIT_COMMITTER_NAME=B "
                           "GIT_AUTHOR_EMAIL=b@x.test GIT_COMMITTER_EMAIL=b@x.test ";
    sh("mkdir -p '" + repos + "/owner' && git init -q --bare -b main '" + bare + "' && git init -q -b main '" + seed + "'");
    for (int i = 0; i < files; ++i) {
        // A hundred files to a folder: file 250 becomes `d2/f250.txt`, and 10,000 files fill `d0`
        // to `d99`.
        const std::string dir = seed + "/d" + std::to_string(i / 100);
        std::filesystem::create_directories(dir);
        // The number in the first line makes each file's content different. Identical files would
        // share one blob in git, and the clone would have far less to transfer.
        std::ofstream(dir + "/f" + std::to_string(i) + ".txt") << "file " << i << "\n" << std::string(200, 'x') << "\n";
    }
    sh("cd '" + seed + "' && " + id + "git add -A && " + id + "git commit -q -m seed && " + id + "git push -q '" + bare +
       "' main");
    const std::string token = "ghs_bench";
    const std::string ca = base + "/ca.pem";
    // Must outlive both timed runs, since the clone and the checkout both fetch from its origin.
    testing::GithubStandIn standin(repos, token, ca);
    // HTTP basic credentials are the base64 of `user:password`; here the token takes the
    // password's place.
    const std::string header = "AUTHORIZATION: basic " + kv::base64_encode("x-access-token:" + token);
    auto t = Clock::now();
    // The setting's name contains the origin, so git sends the header only with requests to that
    // server.
    sh(id + "GIT_SSL_CAINFO='" + ca + "' git -c 'http." + standin.origin() + "/.extraheader=" + header +
       "' clone -q -- " + standin.origin() + "/owner/big.git '" + base + "/plain'");
    const double plain = seconds_since(t);

    ws::WorkspaceRequest req;
    req.root = base + "/workspaces";
    req.input = {{"workspace_id", "big"}, {"op", {{"op", "checkout"}, {"repo", "owner/big"}, {"branch", "kv/bench"}}}};
    // Starts from this process's environment, then overrides the entries below so that the
    // checkout gets the same home, certificate file, origin and token as the plain clone.
    req.env = environment_of_process();
    req.env["HOME"] = base;
    req.env["GIT_CONFIG_NOSYSTEM"] = "1";
    req.env["GIT_SSL_CAINFO"] = ca;
    req.env["BRIDGE_GITHUB_ORIGIN"] = standin.origin();
    req.env["GITHUB_TOKEN"] = token;
    t = Clock::now();
    const auto r = ws::run_workspace_op(req);
    const double ours = seconds_since(t);
    if (!r.ok) {
        std::fprintf(stderr, "checkout failed: %s\n", r.output.c_str());
        std::exit(1);
    }
    std::printf("checkout of %d files: %.2f s, git clone %.2f s: %.2fx git clone\n", files, ours, plain, ours / plain);
}

// Runs the program with `input` and standard output to /dev/null; gives the wall time and the
// program's own peak memory.
double timed(const std::vector<std::string>& argv_text, const std::string& input, long* peak_kib = nullptr) {
    int in[2];
    if (::pipe(in) != 0)
        std::exit(1);
    // Started before the fork, so the figure includes starting the program as well as running it.
    auto t = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(in[0]);
        ::close(in[1]);
        // execv wants a null-terminated array of mutable pointers. They point into `argv_text`,
        // which stays alive in the child's copy of memory. There is no PATH search, so the first
        // entry must be a path such as `/bin/sh`.
        std::vector<char*> argv;
        for (const auto& a : argv_text)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    // Closing the write end afterwards is what gives the program its end of input; with an empty
    // `input` it sees that at once. The child closed its own copy of this end for the same reason.
    [[maybe_unused]] auto n = ::write(in[1], input.data(), input.size());
    ::close(in[1]);
    int status = 0;
    // wait4 reports the resources of this one child, where getrusage would lump together all the
    // children waited for so far. On Linux the peak is in KiB.
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    if (peak_kib)
        *peak_kib = usage.ru_maxrss;
    return seconds_since(t);
}

void exec_output(const std::string& base, long mib) {
    const std::string folder = base + "/workspaces/out";
    // The folder name `out` is the `workspace_id` in the request below, and its parent is the root
    // passed to the executor.
    sh("mkdir -p '" + folder + "' && cd '" + folder + "' && git init -q");
    const std::string line = "a line of build output that a long test run prints again and again";
    const long long bytes = mib * 1024LL * 1024LL;
    // The line has 66 characters and a newline, so 1 MiB holds 1048576 / 67 = 15650 whole lines;
    // the division drops the partial line at the end.
    const long long lines = bytes / static_cast<long long>(line.size() + 1);
    // `yes` would print for ever; `head` stops after the exact byte count, and `yes` then dies
    // writing to the closed pipe.
    const std::string producer = "yes '" + line + "' | head -c " + std::to_string(bytes);
    const double cat = timed({"/bin/sh", "-c", producer + " | cat"}, "");
    nlohmann::json request{{"workspace_id", "out"},
                           {"op", {{"op", "exec"}, {"command", producer}, {"timeout_seconds", 1800}}}};
    long peak = 0;
    const double ours = timed({KV_BRIDGE_BINARY, "workspace-ops", base + "/workspaces"}, request.dump(), &peak);
    // Both runs carry the same lines, so the ratio of rates is the times turned over: cat at 2 s
    // against 8 s here gives 0.25x. Unlike the two earlier ratios, higher is better.
    std::printf("exec of %ld MiB (%lld lines): %.2f s, %.0f lines/s; cat %.2f s, %.0f lines/s: %.2fx cat's rate; "
                "executor peak RSS %ld MiB\n",
                mib, lines, ours, lines / ours, cat, lines / cat, cat / ours, peak / 1024);
}

double cat_seconds(const std::string& producer) { return timed({"/bin/sh", "-c", producer + " | cat"}, ""); }

// VmHWM is the highest resident size since the process started and does not fall when memory is
// freed. The kernel gives it in KiB; atol skips the blanks after the six-character label. Gives -1
// when the line is absent.
long peak_rss_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6) / 1024;
    return -1;
}

// The daemon in this process, against the development service.
void daemon_exec(const std::string& base, long mib) {
    using namespace kv::bridge::testing;
    const std::string data = base + "/service";
    std::filesystem::create_directories(data);
    Service service(KV_DEVSERVICE_BINARY, data);
    service.start();
    ::setenv("SSL_CERT_FILE", service.ca().c_str(), 1);
    Client anon(service.origin(), "");
    std::string session;
    // Sign-up hands over the session in a response header, so this has to be in place before the
    // call. Both spellings are accepted because the comparison is case-sensitive.
    anon.api().on_header = [&](const std::string& name, const std::string& value) {
        if (name == "set-auth-token" || name == "Set-Auth-Token")
            session = value;
    };
    anon.call("POST", "/api/auth/sign-up/email",
              json{{"email", "bench@example.test"}, {"password", "correct horse battery"}, {"name", "Bench"}}, Auth::None);
    // Created only now, because `session` is empty until the sign-up reply has come in.
    Client owner(service.origin(), session);
    // Pairing goes in three steps: the anonymous side starts it, the signed-in owner approves the
    // `user_code`, and the anonymous side trades the `device_code` for a token. With approval
    // already given, a single poll is enough.
    auto start = anon.call("POST", "/api/agent-bridge/pair/start", json{{"hostname", "box"}, {"cwd", "/w"}}, Auth::None);
    owner.call("POST", "/api/agent-bridge/pair/approve", json{{"user_code", start["data"]["user_code"]}, {"decision", "approve"}});
    const std::string token = anon.call("POST", "/api/agent-bridge/pair/poll",
                                        json{{"device_code", start["data"]["device_code"]}}, Auth::None)["data"]["token"];
    const std::string root = base + "/daemon-workspaces";
    sh("mkdir -p '" + root + "/out' && cd '" + root + "/out' && git init -q");
    Env env{{"PATH", "/usr/bin:/bin"}, {"HOME", base}, {"TMPDIR", base}, {"BRIDGE_CWD", base},
            {"BRIDGE_COMPUTER", "shell"}, {"BRIDGE_WORKSPACES", "1"}, {"BRIDGE_WORKSPACE_ROOT", root},
            {"KESTRELVANE_TOKEN", token}, {"KESTRELVANE_API_URL", service.origin()}};
    asio::io_context io;
    Daemon daemon(io.get_executor(), load_settings(env, json::object(), std::nullopt, base), env,
                  Logger{[](const std::string&) {}, [](const std::string&) {}});
    // Atomic because the daemon runs on the loop thread while this function runs on another.
    std::atomic<long> posts{0};
    daemon.api().on_request = [&](const std::string& path) {
        // The length check comes first because `size() - 4` would wrap around for a shorter path.
        if (path.size() > 4 && path.compare(path.size() - 4, 4, "/log") == 0)
            ++posts;
    };
    // Spawned before the thread starts: io_context::run returns at once when it has no work.
    asio::co_spawn(io, daemon.run(false), asio::detached);
    std::thread loop([&] { io.run(); });

    const std::string line = "a line of build output that a long test run prints again and again";
    const long long bytes = mib * 1024LL * 1024LL;
    const long long lines = bytes / static_cast<long long>(line.size() + 1);
    const std::string producer = "yes '" + line + "' | head -c " + std::to_string(bytes);
    const long rss_before = peak_rss_mib();
    json input{{"workspace_id", "out"}, {"op", {{"op", "exec"}, {"command", producer}, {"timeout_seconds", 1800}}}};
    // The time covers the job's whole way, from creating it to seeing its result, including the
    // daemon picking it up and up to about 100 ms of polling delay.
    auto t = Clock::now();
    const std::string id = owner.call("POST", "/api/computer-jobs", json{{"kind", "workspace"}, {"input", input}})["data"]["id"];
    json job;
    while (true) {
        job = owner.call("GET", "/api/computer-jobs/" + id)["data"];
        if (!job["result"].is_null())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double ours = seconds_since(t);
    // Posted so that the stop request runs on the loop thread, alongside the daemon's own work.
    // The join must follow before this function returns, as the thread uses `io` and `daemon` by
    // reference.
    asio::post(io, [&] { daemon.request_stop(); });
    loop.join();
    // Measured once the loop has ended, so the daemon does not compete with it. The pipeline runs
    // in child processes and leaves this process's peak memory alone.
    const double cat = cat_seconds(producer);
    std::printf("daemon exec of %ld MiB (%lld lines): %.2f s, %.0f lines/s, %ld log posts; cat %.2f s: %.2fx cat's rate; "
                "peak RSS %ld MiB (%ld MiB before the job)\n",
                mib, lines, ours, lines / ours, posts.load(), cat, cat / ours, peak_rss_mib(), rss_before);
}

} // namespace

// Takes two optional arguments, the number of files to check out and the MiB of output to print;
// `500 64` makes a short run.
int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 10'000;
    const long mib = argc > 2 ? std::atol(argv[2]) : 1024;
    // mkdtemp replaces the six X's in place, so `base` holds the real folder name from then on.
    std::string base = (std::filesystem::temp_directory_path() / "ws-bench-XXXXXX").string();
    if (!::mkdtemp(base.data()))
        return 1;
    daemon_exec(base, mib); // first, so the peak memory is the daemon's own
    confinement(base);
    checkout(base, files);
    exec_output(base, mib);
    std::filesystem::remove_all(base);
    return 0;
}
