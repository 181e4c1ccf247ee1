// The workspace operations on real checkouts: reading windows, edits, writes, search, listing,
// commands and their limits, changes and their budget, reverts, dispose and the machine id.
#include "support/workspace_fixture.h"
#include "workspace/machine_id.h"
#include "workspace/ops.h"
#include "workspace/process_runner.h"

#include <csignal>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kv::bridge;
using namespace kv::bridge::testing;
using nlohmann::json;

namespace {

using WorkspaceOps = WorkspaceTest;

std::string numbered_lines(int n) {
    std::string text;
    for (int i = 1; i <= n; ++i)
        text += "line " + std::to_string(i) + (i < n ? "\n" : "");
    return text;
}

TEST_F(WorkspaceOps, ReadGivesAWindowOfLines) {
    write_text(checkout + "/big.txt", numbered_lines(2000));
    // Offsets count from 1. Fifty lines from 1990 would end at 2039; the window stops at the last
    // line, 2000, and as nothing follows it "truncated" is false.
    auto r = run({{"op", "read"}, {"path", "big.txt"}, {"offset", 1990}, {"limit", 50}});
    ASSERT_TRUE(r.ok) << r.output;
    EXPECT_EQ(r.output, "big.txt: lines 1990-2000 of 2000.");
    EXPECT_EQ((*r.data)["total_lines"], 2000);
    EXPECT_EQ((*r.data)["truncated"], false);
    EXPECT_EQ((*r.data)["content"].get<std::string>().substr(0, 9), "line 1990");

    r = run({{"op", "read"}, {"path", "big.txt"}, {"limit", 5000}});
    EXPECT_EQ(r.output, "big.txt: lines 1-2000 of 2000.");
    r = run({{"op", "read"}, {"path", "big.txt"}, {"offset", -4}, {"limit", 2}});
    EXPECT_EQ(r.output, "big.txt: lines 1-2 of 2000.");
    EXPECT_EQ((*r.data)["truncated"], true);
}

TEST_F(WorkspaceOps, ReadRefusesWhatIsNotASmallTextFile) {
    // The explicit length keeps the NUL byte in the string, and that byte is what makes the file
    // count as not text.
    write_text(checkout + "/bin.dat", std::string("a\0b", 3));
    // One byte above the limit, and limit.txt is exactly at it: "1 MB" means 1,048,576 bytes, and
    // a file of that size is still read.
    write_text(checkout + "/huge.txt", std::string(1024 * 1024 + 1, 'x'));
    write_text(checkout + "/limit.txt", std::string(1024 * 1024, 'x'));
    // C3 opens a two-byte character, but a space follows. The read does not fail; the stray byte
    // comes back as U+FFFD, the bytes EF BF BD.
    write_text(checkout + "/bad.txt", "caf\xC3 ok\n");
    EXPECT_EQ(run({{"op", "read"}, {"path", "bin.dat"}}).output, "That file is not text.");
    EXPECT_EQ(run({{"op", "read"}, {"path", "huge.txt"}}).output, "That file is larger than 1 MB.");
    EXPECT_TRUE(run({{"op", "read"}, {"path", "limit.txt"}}).ok);
    EXPECT_EQ(run({{"op", "read"}, {"path", "missing.txt"}}).output, "That file does not exist.");
    // A folder gets the same answer as a missing file.
    EXPECT_EQ(run({{"op", "read"}, {"path", "src"}}).output, "That file does not exist.");
    auto r = run({{"op", "read"}, {"path", "bad.txt"}});
    EXPECT_EQ((*r.data)["content"], "caf\xEF\xBF\xBD ok\n");
}

TEST_F(WorkspaceOps, EditCountsOccurrences) {
    write_text(checkout + "/e.txt", "one two one\n");
    // An ambiguous edit changes nothing. The next step depends on that, as it still finds both
    // occurrences.
    auto r = run({{"op", "edit"}, {"path", "e.txt"}, {"old_text", "one"}, {"new_text", "1"}});
    EXPECT_EQ(r.output, "old_text appears 2 times in e.txt. Add surrounding lines to make it unique, or set replace_all.");
    // "$&" stands for the whole match in many regex replacement syntaxes. Here the new text must
    // land in the file as it is.
    r = run({{"op", "edit"}, {"path", "e.txt"}, {"old_text", "one"}, {"new_text", "$&1"}, {"replace_all", true}});
    EXPECT_EQ(r.output, "Edited e.txt (2 replacements).");
    EXPECT_EQ(read_text(checkout + "/e.txt"), "$&1 two $&1\n");
    // "$&1 two $&1" is 11 bytes and the newline makes 12: the size of the whole file after the
    // edit, not of the replaced part.
    EXPECT_EQ((*r.data)["bytes"], 12);
    r = run({{"op", "edit"}, {"path", "e.txt"}, {"old_text", "two"}, {"new_text", "2"}, {"replace_all", true}});
    EXPECT_EQ(r.output, "Edited e.txt (1 replacement).");
    EXPECT_EQ(run({{"op", "edit"}, {"path", "e.txt"}, {"old_text", "zzz"}, {"new_text", ""}}).output,
              "old_text was not found in e.txt");
    EXPECT_EQ(run({{"op", "edit"}, {"path", "e.txt"}, {"old_text", ""}, {"new_text", ""}}).output, "old_text is required.");
    // A missing new_text is refused, unlike an empty one, which would mean deletion. "2" does
    // occur in the file by now, so the refusal can only come from new_text.
    EXPECT_EQ(run({{"op", "edit"}, {"path", "e.txt"}, {"old_text", "2"}}).output, "new_text must be text.");
}

TEST_F(WorkspaceOps, WriteCreatesParentsAndRefusesFolders) {
    auto r = run({{"op", "write"}, {"path", "deep/er/new.txt"}, {"content", "héllo"}});
    ASSERT_TRUE(r.ok) << r.output;
    // Counted in bytes: "é" takes two in UTF-8, so five characters give 6.
    EXPECT_EQ(r.output, "Wrote deep/er/new.txt (6 bytes).");
    EXPECT_EQ(read_text(checkout + "/deep/er/new.txt"), "héllo");
    EXPECT_EQ(run({{"op", "write"}, {"path", "src"}, {"content", ""}}).output, "That path is a directory.");
    // "." cleans to the workspace root, which names no file, so it gets a message of its own
    // rather than the one for folders.
    EXPECT_EQ(run({{"op", "write"}, {"path", "."}, {"content", ""}}).output, "Name a file to write.");
    EXPECT_EQ(run({{"op", "write"}, {"path", "x"}, {"content", 5}}).output, "content must be text.");
    // One byte above 2 MB, counted as 2 * 1024 * 1024.
    EXPECT_EQ(run({{"op", "write"}, {"path", "x"}, {"content", std::string(2 * 1024 * 1024 + 1, 'x')}}).output,
              "Keep a file under 2 MB.");
}

TEST_F(WorkspaceOps, SearchTakesThePatternLiterallyAndCountsMatches) {
    write_text(checkout + "/flags.txt", "use -x here\nand -x there\nnot here\n");
    write_text(checkout + "/untracked/one.txt", "a.c\n");
    // A pattern that begins with a dash must not be taken for an option of the search tool.
    auto r = run({{"op", "search"}, {"pattern", "-x"}});
    ASSERT_TRUE(r.ok) << r.output;
    EXPECT_EQ(r.output, "2 matches.");
    EXPECT_EQ((*r.data)["matches"][1], (json{{"path", "flags.txt"}, {"line", 2}, {"text", "and -x there"}}));
    // The file was never added to git, so this also shows that untracked files are searched.
    EXPECT_EQ(run({{"op", "search"}, {"pattern", "a.c"}, {"path", "untracked"}}).output, "1 match.");
    EXPECT_EQ(run({{"op", "search"}, {"pattern", "a.c"}, {"regex", true}}).output, "1 match.");
    EXPECT_EQ(run({{"op", "search"}, {"pattern", "nothing-like-this"}}).output, "0 matches.");
    EXPECT_EQ(run({{"op", "search"}, {"pattern", ""}}).output, "pattern is required.");

    std::string many;
    // 250 matching lines exceed the cap of 200 matches, and each is 504 characters long, above the
    // 400 kept of a line's text.
    for (int i = 0; i < 250; ++i)
        many += "hit " + std::string(500, 'z') + "\n";
    write_text(checkout + "/many.txt", many);
    r = run({{"op", "search"}, {"pattern", "hit"}});
    EXPECT_EQ(r.output, "200 matches (truncated).");
    EXPECT_EQ((*r.data)["matches"][0]["text"].get<std::string>().size(), 400u);
}

TEST_F(WorkspaceOps, ListWalksToTheDepthAndStopsAtTheCap) {
    write_text(checkout + "/a/b/c/d.txt", "d");
    write_text(checkout + "/node_modules/pkg/index.js", "");
    std::filesystem::create_symlink("README.md", checkout + "/link.md");
    auto r = run({{"op", "list"}});
    ASSERT_TRUE(r.ok) << r.output;
    std::vector<std::string> paths;
    for (const auto& e : (*r.data)["entries"])
        paths.push_back(e["path"]);
    // The default depth is two levels, so "a/b" appears but "a/b/c" does not. node_modules is
    // named without its "pkg" folder, which would be within that depth, and neither the link nor
    // ".git" is listed.
    EXPECT_EQ(paths, (std::vector<std::string>{"README.md", "a", "a/b", "node_modules", "src", "src/main.c"}));
    r = run({{"op", "list"}, {"path", "a"}, {"depth", 9}});
    // a/b, a/b/c and a/b/c/d.txt; the folder that was asked for is not counted itself.
    EXPECT_EQ(r.output, "3 entries.");
    r = run({{"op", "list"}, {"path", "README.md"}});
    // Listing a file gives that one file as its entry; "hello" and a newline make 6 bytes.
    EXPECT_EQ((*r.data)["entries"][0], (json{{"path", "README.md"}, {"type", "file"}, {"size", 6}}));
    EXPECT_EQ(run({{"op", "list"}, {"path", "nope"}}).output, "That path does not exist.");

    for (int i = 0; i < 2100; ++i)
        write_text(checkout + "/many/f" + std::to_string(i), "");
    r = run({{"op", "list"}, {"path", "many"}});
    // 2100 files against a cap of 2000 entries. The listing is cut and marked, not refused.
    EXPECT_EQ(r.output, "2000 entries (truncated).");
    EXPECT_EQ((*r.data)["truncated"], true);
}

TEST_F(WorkspaceOps, ExecReportsOutputExitAndItsLimits) {
    // The outer spaces are there on purpose: the logged command below comes without them. A
    // non-zero exit makes the result not ok, yet output and code are still reported.
    auto r = run({{"op", "exec"}, {"command", "  echo out; echo err >&2; exit 3  "}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.output, "out\n[stderr]\nerr");
    EXPECT_EQ(r.exit_code, 3);
    // At least the command line, one line of stdout, one of stderr and the exit line. The two
    // streams may arrive in either order, so only the first and last entries are compared.
    ASSERT_GE(logs.size(), 4u);
    EXPECT_EQ(logs.front(), (std::pair<std::string, std::string>{"system", "$ echo out; echo err >&2; exit 3"}));
    EXPECT_EQ(logs.back(), (std::pair<std::string, std::string>{"system", "Exited with 3"}));
    EXPECT_EQ(run({{"op", "exec"}, {"command", "true"}}).output, "(no output)");
    EXPECT_EQ(run({{"op", "exec"}, {"command", " "}}).output, "command is required.");
    // The command sees the checkout and not the bridge's token.
    env["KESTRELVANE_TOKEN"] = "kvb_secret";
    // The shell prints "none" when the variable is unset or empty. The fixture's environment does
    // hold a token here, so the operation must have taken it out.
    r = run({{"op", "exec"}, {"command", "pwd; echo token=${KESTRELVANE_TOKEN:-none}"}});
    EXPECT_NE(r.output.find("/ws1\ntoken=none"), std::string::npos) << r.output;

    // Numbers are held between 1 and 1800 seconds and lose their fraction, so 90.7 gives 90. A
    // string or null counts as not given and yields 120.
    struct Limit {
        json given;
        int seconds;
    } limits[] = {{0, 1}, {-5, 1}, {4000, 1800}, {90.7, 90}, {"x", 120}, {nullptr, 120}};
    for (const auto& l : limits)
        EXPECT_EQ(ws::exec_limit_seconds({{"timeout_seconds", l.given}}), l.seconds) << l.given;
    // The agent has its own range, 30 to 3600 seconds, and 1200 when nothing is given.
    EXPECT_EQ(ws::agent_limit_seconds({{"timeout_seconds", 10}}), 30);
    EXPECT_EQ(ws::agent_limit_seconds({{"timeout_seconds", 9999}}), 3600);
    EXPECT_EQ(ws::agent_limit_seconds(json::object()), 1200);

    // A command past its limit is killed with what it started.
    r = run({{"op", "exec"}, {"command", "echo begun; sleep 30 & sleep 30"}, {"timeout_seconds", 0}});
    EXPECT_FALSE(r.ok);
    // The limit of 0 became 1 second, and what was printed before it is kept. The background sleep
    // inherits the output pipe, so killing the shell alone would leave that pipe open for 30
    // seconds.
    EXPECT_EQ(r.output, "begun\n[timed out after 1s and was stopped]");
    EXPECT_EQ(logs.back().second, "Timed out after 1s");
}

TEST_F(WorkspaceOps, ExecStopsAtOnceWhenCancelled) {
    ws::StopSignal signal;
    // From here on, each run() in this test gets the signal. It is a local, so the thread that
    // raises it has to be joined before the test returns.
    stop = &signal;
    std::thread raiser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        signal.raise();
    });
    const auto started = std::chrono::steady_clock::now();
    auto r = run({{"op", "exec"}, {"command", "sleep 20"}});
    raiser.join();
    // Ten seconds leaves slack for a slow machine but stays well below the 20 the command would
    // take.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(r.output, "[cancelled]");
    EXPECT_EQ(logs.back().second, "Cancelled");
    // The signal stays raised, so an operation that begins after the cancel is refused as well.
    EXPECT_EQ(run({{"op", "diff"}}).output, "Cancelled.");
}

