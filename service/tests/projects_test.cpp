/*
 * Drives team projects and builder/reviewer bot pairs through the HTTP API of a running service,
 * checking who sees what, who may act, and how background replies end. The fixture makes bots and
 * projects by request and polls for states that the service reaches on its own time. A project id
 * serves both as the room and as the thread of the project's own chat, so many requests carry it
 * twice. Status codes tell the cases apart: 404 where the caller may not know a thing exists, 403
 * where they see it but lack the right, and 409 for a stale version or a wrong state.
 */
#include <chrono>
#include <thread>

#include "work_fixture.h"

namespace kv::service::test {

using nlohmann::json;

namespace {

// Adds request helpers on top of the seeded team. The helpers that return a value use EXPECT,
// because a GoogleTest ASSERT expands to a bare return and does not compile in a function with a
// result.
class ProjectsTest : public WorkTest {
  protected:
    std::string projects() { return "/api/teams/" + team + "/projects"; }
    std::string pairs() { return "/api/teams/" + team + "/agent-pairs"; }

    // A bot of the seeded team owned by `token`'s user.
    std::string team_bot(const std::string& token, const std::string& name, const std::string& access = "none") {
        auto r = call("POST", "/api/agents", token, {{"team_id", team}, {"name", name}});
        EXPECT_EQ(r.status, 201) << r.body;
        std::string id = data(r)["id"];
        // With the default "none" no PATCH goes out, so such a bot keeps the sharing it got at
        // creation.
        if (access != "none")
            EXPECT_EQ(call("PATCH", "/api/agents/" + id, token, {{"shared_access", access}}).status, 200);
        return id;
    }

    // Makes a project led by `bot` and returns its id. The fixed text matters to the plan test,
    // which expects the first planned title to be "Plant beans", the text's first sentence.
    std::string create(const std::string& token, const std::string& bot, const std::string& title = "Garden plan") {
        auto r = call("POST", projects(), token,
                      {{"action", "create"}, {"title", title}, {"text", "Plant beans. Build a fence."}, {"bot", bot}});
        EXPECT_EQ(r.status, 200) << r.body;
        return data(r)["id"];
    }

    // Looks only at the caller's project list, so false means the list left it out. Whether the
    // room itself can be opened has to be asked separately.
    bool listed(const std::string& token, const std::string& id) {
        json rooms = data(call("GET", projects(), token))["rooms"];
        for (const auto& room : rooms)
            if (room["id"] == id)
                return true;
        return false;
    }

