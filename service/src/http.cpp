/*
 * Stores header names in lower case, reads query fields and JSON bodies on demand, and builds the
 * answers that handlers return. Malformed input found while reading a request leaves as an
 * HttpError 400. Answers with a JSON value go through Response::json, which sets the content type
 * and the encoding; data and error only wrap their value first.
 */
#include "http.h"

#include <algorithm>
#include <cctype>

#include <kv/percent.h>

#include "json_limits.h"

namespace kv::service {

namespace {
std::string lower(std::string s) {
    // The unsigned char matters: std::tolower is undefined for negative values, which a plain char
    // can hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}
} // namespace

void Headers::set(std::string name, std::string value) {
    name = lower(std::move(name));
    // Removes every earlier entry of this name, including those made by add, so one value remains.
    std::erase_if(m_items, [&](const auto& kv) { return kv.first == name; });
    m_items.emplace_back(std::move(name), std::move(value));
}

void Headers::add(std::string name, std::string value) {
    m_items.emplace_back(lower(std::move(name)), std::move(value));
}

std::optional<std::string> Headers::get(std::string_view name) const {
    std::string n = lower(std::string(name));
    // The first entry wins when add has stored several under one name.
    for (const auto& [k, v] : m_items)
        if (k == n)
            return v;
    return std::nullopt;
}

std::optional<std::string> Request::query_param(std::string_view name) const {
    std::string_view q = query;
    while (!q.empty()) {
        size_t amp = q.find('&');
        std::string_view field = q.substr(0, amp);
        size_t eq = field.find('=');
        std::string_view key = field.substr(0, eq);
        // The key is compared as received, without decoding, and the first match wins. In
        // "team=a&file=b", a search for file skips "team=a" and decodes "b". A field without "="
        // counts as present with an empty value.
        if (key == name) {
            std::string_view value = eq == std::string_view::npos ? std::string_view{} : field.substr(eq + 1);
            auto decoded = kv::percent_decode(value, true);
            if (!decoded)
                throw HttpError(400, "Invalid query string.");
            return decoded;
        }
        if (amp == std::string_view::npos)
            break;
        q.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

Json Request::json() const {
    // all_of is true for an empty range, so an empty body and one of only whitespace both give {}.
    if (std::all_of(body.begin(), body.end(), [](unsigned char c) { return std::isspace(c); }))
        return Json::object();
    // Runs before the parser, so a body beyond the limits is refused without being parsed.
    if (auto problem = json_limits_problem(body))
        throw HttpError(400, *problem);
    // With exceptions off, a syntax error comes back as a discarded value and gets the same 400 as
    // a non-object.
    Json value = Json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        throw HttpError(400, "The request body must be a JSON object.");
    return value;
}

Response Response::json(int status, const Json& value) {
    Response r;
    r.status = status;
    r.headers.set("content-type", "application/json; charset=utf-8");
    // The replace handler swaps invalid UTF-8 for U+FFFD; the default one would throw while the
    // answer is being built.
    r.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return r;
}

Response Response::data(const Json& value, int status) {
    Json body = Json::object();
    body["data"] = value;
    return json(status, body);
}

Response Response::no_content() {
    Response r;
    r.status = 204;
    return r;
}

Response Response::error(int status, std::string_view message) {
    Json body = Json::object();
    body["error"] = std::string(message);
    return json(status, body);
}

Response Response::text(int status, std::string body, std::string content_type) {
    Response r;
    r.status = status;
    r.headers.set("content-type", std::move(content_type));
    r.body = std::move(body);
    return r;
}

Response Response::later(std::function<Response()> work) {
    Response r;
    r.deferred = std::move(work);
    return r;
}

} // namespace kv::service
