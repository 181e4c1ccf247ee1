/*
 * Runs a task's bots through the HTTP API: a lead plans, helpers each do a part, the lead
 * finishes, and people steer, stop, queue notes or hand a step over meanwhile. SetUp finds one
 * seeded task and slows the bots down, so a started turn stays "working" while a test acts on it;
 * tests that need a run to end speed them up again. Starts and controls carry the run token from
 * the latest record, and a token from before a change is refused with 409. The usual flow is
 * therefore to start a run, read the record, send a control and check the record that comes back.
 */
#include <chrono>
#include <functional>
#include <thread>

#include "work_fixture.h"

namespace kv::service::test {

using nlohmann::json;

namespace {

// Keeps the address of one task's bots, which the helpers share. record() reads it, post() writes
// to it, and control() builds a body from a fresh record.
class TaskBotsTest : public WorkTest {
  protected:
    void SetUp() override {
        // Has to come first: it brings up the service, which set_pace() reaches through m_service.
        WorkTest::SetUp();
        set_pace(60'000); // turns stay working unless a test speeds them up
        for (const auto& t : data(call("GET", "/api/teams/" + team + "/tasks", alex)))
            if (t["description"] == "Review the pricing page copy")
                path = "/api/tasks/" + t["id"].get<std::string>() + "/bots";
        // Stays empty when no seeded task has that description. A fatal failure in SetUp makes
        // GoogleTest skip the test body, so no test goes on with an empty path.
        ASSERT_FALSE(path.empty());
    }

    // Writes to the running service's settings. A turn that is already working keeps the pace it
    // started with, so set this before the step that should run at the new speed.
    void set_pace(int64_t ms) { m_service->app().config.task_bot_reply_ms = ms; }

    json record(const std::string& token) {
        auto r = call("GET", path, token);
        EXPECT_EQ(r.status, 200) << r.body;
        return data(r);
    }

    // Without a key the request carries no Idempotency-Key header, so sending the same body again
    // counts as a new request and not as a retry.
    HttpResult post(const std::string& token, json body, const std::string& key = {}) {
        if (key.empty())
            return call("POST", path, token, body);
        return call("POST", path, token, body, {{"Idempotency-Key", key}});
    }

    // Starts the lead's run as Alex and answers the plan turn once it is working.
    json start_delegate() {
        auto r = post(alex, {{"action", "delegate"}, {"run_token", record(alex)["run_token"]}});
        EXPECT_EQ(r.status, 200) << r.body;
        // at(0) throws when no turn is working, which ends the test here instead of handing on a
        // turn that doesn't exist.
        return live(data(r)).at(0);
    }

    // Picks the turns under way in the record's order. Turns with the status "waiting", such as a
    // queued follow-up, are left out.
    static std::vector<json> live(const json& rec) {
        std::vector<json> out;
        for (const auto& t : rec["turns"])
            if (t["status"] == "working")
                out.push_back(t);
        return out;
    }

    // Reads the record as `token`'s user on each call, so the body holds the run token current at
    // that moment. A test that wants a stale token must keep an older record, and a caller who may
    // not read the task needs somebody else's token here.
    json control(const json& turn, const std::string& action, const std::string& note, const std::string& token) {
        return {{"action", action}, {"turn_id", turn["id"]}, {"run_token", record(token)["run_token"]}, {"message", note}};
    }

    // Polls the record until `done` holds (the responder runs on the service's scheduler).
    json wait_for(const std::function<bool(const json&)>& done) {
        // 400 rounds of 10 ms sleep, about four seconds plus the requests, because a whole run of
        // several turns may have to pass.
        for (int i = 0; i < 400; ++i) {
            json rec = record(alex);
            if (done(rec))
                return rec;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the run never reached the state";
        return record(alex);
    }

    std::string path;
};

} // namespace

TEST_F(TaskBotsTest, SeededTaskHasALeadTwoSharedHelpersAndAFinishedRun) {
    json rec = record(jo);
    EXPECT_EQ(rec["lead"]["name"], "Kestrel");
    ASSERT_EQ(rec["helpers"].size(), 2u);
    for (const auto& h : rec["helpers"])
        EXPECT_TRUE(h["shared"] && h["active"]) << h;
    std::vector<std::string> phases;
    for (const auto& t : rec["turns"]) {
        phases.push_back(t["phase"]);
        EXPECT_NE(t["status"], "working");
    }
    // The seeded run has three part turns although the task has two helpers, so the number of
    // parts in a past run need not match today's helpers.
    EXPECT_EQ(phases, (std::vector<std::string>{"plan", "part", "part", "part", "finish"}));
    EXPECT_EQ(rec["controls"].size(), 1u);
    EXPECT_EQ(rec["task_version"].get<int64_t>() > 0, true);
    // Jordan has no usable lead, so only a run of a helper of his own would be offered.
    EXPECT_FALSE(rec["can_delegate"]);
    EXPECT_TRUE(record(alex)["can_delegate"]);
}

TEST_F(TaskBotsTest, DelegateRunsPlanThenOnePartPerHelperThenTheSummary) {
    // Set before the start, so that the plan turn already runs at 5 ms and the later turns follow
    // quickly.
    set_pace(5);
    start_delegate();
    json rec = wait_for([](const json& r) {
        size_t finished = 0;
        for (const auto& t : r["turns"])
            finished += t["phase"] == "finish" && t["status"] == "done";
        return finished == 2; // the seeded run's and this one's
    });
    // The newest run's turns stand last in the record, so the last turn gives the id of the run
    // started here and sets it apart from the seeded one.
    std::string run = rec["turns"].back()["run_id"];
    std::vector<std::string> steps;
    for (const auto& t : rec["turns"])
        if (t["run_id"] == run)
            steps.push_back(t["phase"].get<std::string>() + " " + t["bot_name"].get<std::string>() + " " +
                            t["status"].get<std::string>());
    // Comparing the whole list fixes the order and also rules out extra turns: one plan, one part
    // for each helper, one finish.
    EXPECT_EQ(steps, (std::vector<std::string>{"plan Kestrel done", "part Atlas done", "part Quill done",
                                               "finish Kestrel done"}));
}

TEST_F(TaskBotsTest, StaleRunTokensAndThe13thNoteAreRefusedWhileStopStillWorks) {
    // Kept from before the start on purpose, as the start uses this token up.
    json old = record(alex);
    json plan = start_delegate();
    // The token the start consumed is stale now, for a second start and for controls alike.
    EXPECT_EQ(post(alex, {{"action", "delegate"}, {"run_token", old["run_token"]}}).status, 409);
    // Written out by hand, because control() would fetch the current token and the request would
    // no longer be stale.
    json steer = {{"action", "steer"}, {"turn_id", plan["id"]}, {"run_token", old["run_token"]}, {"message", "x"}};
    EXPECT_EQ(post(alex, steer).status, 409);
    // Starting again while the run works is refused even with the current token.
    EXPECT_EQ(post(alex, {{"action", "run"}, {"run_token", record(alex)["run_token"]}}).status, 409);

    for (int i = 0; i < 12; ++i) {
        // Each note gets a fresh token through control(), so a refusal in this loop would mean the
        // limit and not staleness.
        auto r = post(sam_token, control(plan, "queue", "note " + std::to_string(i), sam_token));
        ASSERT_EQ(r.status, 200) << i << r.body;
    }
    // A steer after twelve queued notes is refused too, so both kinds count towards one limit. The
    // status is the same 409 as for a stale token, which is why the message is checked as well.
    auto thirteenth = post(sam_token, control(plan, "steer", "one more", sam_token));
    EXPECT_EQ(thirteenth.status, 409);
    EXPECT_EQ(thirteenth.json()["error"], "Instruction limit reached for this run.");

    // Stop still works with the limit used up, and it comes from a member who neither started the
    // run nor wrote a note.
    auto stop = post(jo, control(plan, "stop", "", jo));
    ASSERT_EQ(stop.status, 200) << stop.body;
    json rec = data(stop);
    EXPECT_TRUE(live(rec).empty());
    std::string run = plan["run_id"];
    int cancelled = 0;
    for (const auto& c : rec["controls"])
        if (c["run_id"] == run)
            cancelled += c["status"] == "cancelled";
    // All twelve waiting notes end with the run, and the count also shows that the refused
    // thirteenth was not stored.
    EXPECT_EQ(cancelled, 12);
    for (const auto& t : rec["turns"])
        if (t["run_id"] == run) {
            EXPECT_TRUE(t["superseded"]);
            EXPECT_EQ(t["failure"], "Stopped.");
        }
}

TEST_F(TaskBotsTest, ARetriedSteerWithItsKeyStoresOneControl) {
    json plan = start_delegate();
    // Built once and sent unchanged three times over: its run token dates from before the first
    // steer, so only the key can let the retry through.
    json body = control(plan, "steer", "Focus on the yearly plan", sam_token);
    auto first = post(sam_token, body, "steer-key-1");
    ASSERT_EQ(first.status, 200) << first.body;
    // The step changed and the token moved on, yet the retry replays the first answer.
    auto retry = post(sam_token, body, "steer-key-1");
    EXPECT_EQ(retry.status, 200);
    // Checks that the header is present, whatever its value; it marks an answer given from the
    // stored one.
    EXPECT_TRUE(retry.header("idempotent-replayed"));
    EXPECT_EQ(retry.body, first.body);
    body["message"] = "Something else";
    // A key stands for one body. With another message it is refused with 422 instead of replaying
    // an answer to a different request.
    EXPECT_EQ(post(sam_token, body, "steer-key-1").status, 422);

    json rec = record(alex);
    int steers = 0;
    // Counts only this run's steers, so a control of the seeded run can't disturb the result.
    for (const auto& c : rec["controls"])
        steers += c["action"] == "steer" && c["run_id"] == plan["run_id"];
    EXPECT_EQ(steers, 1);
    // The steered plan shows as replaced and restarts with the note, on Sam's AI.
    auto now = live(rec);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0]["phase"], "plan");
    EXPECT_EQ(now[0]["assignment"], "Focus on the yearly plan");
    EXPECT_EQ(now[0]["user_name"], "Sam Patel");
}

TEST_F(TaskBotsTest, HandOffMovesTheStepAndRefusesTheStepsOwnBot) {
    json plan = start_delegate();
    json rec = record(alex);
    std::string atlas_id, kestrel_id;
    for (const auto& c : rec["handoff_choices"])
        (c["name"] == "Atlas" ? atlas_id : kestrel_id) = c["id"].get<std::string>();
    // The body is valid except that it names the bot already on the step, so the 400 comes from
    // that choice.
    json self = control(plan, "handoff", "", alex);
    self["agent_id"] = plan["agent_id"];
    EXPECT_EQ(post(alex, self).status, 400);
    json other = control(plan, "handoff", "", alex);
    other["agent_id"] = atlas_id;
    auto r = post(alex, other);
    ASSERT_EQ(r.status, 200) << r.body;
    auto now = live(data(r));
    // Still one working turn: the hand-off replaces the step and does not add a second one beside
    // it.
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0]["bot_name"], "Atlas");
    EXPECT_EQ(now[0]["assignment"], plan["assignment"]); // no note: the step's own assignment
    EXPECT_EQ(data(r)["controls"].back()["target_name"], "Atlas");
}

