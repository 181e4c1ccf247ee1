/*
 * Tests messaging end to end: each test signs in through the fixture, passes the returned token to
 * call() and checks the service's JSON answers and status codes. Most tests first read the inbox
 * to find the seeded private chat and then build their paths from its id. Exact counts, such as
 * one unread greeting or 70 messages, hold only when a test starts from freshly seeded data. Steps
 * inside a test build on each other, so their order matters.
 */
#include <atomic>
#include <set>
#include <thread>

#include "service_fixture.h"

namespace kv::service::test {

using nlohmann::json;

namespace {

// The demo account's private chat with Jordan.
std::string private_chat(const json& inbox) {
    // A "dm" alone is not enough: the team_id must also start with "direct_", which is what
    // rfind(..., 0) == 0 tests. The type is checked first, so team_id is read as a string just for
    // dm entries.
    for (const auto& c : inbox["data"]["conversations"])
        if (c["type"] == "dm" && c["team_id"].get<std::string>().rfind("direct_", 0) == 0)
            return c["id"];
    // An empty id means no such chat; a caller that does not check for it would go on to build a
    // path with an empty segment.
    return {};
}

json find_conversation(const json& inbox, const std::string& id) {
    for (const auto& c : inbox["data"]["conversations"])
        if (c["id"] == id)
            return c;
    // This becomes a JSON null. Indexing the returned value with ["unread_count"] then gives null
    // again, so the comparison in the test fails instead of throwing.
    return nullptr;
}

} // namespace

// 69 messages plus the seeded greeting make 70. At 30 a page that takes three loads of 30, 30 and
// 10, which covers a full middle page and a short last one.
TEST_F(ServiceTest, CursorPagesStayStableWhileMessagesArrive) {
    std::string alex = demo(), jo = jordan();
    std::string chat = private_chat(call("GET", "/api/inbox", alex).json());
    ASSERT_FALSE(chat.empty());
    std::string path = "/api/conversations/" + chat + "/messages";
    // Even numbers come from Jordan and odd ones from Alex, so the pages mix both senders.
    for (int i = 0; i < 69; ++i)
        ASSERT_EQ(call("POST", path, i % 2 ? alex : jo, {{"content", "m" + std::to_string(i)}}).status, 201);

    std::vector<std::string> seen;
    auto first = call("GET", path, alex).json();
    ASSERT_EQ(first["data"].size(), 30u);
    EXPECT_EQ(first["data"][0]["content"], "m68"); // newest first
    for (const auto& m : first["data"])
        seen.push_back(m["content"]);
    // The conversion throws on null, so the first page must announce a further one.
    std::string cursor = first["next_cursor"];
    // New messages between page loads must not shift the older pages.
    for (int i = 0; i < 5; ++i)
        call("POST", path, jo, {{"content", "late" + std::to_string(i)}});
    // Follows the cursor until the service answers null. The "late" messages are newer than the
    // first page, so none of them may turn up in seen.
    while (!cursor.empty()) {
        auto page = call("GET", path + "?cursor=" + cursor, alex).json();
        for (const auto& m : page["data"])
            seen.push_back(m["content"]);
        cursor = page["next_cursor"].is_null() ? "" : page["next_cursor"].get<std::string>();
    }
    // 69 sent + the seeded greeting, each once, in strictly older order.
    ASSERT_EQ(seen.size(), 70u);
    // The size check above would miss one message lost and another repeated; the set catches that.
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 70u);
    // seen[0] is m68 and seen[68] is m0. The greeting, at seen[69], is counted but its text is not
    // compared.
    for (int i = 0; i < 69; ++i)
        EXPECT_EQ(seen[i], "m" + std::to_string(68 - i));

    EXPECT_EQ(call("GET", path + "?cursor=abc", alex).status, 400);
    EXPECT_EQ(call("GET", path, sam()).status, 404); // not a participant
}

