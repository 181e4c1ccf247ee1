#pragma once
// Token usage, one row per answered call, kept 30 days. The built-in responder's replies count
// as route "platform"; replies from the owner's computer as "bridge" ("local" for a local model),
// with their tokens when the tool reported them and as unreported calls otherwise.
#include <optional>
#include <string>

#include "app.h"

namespace kv::service {

inline constexpr int kUsageDays = 30;

struct UsageRecord {
    std::string user_id;
    std::string model;
    std::string provider;
    std::string route;
    std::optional<int64_t> input_tokens; // both set, or the call reported nothing
    std::optional<int64_t> output_tokens;
};

void record_usage(Db& db, const UsageRecord& record);

// A reply of the built-in responder, its tokens estimated from the texts' lengths.
void record_platform_usage(App& app, const std::string& user_id, const std::string& prompt, const std::string& reply);

// A finished bridge reply: `usage` is the reply's {input_tokens, output_tokens, model}, or null
// when the tool reported none; an invalid report counts as none.
void record_bridge_usage(App& app, const std::string& owner_id, const std::string& bot_model, const std::string& cli,
                         const Json& usage);

// Inside the account deletion's write.
void remove_usage(Db& db, const std::string& user_id);

// Demo data: a few days of calls, some that reported no tokens.
void seed_usage(Db& db, const std::string& user_id);

} // namespace kv::service
