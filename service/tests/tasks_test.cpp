/*
 * Checks the team's tasks over HTTP, and the time format they use with direct calls to its parser.
 * A task carries a version that goes up with each accepted edit or tick; a change must name the
 * version it is based on and gets 409 if that is out of date. An Idempotency-Key makes a repeated
 * request return the first answer, even where the version has moved on or the task is gone. The
 * tests therefore follow the version number step by step, and an expected_version in them only
 * makes sense after the requests above it.
 */
#include <atomic>
#include <set>
#include <thread>

#include "work_fixture.h"
#include "work_model.h"

namespace kv::service::test {

using nlohmann::json;

namespace {

// Takes the whole answer of a task list and looks inside its "data". A missing id gives a JSON
// null, not an exception.
json find_task(const json& list, const std::string& id) {
    for (const auto& t : list["data"])
        if (t["id"] == id)
            return t;
    return nullptr;
}

} // namespace

TEST(IsoTimes, OneFormWithMillisecondsAndZ) {
    struct Case {
        const char* in;
        const char* out; // nullptr: refused
    };
    // An offset is worked into UTC: 01:06:07+02:00 is two hours earlier in UTC, 23:06:07 on the
    // day before, and 23:30-01:00 on the last of December falls in the next year. Missing seconds
    // become 00 and fractions come out as three digits. Refused are dates that don't exist, hour
    // 24, a space for the T, a dot without digits and a time without a zone.
    for (const auto& c : std::vector<Case>{
             {"2026-03-04T05:06:07.123Z", "2026-03-04T05:06:07.123Z"},
             {"2026-03-04T05:06:07Z", "2026-03-04T05:06:07.000Z"},
             {"2026-03-04T05:06Z", "2026-03-04T05:06:00.000Z"},
             {"2026-03-04T05:06:07.5Z", "2026-03-04T05:06:07.500Z"},
             {"2026-03-04T05:06:07.123456Z", "2026-03-04T05:06:07.123Z"},
             {"2026-03-04T01:06:07+02:00", "2026-03-03T23:06:07.000Z"},
             {"2026-12-31T23:30:00-01:00", "2027-01-01T00:30:00.000Z"},
             {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00.000Z"},
             {"2025-02-29T00:00:00Z", nullptr},
             {"2026-13-01T00:00:00Z", nullptr},
             {"2026-03-04 05:06:07Z", nullptr},
             {"2026-03-04T05:06:07", nullptr},
             {"2026-03-04T24:00:00Z", nullptr},
             {"2026-03-04T05:06:07.Z", nullptr},
             {"tomorrow", nullptr},
         }) {
        // value_or turns an unexpected refusal into a readable mismatch; reading the empty
        // optional directly would not give one.
        auto got = normalize_iso(c.in);
        if (c.out)
            EXPECT_EQ(got.value_or("refused"), c.out) << c.in;
        else
            EXPECT_FALSE(got) << c.in;
    }
}

TEST_F(WorkTest, SeededTasksCoverEveryPriorityADoneTaskAndADueTimeWithSeconds) {
    auto tasks = call("GET", "/api/teams/" + team + "/tasks", jo).json()["data"];
    ASSERT_GE(tasks.size(), 8u);
    std::set<std::string> priorities;
    int done = 0;
    bool seconds = false, bots = false, people = false;
    for (const auto& t : tasks) {
        priorities.insert(t["priority"]);
        done += t["completion_status"] == "completed";
        // The due date can be something other than a string, hence the test first. In
        // "2026-05-01T17:30:45.000Z" the two characters from index 17 are the seconds, "45".
        if (t["due_date"].is_string())
            seconds |= t["due_date"].get<std::string>().substr(17, 2) != "00";
        bots |= !t["agent_assignees"].empty();
        people |= !t["assignees"].empty();
    }
    // Comparing sets requires all four priorities and also rules out a fifth.
    EXPECT_EQ(priorities, (std::set<std::string>{"urgent", "high", "medium", "low"}));
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(seconds && bots && people);
}

TEST_F(WorkTest, HundredConcurrentRetriesWithOneKeyStoreOneTask) {
    const std::string path = "/api/teams/" + team + "/tasks";
    json body = {{"description", "Ship it once"}, {"priority", "high"}, {"assignee_ids", {ids["Sam"]}}};
    // The seed already has tasks, so the test compares with the count from before.
    size_t before = call("GET", path, alex).json()["data"].size();
    // The threads only count, and the checks run after the joins. The counters are atomic, while
    // the set of ids needs the mutex.
    std::atomic<int> created{0}, replayed{0}, failed{0};
    std::mutex m;
    std::set<std::string> task_ids;
    std::vector<std::thread> threads;
    for (int i = 0; i < 100; ++i)
        threads.emplace_back([&] {
            auto r = call("POST", path, alex, body, {{"Idempotency-Key", "task-key-1"}});
            if (r.status != 201) {
                ++failed;
                return;
            }
            (r.header("idempotent-replayed") ? replayed : created)++;
            std::lock_guard lock(m);
            task_ids.insert(r.json()["data"]["id"]);
        });
    // Joined before anything is read, and before `body` is changed below, since the threads hold
    // it by reference.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(created, 1);
    EXPECT_EQ(replayed, 99);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(task_ids.size(), 1u);
    EXPECT_EQ(call("GET", path, alex).json()["data"].size(), before + 1);
    // The same key with another body is refused; another key is another task.
    body["priority"] = "low";
    // The changed body under the old key is refused with 422, neither replayed nor stored as a
    // second task.
    EXPECT_EQ(call("POST", path, alex, body, {{"Idempotency-Key", "task-key-1"}}).status, 422);
    EXPECT_EQ(call("POST", path, alex, body, {{"Idempotency-Key", "task-key-2"}}).status, 201);
}

TEST_F(WorkTest, VersionsRefuseStaleEditsAndRetriesReplay) {
    auto created = call("POST", "/api/teams/" + team + "/tasks", alex,
                        {{"description", "Versioned"}, {"due_date", "2026-05-01T17:30:45.000Z"}, {"assignee_ids", {ids["Jordan"]}}});
    ASSERT_EQ(created.status, 201) << created.body;
    json task = created.json()["data"];
    std::string path = "/api/tasks/" + task["id"].get<std::string>();
    EXPECT_EQ(task["version"], 1);
    EXPECT_EQ(task["due_date"], "2026-05-01T17:30:45.000Z");

    // Versions in this test: created at 1, this edit makes 2, the tick 3, completing 4, and the
    // delete must name 4.
    json change = {{"priority", "urgent"}, {"expected_version", 1}};
    auto first = call("PATCH", path, alex, change, {{"Idempotency-Key", "edit-1"}});
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.json()["data"]["version"], 2);
    // The retry of a PATCH that landed gets the same answer, not a conflict with its own bump.
    auto retry = call("PATCH", path, alex, change, {{"Idempotency-Key", "edit-1"}});
    EXPECT_EQ(retry.status, 200);
    EXPECT_EQ(retry.body, first.body);
    // Without the key the same body is a stale edit now.
    EXPECT_EQ(call("PATCH", path, alex, change).status, 409);

    // Replies and comments leave the version alone; ticks change it.
    EXPECT_EQ(call("POST", path + "/comments", jo, {{"content", "on it"}}, {{"Idempotency-Key", "c-1"}}).status, 201);
    // The same comment with the same key again: 201 once more, but the count below stays at 1.
    EXPECT_EQ(call("POST", path + "/comments", jo, {{"content", "on it"}}, {{"Idempotency-Key", "c-1"}}).status, 201);
    task = find_task(call("GET", "/api/teams/" + team + "/tasks", alex).json(), task["id"]);
    EXPECT_EQ(task["version"], 2);
    EXPECT_EQ(task["comments_count"], 1);
    // One character over the limit. The text of the error is checked, as people get to read it.
    EXPECT_EQ(call("POST", path + "/comments", jo, {{"content", std::string(5001, 'r')}}).json()["error"],
              "Replies can have up to 5,000 characters.");

    // Expects 2 although a comment came in between, which holds because comments don't raise the
    // version.
    EXPECT_EQ(call("PATCH", path + "/assignees/" + ids["Jordan"], jo, {{"completed", true}, {"expected_version", 2}}).status,
              200);
    // Completing writes a "task" post to the feed.
    ASSERT_EQ(call("PATCH", path, alex, {{"completion_status", "completed"}, {"expected_version", 3}}).status, 200);
    auto feed = call("GET", "/api/teams/" + team + "/posts", alex).json()["data"];
    EXPECT_EQ(feed[0]["post_type"], "task");
    EXPECT_EQ(feed[0]["content"], "Completed: Versioned");

    // Deleting takes the version too, and answers null.
    EXPECT_EQ(call("DELETE", path, alex, {{"expected_version", 3}}).status, 409);
    auto gone = call("DELETE", path, alex, {{"expected_version", 4}}, {{"Idempotency-Key", "del-1"}});
    EXPECT_EQ(gone.status, 200);
    // The key must be there and hold null. Looking only at the value could let an answer without
    // "data" pass, as indexing a missing key can create a null.
    EXPECT_TRUE(gone.json().contains("data") && gone.json()["data"].is_null());
    // The task is gone by now, yet the retry with its key gets the first answer. The same request
    // without the key, next, finds nothing and gets 404.
    EXPECT_EQ(call("DELETE", path, alex, {{"expected_version", 4}}, {{"Idempotency-Key", "del-1"}}).status, 200);
    EXPECT_EQ(call("DELETE", path, alex, {{"expected_version", 4}}).status, 404);
}

TEST_F(WorkTest, OnlyLeadersChangeTasksAndAMemberTicksOnlyTheirOwnItem) {
    auto created = call("POST", "/api/teams/" + team + "/tasks", alex,
                        {{"description", "Two people"}, {"assignee_ids", {ids["Sam"], ids["Jordan"]}},
                         {"agent_assignee_ids", {atlas}}});
    ASSERT_EQ(created.status, 201) << created.body;
    std::string path = "/api/tasks/" + created.json()["data"]["id"].get<std::string>();
    // Jordan is a plain member: creating, editing and deleting are refused, and so is ticking
    // another person's or a bot's item.
    EXPECT_EQ(call("POST", "/api/teams/" + team + "/tasks", jo, {{"description", "Mine"}}).status, 403);
    EXPECT_EQ(call("PATCH", path, jo, {{"description", "Hijack"}, {"expected_version", 1}}).status, 403);
    EXPECT_EQ(call("DELETE", path, jo, {{"expected_version", 1}}).status, 403);
    EXPECT_EQ(call("PATCH", path + "/assignees/" + ids["Sam"], jo, {{"completed", true}, {"expected_version", 1}}).status,
              403);
    EXPECT_EQ(call("PATCH", path + "/agent-assignees/" + atlas, jo, {{"completed", true}, {"expected_version", 1}}).status,
              403);
    // Still version 1, so the refusals above changed nothing. His own tick makes it 2, and the two
    // ticks by Alex make it 3 and 4.
    EXPECT_EQ(call("PATCH", path + "/assignees/" + ids["Jordan"], jo, {{"completed", true}, {"expected_version", 1}}).status,
              200);
    EXPECT_EQ(call("PATCH", path + "/assignees/" + ids["Sam"], alex, {{"completed", true}, {"expected_version", 2}}).status,
              200);
    EXPECT_EQ(call("PATCH", path + "/agent-assignees/" + atlas, alex, {{"completed", true}, {"expected_version", 3}}).status,
              200);
    // Alex leads the team but is not assigned to this task, so there is no item to tick: 404, and
    // the version stays at 4.
    EXPECT_EQ(call("PATCH", path + "/assignees/" + ids["Alex"], alex, {{"completed", true}, {"expected_version", 4}}).status,
              404);
    // Fields are checked: people and bots of the team, a lead the user may use, one ISO time.
    for (const auto& bad : std::vector<json>{
             {{"assignee_ids", {"usr_not_here"}}},
             {{"agent_assignee_ids", {"agt_not_here"}}},
             {{"lead_agent_id", "agt_not_here"}},
             {{"priority", "whenever"}},
             {{"due_date", "next week"}},
             {{"description", "   "}},
         }) {
        json body = bad;
        // Each bad field goes with the current version, so the 400 can only be about the field. As
        // none of them is stored, 4 stays right for the whole loop.
        body["expected_version"] = 4;
        EXPECT_EQ(call("PATCH", path, alex, body).status, 400) << bad.dump();
    }
    // Leaving the version out is a malformed request, 400, and not a conflict.
    EXPECT_EQ(call("PATCH", path, alex, {{"description", "Renamed"}}).status, 400); // no version
}

TEST_F(WorkTest, LeadCandidatesAreSharedBotsAndTheUsersOwn) {
    auto bots = call("GET", "/api/teams/" + team + "/task-bots", alex).json()["data"];
    std::map<std::string, bool> mine;
    for (const auto& b : bots)
        mine[b["name"]] = b["mine"];
    // The map must match exactly, so a bot that is neither shared nor Alex's own would fail the
    // test by appearing here.
    EXPECT_EQ(mine, (std::map<std::string, bool>{{"Atlas", false}, {"Kestrel", true}}));
}

} // namespace kv::service::test
