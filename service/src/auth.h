#pragma once
// Accounts and sessions: passwords hashed with crypto_pwhash, random session tokens kept only as
// hashes. A request is authenticated by "Authorization: Bearer <token>" or by the session cookie;
// cookie-authenticated writes must come from the service's own origin.
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "config.h"
#include "http.h"
#include "store.h"

namespace kv::service {

struct User {
    std::string id;
    std::string email;
    std::string name; // first + last name, else the e-mail address
    std::optional<std::string> image;
};

class Auth {
  public:
    Auth(Store& store, const Config& config) : m_store(store), m_config(config) {}

    // The signed-in user, or nothing. Never throws for a missing or unknown token.
    [[nodiscard]] std::optional<User> current(const Request& req) const;
    // The signed-in user; HttpError 401 when signed out, 403 for a cookie write from elsewhere.
    [[nodiscard]] User require(const Request& req) const;
    // The raw token the request carries (bearer first, then cookie).
    [[nodiscard]] std::optional<std::string> token_of(const Request& req, bool* from_cookie = nullptr) const;
    // True when the request's Origin is one of the service's own (or absent with a bearer token).
    [[nodiscard]] bool origin_allowed(const Request& req) const;

    // Slow hash (done outside any store lock).
    [[nodiscard]] static std::string hash_password(const std::string& password);
    [[nodiscard]] static bool verify_password(const std::string& hash, const std::string& password);

    // Inside a write transaction: a new session for `user_id`; returns the raw token.
    std::string create_session(Db& db, const std::string& user_id) const;
    void end_session(const std::string& token) const;

    // Hands the token to the caller: cookie for browsers and "set-auth-token" for the host.
    void attach_session(Response& res, const std::string& token) const;
    void clear_session(Response& res) const;
    [[nodiscard]] std::string cookie_name() const;

  private:
    // Sessions as last looked up, by token hash: a poll that comes again before anything was
    // written (the store's commit count is unchanged) and before the session expires needs no read.
    struct KnownSession {
        User user;
        int64_t expires_ms = 0;
        uint64_t commits = 0;
    };
    static constexpr size_t kMaxKnownSessions = 4096;

    Store& m_store;
    const Config& m_config;
    mutable std::mutex m_known_mutex;
    mutable std::unordered_map<std::string, KnownSession> m_known;
};

User user_from_row(const Row& row); // columns id, email, first_name, last_name, avatar_url
Json user_json(const User& user);   // {id, email, name, image}

} // namespace kv::service
