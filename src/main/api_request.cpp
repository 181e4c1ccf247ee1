#include "main/api_request.h"

#include "kv/base64.h"
#include "main/allowlist.h"
#include "platform/command_message.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace kv::host {
namespace {

using json = platform::Json;

constexpr std::array<std::string_view, 4> k_image_types = {"image/png", "image/gif", "image/jpeg", "image/webp"};

bool success(int status) { return status >= 200 && status <= 299; }

// JSON is written out recursively (here and by the page bridge), so a value nested deeper than
// any real request or answer is refused before it can exhaust a worker thread's stack. The page's
// messages are bounded when they arrive; this also holds for arguments handed in directly.
constexpr std::size_t k_max_json_depth = 512;

bool nesting_within(const json& value, std::size_t limit) {
    std::vector<std::pair<const json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured())
            continue;
        if (depth > limit)
            return false;
        for (const auto& child : *node)
            pending.emplace_back(&child, depth + 1);
    }
    return true;
}

// Counts nesting while the parser checks the text; every value itself is dropped at once.
struct DepthCheck {
    std::size_t depth = 0;
    std::size_t limit = 0;

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(json::number_integer_t) { return true; }
    bool number_unsigned(json::number_unsigned_t) { return true; }
    bool number_float(json::number_float_t, const json::string_t&) { return true; }
    bool string(json::string_t&) { return true; }
    bool binary(json::binary_t&) { return true; }
    bool key(json::string_t&) { return true; }
    bool start_object(std::size_t) { return ++depth <= limit; }
    bool end_object() { return --depth, true; }
    bool start_array(std::size_t) { return ++depth <= limit; }
    bool end_array() { return --depth, true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// {"data": <data>, "status": <status>}, written as the page's JSON writer would.
std::string answer_text(std::string_view data, int status) {
    std::string text;
    text.reserve(data.size() + 32);
    text += R"({"data":)";
    text += data;
    text += R"(,"status":)";
    text += std::to_string(status);
    text += '}';
    return text;
}

// The calls that may carry an idempotency key.
bool accepts_request_id(std::string_view method, std::string_view path) {
    if (method == "POST" && path.starts_with("/api/conversations/") && path.ends_with("/messages"))
        return true;
    return method != "GET" &&
           (path.starts_with("/api/tasks/") || (path.starts_with("/api/teams/") && path.ends_with("/tasks")));
}

// A header value the host will take as a token: visible ASCII and tab only.
bool header_text(std::string_view value) {
    for (unsigned char c : value)
        if (c != '\t' && (c < 32 || c > 126))
            return false;
    return true;
}

struct Upload {
    std::string bytes;
    std::string media_type;
};

std::optional<Upload> read_upload(const json* body, bool workspace_file) {
    if (!body || !body->is_object())
        return std::nullopt;
    auto bytes = body->find("bytes");
    if (bytes == body->end() || !bytes->is_string())
        return std::nullopt;
    const auto& text = bytes->get_ref<const std::string&>();
    if (text.size() > k_max_upload_text)
        return std::nullopt;
    auto decoded = kv::base64_decode(text);
    if (!decoded || decoded->empty() || decoded->size() > k_max_upload_bytes)
        return std::nullopt;
    Upload upload{std::move(*decoded), "application/octet-stream"};
    if (!workspace_file) {
        auto mime = body->find("mime");
        if (mime == body->end() || !mime->is_string())
            return std::nullopt;
        const auto& type = mime->get_ref<const std::string&>();
        if (std::find(k_image_types.begin(), k_image_types.end(), type) == k_image_types.end())
            return std::nullopt;
        upload.media_type = type;
    }
    return upload;
}

CommandResult run(Desktop& desktop, const json& args) {
    if (!args.is_object())
        return CommandResult::reject(api_error::unsupported);
    auto method_it = args.find("method");
    auto path_it = args.find("path");
    if (method_it == args.end() || !method_it->is_string() || path_it == args.end() || !path_it->is_string())
        return CommandResult::reject(api_error::unsupported);
    const std::string& method = method_it->get_ref<const std::string&>();
    const std::string& path = path_it->get_ref<const std::string&>();

    const json* body = nullptr;
    if (auto it = args.find("body"); it != args.end() && !it->is_null())
        body = &*it;
    if (body && !nesting_within(*body, k_max_json_depth))
        return CommandResult::reject(api_error::unsupported);
    const std::string* request_id = nullptr;
    if (auto it = args.find("requestId"); it != args.end() && !it->is_null()) {
        if (!it->is_string())
            return CommandResult::reject(api_error::unsupported);
        request_id = &it->get_ref<const std::string&>();
    }

    if (!permitted(method, path))
        return CommandResult::reject(api_error::unsupported);

    HttpRequest request;
    request.method = method;
    request.url = desktop.service_origin() + path;

    const bool workspace_file = path.size() > 14 && path.starts_with("/api/workspace?");
    const bool is_get = method == "GET";
    const bool file_download = is_get && workspace_file && path.find("&file=") != std::string::npos;
    request.max_response_bytes = file_download ? k_max_download_bytes : k_max_json_answer_bytes;

    if (method == "POST" && (workspace_file || path == "/api/uploads")) {
        auto upload = read_upload(body, workspace_file);
        if (!upload)
            return CommandResult::reject(api_error::unsupported);
        request.headers.push_back({"Content-Type", std::move(upload->media_type)});
        request.body = std::move(upload->bytes);
    } else if (body && !is_get) {
        request.headers.push_back({"Content-Type", "application/json"});
        request.body = body->dump();
    }

    if (request_id) {
        if (!valid_id(*request_id) || !accepts_request_id(method, path))
            return CommandResult::reject(api_error::unsupported);
        request.headers.push_back({"Idempotency-Key", *request_id});
    }

    const Begun begun = desktop.with_session([&](Session& s) { return begin(s, path); });
    if (begun.token)
        request.headers.push_back({"Authorization", "Bearer " + *begun.token});
    else if (path == "/api/auth/get-session")
        return CommandResult::resolve(answer_text("null", 200));

    HttpResult answer = desktop.client().perform(request);
    if (answer.error == HttpError::no_answer)
        return CommandResult::reject(api_error::unreachable);
    const int status = answer.response.status;

    std::optional<std::string> set_auth_token;
    if (const std::string* value = answer.response.header("set-auth-token"); value && header_text(*value))
        set_auth_token = *value;

    // Only the session routes' answers are changed for the page; they are built as values. All
    // others are checked and passed on as the service wrote them.
    const bool reduced = path.starts_with("/api/auth/");
    std::string_view data_text = "null"; // into `owned` or the answer's body
    std::string owned;
    json data = nullptr;
    if (status == 204) {
        // No body to read.
    } else if (file_download && success(status)) {
        if (answer.error == HttpError::body_too_large)
            return CommandResult::reject(api_error::unsupported);
        if (answer.error != HttpError::none)
            return CommandResult::reject(api_error::file_unreadable);
        // Base64 needs no escaping inside a JSON string.
        owned = '"' + kv::base64_encode(answer.response.body) + '"';
        data_text = owned;
    } else {
        if (answer.error != HttpError::none || answer.response.body.empty())
            return CommandResult::reject(api_error::unexpected);
        // The body is already within the response size limit.
        if (reduced) {
            auto parsed = platform::parse_bounded(answer.response.body, {k_max_json_answer_bytes, k_max_json_depth});
            if (!parsed)
                return CommandResult::reject(api_error::unexpected);
            data = std::move(*parsed);
        } else {
            auto checked = checked_json(answer.response.body, k_max_json_depth);
            if (!checked)
                return CommandResult::reject(api_error::unexpected);
            data_text = *checked;
        }
    }

    const Applied applied = desktop.with_session(
        [&](Session& s) { return apply_answer(s, path, status, begun.generation, set_auth_token); });
    if (applied == Applied::account_changed)
        return CommandResult::reject(api_error::account_changed);
    if (is_account_deletion(method, path, status))
        desktop.with_session([&](Session& s) { end_after_deletion(s, begun.generation); });

    if (reduced) {
        owned = webview_data(path, success(status), std::move(data)).dump();
        data_text = owned;
    }
    return CommandResult::resolve(answer_text(data_text, status));
}

} // namespace

std::optional<std::string_view> checked_json(std::string_view answer, std::size_t max_depth) {
    while (!answer.empty() && json_space(answer.front()))
        answer.remove_prefix(1);
    while (!answer.empty() && json_space(answer.back()))
        answer.remove_suffix(1);
    // The parser takes a NUL byte for the end of the text; what followed it would pass unchecked.
    if (answer.find('\0') != std::string_view::npos)
        return std::nullopt;
    DepthCheck check;
    check.limit = max_depth;
    // Strict: one value and nothing after it. The parser refuses text that is not UTF-8, control
    // characters in strings and lone surrogate escapes, so what passes is safe to hand on as is.
    if (answer.empty() || !json::sax_parse(answer.data(), answer.data() + answer.size(), &check))
        return std::nullopt;
    return answer;
}

CommandResult api_request(Desktop& desktop, const json& args) noexcept {
    try {
        return run(desktop, args);
    } catch (...) {
        // Only allocation failures and JSON writer errors can get here; the page sees a refusal.
        return CommandResult::reject(api_error::unsupported);
    }
}

CommandResult api_request(Desktop& desktop, std::string_view args_json) noexcept {
    try {
        // The same bounds as a page message; the body's own depth is checked in run().
        auto args = platform::parse_bounded(args_json, {platform::max_message_bytes, platform::max_message_depth});
        if (!args)
            return CommandResult::reject(api_error::unsupported);
        return run(desktop, *args);
    } catch (...) {
        return CommandResult::reject(api_error::unsupported);
    }
}

} // namespace kv::host
