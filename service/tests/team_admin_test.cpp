/*
 * Drives the team administration routes over HTTP against the seeded team that WorkTest looks up
 * before each test. Alex starts as owner, Jordan and Sam as plain members, and each test changes
 * roles or team state step by step, so a later expectation often depends on an earlier request
 * having succeeded. Refusals are told apart by status: 403 for a member without the right, 404 for
 * someone to whom the team or channel should not appear, 400 for bad input.
 */
#include "work_fixture.h"

namespace kv::service::test {

using nlohmann::json;

namespace {


// Scans the conversations for a matching id, so an empty list gives false. The const operator[]
// needs its keys to exist, so pass only the body of a successful inbox answer.
bool in_inbox(const json& inbox, const std::string& conversation) {
    for (const auto& c : inbox["data"]["conversations"])
        if (c["id"] == conversation)
            return true;
    return false;
}

} // namespace

TEST_F(WorkTest, MemberRowsSayLeaderOrMemberAndTeamsCarryTheirFields) {
    // Collected into a map so that one comparison catches a missing person, an extra one and a
    // wrong role; rows sharing a first name would overwrite each other.
    std::map<std::string, std::string> roles;
    for (const auto& m : data(call("GET", "/api/teams/" + team + "/members", jo)))
        roles[m["profile"]["first_name"]] = m["role"];
    EXPECT_EQ(roles, (std::map<std::string, std::string>{{"Alex", "leader"}, {"Jordan", "member"}, {"Sam", "member"}}));
    json t = call("GET", "/api/teams", alex).json()["data"][0];
    for (const char* field : {"description", "logo", "is_closed", "is_personal", "owner_id", "invite_code"})
        EXPECT_TRUE(t.contains(field)) << field;
    json closed = call("GET", "/api/teams?closed=1", alex).json()["data"];
    // Asserted rather than expected, because the next lines index the first element.
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0]["name"], "Harbor Lights");
    EXPECT_TRUE(closed[0]["is_admin"]);
    // The same closed team is listed for Sam, but is_admin follows the person asking.
    EXPECT_FALSE(call("GET", "/api/teams?closed=1", sam_token).json()["data"][0]["is_admin"]);
}

TEST_F(WorkTest, AdminsManageMembersButNeverTheOwner) {
    const std::string members = "/api/teams/" + team + "/members/";
    // The same request is refused from Jordan, a plain member, and then accepted from the owner.
    EXPECT_EQ(call("PATCH", members + ids["Sam"], jo, {{"role", "leader"}}).status, 403);
    EXPECT_EQ(call("PATCH", members + ids["Sam"], alex, {{"role", "leader"}}).status, 200);
    EXPECT_EQ(call("PATCH", members + ids["Sam"], alex, {{"role", "boss"}}).status, 400);
    // Sam is an admin now, not the owner: he manages members but cannot touch Alex or transfer.
    EXPECT_EQ(call("PATCH", members + ids["Alex"], sam_token, {{"role", "member"}}).status, 403);
    EXPECT_EQ(call("DELETE", members + ids["Alex"], sam_token).status, 403);
    // Being an admin is not enough here: promoting Sam let him rename the team below, but not take
    // it over.
    EXPECT_EQ(call("PATCH", "/api/teams/" + team, sam_token, {{"owner_id", ids["Sam"]}}).status, 403);
    EXPECT_EQ(call("PATCH", "/api/teams/" + team, sam_token, {{"name", "Riverside"}, {"description", "  "}}).status, 200);
    EXPECT_TRUE(call("GET", "/api/teams", alex).json()["data"][0]["description"].is_null()); // blank → null
    // Only the owner transfers; the old owner stays an admin.
    auto moved = call("PATCH", "/api/teams/" + team, alex, {{"owner_id", ids["Jordan"]}});
    ASSERT_EQ(moved.status, 200) << moved.body;
    EXPECT_EQ(moved.json()["data"]["owner_id"], ids["Jordan"]);
    // Jordan is the owner now, so the protection Alex had has moved to Jordan and Alex meets it
    // from the other side.
    EXPECT_EQ(call("PATCH", members + ids["Jordan"], alex, {{"role", "member"}}).status, 403);
    // Succeeds only because Alex kept his admin role after the transfer.
    EXPECT_EQ(call("DELETE", members + ids["Sam"], alex).status, 204);
    EXPECT_EQ(call("GET", "/api/teams/" + team + "/posts", sam_token).status, 404);
    // Sam's membership is already gone, so a repeated removal is a 404, not a second 204.
    EXPECT_EQ(call("DELETE", members + ids["Sam"], alex).status, 404);
    // Personal teams have no administration.
    EXPECT_EQ(call("PATCH", "/api/teams/" + personal, alex, {{"name", "Mine"}}).json()["error"], "Choose a shared team.");
}

