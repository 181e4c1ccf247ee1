#pragma once
// Coding workspaces: a checkout of a repository on one of the owner's computers, driven step by
// step through workspace jobs addressed to the computer that holds it. This header has the
// records, the checks of what a client sends, and the helpers the route files and the step
// machine (workspace_flow.cpp) share.
#include <chrono>
#include <optional>
#include <string>

#include "app.h"

namespace kv::service {

// What a queued workspace job is for; the step machine reads it back when the job ends.
namespace step {
inline constexpr const char* kCheckout = "checkout";
inline constexpr const char* kList = "list";
inline constexpr const char* kRead = "read";
inline constexpr const char* kAgent = "agent";
inline constexpr const char* kExec = "exec";
inline constexpr const char* kDiff = "diff";
inline constexpr const char* kRevert = "revert";
inline constexpr const char* kPublish = "publish";
inline constexpr const char* kPullRequest = "pull_request";
inline constexpr const char* kSnapshot = "snapshot";
inline constexpr const char* kMoveCheckout = "move_checkout";
inline constexpr const char* kDispose = "dispose";
} // namespace step

// Creates the workspace tables once.
void migrate_workspaces(App& app);

// A repository as the computer takes it: "owner/name" or an https clone URL without credentials.
[[nodiscard]] bool is_repo_reference(std::string_view repo);
// The workspace's display name: the repository's last part without ".git".
[[nodiscard]] std::string repo_name(std::string_view repo);
// The branch rule the computer applies: 1–200 of letters, digits, "." "_" "/" "-", not starting
// with "-", no "..", not ending in ".lock", "/" or ".".
[[nodiscard]] bool is_branch_name(std::string_view branch);
// The tool a bot's model runs on ("claude", "codex", "gemini", "pi"), or none.
[[nodiscard]] std::optional<std::string> cli_of_model(std::string_view model);

// The workspace as the client reads it. `status` says "offline" when the computer holding an idle
// workspace is not connected.
Json workspace_json(App& app, Db& db, const Row& ws);
Json run_json(const Row& run);
[[nodiscard]] bool run_finished(std::string_view status);

// The owner's workspace (404 otherwise) and run (404 otherwise, with its workspace).
Row owned_workspace(Db& db, const std::string& id, const std::string& owner);
Row owned_run(Db& db, const std::string& id, const std::string& owner);

// The computer the owner chose as primary, when it is still paired.
std::optional<Row> primary_computer(Db& db, const std::string& owner);

// Queues one workspace operation for the computer holding the workspace (`token_id`, or the one
// given) and records what it is for. Call outside store.write. Returns the job id.
// `detail` is kept with it for the step that follows (the accepted paths of an apply).
std::string queue_step(App& app, const Row& ws, const char* step_name, Json op,
                       const std::optional<std::string>& run_id = {},
                       const std::optional<std::string>& token_id = {}, const Json& detail = nullptr);

// The commit step of an apply: "publish" of the accepted paths without a push, or, when nothing
// was accepted, the run ends as "rejected".
void queue_apply_publish(App& app, const Row& ws, const std::string& run_id, const Json& accepted);

// Notes a line of the service's own in a run's log (stream "system"), under the job `job_id`.
void note_in_log(Db& db, const std::string& job_id, const std::string& text);

// The result of a job once it has one, waiting up to `timeout` for it (the step machine wakes
// waiters as jobs end). Blocks: call from Response::later work only.
std::optional<Json> wait_for_result(App& app, const std::string& job_id, std::chrono::milliseconds timeout);
// Waits up to `timeout` until `done` (read in its own transaction) holds; true when it did.
bool wait_until(App& app, const std::function<bool(Db&)>& done, std::chrono::milliseconds timeout);
// Wakes every waiter (after a job ended or a step moved).
void wake_workspace_waiters();

// Reacts to the end of a workspace job: the next step, or the new state (workspace_flow.cpp).
void workspace_job_settled(App& app, const std::string& job_id);

void register_workspace_run_routes(Router& router, App& app);
void register_workspace_bridge_routes(Router& router, App& app);

} // namespace kv::service
