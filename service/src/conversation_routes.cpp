// Conversations with people and channels: message pages, sends with idempotency keys, hiding,
// widget updates, read marks and typing.
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "json_fields.h"
#include "model.h"
#include "routes.h"
#include "text_checks.h"

namespace kv::service {

namespace {

constexpr int kPageSize = 30;

// Who is typing where; short-lived by nature, so kept in memory only.
class TypingBoard {
  public:
    explicit TypingBoard(int64_t ttl_ms) : m_ttl_ms(ttl_ms) {}

    void set(const std::string& conversation, const std::string& user, bool active) {
        std::lock_guard lock(m_mutex);
        if (active)
            m_until[conversation][user] = now_ms() + m_ttl_ms;
        else
            m_until[conversation].erase(user);
    }
    std::vector<std::string> typing(const std::string& conversation, const std::string& except) {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        auto it = m_until.find(conversation);
        if (it == m_until.end())
            return out;
        int64_t now = now_ms();
        std::erase_if(it->second, [&](const auto& e) { return e.second <= now; });
        for (const auto& [user, until] : it->second)
            if (user != except)
                out.push_back(user);
        return out;
    }

  private:
    int64_t m_ttl_ms;
    std::mutex m_mutex;
    std::map<std::string, std::map<std::string, int64_t>> m_until;
};

// Message pages as last written out, so that the client's refetch of every loaded page (each few
// seconds while a thread is open) costs no queries while nothing was written. An entry counts only
// while the store's commit count is the one it was computed at; any write makes it stale.
class PageCache {
  public:
    struct Page {
        uint64_t commits = 0;
        std::string data;        // the messages list as JSON text
        std::string next_cursor; // JSON text: a string or null
    };

    // Shared, not copied: a hit hands out the stored text as it is.
    std::shared_ptr<const Page> find(const std::string& key, uint64_t commits) {
        std::lock_guard lock(m_mutex);
        auto it = m_pages.find(key);
        if (it == m_pages.end() || it->second->commits != commits)
            return nullptr;
        return it->second;
    }
    void store(const std::string& key, std::shared_ptr<const Page> page) {
        std::lock_guard lock(m_mutex);
        // Bounded: past the cap everything goes; the next polls fill it again.
        if (m_pages.size() >= kMaxPages && !m_pages.count(key))
            m_pages.clear();
        m_pages[key] = std::move(page);
    }

