// Accounts: sign-up, sign-in, session, sign-out, account deletion, profiles.
#include <algorithm>

#include "account_devices.h"
#include "json_fields.h"
#include "model.h"
#include "rate_limit.h"
#include "routes.h"
#include "text_checks.h"

namespace kv::service {

namespace {

// Limits what is fed to the slow hash. It counts bytes, while the minimum of 8 at sign-up counts
// characters, so eight two-byte letters are 8 characters and 16 bytes.
constexpr size_t kMaxPasswordBytes = 1024;

// Auth answers carry the text under both names: the desktop host keeps only `message`.
Response auth_error(int status, const std::string& text, const std::string& code) {
    Json body = {{"error", text}, {"message", text}, {"code", code}};
    return Response::json(status, body);
}

std::string normalise_email(const Json& body) {
    std::string email = require_text(body, "email", 254);
    std::transform(email.begin(), email.end(), email.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (!is_email_shape(email))
        throw HttpError(400, "Enter a valid email address.");
    return email;
}

// The password is returned exactly as sent, blanks included, because any change here would have to
// be made alike at sign-up and sign-in. Length limits are left to the callers.
std::string password_of(const Json& body) {
    auto it = body.find("password");
    if (it == body.end() || !it->is_string() || it->get<std::string>().empty())
        throw HttpError(400, "The field password is required.");
    return it->get<std::string>();
}

// Works inside the caller's write, so at sign-up the account and its first session are stored
// together, and find_user sees the row that was just inserted.
Response signed_in(App& app, Db& db, const std::string& user_id) {
    std::string token = app.auth.create_session(db, user_id);
    auto row = find_user(db, user_id);
    Json body = {{"user", user_json(user_from_row(*row))}};
    Response res = Response::json(200, body);
    app.auth.attach_session(res, token);
    return res;
}

// Failed sign-ins, counted per client address and per account (the normalised e-mail).
struct SignInLimits {
    // Both limiters use the same time window and differ only in how many failures they allow.
    explicit SignInLimits(const Config& c)
        : by_address(c.sign_in_failures_per_address, std::chrono::milliseconds(c.sign_in_window_ms)),
          by_account(c.sign_in_failures_per_account, std::chrono::milliseconds(c.sign_in_window_ms)) {}
    RateLimiter by_address;
    RateLimiter by_account;
};

Response too_many_sign_ins(const std::string& whose, std::chrono::seconds wait) {
    Response res = auth_error(429, "Too many failed sign-ins " + whose + ". Try again in " + wait_text(wait) + ".",
                              "TOO_MANY_ATTEMPTS");
    // At least 1, so a wait of less than a second, which counts as 0 whole seconds, doesn't invite
    // an immediate retry.
    res.headers.set("retry-after", std::to_string(std::max<int64_t>(1, wait.count())));
    return res;
}

// Before `user_id` goes: each shared team they own, or would leave without a leader,
// passes to its longest-standing leader, else its longest-standing member; a team with
// nobody left is closed.
void hand_over_teams(Db& db, const std::string& user_id) {
    // Only shared teams are looked at; personal teams and private chats are dealt with by the
    // account deletion itself. The memberships must still exist, as they are how the teams are
    // found.
    for (const auto& team :
         db.all("SELECT t.id, t.owner_id FROM teams t JOIN team_members m ON m.team_id = t.id "
                "WHERE m.user_id = ? AND t.kind = 'team'",
                {user_id})) {
        const std::string id = team.text("id");
        bool led_by_others = db.one("SELECT 1 FROM team_members WHERE team_id = ? AND user_id != ? AND role IN "
                                    "('leader', 'owner', 'admin') LIMIT 1",
                                    {id, user_id})
                                 .has_value();
        // Nothing changes in a team that has another owner and another leader. Owning the team is
        // enough to go on, even when others lead it, since owner_id must not keep naming the
        // deleted user.
        if (team.text("owner_id") != user_id && led_by_others)
            continue;
        // The role test yields 1 or 0, so DESC puts leaders first, and joined_at then picks the
        // earliest within each group. A leader who joined last year wins over a plain member who
        // joined three years ago; user_id settles equal dates.
        auto heir = db.one("SELECT user_id FROM team_members WHERE team_id = ? AND user_id != ? "
                           "ORDER BY role IN ('leader', 'owner', 'admin') DESC, joined_at, user_id LIMIT 1",
                           {id, user_id});
        if (heir) {
            db.run("UPDATE team_members SET role = 'leader' WHERE team_id = ? AND user_id = ?",
                   {id, heir->text("user_id")});
            db.run("UPDATE teams SET owner_id = ? WHERE id = ?", {heir->text("user_id"), id});
        } else {
            // With no other member the team row stays, marked closed and without an owner.
            db.run("UPDATE teams SET closed = 1, owner_id = NULL WHERE id = ?", {id});
        }
    }
}

// Same-site check for the form posts that set a cookie (sign-in from another site).
void check_origin_if_sent(App& app, const Request& req) {
    // Looser than the check in Auth::require: a request without an Origin header passes, as does
    // one with an Authorization header. Only an Origin outside the allowed list, sent without
    // Authorization, is refused.
    if (req.headers.get("origin") && !app.auth.origin_allowed(req) && !req.headers.get("authorization"))
        throw HttpError(403, "This request must come from Kestrelvane.");
}

} // namespace

void register_auth_routes(Router& router, App& app) {
    router.post("/api/auth/sign-up/email", [&app](Request& req) {
        check_origin_if_sent(app, req);
        Json body = req.json();
        std::string email = normalise_email(body);
        std::string password = password_of(body);
        std::string name = require_text(body, "name", 100);
        if (utf8_length(password) < 8)
            return auth_error(400, "Use a password of at least 8 characters.", "PASSWORD_TOO_SHORT");
        if (password.size() > kMaxPasswordBytes)
            return auth_error(400, "That password is too long.", "PASSWORD_TOO_LONG");
        // Splits at the first space: "One Two Three" becomes first name "One" and last name "Two
        // Three". Without a space, substr(0, npos) takes the whole name and the last name stays
        // empty.
        size_t space = name.find(' ');
        std::string first = name.substr(0, space);
        std::string last = space == std::string::npos ? "" : trim(name.substr(space + 1));
        // Hashing is slow on purpose: it runs on the work pool, outside the store's lock.
        return Response::later([&app, email, password, first, last] {
            // The lambda holds copies of the texts because it runs after the handler has returned;
            // app is captured by reference, as it lives as long as the server.
            std::string hash = Auth::hash_password(password);
            return app.store.write([&](Db& db) {
                // Looked up in the same write that creates the account, so no other sign-up for
                // this address can slip in between the check and the insert.
                if (db.one("SELECT 1 FROM users WHERE email = ?", {email}))
                    return auth_error(422, "An account with this email already exists.", "USER_ALREADY_EXISTS");
                std::string id = create_account(db, email, hash, first, last);
                return signed_in(app, db, id);
            });
        });
    });

    // Created once at registration and shared by all sign-ins, so the counts carry over from one
    // request to the next. The shared pointer keeps the limiters alive for the handler and for the
    // work it queues.
    auto limits = std::make_shared<SignInLimits>(app.config);
    router.post("/api/auth/sign-in/email", [&app, limits](Request& req) {
        check_origin_if_sent(app, req);
        Json body = req.json();
        std::string email = normalise_email(body);
        std::string password = password_of(body);
        const std::string address = req.remote_address;
        // Each attempt counts as a failure before the slow check, so a burst of parallel guesses
        // cannot outrun the limit; a success takes its count back.
        if (!limits->by_address.allow(address))
            return too_many_sign_ins("from this address", limits->by_address.retry_after(address));
        // The address was already charged above. When the account's limit turns the attempt away,
        // no password is checked, so the address gets that count back.
        if (!limits->by_account.allow(email)) {
            limits->by_address.forgive(address);
            return too_many_sign_ins("for this account", limits->by_account.retry_after(email));
        }
        return Response::later([&app, limits, email, password, address] {
            auto row = app.store.read(
                [&](Db& db) { return db.one("SELECT id, password_hash FROM users WHERE email = ?", {email}); });
            // An unknown address costs the same as a wrong password.
            static const std::string dummy = Auth::hash_password("not a password of anyone");
            // The order matters. An overlong password is turned down before the slow hash runs,
            // and row is tested last so that the hash is also checked for an unknown address. The
            // dummy hash can never sign anyone in, because without a row the result is false
            // whatever the password.
            bool ok = password.size() <= kMaxPasswordBytes &&
                      Auth::verify_password(row ? row->text("password_hash") : dummy, password) && row;
            if (!ok)
                return auth_error(401, "Invalid email or password.", "INVALID_EMAIL_OR_PASSWORD");
            // The address gets back just this attempt, so its failures against other accounts
            // still count, while the account starts afresh.
            limits->by_address.forgive(address);
            limits->by_account.clear(email);
            // The session gets a write of its own, so the store isn't locked while the password is
            // being verified.
            return app.store.write([&](Db& db) { return signed_in(app, db, row->text("id")); });
        });
    });

    // Being signed out is a normal answer here: status 200 with null for user and session, not the
    // 401 that require would throw.
    router.get("/api/auth/get-session", [&app](Request& req) {
        auto user = app.auth.current(req);
        if (!user)
            return Response::json(200, Json{{"user", nullptr}, {"session", nullptr}});
        return Response::json(200, Json{{"user", user_json(*user)}, {"session", {{"user_id", user->id}}}});
    });

    router.post("/api/auth/sign-out", [&app](Request& req) {
        bool from_cookie = false;
        // Uses token_of and not require, so signing out also succeeds with an expired or unknown
        // session and still clears the cookie. The origin check is repeated here because require
        // is what would otherwise make it.
        auto token = app.auth.token_of(req, &from_cookie);
        if (from_cookie && !app.auth.origin_allowed(req))
            throw HttpError(403, "This request must come from Kestrelvane.");
        if (token)
            app.auth.end_session(*token);
        Response res = Response::json(200, Json{{"success", true}});
        app.auth.clear_session(res);
        return res;
    });

    router.del("/api/account", [&app](Request& req) {
        User user = app.auth.require(req);
        // Filled inside the write and used after it, when the devices are disconnected.
        AccountDevices devices;
        app.store.write([&](Db& db) {
            devices = remove_account_devices(db, user.id);
            // The personal team goes with the account; shared teams pass to someone else, and the
            // other person keeps their side of every private chat (read-only from now on).
            hand_over_teams(db, user.id);
            // The private chats are listed before the user row is deleted, as the query finds them
            // through this user's own memberships.
            auto chats = db.all("SELECT t.id FROM teams t JOIN team_members m ON m.team_id = t.id "
                                "WHERE m.user_id = ? AND t.kind = 'direct'",
                                {user.id});
            db.run("DELETE FROM teams WHERE owner_id = ? AND kind = 'personal'", {user.id});
            db.run("DELETE FROM users WHERE id = ?", {user.id});
            // A chat goes only when no member is left in it, which means the other person's
            // account is gone as well.
            for (const auto& chat : chats)
                db.run("DELETE FROM teams WHERE id = ? AND NOT EXISTS (SELECT 1 FROM team_members WHERE team_id = ?)",
                       {chat.text("id"), chat.text("id")});
        });
        // Runs after the write has finished, so devices are cut off only once the deletion is
        // stored, and without holding up the store.
        disconnect_account_devices(app, user.id, devices);
        std::error_code ec;
        // The error code overload doesn't throw: the account is already deleted by now, so a file
        // that can't be removed must not turn the answer into a failure.
        std::filesystem::remove_all(app.config.uploads_dir() / "posts" / user.id, ec);
        Response res = Response::no_content();
        app.auth.clear_session(res);
        res.headers.set("set-auth-token", "");
        return res;
    });

    router.get("/api/profiles/{id}", [&app](Request& req) {
        User user = app.auth.require(req);
        // People see the profiles of those they share a team or a private chat with.
        auto row = app.store.read([&](Db& db) -> std::optional<Row> {
            // One's own profile needs no shared team. A stranger's profile and an id that doesn't
            // exist both end in the same 404, so the answer doesn't reveal which ids are in use.
            if (req.param(0) != user.id &&
                !db.one("SELECT 1 FROM team_members a JOIN team_members b ON a.team_id = b.team_id "
                        "WHERE a.user_id = ? AND b.user_id = ? LIMIT 1",
                        {user.id, req.param(0)}))
                return std::nullopt;
            return find_user(db, req.param(0));
        });
        if (!row)
            throw HttpError(404, "This profile is unavailable.");
        return Response::data(profile_json(*row, row->text("id") == user.id));
    });

    router.patch("/api/profile", [&app](Request& req) {
        User user = app.auth.require(req);
        Json body = req.json();
        // Each field is touched only if the body contains it; a missing field keeps its stored
        // value.
        return app.store.write([&](Db& db) {
            if (body.contains("first_name")) {
                std::string first = require_text(body, "first_name", 100, false);
                if (trim(first).empty())
                    throw HttpError(400, "Enter your first name.");
                db.run("UPDATE users SET first_name = ? WHERE id = ?", {trim(first), user.id});
            }
            if (body.contains("last_name"))
                db.run("UPDATE users SET last_name = ? WHERE id = ?",
                       {trim(optional_text(body, "last_name", 100, false).value_or("")), user.id});
            if (body.contains("username")) {
                // Blank means none.
                std::string name = optional_text(body, "username", 32).value_or("");
                if (!name.empty() && !is_word_of(name, 2, 32, "_.-"))
                    throw HttpError(400,
                                    "Usernames use 2 to 32 letters, digits, dots, dashes or underscores.");
                // The id test lets users send their current username again without a conflict.
                // Check and update share one write, so two people can't both claim a free name.
                if (!name.empty() && db.one("SELECT 1 FROM users WHERE username = ? AND id != ?", {name, user.id}))
                    throw HttpError(409, "That username is taken.");
                // A blank name is stored as NULL and skips the check above, so many accounts can
                // go without a username.
                db.run("UPDATE users SET username = ? WHERE id = ?",
                       {name.empty() ? Value(nullptr) : Value(name), user.id});
            }
            if (body.contains("phone_number")) {
                auto phone = optional_text(body, "phone_number", 40);
                db.run("UPDATE users SET phone_number = ? WHERE id = ?",
                       {phone && !phone->empty() ? Value(*phone) : Value(nullptr), user.id});
            }
            if (body.contains("avatar_url")) {
                auto url = optional_text(body, "avatar_url", 200);
                // Only paths of uploaded files are accepted; when optional_text yields no value,
                // the photo is removed.
                if (url && !is_upload_path(*url))
                    throw HttpError(400, "Choose a photo you uploaded.");
                db.run("UPDATE users SET avatar_url = ? WHERE id = ?",
                       {url ? Value(*url) : Value(nullptr), user.id});
            }
            // Read back within the same write, so the answer shows the profile exactly as this
            // request left it.
            auto row = find_user(db, user.id);
            return Response::data(profile_json(*row, true));
        });
    });
}

} // namespace kv::service
