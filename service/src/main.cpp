// kestrelvane-devservice: the development stand-in for the Kestrelvane service.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "server.h"
#include "service.h"

using kv::service::Config;

namespace {

const char* kUsage = R"(Usage: kestrelvane-devservice [options]

Runs the development service on 127.0.0.1.

  --data DIR           data folder (default: $XDG_DATA_HOME/kestrelvane-devservice,
                       else ~/.local/share/kestrelvane-devservice)
  --port N             port to listen on (default 8443; 0 picks a free port)
  --http               plain HTTP instead of HTTPS (for tests)
  --web DIR            the web client's production build to serve at "/"
  --bridge DIR         the assembled bridge files served under /bridge/ (default: this build's)
  --seed / --no-seed   create the demo data on first start (default: --seed)
  --demo-password PW   password of the demo account made by the seed
                       (default: $KESTRELVANE_DEMO_PASSWORD, else "kestrelvane-demo")
  --threads N          server threads (default 4)
  --max-connections N  connections served at once (default 8192, and never more than the
                       descriptor limit leaves room for); past it, clients get 503
  --bridge-silence-ms N
                       a turn claimed by or queued for a computer ends as failed once that
                       computer has been silent this long (default 120000; for tests)
  --work-reply-ms N    how long a bot tagged in a post or comment takes to write its reply
                       (default 2400; for tests)
  --task-bot-ms N      how long each turn of a task's bots takes (default 6000; for tests)
  --openai-authorize-url URL
                       where the ChatGPT sign-in starts (default
                       https://auth.openai.com/oauth/authorize; "" turns it off)
  --help               this text
)";

// An empty XDG_DATA_HOME counts as unset. Without HOME the path starts at ".", so it depends on
// the directory the program was started from.
std::filesystem::path default_data_dir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "kestrelvane-devservice";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : ".") / ".local" / "share" / "kestrelvane-devservice";
}

// Exits with 2, which tells a bad command line from a failure of the service, where main returns
// 1.
[[noreturn]] void usage_error(const std::string& text) {
    std::cerr << "kestrelvane-devservice: " << text << "\n\n" << kUsage;
    std::exit(2);
}

} // namespace