TEST_F(WorkTest, CloseReopenAndDeleteWithTheExactName) {
    EXPECT_EQ(call("PATCH", "/api/teams/" + team, alex, {{"is_closed", true}}).status, 200);
    EXPECT_EQ(call("GET", "/api/teams/" + team + "/posts", alex).status, 404); // work closes with the team
    // The seeded closed team plus the one just closed make two.
    EXPECT_EQ(call("GET", "/api/teams?closed=1", alex).json()["data"].size(), 2u);
    EXPECT_EQ(call("PATCH", "/api/teams/" + team, alex, {{"is_closed", false}}).status, 200);
    EXPECT_EQ(call("GET", "/api/teams/" + team + "/posts", alex).status, 200);

    // An admin who is not the owner may delete, with the exact name.
    ASSERT_EQ(call("PATCH", "/api/teams/" + team + "/members/" + ids["Sam"], alex, {{"role", "leader"}}).status, 200);
    // The name is right, so the refusal comes from Jordan's role alone.
    EXPECT_EQ(call("DELETE", "/api/teams/" + team, jo, {{"confirm_name", "Riverside Studio"}}).status, 403);
    auto wrong = call("DELETE", "/api/teams/" + team, sam_token, {{"confirm_name", "riverside studio"}});
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.json()["error"], "Enter the exact team name.");
    // A request without a body counts as a wrong name.
    EXPECT_EQ(call("DELETE", "/api/teams/" + team, sam_token).status, 400);
    EXPECT_EQ(call("DELETE", "/api/teams/" + team, sam_token, {{"confirm_name", "Riverside Studio"}}).status, 204);
    // Of the two open teams the fixture found, only the personal one is left.
    EXPECT_EQ(call("GET", "/api/teams", alex).json()["data"].size(), 1u);
}

TEST_F(WorkTest, AChannelForTwoStaysHiddenFromTheRest) {
    auto created = call("POST", "/api/teams/" + team + "/conversations", alex,
                        {{"name", "  pair  "}, {"type", "channel"}, {"participant_ids", {ids["Sam"]}}});
    ASSERT_EQ(created.status, 201) << created.body;
    std::string id = created.json()["data"]["id"];
    // The name was sent with spaces around it and is stored trimmed.
    EXPECT_EQ(created.json()["data"]["name"], "pair");
    // Only Sam was listed; the creator is added, which makes two.
    EXPECT_EQ(created.json()["data"]["participants"].size(), 2u);
    EXPECT_TRUE(in_inbox(call("GET", "/api/inbox", sam_token).json(), id));
    EXPECT_FALSE(in_inbox(call("GET", "/api/inbox", jo).json(), id));
    EXPECT_EQ(call("GET", "/api/conversations/" + id + "/messages", jo).status, 404);
    // Someone who joins later is seated in the team's open channels, not in this one.
    std::string later = newcomer("later@example.test");
    json inbox = call("GET", "/api/inbox", later).json();
    EXPECT_FALSE(in_inbox(inbox, id));
    // Guards the check above: an inbox with no conversations would pass it without proving
    // anything.
    EXPECT_FALSE(inbox["data"]["conversations"].empty());
    // An unknown participant fails the whole request instead of being skipped.
    EXPECT_EQ(call("POST", "/api/teams/" + team + "/conversations", alex,
                   {{"name", "x"}, {"participant_ids", {"usr_outside"}}})
                  .status,
              400);
}

} // namespace kv::service::test
