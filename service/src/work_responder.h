#pragma once
// The built-in responder of the feed: a bot tagged in a post or comment answers with a comment of
// its own. The comment is stored at once as "waiting" (in the caller's transaction, so the answer
// that created the post already counts it), then its text grows and the finished reply is stored.
#include <string>
#include <vector>

#include "app.h"

namespace kv::service {

struct WaitingReply {
    std::string comment_id;
    std::string bot_name;
    std::string prompt;
};

// Stores one waiting comment per bot under the post; call inside store.write.
std::vector<WaitingReply> add_waiting_replies(Db& db, const std::string& post_id, const std::vector<std::string>& bots,
                                              const std::string& prompt);

// Writes the replies over `Config::work_reply_ms`; call after the transaction committed.
void write_replies(App& app, const std::vector<WaitingReply>& replies);

} // namespace kv::service
