#pragma once
// Computer jobs: shell, agent and workspace work queued for an owner's computer, claimed by one
// bridge, kept alive by its log posts and ended by its first result. A job may stand for a bot
// turn (the owner wrote "/shell …" or "/agent …" to their bot); its result becomes the reply.
// Every function takes the store's lock itself: call them outside store.write.
#include <optional>
#include <string>

#include "app.h"

namespace kv::service {

inline constexpr const char* kJobLostError = "The computer stopped answering before the job finished.";
inline constexpr const char* kJobNeverClaimedError = "The computer stopped answering before the job was started.";

// Queues a job for `owner` (optionally for one of their computers) and wakes their bridges.
// `input` must be an object. `turn_id` ties the job to a bot turn. Returns the job's id.
std::string queue_job(App& app, const std::string& owner, const std::string& kind, const Json& input,
                      const std::optional<std::string>& token_id, const std::optional<std::string>& turn_id = {});
// The same with an id the caller made (new_id("job")), for callers that record it first.
void queue_job_with_id(App& app, const std::string& id, const std::string& owner, const std::string& kind,
                       const Json& input, const std::optional<std::string>& token_id,
                       const std::optional<std::string>& turn_id = {});

// The job a bot message asks for: "/shell CMD" or "/agent TASK" (nothing for any other text).
struct MessageJob {
    std::string kind;
    Json input;
};
std::optional<MessageJob> job_from_message(const std::string& content);

// Runs the job a message asked for in place of a bot turn: refuses at once when the owner's
// computer cannot take it, else queues it; the result becomes the turn's reply.
void start_turn_job(App& app, const std::string& turn_id, const std::string& owner, const MessageJob& job);

// The reply text for a job result: the output in a code fence longer than any run of backquotes
// in it, and the exit code when there is one.
std::string job_reply_text(const Json& result);

void register_computer_job_routes(Router& router, App& app);

} // namespace kv::service
