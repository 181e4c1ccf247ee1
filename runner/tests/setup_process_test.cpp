// `setup` and `service` as the person at the computer runs them: the real binary on a
// pseudo-terminal or on pipes, with stand-ins for systemctl, tailscale and the browser opener
// (fixtures/setup-bin) that record what they were asked.
#include "support/pty_process.h"
#include "support/scratch.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

using kv::bridge::testing::TerminalProcess;
using kv::bridge::testing::read_text;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

class SetupProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string p = (fs::temp_directory_path() / "setup-it-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs the writable buffer of p,
        // and m_home may be taken from p only afterwards.
        ASSERT_TRUE(::mkdtemp(p.data()));
        m_home = p;
        m_config = m_home + "/.kestrelvane/bridge.json";
        fs::create_directories(m_home + "/.kestrelvane");
        fs::create_directories(m_home + "/proj");
    }
    void TearDown() override {
        // The browser opener is not waited for and may still be writing its log here.
        std::error_code ec;
        // Up to 100 tries 50 ms apart, so about 5 s. A log file created while the tree is being
        // deleted can make one pass fail, and the next pass picks it up. Removing a path that is
        // already gone is no error, so a retry after a partial removal is fine.
        for (int i = 0; i < 100; ++i, ::usleep(50'000))
            if (fs::remove_all(m_home, ec), !ec)
                return;
        ADD_FAILURE() << "could not remove " << m_home << ": " << ec.message();
    }

    // A paired computer: a token and members setup must keep.
    void write_paired_config(
        const std::string& text =
            "{\"api_url\": \"https://127.0.0.1:9\", \"token\": \"kvb_fixture\",\n \"user_id\": "
            "\"u1\", \"paired_at\": \"2026-01-01T00:00:00Z\", \"keep\": [1, 2]}") {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the mode is set and before a process starts. Binary mode keeps the bytes exactly
        // as given, which the byte-for-byte comparison in MissingFolderEndsBeforeAnythingIsSaved
        // needs.
        std::ofstream(m_config, std::ios::binary) << text;
        ::chmod(m_config.c_str(), 0600);
    }
    std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
        std::map<std::string, std::string> e{{"HOME", m_home},
                                             {"PATH", std::string(KV_FIXTURES) + "/setup-bin:/usr/bin:/bin"},
                                             {"TERM", "dumb"},
                                             {"TMPDIR", m_home},
                                             {"SYSTEMCTL_LOG", m_home + "/systemctl.log"},
                                             {"XDG_OPEN_LOG", m_home + "/browser.log"}};
        for (auto& [k, v] : extra)
            e[k] = v;
        return e;
    }
    // The process starts in the proj folder under the home. That is why this folder is the one
    // proposed, or saved, when neither a flag nor the config names another.
    TerminalProcess start(const std::vector<std::string>& args, bool terminal,
                          std::map<std::string, std::string> extra = {}) {
        return TerminalProcess(KV_BRIDGE_BINARY, args, env(std::move(extra)), m_home + "/proj", terminal);
    }
    // Reads the file anew on each call, so a check made after finish() sees what the process
    // wrote. A missing or malformed file makes the parse throw, which fails the test.
    json config() { return json::parse(read_text(m_config)); }
    // The log grows over all processes of one test. To compare only the calls of a later process,
    // remove the file first.
    std::vector<std::string> systemctl_calls() { return lines_of(m_home + "/systemctl.log"); }
    std::string unit_file() { return m_home + "/.config/systemd/user/kestrelvane-bridge.service"; }

    std::string m_home, m_config;
};

// The order matters: systemd must reload its units before it can enable a newly written one.
// AFailingEnableKeepsThePairingAndTellsHowToStart uses the first two entries by index, so a change
// here affects that test too.
const std::vector<std::string> kStartCalls{"--user daemon-reload", "--user enable kestrelvane-bridge.service",
                                           "--user restart kestrelvane-bridge.service"};

