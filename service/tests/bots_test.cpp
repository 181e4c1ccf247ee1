/*
 * Drives a running service through its JSON API and checks bots, turns, memories, schedules and
 * connectors as seen by two users, whose tokens come from demo() and sam(). Tests that need the
 * user's own bot look it up in the inbox, then build its API paths from the id. A turn goes on
 * after its POST has returned 202, so a test polls the activity list until it is empty, or reads
 * the event stream to its end, before it looks at the stored reply. Access checks tell 404, for
 * what the caller may not see, from 403, for what they may see but not change.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include "service_fixture.h"

namespace kv::service::test {

using nlohmann::json;

namespace {

// Both conditions are needed: the inbox also lists bots outside the personal team, such as the
// shared Atlas. With no match the result is an empty string, which would turn the callers' paths
// into "/api/agents/" with no id.
std::string own_bot(ServiceTest&, const json& inbox) {
    for (const auto& a : inbox["data"]["agents"])
        if (a["is_orchestrator"] == true && a["team_id"] == inbox["data"]["personal"]["id"])
            return a["id"];
    return {};
}

} // namespace

// Samples the activity while the turn runs, because the steps and the growing text can be seen
// only until the turn ends and leaves the list.
TEST_F(ServiceTest, BuiltInResponderShowsStepsGrowsTextAndStoresTheReply) {
    std::string alex = demo();
    std::string bot = own_bot(*this, call("GET", "/api/inbox", alex).json());
    ASSERT_FALSE(bot.empty());
    std::string base = "/api/agents/" + bot;
    auto sent = call("POST", base + "/turns", alex, {{"content", "Plan my week"}});
    ASSERT_EQ(sent.status, 202) << sent.body;
    std::string turn = sent.json()["data"]["turn_id"];
    EXPECT_EQ(call("POST", base + "/turns", alex, {{"content", "again"}}).status, 409); // one at a time

    std::set<std::string> kinds;
    size_t longest = 0;
    // Gives the turn up to 100 polls of 60 ms, about 6 seconds plus request time. The pause must
    // stay shorter than a step, or a kind could come and go between two samples and be missing
    // from the set.
    for (int i = 0; i < 100; ++i) {
        auto turns = call("GET", base + "/activity", alex).json()["data"]["turns"];
        if (turns.empty())
            break;
        for (const auto& s : turns[0]["steps"])
            if (s["status"] == "running")
                kinds.insert(s["kind"]);
        // Keeps the longest text of all samples, so one poll that catches partial text is enough
        // for the check after the loop.
        longest = std::max(longest, turns[0]["text"].get<std::string>().size());
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    EXPECT_TRUE(kinds.count("working"));
    EXPECT_TRUE(kinds.count("writing"));
    EXPECT_GT(longest, 0u);
    // Messages come newest first: index 0 is the reply and index 1 the prompt that caused it.
    auto messages = call("GET", base + "/messages", alex).json()["data"];
    EXPECT_EQ(messages[0]["id"], turn); // the reply carries the turn id
    EXPECT_EQ(messages[0]["role"], "assistant");
    EXPECT_NE(messages[0]["content"].get<std::string>().find("Plan my week"), std::string::npos);
    EXPECT_EQ(messages[1]["role"], "user");
}

// A cancelled turn must leave the activity at once and must not store a reply later, when the
// responder would have gone on with its work.
TEST_F(ServiceTest, CancelStopsTheTurnWithoutAReply) {
    std::string alex = demo();
    std::string bot = own_bot(*this, call("GET", "/api/inbox", alex).json());
    std::string base = "/api/agents/" + bot;
    std::string turn =
        call("POST", base + "/turns", alex, {{"content", "stop me"}}).json()["data"]["turn_id"];
    auto cancelled = call("POST", base + "/turns/" + turn + "/cancel", alex, json::object());
    EXPECT_EQ(cancelled.status, 200);
    EXPECT_EQ(cancelled.json()["data"]["status"], "cancelled");
    EXPECT_TRUE(call("GET", base + "/activity", alex).json()["data"]["turns"].empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(900)); // past the responder's first step
    auto messages = call("GET", base + "/messages", alex).json();
    // The reply would carry the turn's id, so finding no message with that id shows that none was
    // stored.
    for (const auto& m : messages["data"])
        EXPECT_NE(m["id"], turn);
    EXPECT_EQ(call("POST", base + "/turns/turn_unknown/cancel", alex, json::object()).status, 404);
    // Another user gets the same 404 as for an unknown turn, so the answer does not reveal that
    // the turn exists.
    EXPECT_EQ(call("POST", base + "/turns/" + turn + "/cancel", sam(), json::object()).status, 404);
}

TEST_F(ServiceTest, EventStreamCarriesTheSameTurn) {
    std::string alex = demo();
    std::string bot = own_bot(*this, call("GET", "/api/inbox", alex).json());
    std::string base = "/api/agents/" + bot;
    std::string turn =
        call("POST", base + "/turns", alex, {{"content", "stream it"}}).json()["data"]["turn_id"];
    // The call returns the whole body, so the loop below works on a stream that has already ended.
    auto stream = call("GET", base + "/events?turn_id=" + turn, alex);
    EXPECT_EQ(stream.status, 200);
    EXPECT_TRUE(stream.chunked);
    // Compares only the start of the header, so a suffix such as a charset is accepted; a missing
    // header becomes "" and fails.
    EXPECT_EQ(stream.header("content-type").value_or("").rfind("text/event-stream", 0), 0u);
    // Rebuild the text from the events, as the browser does.
    std::string text;
    std::istringstream lines(stream.body);
    std::string line, event;
    bool finished = false;
    // Each data line belongs to the last event name read. A snapshot replaces the text and a delta
    // is added to it: snapshot "ab" followed by delta "c" gives "abc". Appending the snapshot too
    // would repeat text already received.
    while (std::getline(lines, line)) {
        if (line.rfind("event: ", 0) == 0)
            event = line.substr(7);
        if (line.rfind("data: ", 0) != 0)
            continue;
        auto data = json::parse(line.substr(6));
        EXPECT_EQ(data["turn_id"], turn);
        if (event == "STATE_SNAPSHOT")
            text = data["text"];
        else if (event == "TEXT_MESSAGE_CONTENT")
            text += data["delta"].get<std::string>();
        else if (event == "RUN_FINISHED")
            finished = true;
    }
    EXPECT_TRUE(finished);
    auto reply = call("GET", base + "/messages", alex).json()["data"][0];
    EXPECT_EQ(reply["id"], turn);
    // Streamed and stored text must match exactly, so a lost or doubled delta fails here.
    EXPECT_EQ(reply["content"], text);
}

TEST_F(ServiceTest, SharedBotAnswersAtOnceAndOthersBotsStayPrivate) {
    std::string alex = demo(), sam_token = sam();
    auto inbox = call("GET", "/api/inbox", alex).json();
    std::string atlas, sams_own;
    for (const auto& a : inbox["data"]["agents"])
        if (a["name"] == "Atlas")
            atlas = a["id"];
    sams_own = own_bot(*this, call("GET", "/api/inbox", sam_token).json());
    ASSERT_FALSE(atlas.empty());
    // Posting to /messages returns the user's message and the bot's reply in one 201 response, so
    // no polling is needed, unlike with /turns.
    auto r = call("POST", "/api/agents/" + atlas + "/messages", alex, {{"content", "hello"}});
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.json()["data"]["message"]["role"], "user");
    EXPECT_EQ(r.json()["data"]["reply"]["role"], "assistant");
    // Sam's thread with Atlas is Sam's own.
    EXPECT_TRUE(call("GET", "/api/agents/" + atlas + "/messages", sam_token).json()["data"].empty());
    // Sam's personal bot is hidden from alex, hence 404. Atlas is visible to alex but not alex's
    // to change, hence 403 on the next line.
    EXPECT_EQ(call("GET", "/api/agents/" + sams_own, alex).status, 404);
    EXPECT_EQ(call("PATCH", "/api/agents/" + atlas, alex, {{"name", "Mine now"}}).status, 403);
    // Turns may run on the owner's computer, so only the owner starts them.
    EXPECT_EQ(call("POST", "/api/agents/" + atlas + "/turns", alex, {{"content", "hello"}}).status, 403);
}

TEST_F(ServiceTest, BotCreationAndPersonaChecks) {
    std::string alex = demo();
    auto inbox = call("GET", "/api/inbox", alex).json();
    std::string personal = inbox["data"]["personal"]["id"];
    json create = {{"team_id", personal},
                   {"name", " Helper "},
                   {"role", "Personal Assistant"},
                   {"goal", "Personal AI assistant"},
                   {"model", "gpt-5"},
                   {"autonomy_level", "approval_required"},
                   {"tools", json::array()}};
    auto made = call("POST", "/api/agents", alex, create);
    ASSERT_EQ(made.status, 201) << made.body;
    std::string id = made.json()["data"]["id"];
    EXPECT_EQ(made.json()["data"]["team_id"], personal);
    // The name was sent as " Helper ", so it is trimmed before it is stored.
    EXPECT_EQ(made.json()["data"]["name"], "Helper");
    auto listed = call("GET", "/api/agents?teamId=" + personal, alex).json()["data"];
    // Two bots: the personal one that was there already and Helper.
    EXPECT_EQ(listed.size(), 2u);

    // Instructions of nothing but blanks are stored as null, while a blank name is refused with
    // 400 further down, since a bot must keep a name.
    auto saved =
        call("PATCH", "/api/agents/" + id, alex, {{"instructions", "   "}, {"role", "Research assistant"}});
    EXPECT_TRUE(saved.json()["data"]["instructions"].is_null());
    EXPECT_EQ(saved.json()["data"]["role"], "Research assistant");
    EXPECT_EQ(call("PATCH", "/api/agents/" + id, alex, {{"role", std::string(121, 'r')}}).status, 400);
    EXPECT_EQ(call("PATCH", "/api/agents/" + id, alex, {{"name", " "}}).status, 400);
    EXPECT_EQ(call("POST", "/api/agents", alex, {{"team_id", "team_nope"}, {"name", "x"}}).status, 404);
    EXPECT_EQ(call("GET", "/api/agents", alex).status, 400);
}

} // namespace kv::service::test

namespace kv::service::test {

TEST_F(ServiceTest, AskingTheBotToRememberOrRemindKeepsAMemoryAndASchedule) {
    std::string alex = demo();
    std::string bot = own_bot(*this, call("GET", "/api/inbox", alex).json());
    std::string base = "/api/agents/" + bot;
    // Polls up to 100 times, 50 ms apart, and returns when no turn is left or the polls run out.
    // The second message has to wait for this, as a bot with a running turn answers 409.
    auto wait_idle = [&] {
        for (int i = 0; i < 100 && !call("GET", base + "/activity", alex).json()["data"]["turns"].empty();
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    call("POST", base + "/turns", alex, {{"content", "Remember that I like tea"}});
    wait_idle();
    call("POST", base + "/turns", alex, {{"content", "remind me every day to stretch"}});
    wait_idle();
    auto memories = call("GET", base + "/memories", alex).json()["data"]["memories"];
    ASSERT_EQ(memories.size(), 2u); // the seeded one and the new one
    // Only what follows "Remember that" is kept as the memory.
    EXPECT_EQ(memories[1]["content"], "I like tea");
    auto schedules = call("GET", base + "/schedules", alex).json()["data"]["schedules"];
    ASSERT_EQ(schedules.size(), 2u);
    // "every day" becomes 24 * 60 = 1440 minutes.
    EXPECT_EQ(schedules[1]["repeat_minutes"], 1440);
    std::string id = schedules[1]["id"];
    EXPECT_EQ(call("DELETE", "/api/agent-schedules/" + id, alex).status, 204);
    // A repeated delete finds nothing and gets 404, not a second 204.
    EXPECT_EQ(call("DELETE", "/api/agent-schedules/" + id, alex).status, 404);
    EXPECT_EQ(call("DELETE", "/api/agent-memories/" + memories[1]["id"].get<std::string>(), sam()).status,
              404);
}

} // namespace kv::service::test

namespace kv::service::test {

TEST_F(ServiceTest, ConnectorsAreStoredRecordsWithoutTheirSecrets) {
    std::string alex = demo();
    // Each body breaks one rule: a URL without https, a user name and password inside the URL, an
    // empty name, and a secret that does not have the form the github preset expects.
    struct Case {
        nlohmann::json body;
        int status;
    } refused[] = {
        {{{"name", "Docs"}, {"url", "http://tools.example"}}, 400},
        {{{"name", "Docs"}, {"url", "https://user:pw@tools.example"}}, 400},
        {{{"name", ""}, {"url", "https://tools.example"}}, 400},
        {{{"preset", "github"}, {"secret", "not-a-token"}}, 400},
    };
    for (const auto& c : refused)
        EXPECT_EQ(call("POST", "/api/connectors", alex, c.body).status, c.status) << c.body.dump();

    auto added = call("POST", "/api/connectors", alex,
                      {{"name", "Docs"},
                       {"url", "https://tools.example/mcp"},
                       {"secret", "s3cret"},
                       {"header_name", "Authorization"}});
    ASSERT_EQ(added.status, 201) << added.body;
    // Searches the raw body instead of one field, so the secret is found under whatever key it
    // might appear.
    EXPECT_EQ(added.body.find("s3cret"), std::string::npos);
    std::string id = added.json()["data"]["connector"]["id"];
    auto github =
        call("POST", "/api/connectors", alex, {{"preset", "github"}, {"secret", "github_pat_abc123"}});
    EXPECT_EQ(github.json()["data"]["connector"]["slug"], "github");

    auto off = call("PATCH", "/api/connectors/" + id, alex, {{"enabled", false}});
    EXPECT_EQ(off.json()["data"]["connector"]["enabled"], false);
    // A sync request is answered with 200 even though the connector has just been switched off.
    EXPECT_EQ(call("POST", "/api/connectors/" + id + "/sync", alex, nlohmann::json::object()).status, 200);
    auto list = call("GET", "/api/connectors", alex);
    EXPECT_EQ(list.json()["data"]["connectors"].size(), 2u);
    EXPECT_EQ(list.body.find("github_pat_abc123"), std::string::npos);
    // Sam's attempt comes first: the 204 that follows shows that the connector was still there for
    // its owner.
    EXPECT_EQ(call("DELETE", "/api/connectors/" + id, sam()).status, 404);
    EXPECT_EQ(call("DELETE", "/api/connectors/" + id, alex).status, 204);

    auto harness = call("GET", "/api/harness", alex).json()["data"];
    EXPECT_EQ(harness["web_search"], "duckduckgo");
    // No bridge heartbeat is sent in this test, so the computer counts as offline.
    EXPECT_EQ(harness["computer"]["online"], false);
}

} // namespace kv::service::test

namespace kv::service::test {

// Ten sends race for one bot. Checking for a running turn and starting one must act as a single
// step in the service, or two senders could both get 202.
TEST_F(ServiceTest, ConcurrentSendsToABotStartOneTurn) {
    std::string alex = demo();
    std::string bot = own_bot(*this, call("GET", "/api/inbox", alex).json());
    std::atomic<int> started{0}, busy{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 10; ++i)
        threads.emplace_back([&] {
            // Each thread adds to exactly one of the two atomic counters, so they sum to 10; a
            // status other than 202 counts as busy.
            int status = call("POST", "/api/agents/" + bot + "/turns", alex, {{"content", "hi"}}).status;
            (status == 202 ? started : busy)++;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(started, 1);
    EXPECT_EQ(busy, 9);
    // Read while the winning turn is still running, since a finished one would no longer be
    // listed.
    EXPECT_EQ(call("GET", "/api/agents/" + bot + "/activity", alex).json()["data"]["turns"].size(), 1u);
}

} // namespace kv::service::test