// A hundred threads send the same message with the same key. One of them must get 201, and the
// other 99 must get 200 with the id of that one stored message.
TEST_F(ServiceTest, OneIdempotencyKeyStoresOneMessageUnderConcurrentRetries) {
    std::string alex = demo();
    std::string chat = private_chat(call("GET", "/api/inbox", alex).json());
    std::string path = "/api/conversations/" + chat + "/messages";
    std::atomic<int> created{0}, replayed{0}, failed{0};
    std::mutex ids_mutex;
    std::set<std::string> ids;
    std::vector<std::thread> threads;
    for (int i = 0; i < 100; ++i)
        threads.emplace_back([&] {
            auto r = call("POST", path, alex, {{"content", "only once"}}, {{"Idempotency-Key", "1-2-3-4"}});
            if (r.status == 201)
                ++created;
            else if (r.status == 200)
                ++replayed;
            else
                ++failed;
            // Only successful answers are parsed: a failed one may hold no JSON, and an exception
            // leaving a thread would end the whole test program. The lock is needed because
            // std::set does not allow concurrent inserts.
            if (r.status / 100 == 2) {
                std::lock_guard lock(ids_mutex);
                ids.insert(r.json()["data"]["id"]);
            }
        });
    // The counters and ids are complete only after every thread has joined.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(created, 1);
    EXPECT_EQ(replayed, 99);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(ids.size(), 1u);

    // The answers could agree while the store holds duplicates, so the page itself is counted too.
    auto page = call("GET", path, alex).json();
    int copies = 0;
    for (const auto& m : page["data"])
        copies += m["content"] == "only once";
    EXPECT_EQ(copies, 1);
    // Another key is another message.
    EXPECT_EQ(call("POST", path, alex, {{"content", "only once"}}, {{"Idempotency-Key", "5-6-7-8"}}).status,
              201);
}

// Alex's unread count runs 1, 4, 1, 1, 0: the greeting, three more from Jordan, a read mark on the
// second of them, an older mark without effect, then the last one hidden.
TEST_F(ServiceTest, UnreadCountsFollowReadMarksAndHiding) {
    std::string alex = demo(), jo = jordan();
    std::string chat = private_chat(call("GET", "/api/inbox", alex).json());
    std::string path = "/api/conversations/" + chat;
    EXPECT_EQ(find_conversation(call("GET", "/api/inbox", alex).json(), chat)["unread_count"], 1); // seeded
    // Ids are kept in sending order, so ids[0] is the oldest of the three and ids[2] the newest.
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(call("POST", path + "/messages", jo, {{"content", "n" + std::to_string(i)}})
                          .json()["data"]["id"]);
    EXPECT_EQ(find_conversation(call("GET", "/api/inbox", alex).json(), chat)["unread_count"], 4);
    EXPECT_EQ(find_conversation(call("GET", "/api/inbox", jo).json(), chat)["unread_count"],
              0); // own messages

    // A mark covers everything up to its message: the greeting, n0 and n1 are read, which leaves
    // n2.
    EXPECT_EQ(call("POST", path + "/read", alex, {{"message_id", ids[1]}}).status, 204);
    EXPECT_EQ(find_conversation(call("GET", "/api/inbox", alex).json(), chat)["unread_count"], 1);
    // A late mark for an older message does not move the mark back.
    EXPECT_EQ(call("POST", path + "/read", alex, {{"message_id", ids[0]}}).status, 204);
    EXPECT_EQ(find_conversation(call("GET", "/api/inbox", alex).json(), chat)["unread_count"], 1);
    // Hidden for me: gone from my unread count and my pages, still there for Jordan.
    EXPECT_EQ(call("DELETE", path + "/messages/" + ids[2] + "?scope=me", alex).status, 204);
    auto mine = call("GET", "/api/inbox", alex).json();
    EXPECT_EQ(find_conversation(mine, chat)["unread_count"], 0);
    // With n2 hidden, Alex's preview falls back to n1, the newest message still visible to this
    // account.
    EXPECT_EQ(find_conversation(mine, chat)["last_message"]["id"], ids[1]);
    EXPECT_EQ(call("GET", path + "/messages", jo).json()["data"][0]["id"], ids[2]);
    EXPECT_EQ(call("DELETE", path + "/messages/" + ids[2], alex).status, 400); // scope is required

    // A mark for an unknown message is refused rather than ignored.
    EXPECT_EQ(call("POST", path + "/read", alex, {{"message_id", "msg_unknown"}}).status, 404);
}

