// Previews end to end: the daemon against the real development service, the claude stand-in
// writing the page, and the docker stand-in (put in the bridge's settings) recording every call
// and, for "start", running the real renderer on this machine with Debian's chromium.
#include "preview_computer/preview_rules.h"
#include "preview_session/preview_session.h"
#include "support/local_service.h"

#include <cstdio>
#include <jpeglib.h>

using namespace kv::bridge;
using namespace kv::bridge::testing;

namespace {

const std::string kImage = "sha256:" + std::string(64, 'a');

struct DockerCall {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string pwd;
};

std::vector<std::string> lines_of(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// RGB of one pixel of a JPEG.
std::array<int, 3> pixel(const std::string& jpeg, int x, int y) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    std::vector<unsigned char> row(info.output_width * 3);
    std::array<int, 3> rgb{-1, -1, -1};
    while (info.output_scanline < info.output_height) {
        unsigned char* p = row.data();
        const int line = static_cast<int>(info.output_scanline);
        jpeg_read_scanlines(&info, &p, 1);
        if (line == y)
            rgb = {row[x * 3], row[x * 3 + 1], row[x * 3 + 2]};
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return rgb;
}

// A JPEG whose headers pass the bridge's check (the service and the bridge never decode it).
std::string synthetic_jpeg() {
    auto seg = [](unsigned char marker, std::string body) {
        std::string s{'\xFF', static_cast<char>(marker)};
        s += static_cast<char>((body.size() + 2) >> 8);
        s += static_cast<char>((body.size() + 2) & 0xFF);
        return s + body;
    };
    std::string sof{'\x08', '\x02', '\xD0', '\x01', '\x86', '\x03'};
    sof += std::string(9, '\x11');
    return std::string("\xFF\xD8", 2) + seg(0xC0, sof) + seg(0xDA, std::string(10, '\0')) + "scan" + std::string("\xFF\xD9", 2);
}

class PreviewService : public LocalService {
protected:
    void SetUp() override {
        LocalService::SetUp();
        m_state = m_home + "/docker-state";
        std::filesystem::create_directories(m_state + "/render");
        std::filesystem::create_directories(m_state + "/home");
        std::filesystem::copy_file(std::string(KV_REPO) + "/runner/preview-image/render.mjs", m_state + "/render/render.mjs");
        std::filesystem::create_directory_symlink(std::string(KV_REPO) + "/tests/e2e/node_modules", m_state + "/render/node_modules");
        std::ofstream(m_state + "/canned.jpg") << synthetic_jpeg();
        m_docker = m_home + "/docker";
        std::ofstream(m_docker) << "#!/bin/sh\nexec " << KV_FIXTURES << "/docker " << m_state << " \"$@\"\n";
        std::filesystem::permissions(m_docker, std::filesystem::perms::owner_all);
        m_bot = make_bot("claude-sonnet-4");
    }
    void mode(const std::string& m) { std::ofstream(m_state + "/mode") << m; }

    std::unique_ptr<RunningDaemon> start(Capture& log, PreviewTiming timing) {
        auto d = start_daemon(
            log, {{"KV_PREVIEW_IMAGE", kImage}}, [&](Settings& s) { s.docker = m_docker; },
            {}, [&](DaemonTiming& t) { t.preview = timing; });
        // The service starts previews once the computer's heartbeat said "+preview".
        EXPECT_TRUE(eventually([&] {
            return m_owner->call("GET", "/api/agent-bridge/status")["data"]["online"] == true;
        }));
        return d;
    }
    std::string preview(const std::string& prompt) {
        auto r = m_owner->call("POST", "/api/agents/" + m_bot + "/previews", json{{"prompt", prompt}});
        return r["data"]["turn_id"];
    }
    int frames(const std::string& turn) { return m_owner->call("GET", "/api/previews/" + turn)["data"]["frames"]; }
    std::string frame(const std::string& turn, int n) {
        return m_owner->call("GET", "/api/previews/" + turn + "/frames/" + std::to_string(n))["raw"].get<std::string>();
    }
    void tap(const std::string& turn, int x, int y) {
        m_owner->call("POST", "/api/previews/" + turn + "/tap", json{{"x", x}, {"y", y}});
    }
    std::vector<DockerCall> calls() {
        std::vector<std::string> names;
        if (std::filesystem::exists(m_state + "/calls"))
            for (const auto& e : std::filesystem::directory_iterator(m_state + "/calls"))
                if (e.path().extension() == ".args")
                    names.push_back(e.path().string().substr(0, e.path().string().size() - 5));
        std::sort(names.begin(), names.end());
        std::vector<DockerCall> out;
        for (const auto& n : names) {
            auto pwd = lines_of(n + ".pwd");
            out.push_back({lines_of(n + ".args"), lines_of(n + ".env"), pwd.empty() ? "" : pwd[0]});
        }
        return out;
    }
    // Every container created was removed again, by name.
    void expect_every_create_removed() {
        std::vector<std::string> created, removed;
        for (const auto& c : calls()) {
            if (c.args.size() > 3 && c.args[1] == "create")
                created.push_back(c.args[3]);
            if (c.args.size() > 4 && c.args[1] == "rm")
                removed.push_back(c.args[4]);
        }
        EXPECT_FALSE(created.empty());
        EXPECT_EQ(created, removed);
    }

    std::string m_state, m_docker, m_bot;
};

PreviewTiming quick(std::chrono::milliseconds idle, std::chrono::milliseconds start = 15s) {
    PreviewTiming t;
    t.idle = idle;
    t.start = start; // the seam: a stalled start may be killed sooner than 15 s
    t.idle_poll = 100ms;
    t.render_poll = 200ms;
    return t;
}

} // namespace

TEST_F(PreviewService, ATapChangesTheNextFrameWhereTappedAndIdleEndsIt) {
    Capture log;
    // The real renderer launches Chromium, which takes far longer than 15 s when every core is
    // busy with other suites: this test gives the start room, the stalled-start case keeps 2 s.
    auto d = start(log, quick(3s, 75s));
    const std::string turn = preview("A white screen that marks taps");
    ASSERT_TRUE(eventually([&] { return frames(turn) >= 1; }, 90s)) << log.all();
    const std::string first = frame(turn, 0);
    ASSERT_TRUE(valid_preview_jpeg(first));
    tap(turn, 100, 200);
    ASSERT_TRUE(eventually([&] { return frames(turn) >= 2; }, 60s)) << log.all();
    const std::string second = frame(turn, 1);
    ASSERT_TRUE(valid_preview_jpeg(second));
    auto before = pixel(first, 100, 200), after = pixel(second, 100, 200), far = pixel(second, 300, 600);
    EXPECT_GT(before[0], 220);
    EXPECT_GT(before[1], 220); // white before the tap
    EXPECT_GT(after[0], 170);
    EXPECT_LT(after[1], 80); // red where tapped
    EXPECT_GT(far[1], 220);  // and white elsewhere

    // Three idle seconds later the session ends with the closing reply in the thread.
    ASSERT_TRUE(eventually([&] { return reply(m_bot, turn).has_value(); }, 15s)) << log.all();
    EXPECT_EQ((*reply(m_bot, turn))["content"], kPreviewEndedReply);
    json steps = json::parse(turn_row(turn)["steps"].get<std::string>());
    EXPECT_NE(steps.dump().find("\"building\""), std::string::npos) << steps.dump();
    EXPECT_NE(steps.dump().find("\"rendering\""), std::string::npos) << steps.dump();
    // The seeded bridge calls are days old; this reply's is from the last minute.
    auto usage = stored("SELECT * FROM ai_usage WHERE route = 'bridge' AND created_ms > "
                        "CAST(strftime('%s', 'now') AS INTEGER) * 1000 - 60000");
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0]["model"], "claude-sonnet-4");
    EXPECT_EQ(usage[0]["provider"], "anthropic");

    // Each command: the daemon socket first, only HOME and PATH, in "/"; the container locked
    // down exactly, and every one removed.
    auto all = calls();
    ASSERT_GE(all.size(), 6u);
    for (const auto& c : all) {
        EXPECT_EQ(c.args.at(0), kDockerHost);
        EXPECT_EQ(c.pwd, "/");
        for (const auto& e : c.env) {
            const std::string name = e.substr(0, e.find('='));
            EXPECT_TRUE(e == "HOME=/nonexistent" || e == "PATH=/usr/bin:/bin" || name == "PWD" || name == "SHLVL" ||
                        name == "_" || name == "OLDPWD")
                << e;
        }
    }
    EXPECT_EQ(std::vector<std::string>(all[0].args.begin() + 1, all[0].args.end()), inspect_args(kImage));
    const std::string name = all[1].args.at(3);
    EXPECT_EQ(name.rfind("kv-preview-", 0), 0u);
    EXPECT_EQ(name.size(), 11u + 36u);
    EXPECT_EQ(std::vector<std::string>(all[1].args.begin() + 1, all[1].args.end()), create_args(name, kImage));
    EXPECT_EQ(std::vector<std::string>(all[2].args.begin() + 1, all[2].args.end()), start_args(name));
    EXPECT_EQ(std::vector<std::string>(all[3].args.begin() + 1, all[3].args.end()), remove_args(name));
    expect_every_create_removed();
    // The renderer got the page and the taps so far, x and y only.
    json payload = json::parse(std::ifstream(m_state + "/last-payload.json"));
    EXPECT_EQ(payload["clicks"], (json{{{"x", 100}, {"y", 200}}}));
    EXPECT_EQ(payload["html"].get<std::string>().rfind("<!doctype html>", 0), 0u); // the fence is gone
}

