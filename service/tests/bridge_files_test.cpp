// The bridge files under /bridge/: the name rule (the installers' shared table), the origin the
// service writes into the installers, and which files it hands out.
#include <fstream>

#include "bridge_files.h"
#include "kv/read_file.h"
#include "service_fixture.h"

namespace kv::service::test {

namespace {

// Binary mode keeps newlines and NUL bytes as given. The stream closes on return, so the file is
// complete before the next request reads it.
void write(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The real service over HTTPS (the installers are served only there) with a bridge folder of
// the test's own.
class BridgeFiles : public ServiceTest {
  protected:
    // Needs m_dir to be set already. The bridge folder is only named here, not created, which lets
    // a test ask for files before fill() has run.
    Config config() const override
    {
        Config c = ServiceTest::config();
        c.http = false;
        c.bridge_dir = m_dir / "bridge";
        return c;
    }
    // Reads ca.pem from the service's folder for every request, so the service must have been set
    // up before the first call.
    HttpResult get(const std::string& target)
    {
        Call c;
        c.target = target;
        return https_call(port(), *kv::read_file(m_dir / "ca.pem"), c);
    }
    // Runs while the service is up, so the files must be picked up without a restart. Call it once
    // per test: copy_file throws if the target already exists.
    void fill()
    {
        auto dir = m_dir / "bridge";
        std::filesystem::create_directories(dir);
        for (const char* name : {"install.sh", "install.ps1"})
            std::filesystem::copy_file(std::filesystem::path(KV_INSTALLERS_DIR) / name, dir / name);
        // Only the first name is acceptable; the second is a path out of the folder and the third
        // has a capital letter. The installers and SHA256SUMS are served without being listed.
        write(dir / "files.json", R"(["kestrelvane-agent-bridge-linux-x64", "../service.db", "Secret"])");
        write(dir / "SHA256SUMS", std::string(64, 'a') + "  kestrelvane-agent-bridge-linux-x64\n");
        // The length 6 is given because the text holds a NUL, where a plain C string would end.
        // The literal is split after \x7f because the E would otherwise be read as another hex
        // digit.
        write(dir / "kestrelvane-agent-bridge-linux-x64", std::string("\x7f" "ELF\0\1", 6));
        write(dir / "Secret", "not listed by an accepted name");
        write(dir / "unlisted", "not listed at all");
    }
};

} // namespace

// One table for the two installers and the service (tests/e2e/fixtures/bridge-names.json).
TEST(BridgeFileNames, FollowTheInstallersTable)
{
    auto table = nlohmann::json::parse(*kv::read_file(KV_BRIDGE_NAMES_TABLE));
    // Guards against a table that is empty or cut short, with which the loop would pass while
    // checking little or nothing.
    ASSERT_GT(table["cases"].size(), 10u);
    for (const auto& row : table["cases"])
        EXPECT_EQ(is_bridge_file_name(row[0].get<std::string>()), row[1].get<bool>()) << row[0];
    // The letter itself is allowed, so it is the length of 129 that is refused.
    EXPECT_FALSE(is_bridge_file_name(std::string(129, 'a')));
}

TEST(BridgeFileNames, ListKeepsOnlyAcceptedStringsAndRefusesOtherDocuments)
{
    // Unacceptable entries are dropped one by one and the rest keep their order: "A" has a
    // capital, 7, null and ["b"] are not strings, and "../d" is a path.
    auto names = listed_bridge_files(R"(["a-1", "A", 7, null, ["b"], "c.exe", "../d"])");
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"a-1", "c.exe"}));
    // A valid empty array of 70002 bytes, so only its size can be the reason to refuse it.
    const std::string wide = "[" + std::string(70000, ' ') + "]";
    for (std::string_view bad : {std::string_view(""), std::string_view("{}"), std::string_view("\"a\""),
                                 std::string_view("["), std::string_view(wide)})
        EXPECT_FALSE(listed_bridge_files(bad)) << bad.substr(0, 10);
    // Just 200 bytes of valid JSON, but nested 100 deep, which tests the depth limit apart from
    // the size limit.
    EXPECT_FALSE(listed_bridge_files(std::string(100, '[') + std::string(100, ']')));
}

