/*
 * Drives a team's feed over HTTP: posts, photos, likes, comments, tags and the candidates offered
 * for tagging. The tests share the seeded team and its members' tokens from the fixture, and each
 * creates the further posts, bots or accounts it needs. Most follow one path: write as one person,
 * then read back as the same or another person, or repeat the write with one thing wrong and
 * compare the status or message. Bot answers arrive in the background, so that test has to wait
 * for them, and the likes test sends its writes from many threads at once.
 */
#include <atomic>
#include <thread>

#include "work_fixture.h"

namespace kv::service::test {

using nlohmann::json;

namespace {

// The id's member name is a parameter, so one helper builds tags for people ("user_id") and for
// bots ("agent_id"). Neither the offset nor the text is checked here, which lets the tests build
// wrong tags as well.
json mention(int start, const std::string& text, const std::string& key, const std::string& id) {
    return {{"start", start}, {"text", text}, {key, id}};
}

// Takes the whole answer, not its "data" member, and gives a JSON null when no post has the id.
json find_post(const json& feed, const std::string& id) {
    for (const auto& p : feed["data"])
        if (p["id"] == id)
            return p;
    return nullptr;
}

} // namespace

TEST_F(WorkTest, SeededFeedHasPhotosLikesCommentsAndTaskUpdates) {
    auto feed = call("GET", "/api/teams/" + team + "/posts", alex).json()["data"];
    ASSERT_GT(feed.size(), 8u);
    bool photos = false, bot_reply = false, task_update = false;
    // Sorts after any timestamp that begins with an ordinary four-digit year, so the first post
    // passes the comparison.
    std::string previous = "9999";
    for (const auto& p : feed) {
        EXPECT_LE(p["created_at"].get<std::string>(), previous); // newest first, as text and as time
        previous = p["created_at"];
        task_update |= p["post_type"] == "task";
        // The seeded posts with photos are expected to carry two likes, one of them the viewer's
        // own. Fetching the first image shows that the stored URL really leads to a PNG.
        if (!p["images"].empty()) {
            photos = true;
            EXPECT_EQ(p["likes_count"], 2);
            EXPECT_TRUE(p["viewer_has_liked"]);
            auto image = call("GET", p["images"][0].get<std::string>(), alex);
            EXPECT_EQ(image.status, 200);
            EXPECT_EQ(image.header("content-type"), "image/png");
        }
        // A bot's comment counts only once its bot_state is null; one that is still waiting would
        // not prove that the seed holds a finished answer.
        for (const auto& c : data(call("GET", "/api/posts/" + p["id"].get<std::string>() + "/comments", alex)))
            bot_reply |= c.contains("agent") && c["bot_state"].is_null();
    }
    EXPECT_TRUE(photos);
    EXPECT_TRUE(bot_reply);
    EXPECT_TRUE(task_update);
}

TEST_F(WorkTest, TaggedBotAnswersWithAWaitingCommentThatGrowsIntoItsReply) {
    std::string content = "@Atlas what did testers say?";
    auto created = call("POST", "/api/teams/" + team + "/posts", alex,
                        {{"content", content}, {"selected_mentions", {mention(0, "@Atlas", "agent_id", atlas)}}});
    ASSERT_EQ(created.status, 201) << created.body;
    json post = created.json()["data"];
    // The waiting comment is written with the post, so the answer already counts it.
    EXPECT_EQ(post["comments_count"], 1);
    std::string path = "/api/posts/" + post["id"].get<std::string>() + "/comments";
    // Read with Sam's token although Alex posted, so the waiting comment is shown to other members
    // too.
    json comment = call("GET", path, sam_token).json()["data"][0];
    EXPECT_EQ(comment["agent"]["name"], "Atlas");
    EXPECT_EQ(comment["bot_state"], "waiting");
    // Allows up to 100 pauses of 20 ms, about two seconds plus the calls. The loop also ends when
    // the time is used up, and the null check after it then fails.
    for (int i = 0; i < 100 && comment["bot_state"] == "waiting"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        comment = call("GET", path, sam_token).json()["data"][0];
    }
    EXPECT_TRUE(comment["bot_state"].is_null());
    EXPECT_NE(comment["content"].get<std::string>().find("Atlas"), std::string::npos);

    // A comment that tags the bot gets a reply of its own.
    auto reply = call("POST", path, sam_token,
                      {{"content", "thanks @Atlas"}, {"selected_mentions", {mention(7, "@Atlas", "agent_id", atlas)}}});
    ASSERT_EQ(reply.status, 201) << reply.body;
    // Three comments: the bot's answer to the post, Sam's comment, and the bot's reply to that
    // comment. The count holds whether or not the last one has been completed yet.
    EXPECT_EQ(call("GET", path, alex).json()["data"].size(), 3u);
}

// Offsets count UTF-16 units: "🙂 " is three units, so a tag after it starts at 3.
TEST_F(WorkTest, MentionTagsAreCheckedAgainstTheText) {
    const std::string post = "/api/teams/" + team + "/posts";
    const std::string sam_id = ids["Sam"];
    EXPECT_EQ(call("POST", post, alex,
                   {{"content", "🙂 @sam hi"}, {"selected_mentions", {mention(3, "@sam", "user_id", sam_id)}}})
                  .status,
              201);
    json many = json::array();
    // All 21 tags name the same person at the same place, so the limit of 20 is seen to count
    // tags, not distinct people.
    for (int i = 0; i < 21; ++i)
        many.push_back(mention(0, "@sam", "user_id", sam_id));
    // A real account outside the team, so its tag is refused for missing membership and not
    // because the id is unknown.
    json outsider = call("POST", "/api/auth/sign-up/email", {},
                         {{"email", "outside@example.test"}, {"password", "outside-pass-1"}, {"name", "Out Side"}})
                        .json()["user"];
    struct Case {
        const char* what;
        std::string content;
        json tags;
        const char* message;
    };
    // The offsets are chosen to miss for different reasons. In "🙂@sam" the emoji fills units 0 and
    // 1, so 1 falls inside it. In "🙂 @sam" the tag starts at unit 3 but at byte 5, since the emoji
    // takes four bytes and the space one. "hi @sam" has 7 units, so a four-unit tag at 5 would run
    // to 9.
    std::vector<Case> cases = {
        {"start splits the emoji", "🙂@sam", {mention(1, "@sam", "user_id", sam_id)}, "A mention does not match the text."},
        {"start counted in bytes", "🙂 @sam", {mention(5, "@sam", "user_id", sam_id)}, "A mention does not match the text."},
        {"past the end", "hi @sam", {mention(5, "@sam", "user_id", sam_id)}, "A mention does not match the text."},
        {"negative", "@sam", {mention(-1, "@sam", "user_id", sam_id)}, "A mention does not match the text."},
        {"other text there", "hi @sal", {mention(3, "@sam", "user_id", sam_id)}, "A mention does not match the text."},
        {"no @", "hi sam", {mention(3, "sam", "user_id", sam_id)}, "A mention does not match the text."},
        {"both ids", "@sam", {{{"start", 0}, {"text", "@sam"}, {"user_id", sam_id}, {"agent_id", atlas}}},
         "Each mention needs start, text and a user_id or agent_id."},
        {"start as text", "@sam", {{{"start", "0"}, {"text", "@sam"}, {"user_id", sam_id}}},
         "Each mention needs start, text and a user_id or agent_id."},
        {"not in the team", "@out", {mention(0, "@out", "user_id", outsider["id"])}, "Tag only people of this team."},
        {"a private bot", "@Kestrel", {mention(0, "@Kestrel", "agent_id", "agt_unknown")}, "Tag only bots you may use here."},
        {"21 tags", "@sam", many, "Tag up to 20 people."},
    };
    for (const auto& c : cases) {
        auto r = call("POST", post, alex, {{"content", c.content}, {"selected_mentions", c.tags}});
        EXPECT_EQ(r.status, 400) << c.what << ": " << r.body;
        // The message is compared as well as the status, since every case answers 400 and a tag
        // could otherwise be refused for the wrong reason.
        EXPECT_EQ(r.json()["error"], c.message) << c.what;
    }
    // Four distinct bots: create three more of Alex's own in this team.
    json four = {mention(0, "@Atlas", "agent_id", atlas)};
    std::string text = "@Atlas";
    for (const char* name : {"Bee", "Cat", "Dot"}) {
        std::string id = call("POST", "/api/agents", alex, {{"team_id", team}, {"name", name}}).json()["data"]["id"];
        // The offset is taken before the name is appended, and the 1 steps over the space:
        // "@Atlas" has 6 characters, so "@Bee" starts at 7, "@Cat" at 12 and "@Dot" at 17. Byte
        // counts serve as UTF-16 offsets here because the text is ASCII. With every tag in its
        // right place, only the number of bots is left to refuse.
        four.push_back(mention(static_cast<int>(text.size()) + 1, std::string("@") + name, "agent_id", id));
        text += std::string(" @") + name;
    }
    auto r = call("POST", post, alex, {{"content", text}, {"selected_mentions", four}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "Tag up to three bots.");
    EXPECT_EQ(call("POST", post, alex, {{"content", std::string(5001, 'x')}}).json()["error"], "Use up to 5,000 characters.");
    // 5,000 units of two-unit characters are 2,500 emoji.
    std::string emoji;
    for (int i = 0; i < 2500; ++i)
        emoji += "🙂";
    // These 2,500 emoji take 10,000 bytes, so their acceptance shows that the limit does not count
    // bytes. One more letter makes 5,001 units and is refused.
    EXPECT_EQ(call("POST", post, alex, {{"content", emoji}}).status, 201);
    EXPECT_EQ(call("POST", post, alex, {{"content", emoji + "x"}}).status, 400);
}

TEST_F(WorkTest, PostsTakeOnlyThePostersOwnUploads) {
    const std::string png("\x89PNG\r\n\x1a\n0000", 12);
    // Sends the image bytes as the raw body under their own Content-Type and returns the URL that
    // the service assigned. Which token is used decides whose upload it is.
    auto upload = [&](const std::string& token) {
        Call c;
        c.method = "POST";
        c.target = "/api/uploads";
        c.body = png;
        c.headers = {{"Content-Type", "image/png"}, {"Authorization", "Bearer " + token}};
        return http_call(port(), c).json()["data"]["url"].get<std::string>();
    };
    std::string mine = upload(alex), theirs = upload(sam_token);
    const std::string post = "/api/teams/" + team + "/posts";
    // Empty text is accepted when a picture comes with it; the last check of this test shows that
    // blank text alone is not.
    auto ok = call("POST", post, alex, {{"content", ""}, {"images", {mine}}});
    ASSERT_EQ(ok.status, 201) << ok.body;
    EXPECT_EQ(ok.json()["data"]["images"], json::array({mine}));
    // This URL is a genuine upload and differs from the accepted one only in its owner.
    EXPECT_EQ(call("POST", post, alex, {{"images", {theirs}}}).status, 400);
    EXPECT_EQ(call("POST", post, alex, {{"images", {"/uploads/posts/x/../../etc.png"}}}).status, 400);
    // The same URL was accepted once above, so it is the list of five that is refused here, not
    // the picture.
    EXPECT_EQ(call("POST", post, alex, {{"images", {mine, mine, mine, mine, mine}}}).status, 400);
    EXPECT_EQ(call("POST", post, alex, {{"content", "  "}}).status, 400);
}

TEST_F(WorkTest, ConcurrentLikesCountEveryPersonOnce) {
    std::string id = call("POST", "/api/teams/" + team + "/posts", alex, {{"content", "like me"}}).json()["data"]["id"];
    // Three members and five newcomers make eight people; four rounds over them start 32 threads.
    std::vector<std::string> tokens = {alex, sam_token, jo};
    for (int i = 0; i < 5; ++i)
        tokens.push_back(newcomer("liker" + std::to_string(i) + "@example.test"));
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    // Each person sets their like four times over; setting never toggles.
    for (int round = 0; round < 4; ++round)
        for (const auto& t : tokens)
            threads.emplace_back([&, t] {
                // Each thread holds its own copy of the token. Failures are only counted here and
                // are checked on the main thread after the joins.
                if (call("PUT", "/api/posts/" + id + "/like", t, {{"liked", true}}).status != 200)
                    ++failed;
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failed, 0);
    json post = find_post(call("GET", "/api/teams/" + team + "/posts", alex).json(), id);
    // Eight likes out of 32 requests: a repeated like adds nothing, and no concurrent one is lost.
    EXPECT_EQ(post["likes_count"], 8);
    EXPECT_TRUE(post["viewer_has_liked"]);
    EXPECT_EQ(call("PUT", "/api/posts/" + id + "/like", jo, {{"liked", false}}).json()["data"]["likes_count"], 7);
    // Withdrawing a like that is already gone leaves 7, so the count follows the stored state and
    // not the number of requests.
    EXPECT_EQ(call("PUT", "/api/posts/" + id + "/like", jo, {{"liked", false}}).json()["data"]["likes_count"], 7);
    EXPECT_EQ(call("PUT", "/api/posts/" + id + "/like", jo, {{"liked", "yes"}}).status, 400);
}

TEST_F(WorkTest, OnlyTheAuthorOrALeaderDeletesAPost) {
    const std::string feed = "/api/teams/" + team + "/posts";
    std::string by_sam = call("POST", feed, sam_token, {{"content", "sam's"}}).json()["data"]["id"];
    std::string by_jo = call("POST", feed, jo, {{"content", "jordan's"}}).json()["data"]["id"];
    // Jordan can see the post but neither wrote it nor leads the team, hence 403. Sam's own
    // attempt comes next and succeeds, which shows that the refused one left the post in place.
    EXPECT_EQ(call("DELETE", "/api/posts/" + by_sam, jo).status, 403);
    EXPECT_EQ(call("DELETE", "/api/posts/" + by_sam, sam_token).status, 204);
    EXPECT_EQ(call("DELETE", "/api/posts/" + by_jo, alex).status, 204); // Alex leads the team
    EXPECT_EQ(call("DELETE", "/api/posts/" + by_jo, alex).status, 404);
    std::string outsider = call("POST", "/api/auth/sign-up/email", {},
                                {{"email", "o@example.test"}, {"password", "outside-pass-1"}, {"name", "O"}})
                               .header("set-auth-token")
                               .value_or("");
    // An outsider gets 404 instead of 403, here and for a post's comments and likes, so the
    // answers do not reveal that the team or post exists.
    EXPECT_EQ(call("GET", feed, outsider).status, 404);
    std::string any = call("GET", feed, alex).json()["data"][0]["id"];
    EXPECT_EQ(call("GET", "/api/posts/" + any + "/comments", outsider).status, 404);
    EXPECT_EQ(call("PUT", "/api/posts/" + any + "/like", outsider, {{"liked", true}}).status, 404);
}

TEST_F(WorkTest, MentionCandidatesOfferBotsOnlyInTheFeed) {
    // Writes a bot as "name:scope" and everyone else as the plain name, so that one comparison
    // covers names, scopes and order.
    auto names = [&](const std::string& query) {
        std::vector<std::string> out;
        for (const auto& c : data(call("GET", "/api/mentions?" + query, alex)))
            out.push_back(c["name"].get<std::string>() + (c.contains("bot_scope") ? ":" + c["bot_scope"].get<std::string>() : ""));
        return out;
    };
    const std::string base = "team_id=" + team + "&query=";
    // "at" is found inside "Patel" as well as at the start of "Atlas", so the match is not tied to
    // the beginning of a word. Without feed=1 the same query leaves the bot out.
    EXPECT_EQ(names(base + "at&include_without_username=1&feed=1"), (std::vector<std::string>{"Sam Patel", "Atlas:team"}));
    EXPECT_EQ(names(base + "at&include_without_username=1"), (std::vector<std::string>{"Sam Patel"}));
    EXPECT_EQ(names(base + "kes&include_without_username=1&feed=1"), (std::vector<std::string>{"Kestrel:mine"}));
    EXPECT_EQ(names(base + "ev&include_without_username=1"), (std::vector<std::string>{"everyone"}));
    // Jordan is not a member of this personal team, so the request ends in 404 and not in an empty
    // list.
    EXPECT_EQ(call("GET", "/api/mentions?team_id=" + personal + "&query=&include_without_username=1", jo).status, 404);
}

} // namespace kv::service::test