  private:
    static constexpr size_t kMaxPages = 2048;
    std::mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<const Page>> m_pages;
};

std::string dump(const Json& value) { return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// Person-to-person conversations kept in a team are history; so is a private chat whose other
// person deleted their account.
bool read_only(Db& db, const Row& conversation) {
    if (conversation.text("type") != "dm")
        return false;
    auto t = db.one("SELECT kind FROM teams WHERE id = ?", {conversation.text("team_id")});
    if (!t || t->text("kind") != "direct")
        return true;
    auto n = db.one("SELECT COUNT(*) AS n FROM participants WHERE conversation_id = ?", {conversation.text("id")});
    return !n || n->integer("n") < 2;
}

Json checked_attachments(const Json& body) {
    auto it = body.find("attachments");
    if (it == body.end() || it->is_null())
        return Json::array();
    if (!it->is_array() || it->size() > 10)
        throw HttpError(400, "Attachments must be a list of at most 10 images.");
    Json out = Json::array();
    for (const auto& a : *it) {
        if (!a.is_object() || !a.contains("url") || !a["url"].is_string() ||
            !is_upload_path(a["url"].get<std::string>()))
            throw HttpError(400, "Attach only images you uploaded.");
        Json clean = {{"type", "image"}, {"url", a["url"]}};
        if (a.contains("alt") && a["alt"].is_string())
            clean["alt"] = a["alt"].get<std::string>().substr(0, 500);
        out.push_back(clean);
    }
    return out;
}

std::optional<int64_t> parse_cursor(const std::string& text) {
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoll(text);
}

} // namespace

void register_conversation_routes(Router& router, App& app) {
    auto typing = std::make_shared<TypingBoard>(app.config.typing_ms);

    auto pages = std::make_shared<PageCache>();

    router.get("/api/conversations/{id}/messages", [&app, typing, pages](Request& req) {
        User user = app.auth.require(req);
        int64_t before = INT64_MAX;
        if (auto c = req.query_param("cursor")) {
            auto parsed = parse_cursor(*c);
            if (!parsed)
                throw HttpError(400, "The cursor is not valid.");
            before = *parsed;
        }
        // Taken before the read begins, so the read sees at least the writes it counts.
        const uint64_t commits = app.store.commits();
        const std::string key = req.param(0) + '\n' + user.id + '\n' + std::to_string(before);
        std::shared_ptr<const PageCache::Page> page = pages->find(key, commits);
        std::string conversation_id = req.param(0);
        if (!page) {
            page = app.store.read([&](Db& db) {
                Row conversation = participant_conversation(db, req.param(0), user.id);
                conversation_id = conversation.text("id");
                // One row more than a page tells whether anything older exists.
                auto rows =
                    db.all("SELECT * FROM messages WHERE conversation_id = ? AND seq < ? AND id NOT IN "
                           "(SELECT message_id FROM hidden_messages WHERE user_id = ?) ORDER BY seq DESC LIMIT ?",
                           {conversation_id, before, user.id, int64_t(kPageSize + 1)});
                bool more = rows.size() > kPageSize;
                if (more)
                    rows.pop_back();
                Json list = Json::array();
                for (const auto& m : rows)
                    list.push_back(message_json(db, m));
                return std::make_shared<const PageCache::Page>(PageCache::Page{
                    commits, dump(list), more ? dump(Json(std::to_string(rows.back().integer("seq")))) : "null"});
            });
            pages->store(key, page);
        }
        // Who is typing changes without writes; it is read fresh each time.
        Json people = Json::array();
        auto names = typing->typing(conversation_id, user.id);
        if (!names.empty())
            app.store.read([&](Db& db) {
                for (const auto& id : names)
                    if (auto u = find_user(db, id))
                        people.push_back({{"user_id", id}, {"name", display_name(*u)}});
            });
        // Written as Response::json writes {"data", "typing", "next_cursor"}.
        const std::string typing_text = dump(people);
        std::string body;
        body.reserve(page->data.size() + typing_text.size() + page->next_cursor.size() + 32);
        body.append(R"({"data":)").append(page->data).append(R"(,"typing":)").append(typing_text);
        body.append(R"(,"next_cursor":)").append(page->next_cursor).append("}");
        return Response::text(200, std::move(body), "application/json; charset=utf-8");
    });

    router.post("/api/conversations/{id}/messages", [&app, typing](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        Json attachments = checked_attachments(body);
        std::string content = optional_text(body, "content", 32000).value_or("");
        if (content.empty() && attachments.empty())
            throw HttpError(400, "Write a message first.");
        std::optional<std::string> key = idempotency_key(req);
        Response res = app.store.write([&](Db& db) {
            Row conversation = participant_conversation(db, req.param(0), user.id);
            if (read_only(db, conversation))
                throw HttpError(403, "This conversation is read-only.");
            if (key) {
                // A retry of a write that may already have landed: answer with what was stored.
                if (auto existing =
                        db.one("SELECT * FROM messages WHERE conversation_id = ? AND sender_id = ? AND "
                               "idempotency_key = ?",
                               {conversation.text("id"), user.id, *key}))
                    return Response::data(message_json(db, *existing), 200);
            }
            Row stored = insert_message(db, conversation.text("id"), user.id, content, attachments,
                                        Json::array(), key);
            return Response::data(message_json(db, stored), 201);
        });
        typing->set(req.param(0), user.id, false);
        return res;
    });

    router.del("/api/conversations/{id}/messages/{message}", [&app](Request& req) {
        User user = app.auth.require(req);
        if (req.query != "scope=me")
            throw HttpError(400, "Only scope=me is supported: messages are hidden for you alone.");
        app.store.write([&](Db& db) {
            Row conversation = participant_conversation(db, req.param(0), user.id);
            if (!db.one("SELECT 1 FROM messages WHERE id = ? AND conversation_id = ?",
                        {req.param(1), conversation.text("id")}))
                throw HttpError(404, "This message is unavailable.");
            db.run("INSERT OR IGNORE INTO hidden_messages(user_id, message_id) VALUES (?, ?)",
                   {user.id, req.param(1)});
        });
        return Response::no_content();
    });

    router.patch("/api/conversations/{id}/messages/{message}/widgets/{widget}", [&app](Request& req) {
        User user = app.auth.require(req);
        Json change = req.json();
        return app.store.write([&](Db& db) {
            Row conversation = participant_conversation(db, req.param(0), user.id);
            if (read_only(db, conversation))
                throw HttpError(403, "This conversation is read-only.");
            auto m = db.one("SELECT * FROM messages WHERE id = ? AND conversation_id = ?",
                            {req.param(1), req.param(0)});
            if (!m)
                throw HttpError(404, "This message is unavailable.");
            Json widgets = Json::parse(m->text("widgets"), nullptr, false);
            Json* widget = nullptr;
            if (widgets.is_array())
                for (auto& w : widgets)
                    if (w.is_object() && w.value("id", std::string()) == req.param(2))
                        widget = &w;
            if (!widget)
                throw HttpError(404, "This widget is unavailable.");
            std::string type = widget->value("type", std::string());
            if (type == "progress") {
                if (!change.contains("progress") || !change["progress"].is_number())
                    throw HttpError(400, "Send progress as a number.");
                double value = std::clamp(change["progress"].get<double>(), 0.0, 100.0);
                std::string status =
                    optional_text(change, "status", 40).value_or(value >= 100 ? "done" : "running");
                if (status != "done" && status != "running")
                    throw HttpError(400, "The status must be running or done.");
                (*widget)["progress"] = value;
                (*widget)["status"] = status;
            } else if (type == "checklist") {
                std::string item_id = require_text(change, "toggle_item_id", 128);
                bool found = false;
                if ((*widget)["items"].is_array())
                    for (auto& item : (*widget)["items"])
                        if (item.is_object() && item.value("id", std::string()) == item_id) {
                            item["checked"] = !item.value("checked", false);
                            found = true;
                        }
                if (!found)
                    throw HttpError(404, "This checklist item is unavailable.");
            } else {
                throw HttpError(400, "This widget cannot be updated.");
            }
            db.run("UPDATE messages SET widgets = ? WHERE id = ?", {widgets.dump(), m->text("id")});
            return Response::data(
                message_json(db, *db.one("SELECT * FROM messages WHERE id = ?", {m->text("id")})));
        });
    });

    router.post("/api/conversations/{id}/read", [&app](Request& req) {
        User user = app.auth.require(req);
        std::string message_id = require_text(req.json(), "message_id", 256);
        app.store.write([&](Db& db) {
            Row conversation = participant_conversation(db, req.param(0), user.id);
            auto m = db.one("SELECT seq FROM messages WHERE id = ? AND conversation_id = ?",
                            {message_id, conversation.text("id")});
            if (!m)
                throw HttpError(404, "This message is unavailable.");
            // Marks only move forward: a late mark for an older message changes nothing.
            db.run("UPDATE participants SET last_read_seq = MAX(last_read_seq, ?) WHERE conversation_id = ? "
                   "AND user_id = ?",
                   {m->integer("seq"), conversation.text("id"), user.id});
        });
        return Response::no_content();
    });

    router.post("/api/conversations/{id}/typing", [&app, typing](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        bool active = true;
        if (body.contains("active")) {
            if (!body["active"].is_boolean())
                throw HttpError(400, "The field active must be true or false.");
            active = body["active"].get<bool>();
        }
        app.store.read([&](Db& db) { participant_conversation(db, req.param(0), user.id); });
        typing->set(req.param(0), user.id, active);
        return Response::no_content();
    });
}

} // namespace kv::service