    // Polls until `done` holds for the answer of GET `target`, for at most two seconds.
    json wait_for(const std::string& token, const std::string& target, const std::function<bool(const json&)>& done) {
        json last;
        // 200 rounds of 10 ms sleep make up the two seconds; the time the requests take comes on
        // top.
        for (int i = 0; i < 200; ++i) {
            last = data(call("GET", target, token));
            if (done(last))
                return last;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The failure is recorded without ending the test, and the last answer goes back so that
        // the caller's own checks still run on it.
        ADD_FAILURE() << "gave up waiting on " << target << ": " << last.dump();
        return last;
    }
};

} // namespace

TEST_F(ProjectsTest, APrivateProjectIsHiddenFromOthersUntilInvitedAndAfterRemoval) {
    std::string bot = team_bot(alex, "Planner");
    std::string id = create(alex, bot);
    const std::string room = projects() + "?room=" + id;

    EXPECT_TRUE(listed(alex, id));
    EXPECT_FALSE(listed(sam_token, id));
    // The answer is 404 and not 403, so a team member outside the project can't learn from the
    // status that the id exists.
    EXPECT_EQ(call("GET", room, sam_token).status, 404);
    // Writing is hidden in the same way as reading. Room and thread are the same id here, which
    // addresses the project's own chat.
    EXPECT_EQ(call("POST", projects(), sam_token, {{"action", "say"}, {"room", id}, {"thread", id}, {"text", "hi"}}).status,
              404);
    // Only the owner shares it.
    auto detail = data(call("GET", room, alex));
    EXPECT_TRUE(detail["project"]["canManage"]);
    EXPECT_TRUE(detail["project"]["canLead"]);
    EXPECT_FALSE(detail["project"]["shared"]);

    // An ASSERT, since everything after it up to the removal depends on Sam being in the project.
    ASSERT_EQ(call("POST", projects(), alex, {{"action", "invite"}, {"room", id}, {"user", ids["Sam"]}}).status, 200);
    EXPECT_TRUE(listed(sam_token, id));
    auto seen = data(call("GET", room, sam_token));
    EXPECT_FALSE(seen["project"]["canManage"]);
    EXPECT_FALSE(seen["project"]["canLead"]);
    EXPECT_TRUE(seen["project"]["shared"]);
    // Sam can see the project now, so the refusal turns from 404 into 403: known to him, but not
    // his to manage.
    EXPECT_EQ(call("POST", projects(), sam_token, {{"action", "remove"}, {"room", id}, {"user", ids["Jordan"]}}).status,
              403);

    ASSERT_EQ(call("POST", projects(), alex, {{"action", "remove"}, {"room", id}, {"user", ids["Sam"]}}).status, 200);
    EXPECT_FALSE(listed(sam_token, id));
    // Removal takes the room away as well as the list entry, and the answer is again the 404 from
    // before the invitation.
    EXPECT_EQ(call("GET", room, sam_token).status, 404);
}

TEST_F(ProjectsTest, ALeaderRecoversASharedProjectOnceItsOwnerLeft) {
    std::string newcomer_token = newcomer("owner-leaves@kestrelvane.test");
    std::string bot = team_bot(newcomer_token, "Scout");
    std::string id = create(newcomer_token, bot);
    std::string jordan_id = ids["Jordan"];
    // Jordan is brought into the project so that his refused recovery below is about his role and
    // not about a project he can't see.
    ASSERT_EQ(call("POST", projects(), newcomer_token, {{"action", "invite"}, {"room", id}, {"user", jordan_id}}).status,
              200);
    EXPECT_EQ(call("POST", projects(), alex, {{"action", "recover"}, {"room", id}}).status, 403); // owner still here
    std::string me = call("GET", "/api/auth/get-session", newcomer_token).json()["user"]["id"];
    // Recovery opens only through this step: the same request from Alex gets 403 before it and 200
    // after it.
    ASSERT_EQ(call("DELETE", "/api/teams/" + team + "/members/" + me, alex).status, 204);

    // Alex was not invited, yet the list has to show him the ownerless project, marked as
    // recoverable. The id is compared too, so that another recoverable room would not satisfy the
    // check.
    bool offered = false;
    json rooms = data(call("GET", projects(), alex))["rooms"];
    for (const auto& room : rooms)
        offered |= room["id"] == id && room["recoverable"] == true;
    EXPECT_TRUE(offered);
    EXPECT_EQ(call("POST", projects(), jo, {{"action", "recover"}, {"room", id}}).status, 403); // not a leader
    ASSERT_EQ(call("POST", projects(), alex, {{"action", "recover"}, {"room", id}}).status, 200);
    auto detail = data(call("GET", projects() + "?room=" + id, alex));
    EXPECT_TRUE(detail["project"]["canManage"]);
    // Recovery hands over the ownership itself, not just the right to manage.
    EXPECT_EQ(detail["project"]["owner"], ids["Alex"]);
}

TEST_F(ProjectsTest, ThePlanIsAJsonListAndAStaleLeadVersionIsRefused) {
    std::string first = team_bot(alex, "Planner");
    std::string second = team_bot(alex, "Second");
    std::string id = create(alex, first);
    auto plan = [&](const std::string& version) {
        return call("POST", projects(), alex,
                    {{"action", "plan"}, {"room", id}, {"thread", id}, {"version", version}});
    };
    // A new project stands at version 1, and changing the lead moves it to 2. That is why
    // plan("1") is refused as stale just below and plan("2") goes through. Versions travel as
    // strings in these requests.
    ASSERT_EQ(call("POST", projects(), alex, {{"action", "lead"}, {"room", id}, {"bot", second}, {"version", "1"}}).status,
              200);
    EXPECT_EQ(plan("1").status, 409);
    ASSERT_EQ(plan("2").status, 200);

    // Waiting for exactly one post also shows that the plan refused with 409 left none behind;
    // with two posts this would run into the timeout.
    auto posts = wait_for(alex, projects() + "?room=" + id,
                          [](const json& d) { return d["posts"].size() == 1 && d["posts"][0]["status"] == "done"; })["posts"];
    EXPECT_EQ(posts[0]["kind"], "plan");
    // The answer comes from the lead set above, not from the bot the project was created with.
    EXPECT_EQ(posts[0]["botName"], "Second");
    // The reply is a string that itself holds JSON, so it needs a second parse. Text that isn't
    // JSON makes parse throw, which fails the test.
    json titles = json::parse(posts[0]["reply"].get<std::string>());
    ASSERT_TRUE(titles.is_array());
    EXPECT_GE(titles.size(), 3u);
    EXPECT_LE(titles.size(), 6u);
    EXPECT_EQ(titles[0], "Plant beans");
    // The preview names only the first three titles, even when the plan has up to six. The lower
    // bound of three above keeps the indexes 0 to 2 valid.
    auto chat = data(call("GET", projects() + "?room=" + id, alex))["threads"][0];
    EXPECT_EQ(chat["preview"], "Planned: " + titles[0].get<std::string>() + ", " + titles[1].get<std::string>() + ", " +
                                   titles[2].get<std::string>());

    // A message starting "fail:" fails; a plan is for the project chat only.
    std::string thread = data(call("POST", projects(), alex, {{"action", "thread"}, {"room", id}, {"title", "Beans"}}))["id"];
    // Version "2" is the current one, so the 400 is about the thread and not about a stale
    // version.
    EXPECT_EQ(call("POST", projects(), alex, {{"action", "plan"}, {"room", id}, {"thread", thread}, {"version", "2"}}).status,
              400);
    ASSERT_EQ(call("POST", projects(), alex,
                   {{"action", "ask"}, {"room", id}, {"thread", thread}, {"text", "fail: now"}, {"bot", first}})
                  .status,
              200);
    wait_for(alex, projects() + "?room=" + id + "&thread=" + thread,
             [](const json& d) { return d["posts"].size() == 1 && d["posts"][0]["status"] == "failed"; });
}

TEST_F(ProjectsTest, TheReviewersOwnerSeesNoDraftBeforeSend) {
    std::string builder = team_bot(alex, "Builder");
    // The reviewer belongs to another user than the builder, which is what gives the draft
    // somebody to be hidden from.
    std::string reviewer = team_bot(sam_token, "Critic", "collaborate");
    std::string id = create(alex, builder);
    ASSERT_EQ(call("POST", projects(), alex, {{"action", "invite"}, {"room", id}, {"user", ids["Sam"]}}).status, 200);
    auto made = call("POST", pairs(), alex,
                     {{"action", "build_in_thread"},
                      {"thread_id", id},
                      {"builder_id", builder},
                      {"reviewer_id", reviewer},
                      {"objective", "A fence plan"}});
    ASSERT_EQ(made.status, 200) << made.body;
    std::string pair = data(made)["id"];
    // The query for this one pair, asked by both users in turn, so that any difference in the
    // answers comes from who asks.
    const std::string one = pairs() + "?detail=" + pair + "&thread_id=" + id;

    // The draft is written in the background after the 200 above. It is kept to be compared with
    // what the reviewer's side gets later.
    auto draft = wait_for(alex, one, [](const json& d) { return d.size() == 1 && d[0]["status"] == "draft"; });
    EXPECT_TRUE(draft[0]["is_builder"]);
    EXPECT_TRUE(draft[0]["draft"].is_string());
    EXPECT_TRUE(data(call("GET", pairs() + "?detail=summary", sam_token)).empty());
    // Lists hide the unsent pair by being empty, while the actions below, which name it by id,
    // answer 404. Sam is in the project by now, so membership alone doesn't reveal a draft.
    EXPECT_TRUE(data(call("GET", one, sam_token)).empty());
    EXPECT_EQ(call("POST", pairs(), sam_token, {{"action", "review"}, {"id", pair}}).status, 404);
    EXPECT_EQ(call("POST", pairs(), sam_token, {{"action", "send"}, {"id", pair}}).status, 404);

    ASSERT_EQ(call("POST", pairs(), alex, {{"action", "send"}, {"id", pair}, {"thread_id", id}}).status, 200);
    auto pending = data(call("GET", one, sam_token));
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0]["status"], "pending");
    EXPECT_TRUE(pending[0]["is_reviewer"]);
    // Sending shows the reviewer's owner the same text that the builder's owner had as a draft.
    EXPECT_EQ(pending[0]["draft"], draft[0]["draft"]);
    // Both sides see the pair from here on, so a wrong role gets 403: the builder's owner can't
    // start the review and the reviewer's owner can't retry the build.
    EXPECT_EQ(call("POST", pairs(), alex, {{"action", "review"}, {"id", pair}}).status, 403);
    EXPECT_EQ(call("POST", pairs(), sam_token, {{"action", "retry"}, {"id", pair}}).status, 403);

