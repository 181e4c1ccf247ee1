// Figures of local-model and preview turns, each as a ratio against a baseline measured in the
// same run:
//  1. a 100 000-character answer in 20 000 frames: time from sending the message to the stored
//     reply, against reading the same stream from the Ollama stand-in with curl; and the number
//     of chunk posts it took;
//  2. peak resident memory of this process (daemon and stand-in) while the model streams 1 GiB of
//     thinking-only frames, against its peak before that turn;
//  3. time per preview frame (the docker stand-in running render.mjs with Debian's chromium)
//     against a direct chromium screenshot of the same page.
#include "bench_daemon.h"
#include "ollama_fixture.h"
#include "preview_computer/preview_computer.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

using namespace kv::bridge;
using namespace kv::bridge::testing;
using Clock = std::chrono::steady_clock;

namespace {

long peak_rss_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double run_shell(const std::string& command) {
    auto t = Clock::now();
    if (std::system(command.c_str()) != 0)
        std::cerr << "failed: " << command << "\n";
    return seconds_since(t);
}

} // namespace

int main(int argc, char** argv) {
    const int frames_to_time = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string data = temp_dir();
    Service service(KV_DEVSERVICE_BINARY, data);
    service.start();
    ::setenv("SSL_CERT_FILE", service.ca().c_str(), 1);
    OllamaFixture ollama;
    const std::string token = sign_up(service.origin(), "bench@example.test");
    Client owner(service.origin(), token);
    const std::string bot = create_bot(owner, "Ada", "ollama:llama3.2");

    // The daemon in this process, with the user's session token as a bridge would use it.
    const std::string home = temp_dir();
    LoopDaemon daemon({{"PATH", "/usr/bin:/bin"}, {"HOME", home}, {"KESTRELVANE_TOKEN", token},
                       {"KESTRELVANE_API_URL", service.origin()}, {"BRIDGE_OLLAMA_URL", ollama.origin()}},
                      home, DaemonTiming{}, [](Settings& s) { s.turn_timeout_ms = 600'000; });
    std::atomic<int> chunk_posts{0};
    daemon.daemon().api().on_request = [&](const std::string& path) {
        if (path.size() > 6 && path.compare(path.size() - 6, 6, "/chunk") == 0)
            ++chunk_posts;
    };
    daemon.start();

    auto answer = [&](const std::string& prompt, std::chrono::milliseconds limit) {
        auto t = Clock::now();
        const std::string turn = send_turn(owner, bot, prompt);
        std::optional<std::string> text;
        eventually([&] { return (text = reply_of(owner, bot, turn)).has_value(); }, limit);
        return std::make_pair(seconds_since(t), text.value_or(""));
    };

    answer("warm up", 20s);
    // 1. The long answer.
    chunk_posts = 0;
    auto [to_reply, text] = answer("big:100000:20000", 120s);
    const int posts = chunk_posts;
    const std::string body = json{{"model", "llama3.2"}, {"messages", {{{"role", "user"}, {"content", "big:100000:20000"}}}}, {"stream", true}}.dump();
    const double by_curl = run_shell("curl -s -o /dev/null -X POST --data '" + body + "' " + ollama.origin() + "/api/chat");
    std::printf("long answer: %zu characters stored in %.3f s; curl reads the stream in %.3f s: ratio %.2f; %d chunk posts\n",
                text.size(), to_reply, by_curl, to_reply / by_curl, posts);

    // 2. A gigabyte of thinking.
    const long before = peak_rss_kib();
    auto [thought, thought_text] = answer("thinking-only:1073741824", 600s);
    const long after = peak_rss_kib();
    std::printf("1 GiB thinking-only stream answered (\"%s\") in %.1f s; peak RSS %ld KiB before, %ld KiB after: ratio %.2f\n",
                thought_text.c_str(), thought, before, after, static_cast<double>(after) / static_cast<double>(before));

    daemon.stop();

    // 3. Preview frames.
    const std::string state = home + "/docker-state";
    std::filesystem::create_directories(state + "/render");
    std::filesystem::create_directories(state + "/home");
    std::filesystem::copy_file(std::string(KV_REPO) + "/runner/preview-image/render.mjs", state + "/render/render.mjs");
    std::filesystem::create_directory_symlink(std::string(KV_REPO) + "/tests/e2e/node_modules", state + "/render/node_modules");
    const std::string wrapper = home + "/docker";
    std::ofstream(wrapper) << "#!/bin/sh\nexec " << KV_FIXTURES << "/docker " << state << " \"$@\"\n";
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    const std::string page = "<!doctype html><html><body style=\"margin:0;background:#F7F8FC;color:#111158;font:17px sans-serif\">"
                             "<h1>Tip calculator</h1><button style=\"background:#4646D5;color:#fff\">Add 10%</button></body></html>";
    std::ofstream(home + "/page.html") << page;
    PreviewComputerSettings computer;
    computer.docker = wrapper;
    computer.image = "sha256:" + std::string(64, 'c');
    double rendered = 0, direct = 0;
    for (int i = 0; i < frames_to_time; ++i) {
        asio::io_context pio;
        auto t = Clock::now();
        auto f = asio::co_spawn(pio, render_preview(computer, page, {json{{"x", 40}, {"y", 80}}}, std::make_shared<PreviewStop>()),
                                asio::use_future);
        pio.run();
        if (!valid_preview_jpeg(f.get()))
            std::cerr << "invalid frame\n";
        rendered += seconds_since(t);
        direct += run_shell("/usr/bin/chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=390,720 "
                            "--screenshot=" + home + "/direct.png file://" + home + "/page.html >/dev/null 2>&1");
    }
    std::printf("preview frame: %.3f s each through the preview computer, %.3f s for a direct chromium screenshot: ratio %.2f\n",
                rendered / frames_to_time, direct / frames_to_time, rendered / direct);
    std::filesystem::remove_all(home);
    service.stop();
    std::filesystem::remove_all(data);
    return 0;
}
