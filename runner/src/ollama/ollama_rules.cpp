/*
 * Checks addresses, model names and turns for a locally served chat model, builds the messages it
 * gets, and turns its streamed reply into answer text. JSON is read through small helpers that
 * treat a missing or wrongly typed member as absent, so odd input ends in a refusal or an empty
 * value. A turn passes when its model name is in the list that usable_local_models builds.
 * OllamaStream collects bytes in feed() until a line break, gives the line to line(), and keeps
 * the answer, counters and done flag between calls; finish() closes the last line. Bad or
 * oversized stream input is reported by throwing.
 */
#include "ollama/ollama_rules.h"

#include "device/text_scan.h"
#include "kv/utf16.h"

#include <algorithm>
#include <stdexcept>

namespace kv::bridge {

using nlohmann::json;

namespace {

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// substr shortens to what is there, so a text shorter than the prefix compares unequal and does
// not throw.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Changes only A to Z, whatever the locale, so the bytes of UTF-8 characters pass through
// untouched and the length stays the same.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A decimal number from `min` to `max` written without leading zeros.
std::optional<unsigned> decimal_part(std::string_view text, unsigned min, unsigned max) {
    // Five digits are enough for 65535 and keep the sum below at 99999 or less, so `value` cannot
    // overflow.
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), is_digit))
        return std::nullopt;
    if (text.size() > 1 && text[0] == '0')
        return std::nullopt; // "064" would be read as octal by some resolvers: refused, not guessed
    unsigned value = 0;
    for (char c : text)
        value = value * 10 + static_cast<unsigned>(c - '0');
    if (value < min || value > max)
        return std::nullopt;
    return value;
}

// 100.64.0.0/10, as four decimal parts.
bool tailnet_address(std::string_view host) {
    // Empty parts are kept on purpose: "100.64.0.1." splits into five parts and "100..0.1" has an
    // empty one, so both fail the test at the end.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = host.find('.', start);
        parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return parts.size() == 4 && decimal_part(parts[0], 100, 100) && decimal_part(parts[1], 64, 127) &&
           decimal_part(parts[2], 0, 255) && decimal_part(parts[3], 0, 255);
}

// The pointer points into `object` and is valid only while that object lives unchanged. A member
// holding JSON null still gives a non-null pointer; use present() where null should count as
// missing.
const json* member(const json& object, const char* name) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

bool present(const json& object, const char* name) {
    const json* v = member(object, name);
    return v && !v->is_null();
}