    ASSERT_EQ(call("POST", pairs(), sam_token, {{"action", "review"}, {"id", pair}, {"thread_id", id}}).status, 200);
    // This read has to come before the background review ends, since the status then moves on to
    // "reviewed".
    EXPECT_EQ(data(call("GET", one, alex))[0]["status"], "reviewing");
    auto reviewed = wait_for(alex, one, [](const json& d) { return d.size() == 1 && d[0]["review"].is_string(); });
    EXPECT_EQ(reviewed[0]["status"], "reviewed");
}

TEST_F(ProjectsTest, AFailedDraftIsRetriedByTheBuildersOwnerOnly) {
    std::string builder = team_bot(alex, "Builder");
    std::string mine = team_bot(alex, "Own reviewer"); // the user's own builders may review
    std::string id = create(alex, builder);
    std::string pair = data(call("POST", pairs(), alex,
                                 {{"action", "build_in_thread"},
                                  {"thread_id", id},
                                  {"builder_id", builder},
                                  {"reviewer_id", mine},
                                  {"objective", "fail: on purpose"}}))["id"];
    const std::string one = pairs() + "?detail=" + pair;
    // The objective's "fail:" prefix brings the pair here. The retry below sends no new text and
    // still reaches "draft", so the prefix fails the first attempt only.
    wait_for(alex, one, [](const json& d) { return d.size() == 1 && d[0]["status"] == "build_failed"; });
    ASSERT_EQ(call("POST", pairs(), alex, {{"action", "retry"}, {"id", pair}}).status, 200);
    wait_for(alex, one, [](const json& d) { return d.size() == 1 && d[0]["status"] == "draft"; });
    ASSERT_EQ(call("POST", pairs(), alex, {{"action", "stop"}, {"id", pair}}).status, 200);
    EXPECT_EQ(data(call("GET", one, alex))[0]["status"], "stopped");
    // A stopped pair can't be stopped again; the second request conflicts with its state.
    EXPECT_EQ(call("POST", pairs(), alex, {{"action", "stop"}, {"id", pair}}).status, 409);
}

