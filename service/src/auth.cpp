/*
 * Turns the token a request carries into a user, and creates, hands out and ends the sessions
 * behind those tokens. token_of finds the raw token, current hashes it and looks the hash up in a
 * small in-memory map before asking the store, and require adds the 401 and 403 answers on top.
 * Sessions are stored by token hash, so the raw token exists only in what create_session returns
 * and attach_session sends. The map is shared between requests and guarded by a mutex.
 */
#include "auth.h"

#include <algorithm>

#include <sodium.h>

namespace kv::service {

namespace {
// Sets both the stored expiry and the cookie's Max-Age, so the two end together. The 64-bit type
// is needed: 30 * 86400 * 1000 is 2,592,000,000 ms, more than a 32-bit int holds.
constexpr int64_t kSessionDays = 30;

std::string trim(std::string s) {
    auto sp = [](unsigned char c) { return std::isspace(c); };
    s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), sp));
    s.erase(std::find_if_not(s.rbegin(), s.rend(), sp).base(), s.end());
    return s;
}
} // namespace

User user_from_row(const Row& row) {
    User u;
    u.id = row.text("id");
    u.email = row.text("email");
    // The outer trim removes the joining space when one of the names is blank; with both blank
    // nothing is left and the e-mail address stands in.
    u.name = trim(row.text("first_name") + " " + row.text("last_name"));
    if (u.name.empty())
        u.name = u.email;
    u.image = row.opt_text("avatar_url");
    return u;
}

Json user_json(const User& user) {
    Json j = Json::object();
    j["id"] = user.id;
    j["email"] = user.email;
    j["name"] = user.name;
    j["image"] = user.image ? Json(*user.image) : Json(nullptr);
    return j;
}

// Browsers accept a __Host- cookie only with Secure, Path=/ and no Domain. Over plain http the
// cookie is sent without Secure, so it has to go by the unprefixed name there.
std::string Auth::cookie_name() const {
    return m_config.http ? "kv_session" : "__Host-kv_session";
}

std::optional<std::string> Auth::token_of(const Request& req, bool* from_cookie) const {
    if (from_cookie)
        *from_cookie = false;
    if (auto h = req.headers.get("authorization")) {
        // The scheme is matched with its exact case, and something must follow the space. If only
        // blanks follow, the result is an empty token, which current treats as signed out.
        if (h->size() > 7 && h->compare(0, 7, "Bearer ") == 0)
            return trim(h->substr(7));
        return std::nullopt; // another scheme: not ours, and no cookie fallback either
    }
    auto cookies = req.headers.get("cookie");
    if (!cookies)
        return std::nullopt;
    // The "=" is part of the match, so a cookie whose name merely begins with ours isn't taken. In
    // "a=1; kv_session=xyz" the first part fails, the second is trimmed and yields "xyz".
    std::string name = cookie_name() + "=";
    std::string_view rest = *cookies;
    while (!rest.empty()) {
        size_t semi = rest.find(';');
        std::string part = trim(std::string(rest.substr(0, semi)));
        if (part.compare(0, name.size(), name) == 0) {
            if (from_cookie)
                *from_cookie = true;
            return part.substr(name.size());
        }
        if (semi == std::string_view::npos)
            break;
        rest.remove_prefix(semi + 1);
    }
    return std::nullopt;
}

bool Auth::origin_allowed(const Request& req) const {
    auto origin = req.headers.get("origin");
    if (!origin)
        return false;
    return std::find(m_config.allowed_origins.begin(), m_config.allowed_origins.end(), *origin) !=
           m_config.allowed_origins.end();
}

std::optional<User> Auth::current(const Request& req) const {
    auto token = token_of(req);
    if (!token || token->empty())
        return std::nullopt;
    std::string h = hash_token(*token);
    const int64_t now = now_ms();
    // Taken before the read begins, so the read sees at least the writes it counts.
    const uint64_t commits = m_store.commits();
    {
        std::lock_guard lock(m_known_mutex);
        auto it = m_known.find(h);
        // Any commit makes every remembered session stale, so a sign-out or a changed profile
        // shows at once. The expiry is tested as well because time passes without a commit.
        if (it != m_known.end() && it->second.commits == commits && it->second.expires_ms > now)
            return it->second.user;
    }
    auto row = m_store.read([&](Db& db) {
        return db.one(
            "SELECT u.id, u.email, u.first_name, u.last_name, u.avatar_url, s.expires_ms FROM sessions s "
            "JOIN users u ON u.id = s.user_id WHERE s.token_hash = ? AND s.expires_ms > ?",
            {h, now});
    });
    // Failed lookups aren't remembered, so an unknown token costs a read each time.
    if (!row)
        return std::nullopt;
    User user = user_from_row(*row);
    std::lock_guard lock(m_known_mutex);
    // Bounded: past the cap everything goes; the next requests fill it again.
    if (m_known.size() >= kMaxKnownSessions && !m_known.count(h))
        m_known.clear();
    m_known[h] = KnownSession{user, row->integer("expires_ms"), commits};
    return user;
}

User Auth::require(const Request& req) const {
    bool from_cookie = false;
    auto token = token_of(req, &from_cookie);
    auto user = current(req);
    if (!user)
        throw HttpError(401, "Please sign in.");
    bool safe = req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS";
    // A browser attaches cookies by itself but not a bearer header, so only cookie writes need the
    // origin check. origin_allowed is false without an Origin header, so such a write is refused
    // too.
    if (from_cookie && !safe && !origin_allowed(req))
        throw HttpError(403, "This request must come from Kestrelvane.");
    return *user;
}

// The result is libsodium's text form, which carries the salt and cost settings; verify_password
// needs nothing else.
std::string Auth::hash_password(const std::string& password) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return out;
}

bool Auth::verify_password(const std::string& hash, const std::string& password) {
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string Auth::create_session(Db& db, const std::string& user_id) const {
    std::string token = random_token(32);
    db.run("INSERT INTO sessions(token_hash, user_id, created_at, expires_ms) VALUES (?, ?, ?, ?)",
           {hash_token(token), user_id, now_iso(), now_ms() + kSessionDays * 86400 * 1000});
    return token;
}

// Opens its own write, whereas create_session joins the caller's. A token without a session simply
// deletes nothing.
void Auth::end_session(const std::string& token) const {
    m_store.write([&](Db& db) { db.run("DELETE FROM sessions WHERE token_hash = ?", {hash_token(token)}); });
}

void Auth::attach_session(Response& res, const std::string& token) const {
    std::string cookie = cookie_name() + "=" + token +
                         "; Path=/; HttpOnly; SameSite=Lax; Max-Age=" + std::to_string(kSessionDays * 86400);
    if (!m_config.http)
        cookie += "; Secure";
    res.headers.add("set-cookie", cookie);
    res.headers.set("set-auth-token", token);
}

// Name and path must match those of attach_session, or the browser would keep the old cookie
// beside this one.
void Auth::clear_session(Response& res) const {
    std::string cookie = cookie_name() + "=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0";
    if (!m_config.http)
        cookie += "; Secure";
    res.headers.add("set-cookie", cookie);
}

} // namespace kv::service