TEST_F(TaskBotsTest, QueuedNoteWaitsForTheRunThenStartsAsAFollowUp) {
    json plan = start_delegate();
    auto r = post(alex, control(plan, "queue", "Then draft the launch email", alex));
    ASSERT_EQ(r.status, 200) << r.body;
    json queued = data(r);
    // A queued note shows up twice at once: as a control that is "queued" and as a follow-up turn
    // that is "waiting" behind the run.
    EXPECT_EQ(queued["controls"].back()["status"], "queued");
    EXPECT_EQ(queued["turns"].back()["phase"], "followup");
    EXPECT_EQ(queued["turns"].back()["status"], "waiting");

    set_pace(5);
    // Steer the plan so its replacement runs at the new pace; the follow-up starts after the run.
    ASSERT_EQ(post(alex, control(plan, "steer", "Go", alex)).status, 200);
    // The seeded run has no follow-up phase, so a finished one can only come from the note queued
    // here.
    json rec = wait_for([](const json& x) {
        for (const auto& t : x["turns"])
            if (t["phase"] == "followup" && t["status"] == "done")
                return true;
        return false;
    });
    for (const auto& c : rec["controls"])
        if (c["action"] == "queue")
            EXPECT_EQ(c["status"], "applied");
}

TEST_F(TaskBotsTest, NotesAndRightsAreChecked) {
    // This one turn serves the whole table: the only steer in it is refused and queued notes leave
    // the step alone, so its id stays valid. Two notes are accepted, well below the limit of
    // twelve.
    json plan = start_delegate();
    struct Case {
        const char* action;
        std::string note;
        int status;
    };
    std::string units_2000(2000, 'n'), units_2001(2001, 'n');
    // "é" is one unit in two bytes: the limit counts units, not bytes.
    std::string accents;
    for (int i = 0; i < 2000; ++i)
        accents += "é";
    // Spaces at the ends are dropped before the check: three spaces count as empty, and 2000
    // characters with two spaces on either side, 2004 in all, still fit. The accented note passes
    // with 2000 units in 4000 bytes.
    for (const auto& c : std::vector<Case>{{"steer", "", 400},
                                           {"queue", "   ", 400},
                                           {"queue", units_2001, 400},
                                           {"queue", "  " + units_2000 + "  ", 200},
                                           {"queue", accents, 200}})
        EXPECT_EQ(post(alex, control(plan, c.action, c.note, alex)).status, c.status) << c.action << c.note.size();
    EXPECT_EQ(post(alex, {{"action", "dance"}}).status, 400);

    // Someone outside the team sees nothing; a member may join only their own bot.
    std::string stranger = call("POST", "/api/auth/sign-up/email", {},
                                {{"email", "stranger@kestrelvane.test"}, {"password", "stranger-pass-1"}, {"name", "S"}})
                               .header("set-auth-token")
                               .value_or("");
    EXPECT_EQ(call("GET", path, stranger).status, 404);
    // Carries a current token read by Alex, so the refusal is about who is asking and not about
    // staleness.
    EXPECT_EQ(post(stranger, control(plan, "stop", "", alex)).status, 404);
    EXPECT_EQ(post(jo, {{"action", "join"}, {"agent_id", atlas}, {"shared", true}}).status, 400);
    json mine = record(jo)["choices"].at(0);
    auto joined = post(jo, {{"action", "join"}, {"agent_id", mine["id"]}, {"shared", true}});
    ASSERT_EQ(joined.status, 200) << joined.body;
    json helpers = data(joined)["helpers"];
    int jordans = 0;
    for (const auto& h : helpers)
        jordans += h["user_name"] == "Jordan Lee";
    // Counted by owner and not by bot, since the bot may have changed while the person must still
    // have just one helper.
    EXPECT_EQ(jordans, 1); // his bot replaced his helper rather than adding a second
    ASSERT_EQ(post(jo, {{"action", "leave"}}).status, 200);
    helpers = record(jo)["helpers"];
    for (const auto& h : helpers)
        EXPECT_NE(h["user_name"], "Jordan Lee");
}

} // namespace kv::service::test
