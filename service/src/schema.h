#pragma once
#include "store.h"

namespace kv::service {

// Teams, conversations, messages, bots and turns: the tables several families share.
void apply_core_schema(Store& store);

} // namespace kv::service
