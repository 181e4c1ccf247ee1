// The team feed: posts with photos, likes and comments, and the bots' replies to mentions.
#include <kv/utf16.h>

#include "json_fields.h"
#include "mentions.h"
#include "model.h"
#include "routes.h"
#include "work_model.h"
#include "work_responder.h"

namespace kv::service {

namespace {

constexpr int64_t kFeedLength = 5000;
// The most comments one request returns, taken from the oldest on.
constexpr int64_t kCommentPage = 2000;

// The post when the user is a member of its (open) team; else 404.
Row visible_post(Db& db, const std::string& post_id, const std::string& user_id) {
    auto p = db.one("SELECT * FROM posts WHERE id = ?", {post_id});
    if (!p)
        throw HttpError(404, "This post is unavailable.");
    // The error from work_team is replaced, so a post in a team the user cannot open answers just
    // like a post that does not exist. Only HttpError is caught; other failures pass through
    // unchanged.
    try {
        work_team(db, p->text("team_id"), user_id);
    } catch (const HttpError&) {
        throw HttpError(404, "This post is unavailable.");
    }
    return *p;
}

// The text of a post or comment, as sent (mention offsets point into it), within the limit.
std::string feed_text(const Json& body) {
    // Missing or null content comes back as an empty text and is not refused, because a post may
    // consist of photos alone. Each route decides for itself whether empty is allowed.
    auto it = body.find("content");
    if (it == body.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw HttpError(400, "The field content must be a text.");
    std::string text = it->get<std::string>();
    // The length is in UTF-16 units, the same measure as the mention offsets, so an emoji that
    // needs a surrogate pair counts as two.
    if (utf16_length(text) > kWorkTextUnits)
        throw HttpError(400, "Use up to 5,000 characters.");
    return text;
}

} // namespace

void register_post_routes(Router& router, App& app) {
    router.get("/api/teams/{id}/posts", [&app](Request& req) {
        User user = app.auth.require(req);
        return app.store.read([&](Db& db) {
            Row team = work_team(db, req.param(0), user.id);
            return Response::data(select_posts(db, "p.team_id = ?", {team.text("id")}, user.id, kFeedLength));
        });
    });

    router.post("/api/teams/{id}/posts", [&app](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        // Parsing and the length check come before the write starts, so a malformed body is
        // refused without opening one.
        std::string content = feed_text(body);
        std::vector<WaitingReply> replies;
        Response res = app.store.write([&](Db& db) {
            Row team = work_team(db, req.param(0), user.id);
            Json images = checked_post_images(db, body, user.id);
            // Trimming serves this test only. The content is stored with its outer spaces, since
            // removing leading ones would shift every mention's start.
            if (trim(content).empty() && images.empty())
                throw HttpError(400, "Write something or choose a photo.");
            // Checked before insert_post, so a bad tag is refused before the post is written. The
            // waiting replies come after it because they need the new post's id.
            CheckedMentions mentions = checked_mentions(db, body, content, team.text("id"), user.id);
            std::string id = insert_post(db, team.text("id"), user.id, "post", content, images, mentions.tags);
            replies = add_waiting_replies(db, id, mentions.bots, content);
            return Response::data(post_json(db, id, user.id), 201);
        });
        // Called once the write has returned, so the post and its waiting replies are already
        // stored. The list is declared outside the lambda to carry them here.
        write_replies(app, replies);
        return res;
    });

    router.del("/api/posts/{id}", [&app](Request& req) {
        User user = app.auth.require(req);
        app.store.write([&](Db& db) {
            Row post = visible_post(db, req.param(0), user.id);
            // The author may always delete their own post, and the leader lookup runs only for
            // someone else.
            if (post.text("author_id") != user.id && !is_leader(db, post.text("team_id"), user.id))
                throw HttpError(403, "Only the author or a team admin can delete this post.");
            db.run("DELETE FROM posts WHERE id = ?", {post.text("id")});
        });
        return Response::no_content();
    });

    router.get("/api/posts/{id}/comments", [&app](Request& req) {
        User user = app.auth.require(req);
        return app.store.read([&](Db& db) {
            Row post = visible_post(db, req.param(0), user.id);
            Json list = Json::array();
            for (const auto& c : db.all("SELECT * FROM post_comments WHERE post_id = ? ORDER BY seq LIMIT ?",
                                        {post.text("id"), kCommentPage}))
                list.push_back(post_comment_json(db, c));
            return Response::data(list);
        });
    });

    router.post("/api/posts/{id}/comments", [&app](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        std::string content = feed_text(body);
        // Comments carry no photos, so unlike a post they cannot do without text.
        if (trim(content).empty())
            throw HttpError(400, "Write a comment first.");
        std::vector<WaitingReply> replies;
        Response res = app.store.write([&](Db& db) {
            Row post = visible_post(db, req.param(0), user.id);
            // The team comes from the post's row and not from the request, so tags are checked
            // against the members and bots of the team where the comment appears.
            CheckedMentions mentions = checked_mentions(db, body, content, post.text("team_id"), user.id);
            std::string id = new_id("pcm");
            db.run("INSERT INTO post_comments(id, post_id, author_id, content, mentions, created_at) VALUES (?, ?, ?, "
                   "?, ?, ?)",
                   {id, post.text("id"), user.id, content, mentions.tags.dump(), now_iso()});
            // Reading the row back includes columns the insert did not set, such as seq, and gives
            // the answer the same form as an entry in the comment list.
            Json comment = post_comment_json(db, *db.one("SELECT * FROM post_comments WHERE id = ?", {id}));
            // The replies are attached to the post, not to the new comment, whose id is not passed
            // on.
            replies = add_waiting_replies(db, post.text("id"), mentions.bots, content);
            return Response::data(comment, 201);
        });
        write_replies(app, replies);
        return res;
    });

    // Sets the like to the state asked for (never toggles), so a repeated request changes nothing.
    router.put("/api/posts/{id}/like", [&app](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        // The contains test is false for a body that is no object, so the key is read only where
        // it exists. Values such as 1 or "true" are refused, not converted.
        if (!body.contains("liked") || !body["liked"].is_boolean())
            throw HttpError(400, "The field liked must be true or false.");
        bool liked = body["liked"].get<bool>();
        return app.store.write([&](Db& db) {
            Row post = visible_post(db, req.param(0), user.id);
            if (liked)
                db.run("INSERT OR IGNORE INTO post_likes(post_id, user_id) VALUES (?, ?)", {post.text("id"), user.id});
            else
                db.run("DELETE FROM post_likes WHERE post_id = ? AND user_id = ?", {post.text("id"), user.id});
            // Counted after the change and inside the same write, so the number already reflects
            // this user's like or its removal.
            auto count = db.one("SELECT COUNT(*) AS n FROM post_likes WHERE post_id = ?", {post.text("id")});
            return Response::data({{"liked", liked}, {"likes_count", count->integer("n")}});
        });
    });
}

} // namespace kv::service
