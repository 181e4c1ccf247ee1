/*
 * Decides whether a request, given as a method and a path with an optional query, is on a fixed
 * list of routes, and refuses whatever the list doesn't name. At compile time the list is split
 * into path segments and grouped by method. At run time permitted() cuts off the query, splits the
 * path the same way, finds the row whose segments match and hands the query to that row's rule.
 * The rules compare bytes, names and lengths without decoding, so a reordered query or an escaped
 * path segment is refused rather than normalised.
 */
#include "main/allowlist.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kv::host {
namespace {

// Leaves out '/', '.' and '%', so an id can't be a dot segment such as ".." or carry an escaped
// slash such as "%2F".
bool id_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The bytes of form-encoded text, where a space becomes '+' and other bytes are escaped with '%'.
// '&' and '=' are left out, so a value that passes can't contain a second field.
bool encoded_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '%' || c == '*' ||
           c == '+' || c == '-' || c == '.' || c == '_';
}

bool pairing_byte(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Both bounds are inclusive and leading zeros count: with 1 and 9, "007" passes, while "" and
// "1234567890" fail.
bool digits(std::string_view text, std::size_t min, std::size_t max) {
    if (text.size() < min || text.size() > max)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool pairing_code(std::string_view text) {
    // The size is tested first, which keeps text[4] in range. "AB12-CD34" passes; "ab12-cd34"
    // fails because pairing_byte() takes no lower case.
    if (text.size() != 9 || text[4] != '-')
        return false;
    for (std::size_t i = 0; i < 9; ++i)
        if (i != 4 && !pairing_byte(text[i]))
            return false;
    return true;
}

// No rule takes more than four fields, so a longer query fails without allocating.
constexpr std::size_t k_max_fields = 4;
struct Fields {
    std::array<QueryField, k_max_fields> items;
    // Entries from count onwards are unset, so check count before indexing, as names_are() does.
    std::size_t count = 0;
    const QueryField& operator[](std::size_t i) const { return items[i]; }
};

QueryField split_field(std::string_view field) {
    // Cuts at the first '=', so "a=b=c" gives the value "b=c", which valid_id() and encoded()
    // refuse.
    const auto eq = field.find('=');
    // A field without '=' comes back empty, so a bare "room" doesn't match a rule that asks for
    // the name room.
    if (eq == std::string_view::npos)
        return {};
    return {field.substr(0, eq), field.substr(eq + 1)};
}

std::optional<Fields> split_fields(std::string_view query) {
    Fields out;
    while (true) {
        const auto amp = query.find('&');
        // Tested before the write, so a fifth field ends the split instead of running past the
        // array. Empty pieces count too: "room=a&" has two fields and fails a rule that wants one.
        if (out.count == k_max_fields)
            return std::nullopt;
        // With no '&' left, amp is npos and substr takes the rest. An empty query therefore gives
        // one empty field, not zero.
        out.items[out.count++] = split_field(query.substr(0, amp));
        if (amp == std::string_view::npos)
            return out;
        query.remove_prefix(amp + 1);
    }
}

// Checks that the fields have exactly these names, in this order.
bool names_are(const Fields& f, std::initializer_list<std::string_view> names) {
    // Equal counts keep the index below within the filled entries and refuse extra or repeated
    // fields.
    if (f.count != names.size())
        return false;
    std::size_t i = 0;
    for (auto name : names)
        if (f[i++].name != name)
            return false;
    return true;
}

// The values index k_table.starts, so they must run from 0 without gaps, and k_method_count must
// equal their number.
enum class Method : std::uint8_t { get, post, put, patch, del };

// The match is exact and case-sensitive: "get" and "HEAD" give nothing, and permitted() then
// refuses the request.
std::optional<Method> parse_method(std::string_view m) {
    if (m == "GET")
        return Method::get;
    if (m == "POST")
        return Method::post;
    if (m == "PUT")
        return Method::put;
    if (m == "PATCH")
        return Method::patch;
    if (m == "DELETE")
        return Method::del;
    return std::nullopt;
}

// What a route accepts after its path. A new enumerator needs a case in query_passes(); without
// one its routes are refused with or without a query.
enum class Rule : std::uint8_t {
    none,
    closed,
    team_id,
    mentions,
    provider,
    workspace_read,
    workspace_write,
    room,
    cursor,
    detail,
    tree_path,
    file_path,
    code,
    after,
    scope,
};

using Query = std::optional<std::string_view>; // absent when the path has no '?'

bool mentions_query(std::string_view query) {
    auto f = split_fields(query);
    if (!f)
        return false;
    const bool with_feed = f->count == 4;
    if (!(with_feed ? names_are(*f, {"team_id", "query", "include_without_username", "feed"})
                    : names_are(*f, {"team_id", "query", "include_without_username"})))
        return false;
    // The query value may be empty, since encoded() accepts that, but the flags must be exactly
    // "1". So "team_id=t1&query=&include_without_username=1" passes.
    return valid_id((*f)[0].value) && encoded((*f)[1].value) && (*f)[2].value == "1" &&
           (!with_feed || (*f)[3].value == "1");
}

bool detail_query(std::string_view query) {
    auto f = split_fields(query);
    if (!f)
        return false;
    if (names_are(*f, {"detail"}))
        return valid_id((*f)[0].value);
    if (names_are(*f, {"detail", "thread_id"}))
        return valid_id((*f)[0].value) && valid_id((*f)[1].value);
    return false;
}

// "path=" with nothing after it passes here, unlike in workspace_query(), where path_ok wants at
// least one byte.
bool single_path_field(std::string_view query) {
    auto f = split_fields(query);
    return f && names_are(*f, {"path"}) && encoded((*f)[0].value);
}

bool query_passes(Rule rule, Query query) {
    switch (rule) {
    case Rule::none:
        // A bare '?' gives a query that is present but empty, so "/api/inbox?" is refused while
        // "/api/inbox" passes.
        return !query;
    case Rule::closed:
        return !query || *query == "closed=1";
    case Rule::team_id:
        // 7 is the length of "teamId=". The rest must be a single id, and since '&' isn't an id
        // byte no further field can follow.
        return query && query->starts_with("teamId=") && valid_id(query->substr(7));
    case Rule::mentions:
        return query && mentions_query(*query);
    case Rule::provider:
        return query && (*query == "provider=openrouter" || *query == "provider=anthropic" ||
                         *query == "provider=openai" || *query == "provider=google");
    case Rule::workspace_read:
        // The method can be written out because the table has already fixed it: this rule stands
        // on a GET row and workspace_write on a POST row.
        return query && workspace_query("GET", *query);
    case Rule::workspace_write:
        return query && workspace_query("POST", *query);
    case Rule::room:
        return !query || project_query(*query);
    case Rule::cursor:
        return !query || valid_cursor(*query);
    case Rule::detail:
        return query && detail_query(*query);
    case Rule::tree_path:
        return !query || single_path_field(*query);
    case Rule::file_path:
        return query && single_path_field(*query);
    case Rule::code:
        return query && query->starts_with("code=") && pairing_code(query->substr(5));
    case Rule::after:
        return query && query->starts_with("after=") && digits(query->substr(6), 1, 12);
    case Rule::scope:
        return query && *query == "scope=me";
    }
    // Reached only when rule holds a value without a case above, which then counts as a refusal.
    return false;
}

struct RouteText {
    Method method;
    std::string_view path;
    Rule rule;
};

using M = Method;
using R = Rule;

// The complete list of routes the page may use.
constexpr RouteText k_routes[] = {
    {M::get, "/api/auth/get-session", R::none},
    {M::post, "/api/auth/sign-in/email", R::none},
    {M::post, "/api/auth/sign-up/email", R::none},
    {M::post, "/api/auth/sign-out", R::none},
    {M::del, "/api/account", R::none},
    {M::patch, "/api/profile", R::none},
    {M::get, "/api/profiles/{id}", R::none},
    {M::post, "/api/uploads", R::none},
    {M::get, "/api/harness", R::none},
    {M::get, "/api/ai-usage", R::none},
    {M::get, "/api/ai-settings", R::none},
    {M::put, "/api/ai-settings", R::none},
    {M::del, "/api/ai-settings", R::provider},
    {M::get, "/api/compute/primary", R::none},
    {M::put, "/api/compute/primary", R::none},
    {M::get, "/api/agent-bridge/status", R::none},
    {M::get, "/api/agent-bridge/tokens", R::none},
    {M::del, "/api/agent-bridge/tokens/{id}", R::none},
    {M::get, "/api/agent-bridge/pair/lookup", R::code},
    {M::post, "/api/agent-bridge/pair/approve", R::none},
    {M::get, "/api/inbox", R::none},
    {M::put, "/api/inbox/pins", R::none},
    {M::post, "/api/inbox/direct", R::none},
    {M::post, "/api/inbox/invite", R::none},
    {M::get, "/api/mentions", R::mentions},
    {M::get, "/api/connectors", R::none},
    {M::post, "/api/connectors", R::none},
    {M::patch, "/api/connectors/{id}", R::none},
    {M::del, "/api/connectors/{id}", R::none},
    {M::post, "/api/connectors/{id}/sync", R::none},
    {M::get, "/api/agents", R::team_id},
    {M::post, "/api/agents", R::none},
    {M::get, "/api/agents/{id}", R::none},
    {M::patch, "/api/agents/{id}", R::none},
    {M::get, "/api/agents/{id}/activity", R::none},
    {M::get, "/api/agents/{id}/memories", R::none},
    {M::get, "/api/agents/{id}/schedules", R::none},
    {M::get, "/api/agents/{id}/messages", R::none},
    {M::post, "/api/agents/{id}/messages", R::none},
    {M::del, "/api/agents/{id}/messages/{id}", R::scope},
    {M::post, "/api/agents/{id}/turns", R::none},
    {M::post, "/api/agents/{id}/turns/{id}/cancel", R::none},
    {M::del, "/api/agent-memories/{id}", R::none},
    {M::del, "/api/agent-schedules/{id}", R::none},
    {M::get, "/api/conversations/{id}/messages", R::cursor},
    {M::post, "/api/conversations/{id}/messages", R::none},
    {M::del, "/api/conversations/{id}/messages/{id}", R::scope},
    {M::patch, "/api/conversations/{id}/messages/{id}/widgets/{id}", R::none},
    {M::post, "/api/conversations/{id}/read", R::none},
    {M::post, "/api/conversations/{id}/typing", R::none},
    {M::get, "/api/teams", R::closed},
    {M::post, "/api/teams", R::none},
    {M::post, "/api/teams/join", R::none},
    {M::patch, "/api/teams/{id}", R::none},
    {M::del, "/api/teams/{id}", R::none},
    {M::get, "/api/teams/{id}/members", R::none},
    {M::patch, "/api/teams/{id}/members/{id}", R::none},
    {M::del, "/api/teams/{id}/members/{id}", R::none},
    {M::post, "/api/teams/{id}/conversations", R::none},
    {M::get, "/api/teams/{id}/posts", R::none},
    {M::post, "/api/teams/{id}/posts", R::none},
    {M::get, "/api/teams/{id}/tasks", R::none},
    {M::post, "/api/teams/{id}/tasks", R::none},
    {M::get, "/api/teams/{id}/task-bots", R::none},
    {M::get, "/api/teams/{id}/projects", R::room},
    {M::post, "/api/teams/{id}/projects", R::none},
    {M::get, "/api/teams/{id}/agent-pairs", R::detail},
    {M::post, "/api/teams/{id}/agent-pairs", R::none},
    {M::del, "/api/posts/{id}", R::none},
    {M::get, "/api/posts/{id}/comments", R::none},
    {M::post, "/api/posts/{id}/comments", R::none},
    {M::put, "/api/posts/{id}/like", R::none},
    {M::patch, "/api/tasks/{id}", R::none},
    {M::del, "/api/tasks/{id}", R::none},
    {M::get, "/api/tasks/{id}/comments", R::none},
    {M::post, "/api/tasks/{id}/comments", R::none},
    {M::get, "/api/tasks/{id}/bots", R::none},
    {M::post, "/api/tasks/{id}/bots", R::none},
    {M::patch, "/api/tasks/{id}/assignees/{id}", R::none},
    {M::patch, "/api/tasks/{id}/agent-assignees/{id}", R::none},
    {M::get, "/api/workspace", R::workspace_read},
    {M::post, "/api/workspace", R::workspace_write},
    {M::get, "/api/workspaces", R::none},
    {M::post, "/api/workspaces", R::none},
    {M::get, "/api/workspaces/{id}", R::none},
    {M::del, "/api/workspaces/{id}", R::none},
    {M::get, "/api/workspaces/{id}/tree", R::tree_path},
    {M::get, "/api/workspaces/{id}/file", R::file_path},
    {M::get, "/api/workspaces/{id}/runs", R::none},
    {M::post, "/api/workspaces/{id}/runs", R::none},
    {M::get, "/api/workspaces/{id}/jobs/{id}", R::none},
    {M::post, "/api/workspaces/{id}/move", R::none},
    {M::post, "/api/workspaces/{id}/pull-request", R::none},
    {M::get, "/api/workspace-runs/{id}", R::none},
    {M::get, "/api/workspace-runs/{id}/log", R::after},
    {M::post, "/api/workspace-runs/{id}/apply", R::none},
    {M::post, "/api/workspace-runs/{id}/cancel", R::none},
    {M::post, "/api/workspace-runs/{id}/changes/{id}", R::none},
};
// Change this number together with the list; adding or dropping a row alone stops the build.
static_assert(std::size(k_routes) == 98);

// The longest route has 8 segments counting the empty one before the first '/'.
constexpr std::size_t k_max_segments = 8;
struct Segments {
    // The views point into the text that was split, so it must outlive them. The table's rows come
    // from string literals, which live as long as the program.
    std::array<std::string_view, k_max_segments> items;
    std::size_t count = 0;
};

// Splits at every '/'; nothing when there are more segments than any route has.
constexpr std::optional<Segments> split_segments(std::string_view route) {
    Segments out;
    while (true) {
        const auto slash = route.find('/');
        // Tested before the write, so a ninth segment is refused, not stored. A trailing slash
        // adds an empty segment: "/api/teams/" becomes "", "api", "teams", "", which matches no
        // row because valid_id() refuses empty text.
        if (out.count == k_max_segments)
            return std::nullopt;
        out.items[out.count++] = route.substr(0, slash);
        if (slash == std::string_view::npos)
            return out;
        route.remove_prefix(slash + 1);
    }
}

struct Route {
    Segments segments;
    Rule rule;
};

constexpr std::size_t k_method_count = 5;
constexpr std::size_t k_route_count = std::size(k_routes);

// Rows grouped by method, so a check looks only at its method's rows.
struct Table {
    std::array<Route, k_route_count> rows{};
    // The rows of method m run from starts[m] up to, but not including, starts[m + 1]. The extra
    // last entry gives the final method an end as well.
    std::array<std::size_t, k_method_count + 1> starts{};
};

// Goes over k_routes once per method, so rows keep their listed order within a method. A route
// with more than eight segments has no split to dereference, which is not a constant expression,
// so it fails the build.
constexpr Table make_table() {
    Table table;
    std::size_t n = 0;
    for (std::size_t m = 0; m < k_method_count; ++m) {
        table.starts[m] = n;
        for (const auto& route : k_routes)
            if (static_cast<std::size_t>(route.method) == m)
                table.rows[n++] = {*split_segments(route.path), route.rule};
    }
    table.starts[k_method_count] = n;
    return table;
}

constexpr Table k_table = make_table();
// Fails if a method has rows but lies beyond k_method_count, since the loop above would leave
// those rows out.
static_assert(k_table.starts[k_method_count] == k_route_count);

// Segments 0 and 1 ("" and "api") are checked by the caller.
bool matches(const Route& route, const Segments& segments) {
    // Equal counts let one index serve both lists. They also mean a row never matches a mere
    // prefix of a longer path.
    if (route.segments.count != segments.count)
        return false;
    for (std::size_t i = 2; i < segments.count; ++i) {
        // "{id}" is a placeholder only as a whole segment; other text must match byte for byte.
        // For "/api/teams/t1/members/u2", "teams" and "members" are compared and "t1" and "u2" go
        // through valid_id().
        const std::string_view pattern = route.segments.items[i];
        if (pattern == "{id}" ? !valid_id(segments.items[i]) : pattern != segments.items[i])
            return false;
    }
    return true;
}

} // namespace

// Takes 1 to 256 bytes. Refusing empty text also keeps a doubled slash from standing in for an id.
bool valid_id(std::string_view text) {
    if (text.empty() || text.size() > 256)
        return false;
    for (char c : text)
        if (!id_byte(c))
            return false;
    return true;
}

// Empty text passes, so a caller that needs a value must test for one itself.
bool encoded(std::string_view text) {
    if (text.size() > 4096)
        return false;
    for (char c : text)
        if (!encoded_byte(c))
            return false;
    return true;
}

// Takes the whole query, not just the value. "cursor=" fails for its empty value, and
// "cursor=a&x=1" fails because '&' is not an encoded byte.
bool valid_cursor(std::string_view query) {
    if (!query.starts_with("cursor="))
        return false;
    const std::string_view value = query.substr(7);
    if (value.empty())
        return false;
    for (char c : value)
        if (!encoded_byte(c))
            return false;
    return true;
}

// Accepts room alone or room followed by thread. "thread=a&room=b" fails because names_are()
// compares by position.
bool project_query(std::string_view query) {
    auto f = split_fields(query);
    if (!f)
        return false;
    if (names_are(*f, {"room"}))
        return valid_id((*f)[0].value);
    if (names_are(*f, {"room", "thread"}))
        return valid_id((*f)[0].value) && valid_id((*f)[1].value);
    return false;
}

// The method selects the accepted forms, and one other than GET or POST is refused whatever the
// query holds.
bool workspace_query(std::string_view method, std::string_view query) {
    auto f = split_fields(query);
    if (!f)
        return false;
    const auto path_ok = [](std::string_view v) { return !v.empty() && encoded(v); };
    if (method == "GET") {
        if (names_are(*f, {"team"}))
            return valid_id((*f)[0].value);
        if (names_are(*f, {"team", "path"}))
            return valid_id((*f)[0].value) && path_ok((*f)[1].value);
        // file must be an id, while path above is encoded text in which a slash appears as "%2F".
        if (names_are(*f, {"team", "file"}))
            return valid_id((*f)[0].value) && valid_id((*f)[1].value);
        return false;
    }
    if (method == "POST") {
        if (!names_are(*f, {"team", "path", "base", "kind"}))
            return false;
        const std::string_view kind = (*f)[3].value;
        // base has one to nine digits, so it is at most 999999999 and fits a signed 32-bit
        // integer. "team=t1&path=a%2Fb&base=0&kind=text" passes.
        return valid_id((*f)[0].value) && path_ok((*f)[1].value) && digits((*f)[2].value, 1, 9) &&
               (kind == "text" || kind == "artifact" || kind == "image");
    }
    return false;
}

// Splits like split_fields() but with no limit on the number of fields, hence the vector. It
// checks neither names nor values, and even an empty query gives one entry.
std::vector<QueryField> fields(std::string_view query) {
    std::vector<QueryField> out;
    while (true) {
        const auto amp = query.find('&');
        out.push_back(split_field(query.substr(0, amp)));
        if (amp == std::string_view::npos)
            return out;
        query.remove_prefix(amp + 1);
    }
}

bool permitted(std::string_view method, std::string_view path) {
    const auto m = parse_method(method);
    if (!m)
        return false;
    Query query;
    std::string_view route = path;
    // Cuts at the first '?'. A later one stays in the query, where no rule accepts it.
    if (const auto q = path.find('?'); q != std::string_view::npos) {
        query = path.substr(q + 1);
        route = path.substr(0, q);
    }
    // The path must start with "/api". "api/teams" fails on its non-empty first segment, as does a
    // full URL, and "//api/teams" fails because its second segment is empty.
    const auto segments = split_segments(route);
    if (!segments || segments->count < 2 || !segments->items[0].empty() || segments->items[1] != "api")
        return false;
    const auto index = static_cast<std::size_t>(*m);
    // The first matching row decides: if its rule refuses the query, later rows aren't tried.
    // Should two rows of one method ever overlap, the one listed earlier in k_routes wins.
    for (std::size_t i = k_table.starts[index]; i < k_table.starts[index + 1]; ++i)
        if (matches(k_table.rows[i], *segments))
            return query_passes(k_table.rows[i].rule, query);
    return false;
}

} // namespace kv::host