TEST(InstallerOrigin, QuotesAndReplacesTheOneOriginLine)
{
    // A quote inside the origin is written as '\'' for the shell and doubled for PowerShell. $ and
    // backticks stay as they are, since neither expands them inside single quotes.
    struct Case {
        Installer kind;
        std::string origin, line;
    } cases[] = {
        {Installer::Shell, "https://localhost:8443", "KESTRELVANE_DEFAULT_ORIGIN='https://localhost:8443'"},
        {Installer::Shell, "https://a'b", "KESTRELVANE_DEFAULT_ORIGIN='https://a'\\''b'"},
        {Installer::Shell, "https://$(x)`y`", "KESTRELVANE_DEFAULT_ORIGIN='https://$(x)`y`'"},
        {Installer::PowerShell, "https://localhost:8443", "    $DefaultOrigin = 'https://localhost:8443'"},
        {Installer::PowerShell, "https://a'b$x", "    $DefaultOrigin = 'https://a''b$x'"},
    };
    // The comment line holds the variable's name but must not count as the origin line; otherwise
    // the script would have two and be refused.
    std::string sh = "#!/bin/sh\n# KESTRELVANE_DEFAULT_ORIGIN= in a comment\nKESTRELVANE_DEFAULT_ORIGIN='https://kestrelvane.app'\nrest\n";
    std::string ps = "& {\n    $DefaultOrigin = 'https://kestrelvane.app'\n}\n";
    for (const auto& c : cases) {
        const std::string& text = c.kind == Installer::Shell ? sh : ps;
        auto written = installer_with_origin(text, c.kind, c.origin);
        ASSERT_TRUE(written) << c.origin;
        std::string old_line = c.kind == Installer::Shell ? "KESTRELVANE_DEFAULT_ORIGIN='https://kestrelvane.app'"
                                                          : "    $DefaultOrigin = 'https://kestrelvane.app'";
        std::string expected = text;
        // The old line is searched with its quoted value, so the comment is not hit. Comparing the
        // whole text then shows that nothing else changed, including the PowerShell indent.
        expected.replace(expected.find(old_line), old_line.size(), c.line);
        EXPECT_EQ(*written, expected);
    }
    // No line, two lines, or an origin that would break out of its line: nothing.
    EXPECT_FALSE(installer_with_origin("#!/bin/sh\n", Installer::Shell, "https://x"));
    EXPECT_FALSE(installer_with_origin(sh + "KESTRELVANE_DEFAULT_ORIGIN=''\n", Installer::Shell, "https://x"));
    // A line break would end the assignment and make the rest of the origin a command of its own.
    EXPECT_FALSE(installer_with_origin(sh, Installer::Shell, "https://x\nrm -rf ~"));
}

// The quoted origin reads back as the same word in a real shell.
TEST(InstallerOrigin, ShellReadsTheQuotedOriginBack)
{
    // Holds the characters a shell treats specially: both quotes, a space, $, backticks and a
    // final backslash.
    std::string origin = "https://a'b\"c $HOME `id` \\";
    auto script = installer_with_origin("KESTRELVANE_DEFAULT_ORIGIN=x\nprintf %s \"$KESTRELVANE_DEFAULT_ORIGIN\"\n",
                                        Installer::Shell, origin);
    ASSERT_TRUE(script);
    auto dir = make_temp_dir();
    write(dir / "s.sh", *script);
    std::string command = "sh " + (dir / "s.sh").string() + " > " + (dir / "out").string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    // printf %s adds no newline, so the output must equal the origin byte for byte.
    EXPECT_EQ(kv::read_file(dir / "out").value_or(""), origin);
    std::filesystem::remove_all(dir);
}

TEST_F(BridgeFiles, ServesTheInstallersWithItsOwnOriginAndOnlyListedFiles)
{
    EXPECT_EQ(get("/bridge/files.json").status, 404); // nothing built yet
    fill();
    auto sh = get("/bridge/install.sh");
    ASSERT_EQ(sh.status, 200);
    // The line breaks on both sides make this match the entire line, not just part of one.
    EXPECT_NE(sh.body.find("\nKESTRELVANE_DEFAULT_ORIGIN='" + origin() + "'\n"), std::string::npos);
    EXPECT_EQ(sh.body.find("https://kestrelvane.app"), std::string::npos);
    auto ps = get("/bridge/install.ps1");
    ASSERT_EQ(ps.status, 200);
    EXPECT_NE(ps.body.find("\n    $DefaultOrigin = '" + origin() + "'\n"), std::string::npos);

    auto list = get("/bridge/files.json");
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(list.header("content-type").value_or(""), "application/json");
    EXPECT_EQ(get("/bridge/SHA256SUMS").body, std::string(64, 'a') + "  kestrelvane-agent-bridge-linux-x64\n");
    auto binary = get("/bridge/kestrelvane-agent-bridge-linux-x64");
    EXPECT_EQ(binary.status, 200);
    // The comparison includes the NUL and the byte after it, so a body cut off at the NUL would
    // fail.
    EXPECT_EQ(binary.body, std::string("\x7f" "ELF\0\1", 6));
    EXPECT_EQ(binary.header("content-type").value_or(""), "application/octet-stream");
    // Present on disk but not listed by an accepted name, or not a name at all.
    for (const char* target : {"/bridge/Secret", "/bridge/unlisted", "/bridge/..%2Fservice.db", "/bridge/service.db",
                               "/bridge/nested/install.sh"})
        EXPECT_EQ(get(target).status, 404) << target;
}

// Over plain HTTP the installers would point at an origin they refuse to download from.
TEST_F(ServiceTest, InstallersAreNotServedOverPlainHttp)
{
    // Uses ServiceTest itself, because BridgeFiles switches plain HTTP off.
    EXPECT_EQ(call("GET", "/bridge/install.sh").status, 404);
    EXPECT_EQ(call("GET", "/bridge/install.ps1").status, 404);
}

} // namespace kv::service::test