TEST_F(ServiceTest, TypingShowsToOthersUntilStoppedOrExpired) {
    std::string alex = demo(), jo = jordan();
    std::string chat = private_chat(call("GET", "/api/inbox", alex).json());
    std::string path = "/api/conversations/" + chat;
    EXPECT_EQ(call("POST", path + "/typing", jo, {{"active", true}}).status, 204);
    auto page = call("GET", path + "/messages", alex).json();
    ASSERT_EQ(page["typing"].size(), 1u);
    EXPECT_EQ(page["typing"][0]["name"], "Jordan Lee");
    EXPECT_TRUE(call("GET", path + "/messages", jo).json()["typing"].empty()); // not to oneself
    EXPECT_EQ(call("POST", path + "/typing", jo, {{"active", false}}).status, 204);
    // No sleep comes before this check, so the empty list shows that the stop signal works, not
    // that the entry expired.
    EXPECT_TRUE(call("GET", path + "/messages", alex).json()["typing"].empty());
    // "active" must be a real boolean; a string is not converted.
    EXPECT_EQ(call("POST", path + "/typing", jo, {{"active", "yes"}}).status, 400);
    // Without a new signal it fades by itself (400 ms in this fixture).
    EXPECT_EQ(call("POST", path + "/typing", jo, {{"active", true}}).status, 204);
    // This has to run within the 400 ms, or the signal has faded before it is seen.
    EXPECT_EQ(call("GET", path + "/messages", alex).json()["typing"].size(), 1u);
    // 500 ms leaves a margin of 100 ms over the fixture's limit; a longer limit there needs a
    // longer sleep here.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(call("GET", path + "/messages", alex).json()["typing"].empty());
}

TEST_F(ServiceTest, PinsRevisionGrowsWithEveryChangeAndFoldersRestoreOnNewMessages) {
    std::string alex = demo(), jo = jordan();
    auto inbox = call("GET", "/api/inbox", alex).json();
    std::string me = call("GET", "/api/auth/get-session", alex).json()["user"]["id"];
    std::string chat = private_chat(inbox);
    std::string bot = inbox["data"]["agents"][0]["id"];
    // The starting point for the revision checks; it moves forward after each step, so every
    // change has to raise the number again.
    int64_t revision = inbox["data"]["pins"]["revision"];

    // The steps run in order on one account's pins, and each check relies on the steps before it.
    struct Step {
        json change;
        std::function<void(const json&)> check;
    } steps[] = {
        {{{"action", "pin"}, {"key", "room:" + chat}},
         [&](const json& p) { EXPECT_EQ(p["keys"], json::array({"room:" + chat})); }},
        {{{"action", "primary"}, {"key", "bot:" + bot}},
         [&](const json& p) { EXPECT_EQ(p["primary"], bot); }},
        {{{"action", "archive"}, {"key", "room:" + chat}},
         [&](const json& p) {
             // Archiving also unpins: the key set by the first step leaves "keys" when it enters
             // "folders".
             EXPECT_EQ(p["folders"]["room:" + chat], "archived");
             EXPECT_TRUE(p["keys"].empty());
         }},
        {{{"action", "import"}, {"keys", {"person:usr_x"}}, {"primary", "other"}},
         [&](const json& p) {
             // The imported key stands alone because the archive step emptied the list.
             EXPECT_EQ(p["keys"], json::array({"person:usr_x"}));
             EXPECT_EQ(p["primary"], bot); // an import never replaces the service's choice
         }},
    };
    for (auto& s : steps) {
        json body = s.change;
        // Each change names the account it is meant for; one that differs from the signed-in user
        // gets 403, as checked further down.
        body["account"] = me;
        auto r = call("PUT", "/api/inbox/pins", alex, body);
        ASSERT_EQ(r.status, 200) << r.body;
        auto pins = r.json()["data"];
        EXPECT_GT(pins["revision"].get<int64_t>(), revision);
        revision = pins["revision"];
        s.check(pins);
    }
    // A new message from Jordan brings the archived chat back, under a newer revision.
    call("POST", "/api/conversations/" + chat + "/messages", jo, {{"content", "ping"}});
    auto pins = call("GET", "/api/inbox", alex).json()["data"]["pins"];
    // The chat leaves "folders" altogether, and the service makes this change on its own, without
    // a call to the pins path.
    EXPECT_FALSE(pins["folders"].contains("room:" + chat));
    EXPECT_GT(pins["revision"].get<int64_t>(), revision);

    EXPECT_EQ(
        call("PUT", "/api/inbox/pins", alex, {{"account", "usr_other"}, {"action", "pin"}, {"key", "bot:x"}})
            .status,
        403);
    // The prefix is checked: "room:", "bot:" and "person:" keys are accepted in these tests,
    // "chat:" is not.
    EXPECT_EQ(
        call("PUT", "/api/inbox/pins", alex, {{"account", me}, {"action", "pin"}, {"key", "chat:x"}}).status,
        400);
    EXPECT_EQ(
        call("PUT", "/api/inbox/pins", alex, {{"account", me}, {"action", "fly"}, {"key", "bot:x"}}).status,
        400);
}