std::string text_member(const json& object, const char* name) {
    const json* v = member(object, name);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Accepts whole numbers from 0 to 1,000,000,000, also when written as a float: 12 and 12.0 give
// 12, while 12.5, -1 and "12" give nothing.
std::optional<std::int64_t> safe_count(const json& frame, const char* name) {
    const json* v = member(frame, name);
    if (!v)
        return std::nullopt;
    if (v->is_number_unsigned() || v->is_number_integer()) {
        // Tested as unsigned first, because a value above the signed 64-bit range would change
        // when read as int64_t.
        if (v->is_number_unsigned() && v->get<std::uint64_t>() > 1'000'000'000u)
            return std::nullopt;
        auto n = v->get<std::int64_t>();
        if (n >= 0 && n <= 1'000'000'000)
            return n;
        return std::nullopt;
    }
    if (v->is_number_float()) {
        double d = v->get<double>();
        // The range tests must come before the cast: converting a double that int64_t cannot hold
        // is undefined. NaN fails the first comparison.
        if (d >= 0 && d <= 1e9 && d == static_cast<double>(static_cast<std::int64_t>(d)))
            return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// An empty text counts as blank too, since all_of is true for an empty range.
bool blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

// UTF-16 units a byte adds: one per code point, two for those outside the basic plane.
std::size_t units_of_byte(unsigned char b) {
    // Continuation bytes add nothing because the lead byte has already counted the character: the
    // two bytes C3 A9 add 1 + 0, the four bytes F0 9F 98 80 add 2 + 0 + 0 + 0. Each byte is judged
    // alone, so the sum is the same however the stream is cut.
    if ((b & 0xC0) == 0x80)
        return 0;
    return b >= 0xF0 ? 2 : 1;
}

} // namespace

// Strips the scheme and one trailing slash, splits host from port, then matches the host against a
// short list. Paths need no test of their own: in "localhost/api" the slash stays in the host, in
// "localhost:80/api" in the port, and neither is then accepted.
std::optional<OllamaOrigin> parse_ollama_origin(std::string_view url) {
    OllamaOrigin origin;
    const std::string low = lower_ascii(url.substr(0, 8));
    if (starts_with(low, "http://")) {
        url.remove_prefix(7);
    } else if (starts_with(low, "https://")) {
        origin.https = true;
        url.remove_prefix(8);
    } else {
        return std::nullopt;
    }
    if (!url.empty() && url.back() == '/')
        url.remove_suffix(1); // one trailing slash; a second one is a path
    std::string_view host = url, port;
    // An IPv6 address has colons of its own, so the port is looked for only after the closing
    // bracket. The brackets stay part of `host` for the comparison below.
    if (starts_with(url, "[")) {
        auto close = url.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = url.substr(0, close + 1);
        std::string_view rest = url.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':')
                return std::nullopt;
            port = rest.substr(1);
            if (port.empty())
                return std::nullopt;
        }
    } else if (auto colon = url.find(':'); colon != std::string_view::npos) {
        host = url.substr(0, colon);
        port = url.substr(colon + 1);
        // A colon with nothing after it is refused here; otherwise the empty port would be taken
        // below as no port given.
        if (port.empty())
            return std::nullopt;
    }
    const std::string host_low = lower_ascii(host);
    std::string shown;
    // "localhost" is replaced by the literal address, so no name lookup is needed to connect.
    if (host_low == "127.0.0.1" || host_low == "localhost") {
        origin.address = "127.0.0.1";
        shown = "127.0.0.1";
    } else if (host_low == "[::1]") {
        origin.address = "::1";
        shown = "[::1]";
    } else if (tailnet_address(host)) {
        origin.address = std::string(host);
        shown = origin.address;
    } else {
        return std::nullopt; // names, paths, user info and every other address end here
    }
    const unsigned fallback = origin.https ? 443 : 80;
    if (!port.empty()) {
        auto p = decimal_part(port, 1, 65535);
        if (!p)
            return std::nullopt;
        origin.port = static_cast<std::uint16_t>(*p);
    } else {
        origin.port = static_cast<std::uint16_t>(fallback);
    }
    origin.text = std::string(origin.https ? "https://" : "http://") + shown;
    if (origin.port != fallback)
        origin.text += ":" + std::to_string(origin.port);
    return origin;
}

// Takes a base, optionally followed by ":" and a tag. Both must start with a letter or digit, and
// only the base may contain slashes.
bool usable_model_name(std::string_view name) {
    if (name.empty() || name.size() > 113)
        return false;
    const auto colon = name.find(':');
    // Without a colon the count is npos, which makes the whole name the base.
    std::string_view base = name.substr(0, colon);
    if (base.empty() || !is_alnum(base[0]))
        return false;
    for (char c : base)
        if (!is_alnum(c) && c != '.' && c != '_' && c != '/' && c != '-')
            return false;
    if (colon != std::string_view::npos) {
        std::string_view tag = name.substr(colon + 1);
        if (tag.empty() || !is_alnum(tag[0]))
            return false;
        for (char c : tag)
            if (!is_alnum(c) && c != '.' && c != '_' && c != '-')
                return false; // a second ":" falls here too
    }
    // The characters are already checked, but "a//b", "a/" and "a/../b" would still pass, so each
    // piece between slashes must be non-empty and not a dot name.
    std::size_t start = 0;
    for (;;) {
        auto slash = base.find('/', start);
        std::string_view part = base.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    // Cloud models: "cloud" right after "-" or ":" and at the end or before the tag.
    const std::string low = lower_ascii(name);
    // Every occurrence is looked at, since an early harmless one may hide a later match.
    // "big-cloud", "big:cloud" and "big-cloud:7b" are refused; "nocloud" has no mark before the
    // word and "big-cloudy" no boundary after it, so both pass.
    for (std::size_t at = low.find("cloud"); at != std::string::npos; at = low.find("cloud", at + 1)) {
        const bool after_mark = at > 0 && (low[at - 1] == '-' || low[at - 1] == ':');
        const std::size_t end = at + 5;
        const bool at_boundary = end == low.size() || low[end] == ':';
        if (after_mark && at_boundary)
            return false;
    }
    return true;
}

// An entry without a capabilities array is judged by its other members alone. If the array is
// there it must name "completion", so an empty one rules the entry out.
bool usable_local_model(const json& entry) {
    const json* name = member(entry, "name");
    if (!name || !name->is_string() || !usable_model_name(name->get<std::string>()))
        return false;
    if (const json* caps = member(entry, "capabilities"); caps && caps->is_array()) {
        bool completion = false;
        for (const auto& c : *caps)
            completion = completion || (c.is_string() && c.get<std::string>() == "completion");
        if (!completion)
            return false;
    }
    // A null here counts as not set, so an entry that lists these members as null is still usable.
    return !present(entry, "remote_host") && !present(entry, "remote_model");
}

std::vector<std::string> usable_local_models(const json& tags, std::size_t limit) {
    std::vector<std::string> names;
    const json* models = member(tags, "models");
    if (!models || !models->is_array())
        return names;
    for (const auto& entry : *models) {
        // The limit counts accepted names, not entries read, so skipped entries and repeats do not
        // use it up. A limit of 0 gives an empty list.
        if (names.size() >= limit)
            break;
        if (!usable_local_model(entry))
            continue;
        // usable_local_model has already shown that "name" exists and is a string, so this access
        // cannot fail.
        std::string name = entry["name"].get<std::string>();
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    }
    return names;
}

// Drops seven characters, the length of "ollama:", without comparing them: "ollama:abc" gives
// "abc". A text of seven characters or fewer gives an empty name, which ollama_turn_allowed
// refuses.
std::string ollama_model_name(const std::string& model) { return model.size() > 7 ? model.substr(7) : std::string(); }

bool ollama_turn_allowed(const json& turn, const std::vector<std::string>& usable) {
    const std::string id = text_member(turn, "id");
    if (!starts_with(id, "turn_") && !starts_with(id, "bturn_"))
        return false;
    // Only a missing, null or empty conversation id lets the turn go on; a non-empty string or a
    // value of another type refuses it.
    if (const json* c = member(turn, "conversation_id"); c && !c->is_null() && !(c->is_string() && c->get<std::string>().empty()))
        return false;
    const json* preview = member(turn, "preview");
    if ((preview && preview->is_boolean() && preview->get<bool>()) || starts_with(id, "turn_preview_"))
        return false;
    const json* isolated = member(turn, "isolated");
    const bool is_isolated = isolated && isolated->is_boolean() && isolated->get<bool>();
    // The flag and the id must agree: "turn_roles_5" needs isolated set to true, and "turn_5" must
    // not have it. This matters because ollama_messages looks at the flag alone.
    if (is_isolated != starts_with(id, "turn_roles_"))
        return false;
    const std::string name = ollama_model_name(text_member(turn, "model"));
    return !name.empty() && std::find(usable.begin(), usable.end(), name) != usable.end();
}

std::string ollama_system_message(const std::string& agent_name) {
    return "You are " + agent_name + ", a personal AI teammate in Kestrelvane. Reply concisely and helpfully.";
}

json ollama_messages(const json& turn) {
    json messages = json::array();
    const std::string prompt = text_member(turn, "prompt");
    const json* isolated = member(turn, "isolated");
    if (isolated && isolated->is_boolean() && isolated->get<bool>()) {
        messages.push_back({{"role", "user"}, {"content", prompt}});
        return messages;
    }
    messages.push_back({{"role", "system"}, {"content", ollama_system_message(text_member(turn, "agent_name"))}});
    // Pointers into `turn` avoid copying entries that may be dropped; they stay valid because
    // `turn` is not changed here.
    std::vector<const json*> kept;
    if (const json* history = member(turn, "history"); history && history->is_array())
        for (const auto& entry : *history) {
            const std::string role = text_member(entry, "role");
            const json* content = member(entry, "content");
            if ((role == "user" || role == "assistant") && content && content->is_string())
                kept.push_back(&entry);
        }
    // Filtering comes before the cut, so entries with other roles do not take up places. With 15
    // kept entries `first` is 3 and entries 3 to 14 are sent, oldest first.
    const std::size_t first = kept.size() > 12 ? kept.size() - 12 : 0;
    for (std::size_t i = first; i < kept.size(); ++i) {
        // On a const object [] requires the key to exist; the filter above kept only entries with
        // both a role and a text content.
        const std::string content = (*kept[i])["content"].get<std::string>();
        messages.push_back({{"role", (*kept[i])["role"]}, {"content", std::string(kv::utf16_prefix(content, 8000))}});
    }
    messages.push_back({{"role", "user"}, {"content", prompt}});
    return messages;
}

// One call may hold part of a line, one line or several. The unfinished rest stays in m_line with
// its unit count, so feeding `{"a":` and then `1}` plus a line break parses the one frame
// `{"a":1}`.
OllamaStream::Progress OllamaStream::feed(std::string_view bytes) {
    Progress progress;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n') {
            m_line_units += units_of_byte(static_cast<unsigned char>(bytes[i]));
            continue;
        }
        m_line.append(bytes.substr(start, i - start));
        start = i + 1;
        // The count covers the whole line, including parts from earlier calls, and is tested
        // before any parsing.
        if (m_line_units > kOllamaLineUnits)
            throw std::runtime_error(kOllamaInvalid);
        Progress p = line(m_line);
        m_line.clear();
        m_line_units = 0;
        progress.grew = progress.grew || p.grew;
        if (p.done) {
            progress.done = true;
            return progress; // the chat ends here; what follows is not read
        }
    }
    // An unfinished line is tested too, so a stream without line breaks fails at the limit and
    // does not wait for an end that may never come.
    if (m_line_units > kOllamaLineUnits)
        throw std::runtime_error(kOllamaInvalid);
    m_line.append(bytes.substr(start));
    return progress;
}

// The added line break pushes whatever is left in m_line through line(). If nothing is left, the
// empty line is ignored as blank.
OllamaStream::Progress OllamaStream::finish() {
    if (m_done)
        return {};
    return feed("\n");
}

OllamaStream::Progress OllamaStream::line(std::string_view text) {
    Progress progress;
    if (m_done || blank(text))
        return progress;
    // The depth is checked on the raw text, before the parser builds any nested values.
    if (!json_depth_within(text, kMaxJsonDepth))
        throw std::runtime_error(kOllamaInvalid);
    // With exceptions turned off, a syntax error gives a discarded value, and the caller sees the
    // fixed text, not the parser's own message.
    json frame = json::parse(text, nullptr, false);
    if (frame.is_discarded() || !frame.is_object())
        throw std::runtime_error(kOllamaInvalid);
    if (present(frame, "error") || present(frame, "remote_host") || present(frame, "remote_model"))
        throw std::runtime_error(kOllamaFailed);
    if (const json* message = member(frame, "message"); message && message->is_object()) {
        // Only the answer text counts; thinking, tool calls and metadata are ignored.
        if (const json* content = member(*message, "content"); content && content->is_string()) {
            const std::string piece = kv::utf8_sanitize(content->get<std::string>());
            if (!piece.empty()) {
                // Counted and tested before appending, so an answer over the limit is never
                // stored, not even in part.
                m_answer_units += kv::utf16_length(piece);
                if (m_answer_units > kOllamaAnswerUnits)
                    throw std::runtime_error(kOllamaTooLong);
                m_answer += piece;
                progress.grew = true;
            }
        }
    }
    const json* done = member(frame, "done");
    // Runs after the frame's own content was added, so a last frame may carry both text and the
    // done mark. A done mark while the answer is still blank does not end the chat.
    if (done && done->is_boolean() && done->get<bool>() && !blank(m_answer)) {
        m_done = true;
        progress.done = true;
        auto input = safe_count(frame, "prompt_eval_count");
        auto output = safe_count(frame, "eval_count");
        // Usage is set only when both counts are valid; a finished answer may therefore have none.
        if (input && output)
            m_usage = Usage{*input, *output, m_model};
    }
    return progress;
}

} // namespace kv::bridge
