#pragma once
// Idempotent writes: a request that carries an Idempotency-Key is answered once; a retry with the
// same key and the same request gets the stored answer again, the same key with another request a
// 422. The check, the write and the stored answer share one transaction, so concurrent retries
// store one result.
#include <functional>
#include <optional>
#include <string>

#include "http.h"
#include "json_fields.h" // idempotency_key
#include "store.h"

namespace kv::service {

// Runs `write` inside `db`'s transaction unless `key` already answered this request for this user,
// and then stores the answer under the key. Call it inside store.write.
Response idempotent(Db& db, const Request& req, const std::string& user_id, const std::optional<std::string>& key,
                    const std::function<Response()>& write);

} // namespace kv::service
