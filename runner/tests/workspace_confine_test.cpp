// Path confinement: the refusals as a table, links in, out, dangling and into ".git", and a
// process that keeps swapping a folder for a link to outside while operations run.
#include "support/workspace_fixture.h"
#include "workspace/confine.h"

#include <atomic>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kv::bridge;
using namespace kv::bridge::testing;
using nlohmann::json;

namespace {

// Adds one link per kind of target to the base checkout: a folder outside, the private home, a
// folder inside, a missing path, and ".git" as a folder and as a file in it.
class Confinement : public WorkspaceTest {
protected:
    // The base SetUp has to run first, since it makes the checkout and home that the links name.
    // The links come after its commit, so git sees them as untracked, and a revert removes them
    // instead of restoring them.
    void SetUp() override {
        WorkspaceTest::SetUp();
        outside = base + "/outside";
        write_text(outside + "/secret.txt", "SECRET\n");
        std::filesystem::create_symlink(outside, checkout + "/out");
        std::filesystem::create_symlink(home, checkout + "/home-link");
        std::filesystem::create_symlink(checkout + "/src", checkout + "/in");
        // The target lies inside the checkout but does not exist. The table below expects the same
        // refusal for it as for a link that leads outside.
        std::filesystem::create_symlink(checkout + "/nowhere", checkout + "/dangling");
        std::filesystem::create_symlink(checkout + "/.git", checkout + "/gitlink");
        std::filesystem::create_symlink(checkout + "/.git/config", checkout + "/gitconfig");
    }
    std::string outside;
};

TEST_F(Confinement, RefusalsNameTheRuleThatWasBroken) {
    // Some file systems ignore such zero-width characters when they compare names, so a name that
    // differs from ".git" only by them could still open the real folder.
    const std::string zwsp = "\xE2\x80\x8B"; // U+200B
    const std::string bom = "\xEF\xBB\xBF";  // U+FEFF
    struct Case {
        // A std::string, not a C string: one row holds a NUL byte and gives its length, 3. As a
        // plain literal it would end after "a" and pass for an ordinary name.
        std::string path;
        const char* message;
    } cases[] = {
        {"../x", ws::kLeaves},
        {"src/../../x", ws::kLeaves},
        {"/etc/passwd", "Use a path relative to the workspace."},
        {"\\etc\\passwd", "Use a path relative to the workspace."},
        {"C:foo", "Use a path relative to the workspace."},
        {"dir/a:b", "Paths cannot contain a colon."},
        {std::string("a\0b", 3), "Choose a valid path."},
        {".GIT/config", ws::kGitManaged},
        {".git.", ws::kGitManaged},
        {".git. .", ws::kGitManaged},
        {"src/.git", ws::kGitManaged},
        {"git~1", ws::kGitManaged},
        {"GIT~12/x", ws::kGitManaged},
        {"." + zwsp + "git", ws::kGitManaged},
        {".g" + bom + "it/config", ws::kGitManaged},
        {"out/secret.txt", ws::kLeaves},
        {"home-link/anything", ws::kLeaves},
        {"dangling", ws::kLeaves},
        {"gitlink/config", ws::kGitManaged},
        {"gitconfig", ws::kGitManaged},
    };
    for (const auto& c : cases) {
        const auto r = run({{"op", "read"}, {"path", c.path}});
        EXPECT_FALSE(r.ok) << c.path;
        EXPECT_EQ(r.output, c.message) << c.path;
    }
}

TEST_F(Confinement, AcceptedPathsAreCleanedAndLinksInsideAreFollowedOnce) {
    struct Case {
        std::string path;
        // "rel" is the cleaned path as it was asked for, "resolved" is where it ends up after
        // links. For "in/main.c" they differ: "in" points to "src", so the second is "src/main.c".
        std::string rel, resolved;
    } cases[] = {
        {"./src/main.c", "src/main.c", "src/main.c"},
        {".//src//./main.c", "src/main.c", "src/main.c"},
        {"src\\main.c", "src/main.c", "src/main.c"},
        {"in/main.c", "in/main.c", "src/main.c"},
        {"new/dir/file", "new/dir/file", "new/dir/file"},
        {"git~", "git~", "git~"},
        {".github/workflows", ".github/workflows", ".github/workflows"},
        {"", "", ""},
    };
    // The temporary folder may itself lie behind a link, so confine gets the checkout's real path
    // as its root.
    char real[PATH_MAX];
    ASSERT_TRUE(::realpath(checkout.c_str(), real));
    for (const auto& c : cases) {
        auto r = ws::confine(real, c.path, ws::LastPart::Follow);
        // The streamed text is evaluated only when the assertion fails. That matters here, because
        // std::get<std::string> throws while the variant holds a Confined.
        ASSERT_TRUE(std::holds_alternative<ws::Confined>(r)) << c.path << ": " << std::get<std::string>(r);
        EXPECT_EQ(std::get<ws::Confined>(r).rel, c.rel);
        EXPECT_EQ(std::get<ws::Confined>(r).resolved, c.resolved);
    }
    // Not following the last part: a link outside is named as itself, so removal acts on it.
    auto kept = ws::confine(real, "out", ws::LastPart::Keep);
    ASSERT_TRUE(std::holds_alternative<ws::Confined>(kept));
    EXPECT_EQ(std::get<ws::Confined>(kept).resolved, "out");
}

TEST_F(Confinement, ReadThroughALinkToHomeFailsAndRevertOfTheLinkActsOnTheLink) {
    write_text(home + "/notes.txt", "private\n");
    EXPECT_EQ(run({{"op", "read"}, {"path", "home-link/notes.txt"}}).output, ws::kLeaves);
    EXPECT_EQ(run({{"op", "write"}, {"path", "out/new.txt"}, {"content", "x"}}).output, ws::kLeaves);
    // Read and write follow these links and are refused, while revert treats each link as the
    // entry to remove. The checks below tell removing the link from removing what it points to.
    const auto r = run({{"op", "revert"}, {"paths", {"home-link", "out"}}});
    ASSERT_TRUE(r.ok) << r.output;
    EXPECT_FALSE(std::filesystem::is_symlink(checkout + "/home-link"));
    EXPECT_FALSE(std::filesystem::is_symlink(checkout + "/out"));
    EXPECT_EQ(read_text(home + "/notes.txt"), "private\n");
    EXPECT_EQ(read_text(outside + "/secret.txt"), "SECRET\n");
}

TEST_F(Confinement, WorkspaceIdsAreChecked) {
    EXPECT_EQ(run({{"op", "list"}}, std::string(81, 'a')).output, "The workspace id is not valid.");
    EXPECT_EQ(run({{"op", "list"}}, "a/b").output, "The workspace id is not valid.");
    EXPECT_EQ(run({{"op", "list"}}, "..").output, "The workspace id is not valid.");
    // 80 characters pass the id check and fail only later, for want of a folder. With the 81
    // above, this pins the limit from both sides.
    EXPECT_EQ(run({{"op", "list"}}, std::string(80, 'b')).output,
              "This workspace has no checkout on this machine. Open it again.");
}

// A process swaps a folder of the checkout for a link to outside 10 000 times while "read",
// "write", "list" and "revert" run through it: nothing outside is read, written or removed.
TEST_F(Confinement, SwappingAFolderForALinkNeverLeadsOutside) {
    // The file is committed so that revert has a version to put back while the folder is being
    // swapped.
    write_text(checkout + "/flip/tracked.txt", "inside\n");
    git_here("add -A");
    git_here("commit -q -m flip");
    // The files outside carry the names the operations ask for, so a path that slips through the
    // link would hit a real file and show up as a leaked or changed "SECRET".
    write_text(outside + "/tracked.txt", "SECRET\n");
    write_text(outside + "/untracked.txt", "SECRET\n");
    const std::string flip = checkout + "/flip", parked = checkout + "/parked";

    // This name exists nowhere in the checkout, so a listing that contains it must have walked the
    // outside folder.
    write_text(outside + "/outside-only.txt", "SECRET\n");
    pid_t flipper = ::fork();
    ASSERT_GE(flipper, 0);
    // Both paths were built before the fork, so the child makes nothing but system calls. It
    // leaves through _exit, which skips the test framework's exit handlers and the fixture's
    // TearDown.
    if (flipper == 0) {
        // Errors are expected: a revert may have put a real folder back meanwhile.
        for (int i = 0; i < 10'000; ++i) {
            (void)::rename(flip.c_str(), parked.c_str());
            (void)::symlink(outside.c_str(), flip.c_str());
            ::usleep(20);
            (void)::unlink(flip.c_str());
            (void)::rename(parked.c_str(), flip.c_str());
            ::usleep(20);
        }
        ::_exit(0);
    }
    int rounds = 0, read_leaks = 0, list_leaks = 0;
    for (;; ++rounds) {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs, so the operations repeat
        // until the last swap is done.
        if (::waitpid(flipper, &status, WNOHANG) == flipper)
            break;
        // Whether an operation succeeds depends on the moment it meets the swap, so "ok" is not
        // checked, only what came back.
        auto r = run({{"op", "read"}, {"path", "flip/tracked.txt"}});
        if (r.data && r.data->dump().find("SECRET") != std::string::npos)
            ++read_leaks;
        r = run({{"op", "list"}, {"path", "flip"}});
        if (r.data && r.data->dump().find("outside-only") != std::string::npos)
            ++list_leaks;
        // An escape here would overwrite outside/untracked.txt, the next write would add a "made"
        // folder there, and the revert would delete or replace files there.
        run({{"op", "write"}, {"path", "flip/untracked.txt"}, {"content", "overwritten"}});
        run({{"op", "write"}, {"path", "flip/made/new.txt"}, {"content", "new"}});
        run({{"op", "revert"}, {"paths", {"flip/tracked.txt", "flip/untracked.txt", "flip/made"}}});
    }
    // Without at least one round the zero leak counts would prove nothing.
    EXPECT_GT(rounds, 0);
    EXPECT_EQ(read_leaks, 0);
    EXPECT_EQ(list_leaks, 0);
    EXPECT_EQ(read_text(outside + "/outside-only.txt"), "SECRET\n");
    EXPECT_EQ(read_text(outside + "/tracked.txt"), "SECRET\n");
    EXPECT_EQ(read_text(outside + "/untracked.txt"), "SECRET\n");
    EXPECT_EQ(read_text(outside + "/secret.txt"), "SECRET\n");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(outside))
        ++entries;
    // secret.txt from SetUp and the three files written in this test. A fifth entry means
    // something was created outside, fewer than four that something was removed.
    EXPECT_EQ(entries, 4u);
}

} // namespace
