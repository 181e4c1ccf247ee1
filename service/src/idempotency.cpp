/*
 * Answers a repeated request from a stored copy and otherwise runs the write and stores its
 * answer. Requests are compared by a hash, not by their text. The answer is stored only after the
 * write returns, so a write that throws adds nothing under its key.
 */
#include "idempotency.h"

namespace kv::service {

namespace {

constexpr int64_t kKeepMs = 24LL * 3600 * 1000;

// What a key stands for: the method, the path and the body as JSON (so spacing does not matter).
std::string fingerprint(const Request& req) {
    // An empty body counts as {}, and one that does not parse is hashed as received. Json keeps
    // member order, so the same members in another order give another hash.
    Json body = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
    return hash_token(req.method + " " + req.path + "\n" + (body.is_discarded() ? req.body : body.dump()));
}

} // namespace

Response idempotent(Db& db, const Request& req, const std::string& user_id, const std::optional<std::string>& key,
                    const std::function<Response()>& write) {
    if (!key)
        return write();
    const std::string request = fingerprint(req);
    if (auto stored = db.one("SELECT request_hash, status, answer FROM idempotent_answers WHERE user_id = ? AND key = ?",
                             {user_id, *key})) {
        if (stored->text("request_hash") != request)
            throw HttpError(422, "This Idempotency-Key was used for another request.");
        // Only the status and the body were stored; other headers of the first answer are not
        // repeated.
        Response replay;
        replay.status = static_cast<int>(stored->integer("status"));
        replay.body = stored->text("answer");
        replay.headers.set("content-type", "application/json; charset=utf-8");
        replay.headers.set("idempotent-replayed", "true");
        return replay;
    }
    Response answer = write();
    // Clears old answers of all users, and only when a new keyed write succeeds.
    db.run("DELETE FROM idempotent_answers WHERE created_at < ?", {iso_from_ms(now_ms() - kKeepMs)});
    db.run("INSERT INTO idempotent_answers(user_id, key, request_hash, status, answer, created_at) VALUES (?, ?, ?, ?, ?, "
           "?)",
           {user_id, *key, request, int64_t(answer.status), answer.body, now_iso()});
    return answer;
}

} // namespace kv::service