TEST_F(ServiceTest, PinsImportMergesEachKeyOnceAndConcurrentChangesAllLand) {
    std::string alex = demo();
    std::string me = call("GET", "/api/auth/get-session", alex).json()["user"]["id"];
    // Takes the body by value, so each thread below adds the account to its own copy.
    auto put = [&](json body) {
        body["account"] = me;
        return call("PUT", "/api/inbox/pins", alex, body);
    };
    ASSERT_EQ(put({{"action", "pin"}, {"key", "bot:b1"}}).status, 200);
    json keys = json::array();
    // i % 600 gives b0 to b599 and then b0 to b399 again. With b1 already pinned, the merged list
    // must hold 600 keys, not 1001.
    for (int i = 0; i < 1000; ++i)
        keys.push_back("bot:b" + std::to_string(i % 600));
    auto imported = put({{"action", "import"}, {"keys", keys}});
    ASSERT_EQ(imported.status, 200) << imported.body;
    json merged = imported.json()["data"]["keys"];
    ASSERT_EQ(merged.size(), 600u);
    // Keys already pinned keep their place and new ones follow in import order: b1, then b0, then
    // b2, since b1 is not added again.
    EXPECT_EQ(merged[0], "bot:b1");
    EXPECT_EQ(merged[1], "bot:b0");
    EXPECT_EQ(merged[2], "bot:b2");
    int64_t revision = imported.json()["data"]["revision"];

    // Changes are worked out from a read and stored only if nothing landed meanwhile: none is lost.
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    // i is captured by value because the loop changes it while the threads run.
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] {
            if (put({{"action", "pin"}, {"key", "room:c" + std::to_string(i)}}).status == 200)
                ++ok;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ok, 16);
    auto pins = call("GET", "/api/inbox", alex).json()["data"]["pins"];
    // 600 merged keys plus 16 new rooms.
    EXPECT_EQ(pins["keys"].size(), 616u);
    // Each stored change adds exactly one, so an attempt that had to be repeated must not raise
    // the revision a second time.
    EXPECT_EQ(pins["revision"], revision + 16);

    // At most 1000 pins: an import keeps what fits, a single pin past that is refused.
    keys = json::array();
    // With 616 keys pinned, 384 places are left. They go to p0 to p383, so the last one, at index
    // 999, is p383.
    for (int i = 0; i < 1000; ++i)
        keys.push_back("person:p" + std::to_string(i));
    imported = put({{"action", "import"}, {"keys", keys}});
    ASSERT_EQ(imported.status, 200);
    EXPECT_EQ(imported.json()["data"]["keys"].size(), 1000u);
    EXPECT_EQ(imported.json()["data"]["keys"][999], "person:p383");
    EXPECT_EQ(put({{"action", "pin"}, {"key", "bot:one-more"}}).status, 400);
}

