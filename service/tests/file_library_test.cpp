// The team file store: path rules, the base check under concurrent saves, what a save must hold
// and how versions are served back.
#include <atomic>
#include <thread>

#include <kv/percent.h>

#include "work_fixture.h"
#include "workspace_files.h"

namespace kv::service::test {

namespace {

// The length is given because the bytes contain zeros: built from the literal alone, the string
// would stop after the 8-byte signature and lose the other 8 bytes.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

class FileLibraryTest : public WorkTest {
  protected:
    // Saves one version and hands back the raw answer, so that refusals can be examined too.
    // `base` is the version number the saver believes to be the newest, with 0 for a path that has
    // none yet.
    HttpResult save(const std::string& token, const std::string& team_id, const std::string& path,
                    int64_t base, const std::string& kind, const std::string& bytes,
                    const std::string& content_type = "application/octet-stream") {
        // The path is percent-encoded because it travels as a query value; a character such as "&"
        // or a space would otherwise break up the target. The bytes go into the body unchanged.
        Call c{"POST",
               "/api/workspace?team=" + team_id + "&path=" + kv::percent_encode_component(path) +
                   "&base=" + std::to_string(base) + "&kind=" + kind,
               bytes,
               {{"Authorization", "Bearer " + token}, {"Content-Type", content_type}}};
        return http_call(port(), c);
    }
    // Lists the versions of one path, newest first. A path that was never saved gives an empty
    // array.
    nlohmann::json history(const std::string& token, const std::string& path) {
        return data(call("GET", "/api/workspace?team=" + team + "&path=" + kv::percent_encode_component(path),
                         token));
    }
};

} // namespace

TEST(FileLibraryPaths, KeysFollowThePathRules) {
    struct Case {
        std::string path;
        bool ok;
    } cases[] = {
        {"design/brief.md", true},
        {"a", true},
        {"notes/Überblick – v2.md", true},
        {std::string(240, 'x'), true},
        {std::string(241, 'x'), false},
        {"caf\xC3(.md", false}, // malformed UTF-8
        {std::string(1, '\0'), false},
        {"", false},
        {"/etc/passwd", false},
        {"design//brief.md", false},
        {"design/", false},
        {"./brief.md", false},
        {"design/../../service.db", false},
        {"..", false},
        {"design/.hidden", true},
        {"brief\n.md", false},
        {"brief\x7f.md", false},
        {"brief\xC2\x85.md", false}, // U+0085, a C1 control
        {"\xF0\x9F\x93\x84.md", true},
        {"\xC0\xAF.md", false}, // overlong "/"
    };
    // The function returns a problem or nothing, so a good path is one for which the result tests
    // false.
    for (const auto& c : cases)
        EXPECT_EQ(!workspace_path_problem(c.path), c.ok) << c.path;
    // 120 pictographs are 240 units; one more is too long.
    std::string emoji;
    // Each pictograph takes four bytes in UTF-8 but two UTF-16 units. The 120 of them make 480
    // bytes and still pass, so the limit of 240 counts units, not bytes.
    for (int i = 0; i < 120; ++i)
        emoji += "\xF0\x9F\x93\x84";
    EXPECT_FALSE(workspace_path_problem(emoji));
    EXPECT_TRUE(workspace_path_problem(emoji + "x"));
}

TEST_F(FileLibraryTest, FiftyConcurrentSavesOnOneBaseMakeOneVersion) {
    constexpr int kSavers = 50;
    // The savers update these from many threads. Any status besides 201 and 409 lands in `other`,
    // so an unexpected error cannot pass for a conflict.
    std::atomic<int> created{0}, conflicts{0}, other{0};
    std::vector<std::thread> savers;
    for (int i = 0; i < kSavers; ++i)
        savers.emplace_back([&, i] {
            // Two members take turns and each draft has its own text, so the savers differ in
            // person and content while sharing the path and base 0.
            auto r =
                save(i % 2 ? alex : sam_token, team, "race/plan.md", 0, "text", "draft " + std::to_string(i));
            (r.status == 201 ? created : r.status == 409 ? conflicts : other)++;
        });
    for (auto& t : savers)
        t.join();
    EXPECT_EQ(created, 1);
    EXPECT_EQ(conflicts, kSavers - 1);
    EXPECT_EQ(other, 0);
    auto versions = history(alex, "race/plan.md");
    // A single stored version shows that the 49 refused saves left nothing behind in the history.
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0]["version"], 1);

    // The next save names version 1; the stale base 0 is refused with the conflict.
    EXPECT_EQ(save(jo, team, "race/plan.md", 1, "text", "second").status, 201);
    // Version 2 is the newest by now, so a save that still names 1 would overwrite work its author
    // has not seen.
    auto stale = save(alex, team, "race/plan.md", 1, "text", "late");
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(stale.json()["error"], "A newer version exists.");
    // A base ahead of the newest version is refused as well: the two must be equal, and being at
    // least as high is not enough.
    EXPECT_EQ(save(alex, team, "race/plan.md", 5, "text", "ahead").status, 409);
    EXPECT_EQ(history(alex, "race/plan.md").size(), 2u);
}