// Fills the defaults first, then applies the options from left to right, so the last of a repeated
// option wins. Only then are the combined settings checked, the signals blocked and the service
// built; the main thread afterwards does nothing but wait for a signal to stop.
int main(int argc, char** argv) {
    Config cfg;
    cfg.data_dir = default_data_dir();
    cfg.bridge_dir = KV_BRIDGE_FILES_DIR;
    const char* pw = std::getenv("KESTRELVANE_DEMO_PASSWORD");
    // A variable that is set but empty falls back to the built-in password, just as an unset one
    // does.
    cfg.demo_password = pw && *pw ? pw : "kestrelvane-demo";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Captures `i` by reference and moves it on, so the loop does not read the value as an
        // option: for "--port 9000" at i = 1 it returns argv[2] and the loop goes on at 3. The
        // next argument is taken whatever it looks like, even if it starts with "--".
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage_error(a + " needs a value");
            return argv[++i];
        };
        // Takes effect when reached: a bad option before it still ends in a usage error, while
        // anything after it is not looked at.
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (a == "--data") {
            cfg.data_dir = value();
        } else if (a == "--port") {
            std::string v = value();
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            // `*end` is nonzero when characters are left over, so "80x" is refused. An empty text
            // leaves nothing over and needs its own test. A number too big for long comes back as
            // LONG_MAX and fails the range test, so the cast below always fits.
            if (v.empty() || *end || n < 0 || n > 65535)
                usage_error("--port takes a number from 0 to 65535");
            cfg.port = static_cast<uint16_t>(n);
        } else if (a == "--http") {
            cfg.http = true;
        } else if (a == "--web") {
            cfg.web_dir = value();
        } else if (a == "--bridge") {
            cfg.bridge_dir = value();
        } else if (a == "--seed") {
            cfg.seed = true;
        } else if (a == "--no-seed") {
            cfg.seed = false;
        } else if (a == "--demo-password") {
            cfg.demo_password = value();
        } else if (a == "--threads") {
            // atoi gives 0 for text that is not a number, and the lower bound turns that into one
            // thread.
            cfg.threads = std::max(1, std::atoi(value().c_str()));
        } else if (a == "--max-connections") {
            std::string v = value();
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            // The upper bound also keeps the value within int for the cast below.
            if (v.empty() || *end || n < 1 || n > 1'000'000)
                usage_error("--max-connections takes a number from 1 to 1000000");
            cfg.max_connections = static_cast<int>(n);
        } else if (a == "--bridge-silence-ms") {
            std::string v = value();
            char* end = nullptr;
            long long n = std::strtoll(v.c_str(), &end, 10);
            // Zero is refused along with negative numbers, so the silence limit is at least 1 ms.
            if (v.empty() || *end || n < 1)
                usage_error("--bridge-silence-ms takes a positive number");
            cfg.bridge_silence_ms = n;
        } else if (a == "--work-reply-ms") {
            std::string v = value();
            char* end = nullptr;
            long long n = std::strtoll(v.c_str(), &end, 10);
            if (v.empty() || *end || n < 1)
                usage_error("--work-reply-ms takes a positive number");
            cfg.work_reply_ms = n;
        } else if (a == "--task-bot-ms") {
            std::string v = value();
            char* end = nullptr;
            long long n = std::strtoll(v.c_str(), &end, 10);
            if (v.empty() || *end || n < 1)
                usage_error("--task-bot-ms takes a positive number");
            cfg.task_bot_reply_ms = n;
        } else if (a == "--openai-authorize-url") {
            // An empty argument is accepted as a value here, which is how the option's "off"
            // setting is given.
            cfg.openai_authorize_url = value();
        } else {
            usage_error("unknown option " + a);
        }
    }
    // Checked after the loop so that it covers the password from the environment as well as from
    // the option. It applies with --no-seed too, and counts bytes, not characters.
    if (cfg.demo_password.size() < 8)
        usage_error("the demo password needs at least 8 characters");
    // Only a note: startup goes on without the folder.
    if (!cfg.web_dir.empty() && !std::filesystem::is_directory(cfg.web_dir))
        std::cerr << "kestrelvane-devservice: note: " << cfg.web_dir
                  << " does not exist yet; \"/\" shows a hint\n";

    // Signals are taken by sigwait below, never by the worker threads.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Must run before the service is built, because new threads inherit the mask of the thread
    // that creates them. A thread started earlier could still receive SIGINT and end the process
    // by the default action, without stop() being called.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        // Built inside the try, so an exception from construction or start, such as an unusable
        // key file, becomes one line on stderr and exit code 1.
        kv::service::Service service(cfg);
        service.start();
        // The lines below read the service's own configuration rather than cfg; the origin, for
        // one, is not set anywhere in main.
        const Config& c = service.config();
        std::cout << "Kestrelvane development service\n"
                  << "  origin:         " << c.origin << "\n"
                  << "  data folder:    " << c.data_dir.string() << "\n";
        if (!c.http)
            std::cout << "  CA certificate: " << (c.data_dir / "ca.pem").string() << "\n";
        if (c.seed)
            std::cout << "  demo sign-in:   " << c.demo_email << " / " << c.demo_password << "\n";
        // std::endl flushes, so a program reading this output through a pipe sees the line at once
        // and not when a buffer fills.
        std::cout << "listening " << c.origin << std::endl;
        int sig = 0;
        // Blocks until SIGINT or SIGTERM arrives. One sent during startup stays pending because of
        // the mask, so sigwait returns with it right away and the service still stops in order.
        sigwait(&signals, &sig);
        std::cout << "stopping" << std::endl;
        service.stop();
    } catch (const std::exception& e) {
        std::cerr << "kestrelvane-devservice: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
