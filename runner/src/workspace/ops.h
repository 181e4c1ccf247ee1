#pragma once
// The workspace operations. Each takes the context and the `op` object and gives its result on
// success; a refusal is thrown as OpFailure and turned into a result by the envelope.
#include "workspace/op_context.h"

#include <nlohmann/json.hpp>
#include <vector>

namespace kv::bridge::ws {

inline constexpr std::uint64_t kReadBytes = 1024 * 1024;
inline constexpr std::size_t kWriteBytes = 2 * 1024 * 1024;
inline constexpr int kReadLines = 2000;
inline constexpr std::size_t kListEntries = 2000;
inline constexpr std::size_t kSearchMatches = 200;
inline constexpr std::size_t kFileDiff = 20'000;
inline constexpr std::size_t kDiffFiles = 200;
inline constexpr std::size_t kDiffBudget = 600'000;

// Files (ops_files.cpp).
OpResult op_list(const OpContext& ctx, const nlohmann::json& op);
OpResult op_read(const OpContext& ctx, const nlohmann::json& op);
OpResult op_write(const OpContext& ctx, const nlohmann::json& op);
OpResult op_edit(const OpContext& ctx, const nlohmann::json& op);
OpResult op_search(const OpContext& ctx, const nlohmann::json& op);

// Changes (ops_changes.cpp).
nlohmann::json collect_changes(const OpContext& ctx, const std::vector<std::string>& filter);
OpResult op_diff(const OpContext& ctx, const nlohmann::json& op);
OpResult op_revert(const OpContext& ctx, const nlohmann::json& op);

// Commands (ops_run.cpp).
OpResult op_exec(const OpContext& ctx, const nlohmann::json& op);
OpResult op_agent(const OpContext& ctx, const nlohmann::json& op);
// The time limits the two take from `timeout_seconds`.
int exec_limit_seconds(const nlohmann::json& op);
int agent_limit_seconds(const nlohmann::json& op);

// The folder (envelope.cpp).
OpResult op_dispose(const OpContext& ctx, const nlohmann::json& op);

// Repositories (checkout.cpp, snapshot.cpp, publish.cpp).
OpResult op_checkout(OpContext& ctx, const nlohmann::json& op);
OpResult op_snapshot(const OpContext& ctx, const nlohmann::json& op);
OpResult op_publish(const OpContext& ctx, const nlohmann::json& op);

// Confines `path` or throws its refusal.
struct Confined;
Confined confined(const OpContext& ctx, const std::string& path, bool keep_last);

} // namespace kv::bridge::ws
