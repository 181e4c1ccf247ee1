#pragma once
// The closed list of service routes the page may reach through the host, with the shape of every
// identifier and query. Pure functions of their texts: no state, callable from any thread.
// Nothing is decoded or normalised; a path that is not written exactly as a route is refused.
#include <string_view>
#include <vector>

namespace kv::host {

// 1 to 256 bytes, each an ASCII letter, digit, '_' or '-'.
[[nodiscard]] bool valid_id(std::string_view text);

// A percent-encoded text: 0 to 4096 bytes of ASCII letters, digits and "%*+-._".
[[nodiscard]] bool encoded(std::string_view text);

// The whole query is "cursor=" and at least one byte of the encoded set, of any length.
[[nodiscard]] bool valid_cursor(std::string_view query);

// The whole query is "room=<id>" or "room=<id>&thread=<id>".
[[nodiscard]] bool project_query(std::string_view query);

// The team file store's query: for "GET", team alone, team and path, or team and file; for
// "POST", team, path, base and kind. Any other method has no workspace query.
[[nodiscard]] bool workspace_query(std::string_view method, std::string_view query);

struct QueryField {
    std::string_view name;
    std::string_view value;
    friend bool operator==(const QueryField&, const QueryField&) = default;
};

// Splits at every '&', then each field at its first '='. A field without '=' has an empty name
// and an empty value. An empty query is one empty field.
[[nodiscard]] std::vector<QueryField> fields(std::string_view query);

// True when the method and path (with its query, exactly as it will be sent) are one of the
// permitted routes.
[[nodiscard]] bool permitted(std::string_view method, std::string_view path);

} // namespace kv::host