TEST_F(WorkspaceOps, ProcessRunnerLogsLinesAndKeepsBoundedTails) {
    std::vector<std::string> lines;
    ws::ProcessRequest req;
    // 4096 bytes go through a pipe in one piece, so the unfinished line arrives whole.
    req.program = "printf 'a\\r\\nb\\n'; head -c 4096 /dev/zero | tr '\\0' x | dd bs=4096 count=1 iflag=fullblock status=none; "
                  "sleep 0.3; printf 'tail\\nlast'; "
                  "head -c 100000 /dev/zero | tr '\\0' y >&2";
    req.shell = true;
    req.env = env;
    // Only stdout is collected, because the 100,000 bytes on stderr would interleave with it in no
    // fixed order.
    req.log = [&](const std::string& stream, const std::string& text) {
        if (stream == "stdout")
            lines.push_back(text);
    };
    auto r = ws::run_process(req);
    EXPECT_EQ(r.code, 0);
    // An unfinished line of 4000 characters or more is logged at once; the last one at the end.
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", std::string(4096, 'x'), "tail", "last"}));
    // Far more was written than is kept, so the size must equal the bound exactly.
    EXPECT_EQ(r.err.size(), ws::kOutputTail);
    ws::ProcessRequest missing;
    // Without the shell flag the name is started as a program. A process that never started has no
    // exit code, which is distinct from any code a program could return.
    missing.program = "no-such-program-here";
    missing.env = env;
    auto m = ws::run_process(missing);
    EXPECT_FALSE(m.code);
    EXPECT_EQ(m.err, "Could not start no-such-program-here");
}