TEST_F(PreviewService, TheTwentyFifthTapFailsWithTheFixedReply) {
    mode("canned");
    Capture log;
    auto d = start(log, quick(20s));
    const std::string turn = preview("many taps");
    ASSERT_TRUE(eventually([&] { return frames(turn) >= 1; }, 20s)) << log.all();
    for (int i = 1; i <= 24; ++i) {
        tap(turn, i, i);
        ASSERT_TRUE(eventually([&] { return frames(turn) >= i + 1; }, 10s)) << i << log.all();
    }
    tap(turn, 25, 25);
    ASSERT_TRUE(eventually([&] { return turn_row(turn)["status"] == "failed"; }, 10s)) << log.all();
    EXPECT_EQ(turn_row(turn)["error"], kPreviewFailedReply);
    EXPECT_EQ(frames(turn), 25);
    EXPECT_TRUE(log.has("Tap limit reached"));
    expect_every_create_removed();
}

TEST_F(PreviewService, FailuresGetTheFixedReplyAndACancelIsSilent) {
    Capture log;
    auto d = start(log, quick(20s, 2s)); // every start here is instant but the stalled one
    // A page without its closing tag never reaches the preview computer.
    const std::string broken = preview("no-closing-tag please");
    ASSERT_TRUE(eventually([&] { return turn_row(broken)["status"] == "failed"; }, 15s)) << log.all();
    EXPECT_EQ(turn_row(broken)["error"], kPreviewFailedReply);
    EXPECT_TRUE(calls().empty());

    struct Case {
        const char* mode;
        const char* why;
    } cases[] = {
        {"volumes", kImageRefused},
        {"wrong-os", kImageRefused},
        {"canned bad-jpeg", kInvalidFrame},
        {"canned rm-fails", "The preview computer could not rm the container."},
        {"slow", "The preview computer could not start the container."},
    };
    for (const auto& c : cases) {
        mode(c.mode);
        const std::string turn = preview(std::string("mode ") + c.mode);
        ASSERT_TRUE(eventually([&] { return turn_row(turn)["status"] == "failed"; }, 20s)) << c.mode << log.all();
        EXPECT_EQ(turn_row(turn)["error"], kPreviewFailedReply) << c.mode;
        EXPECT_TRUE(log.has(c.why)) << c.mode << log.all();
    }
    expect_every_create_removed();

    // A container that removed itself counts as removed; a cancel then ends the session silently.
    mode("canned rm-missing");
    const std::string turn = preview("cancel me");
    ASSERT_TRUE(eventually([&] { return frames(turn) >= 1; }, 30s)) << log.all();
    m_owner->call("POST", "/api/agents/" + m_bot + "/turns/" + turn + "/cancel", json::object());
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(turn_row(turn)["status"], "cancelled");
    EXPECT_FALSE(reply(m_bot, turn).has_value());
    EXPECT_FALSE(log.has("Preview " + turn + " failed")) << log.all();
}