TEST_F(FileLibraryTest, ASaveIsCheckedByItsKindAndBytes) {
    // Kind and bytes decide the outcome, as the pairs show: PNG bytes pass as an image but not as
    // text, and a GIF is refused as an image even with a fitting Content-Type. The sizes sit at a
    // limit or one byte over it.
    struct Case {
        const char* label;
        std::string path, kind, bytes, content_type;
        int status;
    } cases[] = {
        {"markdown", "a.md", "text", "# Hi\n", "text/html", 201}, // the Content-Type is ignored
        {"png", "p.png", "image", kPng, "application/octet-stream", 201},
        {"jpeg", "p.jpg", "image", "\xFF\xD8\xFF\xE0 rest", "image/gif", 201},
        {"html as artifact", "page.html", "artifact", "<script>alert(1)</script>", "text/html", 201},
        {"gif is no image", "g.gif", "image", "GIF89a....", "image/gif", 400},
        {"png claimed as text", "t.md", "text", kPng, "text/plain", 400},
        {"svg image", "s.svg", "image", "<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml", 400},
        {"empty text", "e.md", "text", "", "text/plain", 400},
        {"empty artifact", "e.bin", "artifact", "", "application/octet-stream", 400},
        {"text at 128 KiB", "big.md", "text", std::string(128 * 1024, 'a'), "", 201},
        {"text over 128 KiB", "bigger.md", "text", std::string(128 * 1024 + 1, 'a'), "", 400},
        {"artifact over 8 MiB", "huge.bin", "artifact", std::string(8 * 1024 * 1024 + 1, 'a'), "", 400},
        {"unknown kind", "v.mp4", "video", "x", "", 400},
        {"bad path", "a/../b", "text", "x", "", 400},
    };
    // Each case has a path of its own, so base 0 is right every time and no case can fail with a
    // conflict left by an earlier one.
    for (const auto& c : cases) {
        auto r = save(alex, team, c.path, 0, c.kind, c.bytes, c.content_type);
        EXPECT_EQ(r.status, c.status) << c.label << ": " << r.body.substr(0, 200);
    }
    // The byte C3 opens a two-byte UTF-8 sequence, but 28 is "(" and cannot continue it, so the
    // text is malformed.
    auto refused = save(alex, team, "bad.md", 0, "text", "\xC3\x28");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json()["error"], "Choose a nonempty UTF-8 file up to 128 KB.");
    EXPECT_EQ(save(alex, team, "x.md", 0, "text", "x").status, 201);
    EXPECT_EQ(call("POST", "/api/workspace?team=" + team + "&path=y.md&base=&kind=text", alex).status, 400);
    EXPECT_EQ(
        call("POST", "/api/workspace?team=" + team + "&path=y.md&base=1234567890&kind=text", alex).status,
        400);
}

