#pragma once
// The built-in responder of projects: what a lead or an asked bot answers when no computer of the
// bot's owner takes the work. A post is stored as "working"; after `Config::work_reply_ms` its
// reply is written, unless the post was stopped meanwhile. A message starting "fail:" fails.
#include <string>

#include "app.h"
#include "project_files.h"

namespace kv::service {

// A JSON list of three to six thread titles drawn from the brief's sentences.
std::string plan_reply(const std::string& brief);
// A short Markdown summary of the project's threads.
std::string recap_reply(Db& db, const std::string& project_id);
// The answer to a request to edit `file`: the edited text for a text file, or for an image a
// sentence and a JSON object naming the operation the message asks for.
std::string edit_reply(const std::string& message, const FileVersion& file);
// Whether a message asks the responder to fail.
bool asks_to_fail(const std::string& text);

// Writes `reply` into the working post after the pace, or fails it when `fail`.
void finish_post_later(App& app, const std::string& post_id, std::string reply, bool fail);

} // namespace kv::service
