#pragma once
// The signed-in account's bearer token and the counter of session changes, with the rules
// applied before each proxied request and after its answer. The functions here do no locking:
// callers hold the session mutex (see Desktop) around each call.
#include <cstdint>
#include "platform/json.h"
#include <optional>
#include <string>
#include <string_view>

namespace kv::host {

struct Session {
    std::optional<std::string> token; // never written to disk, logged or given to the page
    std::uint64_t generation = 0;     // raised by every sign-in, sign-up, sign-out and deletion
};

// True for the three paths that change who is signed in.
[[nodiscard]] bool session_changing(std::string_view path);

struct Begun {
    std::uint64_t generation = 0; // remembered by the request
    std::optional<std::string> token;
};

// Before sending. A session-changing path signs the host out and raises the generation; only the
// sign-out request itself keeps the old token, so that the service can end that session.
[[nodiscard]] Begun begin(Session& session, std::string_view path);

enum class Applied { yes, account_changed };

// After an answer: takes the "set-auth-token" value (already checked to be visible ASCII or tab)
// from a 2xx answer to any path but sign-out, unless the session changed meanwhile, in which case
// nothing is applied and the call must fail.
[[nodiscard]] Applied apply_answer(Session& session, std::string_view path, int status,
                                   std::uint64_t remembered, const std::optional<std::string>& set_auth_token);

// After a successful account deletion: ends the session like a sign-out, unless another change
// came first. Returns true when the session was ended here.
bool end_after_deletion(Session& session, std::uint64_t remembered);

// True for a 2xx DELETE of "/api/account".
[[nodiscard]] bool is_account_deletion(std::string_view method, std::string_view path, int status);

// What the page may see of an answer. Answers under "/api/auth/" are cut down to the user's public
// fields ({"user": {id, name, email, image}} or null) or, on failure, to {"message": …}; all other
// answers pass unchanged.
[[nodiscard]] platform::Json webview_data(std::string_view path, bool ok, platform::Json data);

} // namespace kv::host
