#pragma once
// Route families. Each family lives in its own file, creates its own tables with
// app.store.migrate(...) and registers its routes; register_all_routes (routes.cpp) calls them in
// order. To add a family: write `void register_<name>_routes(Router&, App&)` in a new file, declare
// it here and add one line to routes.cpp.
#include "app.h"
#include "router.h"

namespace kv::service {

void register_auth_routes(Router& router, App& app);         // /api/auth/*, /api/account, profiles
void register_team_routes(Router& router, App& app);         // /api/teams*
void register_work_routes(Router& router, App& app);         // posts, tasks, mentions, members
void register_task_bot_routes(Router& router, App& app);     // /api/tasks/{id}/bots
void register_inbox_routes(Router& router, App& app);        // /api/inbox*
void register_conversation_routes(Router& router, App& app); // /api/conversations/*
void register_agent_routes(Router& router, App& app);        // /api/agents*, turns, activity, events
void register_power_routes(Router& router, App& app);        // schedules, memories, connectors, harness
void register_upload_routes(Router& router, App& app);       // /api/uploads, /uploads/posts/*
void register_file_library_routes(Router& router, App& app);    // /api/workspace (a team's file store)
void register_bridge_routes(Router& router, App& app);       // /api/agent-bridge/* and its live socket
void register_ai_settings_routes(Router& router, App& app);  // /api/ai-settings*
void register_ai_usage_routes(Router& router, App& app);     // /api/ai-usage
void register_preview_routes(Router& router, App& app);      // /api/agents/{id}/previews, /api/previews/*, frames and input
void register_computer_job_routes(Router& router, App& app); // /api/agent-bridge/jobs/*, /api/computer-jobs
void register_workspace_routes(Router& router, App& app);    // /api/workspaces*, /api/workspace-runs/*, /api/compute/primary
void register_handoff_routes(Router& router, App& app);      // /api/agent-handoffs*
void register_web_routes(Router& router, App& app);          // the web client's files at "/"
void register_update_feed_routes(Router& router, App& app);  // /mac/latest.json and release archives
void register_bridge_file_routes(Router& router, App& app);  // /bridge/: file list, installers, SHA256SUMS, binaries

void register_project_routes(Router& router, App& app);    // /api/teams/{id}/projects
void register_agent_pair_routes(Router& router, App& app); // /api/teams/{id}/agent-pairs

void register_all_routes(Router& router, App& app);

} // namespace kv::service