TEST_F(ProjectsTest, ARestartEndsRepliesAndDraftsThatWereUnderWay) {
    // The value is set on the running service only. restart() builds a new one from config(), so
    // the long delay does not carry over.
    m_service->app().config.work_reply_ms = 60'000; // nothing finishes before the restart
    std::string builder = team_bot(alex, "Builder");
    std::string mine = team_bot(alex, "Own reviewer");
    std::string id = create(alex, builder);
    ASSERT_EQ(call("POST", projects(), alex, {{"action", "ask"}, {"room", id}, {"thread", id}, {"text", "Hi"}, {"bot", builder}})
                  .status,
              200);
    std::string pair = data(call("POST", pairs(), alex,
                                 {{"action", "build_in_thread"},
                                  {"thread_id", id},
                                  {"builder_id", builder},
                                  {"reviewer_id", mine},
                                  {"objective", "Slow work"}}))["id"];
    // The old service is destroyed before the new one opens the same data folder, so the post and
    // the pair below are read back from storage.
    restart();
    // Signs in again so that the checks use a session of the restarted service.
    alex = demo();
    auto posts = data(call("GET", projects() + "?room=" + id, alex))["posts"];
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["status"], "failed");
    EXPECT_EQ(data(call("GET", pairs() + "?detail=" + pair, alex))[0]["status"], "build_failed");
    // Ending as "build_failed" instead of staying under way is what leaves the pair open to a
    // retry.
    EXPECT_EQ(call("POST", pairs(), alex, {{"action", "retry"}, {"id", pair}}).status, 200);
}

TEST_F(ProjectsTest, TheSeedHasDoneAndWorkingThreadsAndADraftPair) {
    json rooms = data(call("GET", projects(), alex))["rooms"];
    ASSERT_FALSE(rooms.empty());
    std::string id = rooms.back()["id"];
    auto detail = data(call("GET", projects() + "?room=" + id, alex));
    bool done = false, working = false;
    for (const auto& t : detail["threads"]) {
        // Comparing with true gives false for a null, where converting the value to bool would
        // throw.
        done |= t["done"] == true;
        working |= t["working"] == true;
    }
    EXPECT_TRUE(done);
    EXPECT_TRUE(working);
    auto summary = data(call("GET", pairs() + "?detail=summary", alex));
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0]["status"], "draft");
    EXPECT_FALSE(summary[0].contains("draft")); // the summary carries no texts
    EXPECT_TRUE(data(call("GET", pairs() + "?detail=summary", sam_token)).empty());
}

} // namespace kv::service::test
