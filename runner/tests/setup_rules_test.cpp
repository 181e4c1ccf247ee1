// Setup's decisions and the background service files: the resolution table, the service files
// as goldens with awkward paths, and the unit checked by systemd's own offline verifier.
#include "bridge_setup/service_files.h"
#include "bridge_setup/setup_rules.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>

using namespace kv::bridge;
using nlohmann::json;

namespace {

std::string dump(const std::vector<std::string>& v) {
    return json(v).dump();
}

} // namespace

TEST(SetupRules, ResolutionTable) {
    struct Case {
        const char* name;
        SetupFlags flags;
        json saved;
        bool interactive;
        bool tailscale;
        SetupAnswers answers;
        // expected
        std::string folder, choice, ceiling, saved_hosts;
        bool ask_folder, ask_choice, ask_ceiling, ask_hosts;
    };
    const json none = json::object();
    // clang-format off
    const Case cases[] = {
        {"unattended, nothing saved", {}, none, false, false, {}, "/start", "edit", "edit", "[]", false, false, false, false},
        {"unattended again, saved off stays off", {}, json{{"access", "off"}, {"computer", nullptr}, {"max_access", "off"}, {"cwd", "/saved"}},
         false, false, {}, "/saved", "off", "off", "[]", false, false, false, false},
        {"full over the ceiling edit saves full", {.access = "full", .max_access = "edit"}, none, false, false, {},
         "/start", "full", "full", "[]", false, false, false, false},
        {"edit with ceiling full keeps the hosts", {.access = "edit", .max_access = "full", .ssh_hosts = "web-1, db"}, none,
         false, false, {}, "/start", "edit", "full", R"(["web-1","db"])", false, false, false, false},
        {"edit with ceiling edit drops the hosts", {.access = "edit", .ssh_hosts = "web-1"}, json{{"max_access", "edit"}},
         false, false, {}, "/start", "edit", "edit", "[]", false, false, false, false},
        {"saved level shell means full, unknown flag ignored", {.access = "root"}, json{{"computer", "shell"}, {"ssh_hosts", {"a"}}},
         false, false, {}, "/start", "full", "full", R"(["a"])", false, false, false, false},
        {"saved level agent means edit", {}, json{{"computer", "agent"}, {"access", "bogus"}}, false, false, {}, "/start",
         "edit", "edit", "[]", false, false, false, false},
        {"relative --cwd is made absolute", {.cwd = "w/../x/"}, none, false, false, {}, "/start/x", "edit", "edit", "[]",
         false, false, false, false},
        {"--ssh-hosts empty means none", {.access = "full", .ssh_hosts = ""}, json{{"ssh_hosts", {"a"}}}, false, false, {},
         "/start", "full", "full", "[]", false, false, false, false},
        {"interactive, empty answers: proposals and 1", {}, json{{"cwd", "/saved"}, {"access", "full"}}, true, false,
         {"", "", "", std::nullopt}, "/saved", "edit", "edit", "[]", true, true, true, false},
        {"interactive, answers 2 and 1, hosts asked", {}, json{{"ssh_hosts", "old"}}, true, true,
         {"proj", "2", "1", "web-1,db"}, "/start/proj", "full", "full", R"(["web-1","db"])", true, true, true, true},
        {"interactive, empty host answer keeps the list", {.access = "full"}, json{{"ssh_hosts", {"old"}}}, true, true,
         {"", std::nullopt, "", ""}, "/start", "full", "full", R"(["old"])", true, false, true, true},
        {"interactive, other answers: edit, ceiling kept, then raised", {}, json{{"max_access", "off"}}, true, true,
         {"", "9", "7", std::nullopt}, "/start", "edit", "edit", "[]", true, true, true, false},
        {"interactive, flags are never asked", {.access = "off", .max_access = "full", .cwd = "/f", .ssh_hosts = "h"}, none,
         true, true, {}, "/f", "off", "full", R"(["h"])", false, false, false, false},
        {"no Tailscale: hosts not asked", {.access = "full"}, none, true, false, {"", std::nullopt, "", "x"}, "/start",
         "full", "full", "[]", true, false, true, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        SetupInputs in{c.flags, c.saved, "/start", c.interactive, c.tailscale, c.answers};
        const SetupResolution r = resolve_setup(in);
        const auto saved = setup_settings(r, 1700000000123);
        EXPECT_EQ(r.folder, c.folder) << c.name;
        EXPECT_EQ(r.choice, c.choice) << c.name;
        EXPECT_EQ(r.ceiling, c.ceiling) << c.name;
        EXPECT_EQ(saved["ssh_hosts"].dump(), c.saved_hosts) << c.name;
        EXPECT_EQ(r.ask_folder, c.ask_folder) << c.name;
        EXPECT_EQ(r.ask_choice, c.ask_choice) << c.name;
        EXPECT_EQ(r.ask_ceiling, c.ask_ceiling) << c.name;
        EXPECT_EQ(r.ask_hosts, c.ask_hosts) << c.name;
        EXPECT_EQ(saved["cwd"], c.folder) << c.name;
        EXPECT_EQ(saved["configured_at"], 1700000000123) << c.name;
    }
}

TEST(SetupRules, PresetsAndPromptDefaults) {
    struct Case {
        const char* choice;
        json computer;
        const char* autonomy;
    } presets[] = {{"edit", "agent", "edit"}, {"full", "shell", "full"}, {"off", nullptr, "ask"}};
    for (const auto& p : presets) {
        SetupInputs in;
        in.flags.access = p.choice;
        in.start_cwd = "/s";
        const auto s = setup_settings(resolve_setup(in), 1);
        EXPECT_EQ(s["access"], p.choice);
        EXPECT_EQ(s["computer"], p.computer) << p.choice;
        EXPECT_EQ(s["autonomy"], p.autonomy) << p.choice;
        EXPECT_EQ(s["max_access"], p.choice);
    }
    // The ceiling prompt's default is the ceiling before the answer: the saved one, else the choice.
    SetupInputs in{{}, json{{"max_access", "off"}}, "/s", true, false, {"", "2", std::nullopt, std::nullopt}};
    EXPECT_EQ(ceiling_number(resolve_setup(in).ceiling_before_answer), 3);
    in.saved = json::object();
    EXPECT_EQ(ceiling_number(resolve_setup(in).ceiling_before_answer), 1);
    EXPECT_EQ(dump(resolve_setup(in).hosts), "[]");
}

namespace {

// Paths with spaces, "%", "$", quotes and "&<>", as a home folder might have them.
ServiceParams awkward_params() {
    ServiceParams s;
    s.program = "/home/Ann & Bo <x>/100% $HOME/.kestrelvane/bridge/kestrelvane-agent-bridge";
    s.folder = "/home/Ann & Bo <x>/my \"work\" 50%";
    s.log = "/home/Ann & Bo <x>/100% $HOME/.kestrelvane/bridge.log";
    s.path_env = "/usr/bin:/opt/a\"b\\c%d$e";
    s.label = "app.kestrelvane.bridge";
    return s;
}

} // namespace

TEST(ServiceFiles, SystemdUnitGolden) {
    ServiceParams s = awkward_params();
    const Rendered unit = systemd_unit(s);
    ASSERT_TRUE(unit.ok()) << unit.error;
    EXPECT_EQ(unit.text, R"([Unit]
Description=Kestrelvane bridge
After=network-online.target
Wants=network-online.target

[Service]
ExecStart="/home/Ann & Bo <x>/100%% $HOME/.kestrelvane/bridge/kestrelvane-agent-bridge" run
WorkingDirectory=/home/Ann & Bo <x>/my "work" 50%%
Environment="PATH=/usr/bin:/opt/a\"b\\c%%d$e"
Restart=always
RestartSec=5
StandardOutput=append:/home/Ann & Bo <x>/100%% $HOME/.kestrelvane/bridge.log
StandardError=append:/home/Ann & Bo <x>/100%% $HOME/.kestrelvane/bridge.log

[Install]
WantedBy=default.target
)");
    s.ssl_cert_file = "/srv/dev 1%/ca.pem";
    EXPECT_NE(systemd_unit(s).text.find("Environment=\"PATH=/usr/bin:/opt/a\\\"b\\\\c%%d$e\"\n"
                                        "Environment=\"SSL_CERT_FILE=/srv/dev 1%%/ca.pem\"\nRestart=always"),
              std::string::npos);
}

TEST(ServiceFiles, RefusedPaths) {
    struct Case {
        const char* name;
        std::function<void(ServiceParams&)> change;
        bool unit, plist, launcher;
    } cases[] = {
        {"line break in the folder", [](ServiceParams& s) { s.folder += "\nExecStartPre=/bin/evil"; }, false,
         false, false},
        {"carriage return in the log", [](ServiceParams& s) { s.log += "\r"; }, false, false, false},
        {"quote in the program", [](ServiceParams& s) { s.program = "/home/a\"b/bridge"; }, false, true,
         true},
        {"backslash in the program", [](ServiceParams& s) { s.program = "/home/a\\b/bridge"; }, false, true,
         true},
        {"a %VAR% in the profile", [](ServiceParams& s) { s.program = "/Users/%USERNAME%x/bridge.exe"; },
         true, true, false},
        {"a %VAR% in the log", [](ServiceParams& s) { s.log = "/Users/a%b%c/bridge.log"; }, true, true,
         false},
        {"%% in the profile", [](ServiceParams& s) { s.program = "/Users/100%%/bridge.exe"; }, true, true,
         false},
        {"a single % is fine", [](ServiceParams& s) { s.program = "/Users/100% a/bridge.exe"; }, true, true,
         true},
    };
    for (const auto& c : cases) {
        ServiceParams s{"/home/a/bridge", "/home/a",    "/home/a/.kestrelvane/bridge.log",
                        "/usr/bin",       std::nullopt, "l"};
        c.change(s);
        EXPECT_EQ(systemd_unit(s).ok(), c.unit) << c.name;
        EXPECT_EQ(launchd_plist(s).ok(), c.plist) << c.name;
        const Rendered launcher = windows_launcher(s);
        EXPECT_EQ(launcher.ok(), c.launcher) << c.name;
        if (!launcher.ok())
            EXPECT_TRUE(launcher.text.empty()) << c.name;
    }
}

TEST(ServiceFiles, LaunchdPlistGolden) {
    ServiceParams s = awkward_params();
    s.ssl_cert_file = "/srv/a&b/ca.pem";
    const Rendered plist = launchd_plist(s);
    ASSERT_TRUE(plist.ok()) << plist.error;
    EXPECT_EQ(plist.text, R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Label</key>
  <string>app.kestrelvane.bridge</string>
  <key>ProgramArguments</key>
  <array>
    <string>/home/Ann &amp; Bo &lt;x&gt;/100% $HOME/.kestrelvane/bridge/kestrelvane-agent-bridge</string>
    <string>run</string>
  </array>
  <key>WorkingDirectory</key>
  <string>/home/Ann &amp; Bo &lt;x&gt;/my "work" 50%</string>
  <key>EnvironmentVariables</key>
  <dict>
    <key>PATH</key>
    <string>/usr/bin:/opt/a"b\c%d$e</string>
    <key>SSL_CERT_FILE</key>
    <string>/srv/a&amp;b/ca.pem</string>
  </dict>
  <key>RunAtLoad</key>
  <true/>
  <key>KeepAlive</key>
  <true/>
  <key>ThrottleInterval</key>
  <integer>5</integer>
  <key>StandardOutPath</key>
  <string>/home/Ann &amp; Bo &lt;x&gt;/100% $HOME/.kestrelvane/bridge.log</string>
  <key>StandardErrorPath</key>
  <string>/home/Ann &amp; Bo &lt;x&gt;/100% $HOME/.kestrelvane/bridge.log</string>
</dict>
</plist>
)");
}

TEST(ServiceFiles, WindowsLauncherGoldenAndBytes) {
    ServiceParams s{"C:\\Users\\Zoë & \"Al\"\\.kestrelvane\\bridge\\kestrelvane-agent-bridge.exe",
                    "D:\\work <1> 50%",
                    "C:\\Users\\Zoë & \"Al\"\\.kestrelvane\\bridge.log",
                    "C:\\Windows",
                    std::nullopt,
                    "l"};
    const Rendered vbs = windows_launcher(s);
    ASSERT_TRUE(vbs.ok()) << vbs.error;
    EXPECT_EQ(
        vbs.text,
        "' Kestrelvane bridge launcher. To remove it, run: \"C:\\Users\\Zoë & \"Al\"\\.kestrelvane\\bridge\\"
        "kestrelvane-agent-bridge.exe\" service uninstall\r\n"
        "Set shell = CreateObject(\"WScript.Shell\")\r\n"
        "shell.CurrentDirectory = \"D:\\work <1> 50%\"\r\n"
        "Do\r\n"
        "  shell.Run \"cmd.exe /d /s /c \"\"\"\"C:\\Users\\Zoë & \"\"Al\"\"\\.kestrelvane\\bridge\\"
        "kestrelvane-agent-bridge.exe\"\" run >> \"\"C:\\Users\\Zoë & "
        "\"\"Al\"\"\\.kestrelvane\\bridge.log\"\" "
        "2>&1\"\"\", 0, True\r\n"
        "  WScript.Sleep 5000\r\n"
        "Loop\r\n");
    // Every line ends in CRLF; no bare LF.
    for (std::size_t i = 0; i < vbs.text.size(); ++i)
        if (vbs.text[i] == '\n')
            ASSERT_TRUE(i > 0 && vbs.text[i - 1] == '\r') << i;

    // UTF-16LE with a byte-order mark: "é" one unit, "😀" a surrogate pair, a stray byte U+FFFD.
    EXPECT_EQ(launcher_bytes("a\xC3\xA9\xF0\x9F\x98\x80\xFF"
                             "b"),
              std::string("\xFF\xFE"
                          "a\0\xE9\0\x3D\xD8\x00\xDE\xFD\xFF"
                          "b\0",
                          14));
    EXPECT_EQ(launcher_bytes("\xC0\xAF"), std::string("\xFF\xFE\xFD\xFF\xFD\xFF", 6)); // overlong "/"
}

TEST(ServiceFiles, PowerShellCommands) {
    const auto count = powershell_count_bridges("kestrelvane-agent-bridge.exe");
    ASSERT_EQ(count.size(), 5u);
    EXPECT_EQ((std::vector<std::string>(count.begin(), count.end() - 1)),
              (std::vector<std::string>{"powershell.exe", "-NoProfile", "-NonInteractive", "-Command"}));
    EXPECT_EQ(
        count[4],
        "@(Get-CimInstance Win32_Process | Where-Object { $_.ProcessId -ne $PID -and $_.CommandLine "
        "-and $_.CommandLine.Contains('kestrelvane-agent-bridge.exe') -and "
        "$_.CommandLine.Substring($_.CommandLine.IndexOf('kestrelvane-agent-bridge.exe')).Contains(' run') "
        "}).Count");
    const auto stop = powershell_stop_bridges("o'k.exe");
    EXPECT_EQ(
        stop[4],
        "Get-CimInstance Win32_Process | Where-Object { $_.ProcessId -ne $PID -and $_.CommandLine -and "
        "($_.CommandLine.Contains('Kestrelvane Bridge.vbs') -or ($_.CommandLine.Contains('o''k.exe') -and "
        "$_.CommandLine.Substring($_.CommandLine.IndexOf('o''k.exe')).Contains(' run'))) } | "
        "ForEach-Object { Stop-Process -Id $_.ProcessId -Force -ErrorAction SilentlyContinue }");
}

TEST(ServiceFiles, Paths) {
    EXPECT_EQ(unit_path("/home/a"), "/home/a/.config/systemd/user/kestrelvane-bridge.service");
    EXPECT_EQ(plist_path("/Users/a", "app.kestrelvane.bridge"),
              "/Users/a/Library/LaunchAgents/app.kestrelvane.bridge.plist");
    EXPECT_EQ(launcher_path(std::string("C:\\Users\\a\\AppData\\Roaming"), "C:\\Users\\a"),
              "C:\\Users\\a\\AppData\\Roaming\\Microsoft\\Windows\\Start "
              "Menu\\Programs\\Startup\\Kestrelvane Bridge.vbs");
    EXPECT_EQ(launcher_path(std::nullopt, "C:\\Users\\a"),
              "C:\\Users\\a\\AppData\\Roaming\\Microsoft\\Windows\\Start "
              "Menu\\Programs\\Startup\\Kestrelvane Bridge.vbs");
    EXPECT_EQ(log_path("/home/a"), "/home/a/.kestrelvane/bridge.log");
}

// systemd's own reading of the unit, offline: a home folder with spaces, "%" and "$", and a
// program there, must give an absolute working folder and an executable that exists.
TEST(ServiceFiles, SystemdAnalyzeVerifiesTheUnit) {
    namespace fs = std::filesystem;
    ASSERT_TRUE(fs::exists("/usr/bin/systemd-analyze")) << "systemd-analyze is part of systemd on Debian 12";
    std::string base = (fs::temp_directory_path() / "unit-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(base.data()));
    const std::string home = base + "/Ann Bo 100% $x";
    fs::create_directories(home + "/.kestrelvane/bridge");
    fs::create_directories(home + "/work 50%");
    const std::string program = home + "/.kestrelvane/bridge/kestrelvane-agent-bridge";
    fs::copy_file("/bin/true", program);
    const Rendered unit =
        systemd_unit({program, home + "/work 50%", log_path(home), "/usr/bin:/bin", std::nullopt, "l"});
    ASSERT_TRUE(unit.ok()) << unit.error;
    const std::string file = base + "/kestrelvane-bridge.service";
    std::ofstream(file) << unit.text;

    const std::string out = base + "/verify.out";
    const std::string command =
        "cd '" + base + "' && /usr/bin/systemd-analyze verify --man=no kestrelvane-bridge.service >'" + out +
        "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(out);
    const std::string said((std::istreambuf_iterator<char>(in)), {});
    // The only complaints allowed are about the missing user manager of this machine.
    for (const char* fault : {"not absolute", "not executable", "special characters", "bad unit file",
                              "Unbalanced", "fatal", "Invalid"})
        EXPECT_EQ(said.find(fault), std::string::npos) << said;
    EXPECT_TRUE(WIFEXITED(status)) << said;
    fs::remove_all(base);
}