TEST_F(ServiceTest, PrivateChatsByUserIdAndOneTimeCode) {
    std::string alex = demo(), sam_token = sam();
    std::string sam_id = call("GET", "/api/auth/get-session", sam_token).json()["user"]["id"];
    std::string me = call("GET", "/api/auth/get-session", alex).json()["user"]["id"];
    auto made = call("POST", "/api/inbox/direct", alex, {{"user_id", sam_id}});
    ASSERT_EQ(made.status, 201) << made.body;
    auto c = made.json()["data"];
    EXPECT_EQ(c["type"], "dm");
    EXPECT_EQ(c["team_id"].get<std::string>().rfind("direct_", 0), 0u);
    EXPECT_EQ(c["participants"].size(), 2u);
    // Asking again opens the same chat.
    EXPECT_EQ(call("POST", "/api/inbox/direct", alex, {{"user_id", sam_id}}).json()["data"]["id"], c["id"]);
    // A private chat with oneself is refused.
    EXPECT_EQ(call("POST", "/api/inbox/direct", alex, {{"user_id", me}}).status, 400);

    auto up = call("POST", "/api/auth/sign-up/email", {},
                   {{"email", "stranger@example.com"}, {"password", "long enough"}, {"name", "Stranger"}});
    // Sign-up returns the token in a header. If it is absent, the empty token makes the checks
    // below fail instead of throwing here.
    std::string stranger = up.header("set-auth-token").value_or("");
    EXPECT_EQ(call("POST", "/api/inbox/direct", stranger, {{"user_id", me}}).status, 403); // no shared team
    auto invite = call("POST", "/api/inbox/invite", alex, json::object()).json()["data"];
    std::string code = invite["code"];
    EXPECT_GT(invite["expires_at"].get<int64_t>(), 0);
    // Spaces around the code and upper-case letters must not matter: "ab" would be sent as "  AB
    // " and still be accepted.
    std::string shouted = "  " + code + "  ";
    std::transform(shouted.begin(), shouted.end(), shouted.begin(), ::toupper);
    auto joined = call("POST", "/api/inbox/direct", stranger, {{"code", shouted}});
    EXPECT_EQ(joined.status, 201) << joined.body;
    // The code is sent in its exact form this time, so the 404 comes from its earlier use and not
    // from its spelling.
    EXPECT_EQ(call("POST", "/api/inbox/direct", stranger, {{"code", code}}).status, 404); // used once
}

TEST_F(ServiceTest, WidgetUpdatesChangeTheStoredMessage) {
    std::string alex = demo();
    auto inbox = call("GET", "/api/inbox", alex).json();
    std::string launch;
    // Channels are picked by name here; there is no break, so a later match would win.
    for (const auto& c : inbox["data"]["conversations"])
        if (c["name"] == "launch")
            launch = c["id"];
    auto page = call("GET", "/api/conversations/" + launch + "/messages", alex).json()["data"];
    // Pages start with the newest message, so this relies on the seed storing the checklist last
    // and the progress message just before it.
    std::string checklist_msg = page[0]["id"], progress_msg = page[1]["id"];
    std::string base = "/api/conversations/" + launch + "/messages/";
    auto toggled =
        call("PATCH", base + checklist_msg + "/widgets/launch-tasks", alex, {{"toggle_item_id", "i2"}});
    ASSERT_EQ(toggled.status, 200) << toggled.body;
    // Item "i2" is the second in the list. A toggle flips the stored state, so the check also
    // relies on the seed leaving it unchecked.
    EXPECT_EQ(toggled.json()["data"]["widgets"][0]["items"][1]["checked"], true);
    auto done = call("PATCH", base + progress_msg + "/widgets/launch-progress", alex,
                     {{"progress", 140}, {"status", "done"}});
    // Progress is capped: 140 is stored as 100 rather than refused.
    EXPECT_EQ(done.json()["data"]["widgets"][0]["progress"], 100);
    EXPECT_EQ(call("PATCH", base + progress_msg + "/widgets/nope", alex, {{"progress", 1}}).status, 404);
    // The message and widget exist here and just the item is unknown; that is a 404 as well.
    EXPECT_EQ(call("PATCH", base + checklist_msg + "/widgets/launch-tasks", alex, {{"toggle_item_id", "zz"}})
                  .status,
              404);
}

