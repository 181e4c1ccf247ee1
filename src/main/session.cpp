/*
 * Keeps the account token in step with requests that overlap. A request takes a token and a
 * generation number from begin, and its answer brings that number back to apply_answer or
 * end_after_deletion, which change the session only if the number is still current. webview_data
 * works on the answer alone and touches no session state.
 */
#include "main/session.h"

namespace kv::host {
namespace {
constexpr std::string_view k_sign_out = "/api/auth/sign-out";
bool success(int status) { return status >= 200 && status <= 299; }
} // namespace

bool session_changing(std::string_view path) {
    return path == "/api/auth/sign-in/email" || path == "/api/auth/sign-up/email" || path == k_sign_out;
}

Begun begin(Session& session, std::string_view path) {
    Begun begun;
    if (session_changing(path)) {
        // Raised before the number is copied below, so a sign-in's own answer still matches: 4
        // becomes 5, the sign-in remembers 5, and answers to requests that remembered 4 are
        // refused.
        ++session.generation;
        std::optional<std::string> taken = std::move(session.token);
        // A moved-from optional still holds a value, so this reset is what removes the token.
        session.token.reset();
        if (path == k_sign_out)
            begun.token = std::move(taken);
    } else {
        begun.token = session.token;
    }
    begun.generation = session.generation;
    return begun;
}

Applied apply_answer(Session& session, std::string_view path, int status, std::uint64_t remembered,
                     const std::optional<std::string>& set_auth_token) {
    if (session.generation != remembered)
        return Applied::account_changed;
    if (set_auth_token && success(status) && path != k_sign_out) {
        // An empty value signs the host out, while an absent one leaves the token as it was.
        if (set_auth_token->empty())
            session.token.reset();
        else
            session.token = *set_auth_token;
    }
    return Applied::yes;
}

bool end_after_deletion(Session& session, std::uint64_t remembered) {
    if (session.generation != remembered)
        return false;
    (void)begin(session, k_sign_out);
    return true;
}

bool is_account_deletion(std::string_view method, std::string_view path, int status) {
    return method == "DELETE" && path == "/api/account" && success(status);
}

platform::Json webview_data(std::string_view path, bool ok, platform::Json data) {
    if (!path.starts_with("/api/auth/"))
        return data;
    if (ok) {
        if (!data.is_object())
            return nullptr;
        auto user = data.find("user");
        if (user == data.end() || !user->is_object())
            return nullptr;
        platform::Json reduced = platform::Json::object();
        for (const char* key : {"id", "name", "email", "image"}) {
            auto member = user->find(key);
            // A missing field becomes null, so the page finds the same four keys for any user.
            reduced[key] = member == user->end() ? platform::Json(nullptr) : *member;
        }
        return {{"user", std::move(reduced)}};
    }
    platform::Json message = nullptr;
    if (data.is_object())
        if (auto m = data.find("message"); m != data.end() && m->is_string())
            message = *m;
    return {{"message", std::move(message)}};
}

} // namespace kv::host