TEST_F(FileLibraryTest, VersionsAreListedAndServedAsDownloads) {
    ASSERT_EQ(
        save(alex, team, "site/index.html", 0, "artifact", "<html><script>alert(1)</script></html>").status,
        201);
    // Sam saves over Alex's version, so a path is not reserved for the member who created it;
    // naming the right base is enough.
    auto second = save(sam_token, team, "site/index.html", 1, "artifact", "<html>v2</html>");
    ASSERT_EQ(second.status, 201);
    EXPECT_EQ(second.json()["data"]["version"], 2);

    // The list holds the newest version of each path, by path; the seed's files come with it.
    auto list = data(call("GET", "/api/workspace?team=" + team, alex));
    std::vector<std::string> paths;
    for (const auto& f : list)
        paths.push_back(f["path"]);
    EXPECT_EQ(paths, (std::vector<std::string>{"design/brief.md", "design/palette.png", "site/index.html"}));
    // The seed already holds two versions of the brief, and the list shows just the newer one.
    EXPECT_EQ(list[0]["version"], 2);
    EXPECT_EQ(list[2]["version"], 2);
    EXPECT_EQ(list[2]["kind"], "artifact");
    // The size belongs to the newest version: "<html>v2</html>" is 6 + 2 + 7 = 15 bytes.
    EXPECT_EQ(list[2]["bytes"], 15);

    auto versions = history(jo, "site/index.html");
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0]["version"], 2);
    EXPECT_EQ(versions[1]["version"], 1);

    auto old =
        call("GET", "/api/workspace?team=" + team + "&file=" + versions[1]["id"].get<std::string>(), jo);
    ASSERT_EQ(old.status, 200);
    EXPECT_EQ(old.body, "<html><script>alert(1)</script></html>");
    // The file is HTML with a script, yet it is served under a neutral type and as an attachment,
    // so a browser saves it instead of running it on the service's origin. The nosniff header
    // keeps the browser from guessing HTML, and the sandbox policy blocks scripts if the file is
    // displayed after all.
    EXPECT_EQ(old.header("content-type"), "application/octet-stream");
    // The name is the last part of the path, without "site/". It is given twice, once plain and
    // once in the encoded form that can carry characters beyond ASCII.
    EXPECT_EQ(old.header("content-disposition"),
              "attachment; filename=\"index.html\"; filename*=UTF-8''index.html");
    EXPECT_EQ(old.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(old.header("content-security-policy"), "default-src 'none'; sandbox");

    // Binary bytes come back as they went in.
    ASSERT_EQ(save(alex, team, "p.png", 0, "image", kPng).status, 201);
    auto png = data(call("GET", "/api/workspace?team=" + team + "&path=p.png", alex));
    EXPECT_EQ(
        call("GET", "/api/workspace?team=" + team + "&file=" + png[0]["id"].get<std::string>(), alex).body,
        kPng);

    // An unknown version id is an error, while an unknown path merely has an empty history.
    EXPECT_EQ(call("GET", "/api/workspace?team=" + team + "&file=wsf_missing", alex).status, 404);
    EXPECT_EQ(history(alex, "nothing/here.md"), nlohmann::json::array());
}

TEST_F(FileLibraryTest, OnlyMembersReachATeamsFiles) {
    std::string outsider =
        call("POST", "/api/auth/sign-up/email", {},
             {{"email", "out@kestrelvane.test"}, {"password", "outsider-pass-1"}, {"name", "Out"}})
            .header("set-auth-token")
            .value_or("");
    auto brief = history(alex, "design/brief.md");
    ASSERT_EQ(brief.size(), 2u);
    // An existing version id, so the refusals below come from who asks or which team is named, not
    // from a missing file.
    std::string id = brief[0]["id"];
    EXPECT_EQ(call("GET", "/api/workspace?team=" + team, outsider).status, 404);
    EXPECT_EQ(call("GET", "/api/workspace?team=" + team + "&file=" + id, outsider).status, 404);
    EXPECT_EQ(save(outsider, team, "x.md", 0, "text", "x").status, 404);
    // Without a token the answer is 401; a signed-in outsider gets 404 above, the same as for
    // something that does not exist.
    EXPECT_EQ(call("GET", "/api/workspace?team=" + team).status, 401);

    // A personal team's files are its owner's alone; a version id of one team is unknown in another.
    EXPECT_EQ(data(call("GET", "/api/workspace?team=" + personal, alex)).size(), 1u);
    EXPECT_EQ(call("GET", "/api/workspace?team=" + personal, sam_token).status, 404);
    // Alex belongs to both teams, so membership alone does not open the file: the id is looked up
    // within the team named in the request.
    EXPECT_EQ(call("GET", "/api/workspace?team=" + personal + "&file=" + id, alex).status, 404);
}

} // namespace kv::service::test