TEST_F(WorkspaceOps, DiffReportsStatusesAndKeepsToItsBudget) {
    // git mv stages the rename with its content unchanged, so git reports one renamed entry with
    // its old path instead of a deletion and an addition.
    git_here("mv README.md README2.md");
    write_text(checkout + "/src/main.c", "int main() { return 1; }\n");
    write_text(checkout + "/new.txt", "new\n");
    auto r = run({{"op", "diff"}});
    ASSERT_TRUE(r.ok) << r.output;
    EXPECT_EQ(r.output, "renamed README2.md\nmodified src/main.c\nadded new.txt");
    EXPECT_EQ((*r.data)["changes"][0]["old_path"], "README.md");
    EXPECT_NE((*r.data)["changes"][2]["diff"].get<std::string>().find("+new"), std::string::npos);
    // The path is cleaned before it is used as a filter, so "./new.txt" selects "new.txt" and
    // leaves out the other two changes.
    r = run({{"op", "diff"}, {"paths", {"./new.txt"}}});
    EXPECT_EQ(r.output, "added new.txt");

    // 300 files of 5000 characters each: 200 reported, the later ones past the budget omitted.
    for (int i = 0; i < 300; ++i)
        write_text(checkout + "/bulk/f" + std::to_string(1000 + i) + ".txt", std::string(5000, 'q') + "\n");
    // Named to sort just before f1000.txt, so this large file is reached while budget remains: its
    // diff is cut, not omitted.
    write_text(checkout + "/bulk/f0999.txt", std::string(30'000, 'w') + "\n");
    r = run({{"op", "diff"}});
    const auto& changes = (*r.data)["changes"];
    // There are 304 changes, the three from above and 301 in "bulk", of which 200 are reported.
    ASSERT_EQ(changes.size(), 200u);
    std::size_t omitted = 0;
    bool cut = false;
    for (const auto& c : changes) {
        const std::string d = c["diff"];
        // Adds 1 for each match. Omitted entries keep their place in the list and lose only the
        // diff text.
        omitted += d == "[diff omitted: the change set is too large]";
        cut = cut || d.ends_with("\n[diff truncated]");
    }
    EXPECT_TRUE(cut);
    EXPECT_GT(omitted, 50u);
    EXPECT_EQ(changes.back()["diff"], "[diff omitted: the change set is too large]");
}

// Read as patterns, "a*" would also match "ab" and "abnew", and "a?new" would match "abnew". The
// untouched neighbours prove that the names are taken literally.
TEST_F(WorkspaceOps, RevertTouchesOnlyTheNamedPathsEvenWithPatternCharacters) {
    write_text(checkout + "/a*", "star\n");
    write_text(checkout + "/ab", "ab\n");
    git_here("add -A");
    git_here("commit -q -m stars");
    write_text(checkout + "/a*", "changed star\n");
    write_text(checkout + "/ab", "changed ab\n");
    write_text(checkout + "/a?new", "new\n");
    write_text(checkout + "/abnew", "new\n");
    auto r = run({{"op", "revert"}, {"paths", {"a*", "a?new"}}});
    ASSERT_TRUE(r.ok) << r.output;
    EXPECT_EQ(r.output, "Reverted a*, a?new.");
    EXPECT_EQ(read_text(checkout + "/a*"), "star\n");
    EXPECT_EQ(read_text(checkout + "/ab"), "changed ab\n");
    // The file was never committed, so reverting it means deleting it, while the tracked "a*" gets
    // its committed text back.
    EXPECT_FALSE(std::filesystem::exists(checkout + "/a?new"));
    EXPECT_TRUE(std::filesystem::exists(checkout + "/abnew"));
    EXPECT_EQ(run({{"op", "revert"}, {"paths", json::array()}}).output, "paths is required.");
    // "./" cleans to the root, and reverting that would throw away all the work in the checkout.
    EXPECT_EQ(run({{"op", "revert"}, {"paths", {"./"}}}).output, "Name files to revert, not the whole workspace.");
    // A refused path stops the whole list before anything is touched.
    EXPECT_EQ(run({{"op", "revert"}, {"paths", {"ab", "../x"}}}).output, "Paths cannot leave the workspace.");
    EXPECT_EQ(read_text(checkout + "/ab"), "changed ab\n");
}

TEST_F(WorkspaceOps, DisposeKeepsAnotherMachinesCopyAndRemovesItsOwn) {
    EXPECT_EQ(run({{"op", "nonsense"}}).output, "Unknown workspace op.");
    // No id exists for this root yet, so the condition cannot hold and the checkout stays.
    EXPECT_EQ(run({{"op", "dispose"}, {"only_machine", "00000000-0000-4000-8000-000000000000"}}).output,
              "Kept: this is not the copy that was to be removed.");
    EXPECT_FALSE(ws::read_machine_id(root)) << "dispose never creates the id";
    const auto mine = ws::machine_id(root);
    ASSERT_TRUE(mine);
    // The condition is the reverse of only_machine: dispose unless this is the named machine. It
    // is, so the copy is kept.
    auto r = run({{"op", "dispose"}, {"not_machine", *mine}});
    EXPECT_EQ((*r.data)["kept"], true);
    EXPECT_TRUE(std::filesystem::exists(checkout + "/.git"));
    // The link leads out of the checkout. Removal has to delete the link without descending into
    // home, or keep.txt would be lost.
    std::filesystem::create_symlink(home, checkout + "/home-link");
    write_text(home + "/keep.txt", "keep");
    r = run({{"op", "dispose"}, {"only_machine", *mine}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.output, "Workspace removed.");
    EXPECT_FALSE(std::filesystem::exists(checkout));
    EXPECT_EQ(read_text(home + "/keep.txt"), "keep");
    // A repeated dispose succeeds, so a caller may retry it.
    EXPECT_TRUE(run({{"op", "dispose"}}).ok) << "an absent folder is removed already";
    EXPECT_EQ(run({{"op", "read"}, {"path", "README.md"}}).output,
              "This workspace has no checkout on this machine. Open it again.");
    EXPECT_EQ(run(json("not an object")).output, "The op is missing.");
}

TEST(MachineId, EightProcessesRacingForTheFirstIdAgree) {
    // The root itself does not exist yet, so the processes race to create the folder as well as
    // the file.
    const std::string root = make_temp_dir("ws-machine-") + "/root";
    int pipes[8][2];
    pid_t pids[8];
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(::pipe(pipes[i]), 0);
        pids[i] = ::fork();
        ASSERT_GE(pids[i], 0);
        if (pids[i] == 0) {
            // The child reports through its pipe and leaves by _exit, without running the rest of
            // the test a second time.
            auto id = ws::machine_id(root);
            std::string out = id.value_or("none");
            [[maybe_unused]] auto n = ::write(pipes[i][1], out.data(), out.size());
            ::_exit(0);
        }
        ::close(pipes[i][1]);
    }
    std::set<std::string> ids;
    for (int i = 0; i < 8; ++i) {
        char buffer[64] = {};
        auto n = ::read(pipes[i][0], buffer, sizeof buffer - 1);
        ::close(pipes[i][0]);
        ::waitpid(pids[i], nullptr, 0);
        // A failed or empty read adds an empty string, so a child that died shows up as a second
        // id or as an invalid one.
        ids.insert(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0));
    }
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_TRUE(ws::valid_machine_id(*ids.begin()));
    EXPECT_EQ(read_text(root + "/.kestrelvane-machine"), *ids.begin() + "\n");
    // Read and write for the owner and nothing for others, compared exactly over all permission
    // bits.
    EXPECT_EQ(std::filesystem::status(root + "/.kestrelvane-machine").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // A broken file is replaced, a valid one kept.
    write_text(root + "/.kestrelvane-machine", "garbage\n");
    const auto replaced = ws::machine_id(root);
    ASSERT_TRUE(replaced);
    EXPECT_NE(*replaced, *ids.begin());
    // A second call must read the replacement back rather than make another id.
    EXPECT_EQ(ws::machine_id(root), replaced);
    std::filesystem::remove_all(std::filesystem::path(root).parent_path());
}

} // namespace

namespace {

// The executor as its own program: one request in, JSON lines out, SIGTERM cancels.
struct Standalone {
    // The raw status from waitpid; WEXITSTATUS takes the exit code out of it.
    int status = -1;
    std::vector<nlohmann::json> lines;
};

Standalone run_standalone(const std::string& root, const std::string& input, bool terminate_after_start = false) {
    int in[2], out[2];
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
        ::execl(KV_BRIDGE_BINARY, KV_BRIDGE_BINARY, "workspace-ops", root.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The request is written whole, and the write end is then closed so that the program sees the
    // end of its input.
    [[maybe_unused]] auto w = ::write(in[1], input.data(), input.size());
    ::close(in[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
        // The signal waits for the logged command line, so it arrives during the operation and not
        // before it. The search covers all text so far because a line may be split between two
        // reads.
        if (terminate_after_start && text.find("\"$ sleep") != std::string::npos) {
            ::kill(pid, SIGTERM);
            // Cleared so that later reads do not send the signal again.
            terminate_after_start = false;
        }
    }
    ::close(out[0]);
    Standalone s;
    ::waitpid(pid, &s.status, 0);
    std::size_t start = 0;
    // Takes one JSON value per complete line. Anything that is not JSON on stdout makes parse
    // throw and fails the test.
    for (auto nl = text.find('\n'); nl != std::string::npos; start = nl + 1, nl = text.find('\n', start))
        s.lines.push_back(nlohmann::json::parse(text.substr(start, nl - start)));
    return s;
}

TEST_F(WorkspaceOps, TheStandaloneCommandSpeaksJsonLinesAndStopsOnSigterm) {
    auto s = run_standalone(root, json{{"workspace_id", "ws1"}, {"op", {{"op", "exec"}, {"command", "echo hi"}}}}.dump());
    // The command, its output, the exit line and the result, in that order. The result has to be
    // the last line.
    ASSERT_EQ(s.lines.size(), 4u);
    EXPECT_EQ(s.lines[0], (json{{"log", {{"stream", "system"}, {"text", "$ echo hi"}}}}));
    EXPECT_EQ(s.lines[1], (json{{"log", {{"stream", "stdout"}, {"text", "hi"}}}}));
    EXPECT_EQ(s.lines[3], (json{{"result", {{"ok", true}, {"output", "hi"}, {"exit_code", 0}, {"data", {{"exit_code", 0}}}}}}));
    EXPECT_EQ(WEXITSTATUS(s.status), 0);

    s = run_standalone(root, "not json");
    ASSERT_EQ(s.lines.size(), 1u);
    // Even unreadable input is answered with a result line on stdout, and the exit code of 1 marks
    // the failure as well.
    EXPECT_EQ(s.lines[0], (json{{"result", {{"ok", false}, {"output", "Send one JSON request on stdin."}}}}));
    EXPECT_EQ(WEXITSTATUS(s.status), 1);

    s = run_standalone(root, json{{"workspace_id", "ws1"}, {"op", {{"op", "agent"}, {"prompt", "do it"}}}}.dump());
    // The standalone program has no agent runner to offer, so the operation is refused with a
    // result.
    EXPECT_EQ(s.lines.back()["result"]["output"], "This backend cannot run a coding agent.");

    const auto started = std::chrono::steady_clock::now();
    s = run_standalone(root, json{{"workspace_id", "ws1"}, {"op", {{"op", "exec"}, {"command", "sleep 30"}}}}.dump(), true);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // SIGTERM ends the command but not the program before it has answered: the last line is still
    // a result, with the same text as a cancel through StopSignal.
    EXPECT_EQ(s.lines.back()["result"]["output"], "[cancelled]");
}

} // namespace