// Follows the whole dialogue, typing each answer only after its prompt has appeared. The checks on
// files come after finish(), once the process has ended.
TEST_F(SetupProcess, InteractiveSetupOnATerminal) {
    write_paired_config();
    auto p = start({"setup"}, true);
    ASSERT_TRUE(p.wait_for("Kestrelvane: connect this computer")) << p.output();
    ASSERT_TRUE(p.wait_for("Step 1 of 3: already paired.")) << p.output();
    ASSERT_TRUE(p.wait_for("Step 2 of 3: which folder should bots work in?")) << p.output();
    ASSERT_TRUE(p.wait_for("  [" + m_home + "/proj] ")) << p.output();
    p.type(""); // the proposed folder
    ASSERT_TRUE(p.wait_for("What may your bots do on this computer?")) << p.output();
    ASSERT_TRUE(
        p.wait_for("  1. Use a coding agent that can read and edit files in that folder (recommended)"));
    ASSERT_TRUE(p.wait_for("  2. Full access: coding agents and shell commands, with no prompts"));
    ASSERT_TRUE(p.wait_for("  3. Nothing for now. Chat through your local AI subscriptions only"));
    ASSERT_TRUE(p.wait_for("  [1] ")) << p.output();
    p.type("2");
    ASSERT_TRUE(p.wait_for("Let yourself change this later from the Kestrelvane app, up to:")) << p.output();
    ASSERT_TRUE(p.wait_for("  1. Full access"));
    ASSERT_TRUE(p.wait_for("  2. Editing files"));
    ASSERT_TRUE(p.wait_for("  3. No changes from the app. Only on this computer"));
    ASSERT_TRUE(p.wait_for("  [1] ")) << p.output(); // the ceiling starts at the choice
    p.type("1");
    ASSERT_TRUE(p.wait_for("example.ts.net")) << p.output();
    ASSERT_TRUE(p.wait_for("box.tail0000.ts.net")) << p.output();
    // The terminal turns a newline into \r\n. Matching up to the line end shows that web-1 is the
    // last name in the list.
    ASSERT_TRUE(p.wait_for("Machines online there now: web-1\r\n")) << p.output();
    ASSERT_TRUE(p.wait_for("Bots can run commands on other machines over SSH. Only the ones you list here."));
    ASSERT_TRUE(p.wait_for("  Hosts to allow, separated by commas [none] ")) << p.output();
    p.type("web-1, deploy@db.internal");
    ASSERT_TRUE(p.wait_for("Saved your choices to " + m_config + ".")) << p.output();
    ASSERT_TRUE(p.wait_for("Step 3 of 3: keep the bridge running in the background.")) << p.output();
    ASSERT_TRUE(p.wait_for("[bridge] Installed kestrelvane-bridge.service (" + unit_file() + ")"))
        << p.output();
    ASSERT_TRUE(p.wait_for("Done. Bots you own can now see this computer in Kestrelvane.")) << p.output();
    EXPECT_EQ(p.finish(), 0) << p.output();
    EXPECT_EQ(p.output().find("db-old"), std::string::npos) << "offline peers are not listed";

    // Setup must merge into the existing file: the token, the pairing time and even the unknown
    // member "keep" survive, and only "settings" is added.
    const json c = config();
    EXPECT_EQ(c["token"], "kvb_fixture");
    EXPECT_EQ(c["keep"], json({1, 2}));
    EXPECT_EQ(c["paired_at"], "2026-01-01T00:00:00Z");
    // c is const, so [] cannot add a missing member here; reading an absent key is a precondition
    // violation in nlohmann::json and not a null value.
    const json& s = c["settings"];
    // Answer 2 to the first question sets three members together: access "full", computer "shell"
    // and autonomy "full". Answer 1 to the second sets max_access.
    EXPECT_EQ(s["access"], "full");
    EXPECT_EQ(s["computer"], "shell");
    EXPECT_EQ(s["autonomy"], "full");
    EXPECT_EQ(s["max_access"], "full");
    EXPECT_EQ(s["cwd"], m_home + "/proj");
    // nlohmann::json makes an object from a braced list only when every element is itself a pair
    // starting with a string. Two plain strings therefore stay an array.
    EXPECT_EQ(s["ssh_hosts"], json({"web-1", "deploy@db.internal"}));
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // configured_at is in milliseconds since the epoch, so the tolerance of 60'000 is one minute.
    // Current values are far below 2^53, so a double holds them exactly.
    EXPECT_NEAR(s["configured_at"].get<double>(), static_cast<double>(now), 60'000);
    struct stat st {};
    ASSERT_EQ(::stat(m_config.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries. Saving the settings must leave
    // the file with the token readable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(systemctl_calls(), kStartCalls);
    EXPECT_NE(read_text(unit_file()).find("WorkingDirectory=" + m_home + "/proj\n"), std::string::npos);
    // The opener is not waited for: it may still be writing.
    for (int i = 0; i < 250 && lines_of(m_home + "/browser.log").empty(); ++i)
        ::usleep(20'000);
    // The address is the saved api_url followed by the query. Comparing the whole list also shows
    // that the browser was opened exactly once.
    EXPECT_EQ(lines_of(m_home + "/browser.log"),
              std::vector<std::string>{"https://127.0.0.1:9/?powers=computer"});
}

TEST_F(SetupProcess, MissingFolderEndsBeforeAnythingIsSaved) {
    // The uneven spacing and the final newline are deliberate: parsing and writing the file again
    // would change them, so even a rewrite with equal content is noticed.
    const std::string original = "{ \"token\":\"kvb_fixture\",  \"settings\": {\"access\":\"off\"} }\n";
    write_paired_config(original);
    auto p = start({"setup", "--cwd", m_home + "/nope"}, true);
    EXPECT_EQ(p.finish(), 1) << p.output();
    EXPECT_NE(
        p.output().find("[bridge] " + m_home + "/nope does not exist. Create it or pick another folder."),
        std::string::npos)
        << p.output();
    EXPECT_EQ(read_text(m_config), original);
    EXPECT_TRUE(systemctl_calls().empty());
}

TEST_F(SetupProcess, WithoutATerminalNothingIsAsked) {
    write_paired_config();
    // Standard input is not a terminal: flags, then defaults, and no question.
    auto p = start({"setup", "--access", "full", "--max-access", "edit", "--no-service"}, false);
    EXPECT_EQ(p.finish(), 0) << p.output();
    EXPECT_EQ(p.output().find("Step 2 of 3"), std::string::npos) << p.output();
    EXPECT_EQ(p.output().find("What may your bots"), std::string::npos) << p.output();
    EXPECT_NE(p.output().find("Step 3 of 3: skipped. Start the bridge yourself with `run`."),
              std::string::npos);
    // The ceiling cannot lie below the chosen access: with --access full, the requested "edit" is
    // saved as "full".
    EXPECT_EQ(config()["settings"]["max_access"], "full");
    EXPECT_EQ(config()["settings"]["cwd"], m_home + "/proj");
    EXPECT_TRUE(systemctl_calls().empty());

    // On a terminal, --yes asks nothing either; a saved "off" stays off.
    write_paired_config(R"({"token": "kvb_fixture", "settings": {"access": "off", "max_access": "off"}})");
    auto q = start({"setup", "--yes", "--no-service"}, true);
    EXPECT_EQ(q.finish(), 0) << q.output();
    EXPECT_EQ(q.output().find("What may your bots"), std::string::npos) << q.output();
    EXPECT_NE(q.output().find("Run setup again any time to let them work here."), std::string::npos)
        << q.output();
    EXPECT_EQ(config()["settings"]["access"], "off");
    // Holds both when the member is absent and when it is null, since [] on a non-const object
    // adds a null for a missing key.
    EXPECT_EQ(config()["settings"]["computer"], nullptr);
}

TEST_F(SetupProcess, AFailingEnableKeepsThePairingAndTellsHowToStart) {
    write_paired_config();
    auto p = start({"setup", "--yes"}, false, {{"SYSTEMCTL_FAIL", "enable"}});
    EXPECT_EQ(p.finish(), 1) << p.output();
    const std::string& out = p.output();
    EXPECT_NE(out.find("Failed to enable unit"), std::string::npos) << out; // systemctl's own message
    EXPECT_NE(out.find("[bridge] systemd could not start kestrelvane-bridge."), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("Start it yourself with: ") + KV_BRIDGE_BINARY + " run"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Done."), std::string::npos) << out;
    EXPECT_EQ(systemctl_calls(),
              (std::vector<std::string>{kStartCalls[0], kStartCalls[1]})); // stops at the failure
    EXPECT_EQ(config()["token"], "kvb_fixture");
    // The choices are saved before the service step, so its failure does not lose them. With --yes
    // and no earlier setting, access becomes "edit"; a saved "off" would have been kept.
    EXPECT_EQ(config()["settings"]["access"], "edit");
}

TEST_F(SetupProcess, ServiceInstallStatusUninstall) {
    // The saved folder is the home itself, while the processes start in its proj subfolder, so the
    // unit file shows which of the two was used.
    write_paired_config(R"({"token": "kvb_fixture", "settings": {"cwd": ")" + m_home + R"("}})");
    const std::string log = m_home + "/.kestrelvane/bridge.log";

    // The path contains a space on purpose: systemd splits unquoted Environment= values at spaces,
    // so the whole assignment must be quoted in the unit.
    auto install = start({"service", "install"}, false, {{"SSL_CERT_FILE", m_home + "/dev ca.pem"}});
    EXPECT_EQ(install.finish(), 0) << install.output();
    // A development bridge takes the CA it trusts along; a release bridge only the search path.
    EXPECT_EQ(read_text(unit_file()).find("Environment=\"SSL_CERT_FILE=" + m_home + "/dev ca.pem\"\n") !=
                  std::string::npos,
              !KV_BRIDGE_RELEASE);
    EXPECT_NE(install.output().find(
                  "[bridge] To keep it running while you are signed out, run: loginctl enable-linger"),
              std::string::npos);
    EXPECT_NE(install.output().find("[bridge] Log: " + log), std::string::npos) << install.output();
    EXPECT_EQ(systemctl_calls(), kStartCalls);
    // The saved folder, not the one it was started in.
    EXPECT_NE(read_text(unit_file()).find("WorkingDirectory=" + m_home + "\n"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0) << "bridge.log exists before the unit appends to it";
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto status = start({"service", "status"}, false);
    EXPECT_EQ(status.finish(), 0);
    EXPECT_NE(status.output().find("Service file: " + unit_file()), std::string::npos) << status.output();
    EXPECT_NE(status.output().find("Log: " + log), std::string::npos);
    // Only the last entry is compared, because the log still holds the three calls of the install.
    EXPECT_EQ(systemctl_calls().back(), "--user --no-pager status kestrelvane-bridge.service");

    // Starts the log afresh, so that the exact comparison below covers the uninstall alone.
    fs::remove(m_home + "/systemctl.log");
    auto uninstall =
        start({"service", "uninstall"}, false, {{"SYSTEMCTL_FAIL", "disable"}}); // its error is ignored
    EXPECT_EQ(uninstall.finish(), 0) << uninstall.output();
    EXPECT_NE(uninstall.output().find("[bridge] Background service removed. Pairing is unchanged."),
              std::string::npos);
    // The reload still runs after the failed disable, and the exit code stays 0, unlike a failed
    // enable during setup.
    EXPECT_EQ(systemctl_calls(), (std::vector<std::string>{"--user disable --now kestrelvane-bridge.service",
                                                           "--user daemon-reload"}));
    EXPECT_FALSE(fs::exists(unit_file()));
    EXPECT_EQ(config()["token"], "kvb_fixture");

    // Without an action, the command reports the status, here after the unit file has been
    // removed.
    auto alone = start({"service"}, false);
    EXPECT_EQ(alone.finish(), 0);
    EXPECT_NE(alone.output().find("Service file: not installed"), std::string::npos) << alone.output();

    // An unknown action fails, and the message must name the three valid actions and the config
    // file.
    auto wrong = start({"service", "restart"}, false);
    EXPECT_EQ(wrong.finish(), 1);
    for (const char* part : {"install", "uninstall", "status", "bridge.json"})
        EXPECT_NE(wrong.output().find(part), std::string::npos) << wrong.output();
}

} // namespace