TEST_F(ServiceTest, RestartKeepsAccountsMessagesAndSessions) {
    std::string alex = demo();
    std::string chat = private_chat(call("GET", "/api/inbox", alex).json());
    call("POST", "/api/conversations/" + chat + "/messages", alex, {{"content", "survives"}},
         {{"Idempotency-Key", "k1"}});
    // The token in alex is used again after this without a new sign-in, so the calls below work
    // only if the session was stored.
    restart();
    EXPECT_EQ(call("GET", "/api/conversations/" + chat + "/messages", alex).json()["data"][0]["content"],
              "survives");
    // The key is remembered across the restart too.
    EXPECT_EQ(call("POST", "/api/conversations/" + chat + "/messages", alex, {{"content", "survives"}},
                   {{"Idempotency-Key", "k1"}})
                  .status,
              200);
    // The seed does not run twice.
    EXPECT_EQ(call("GET", "/api/teams", alex).json()["data"].size(), 2u);
}


// A page asked for again with nothing written since comes from memory, as the same bytes; any
// write (a message, a hide, a profile change) is in the next answer.
TEST_F(ServiceTest, RefetchedPagesAreReusedUntilSomethingIsWritten) {
    std::string alex = demo(), jo = jordan();
    std::string chat = private_chat(call("GET", "/api/inbox", alex).json());
    std::string path = "/api/conversations/" + chat + "/messages";
    // The service runs inside the test process, so its store can be asked directly how many reads
    // it has started.
    Store& store = m_service->app().store;
    // Counts the store reads started during one request. The difference is exact only while
    // nothing else reads the store, so calls go one at a time.
    auto reads_of = [&](const std::string& who) {
        const uint64_t before = store.reads_started();
        auto r = call("GET", path, who);
        EXPECT_EQ(r.status, 200) << r.body;
        return std::pair{store.reads_started() - before, r.body};
    };
    auto [first_reads, first] = reads_of(alex);
    auto [again_reads, again] = reads_of(alex);
    EXPECT_EQ(again, first);
    // Shows that the counter does see page loads; without this, the zero below would prove
    // nothing.
    EXPECT_GE(first_reads, 1u);
    EXPECT_EQ(again_reads, 0u) << "an unchanged page or its session was read from the store again";
    // The raw text is compared because parsing into nlohmann::json sorts the object keys and would
    // hide the order: data, typing, next_cursor.
    EXPECT_TRUE(first.starts_with(R"({"data":[)")) << first;
    EXPECT_NE(first.find(R"(],"typing":[],"next_cursor":)"), std::string::npos) << first;

    std::string id = call("POST", path, jo, {{"content", "fresh words"}}).json()["data"]["id"];
    EXPECT_EQ(call("GET", path, alex).json()["data"][0]["content"], "fresh words");
    ASSERT_EQ(call("DELETE", path + "/" + id + "?scope=me", alex).status, 204);
    // Alex's page was just loaded with this message in it, so a reused copy would still show it.
    EXPECT_NE(call("GET", path, alex).json()["data"][0]["id"], id);
    // Hiding concerns one viewer, so a page kept for Alex must not be served to Jordan or the
    // other way round.
    EXPECT_EQ(call("GET", path, jo).json()["data"][0]["id"], id);
    ASSERT_EQ(call("PATCH", "/api/profile", jo, {{"first_name", "Joanna"}}).status, 200);
    // The message was sent before the rename, so the sender's name has to be looked up again and
    // not kept with the message. Just the start is compared, as the last name follows.
    EXPECT_EQ(call("GET", path, jo).json()["data"][0]["sender"]["name"].get<std::string>().rfind("Joanna", 0), 0u);
}

} // namespace kv::service::test
