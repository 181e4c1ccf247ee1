// GET /api/ai-usage and the records behind it.
#include <cstdint>

#include "ai_settings.h"
#include "ai_usage.h"
#include "json_fields.h"
#include "routes.h"

namespace kv::service {

namespace {

constexpr int64_t kDayMs = 86'400'000;
// The largest count accepted from a tool's report, itself included: 1'000'000'000 passes and
// 1'000'000'001 is treated as missing. The cap also keeps one odd report from swamping the sums in
// GET /api/ai-usage.
constexpr int64_t kMaxCount = 1'000'000'000;

// Empty when the field is absent, not an integer or out of range. 0 is a valid count, while "12"
// as a string and 12.0 as a float are refused, since only JSON integers pass.
std::optional<int64_t> count_of(const Json& usage, const char* name)
{
    auto it = usage.find(name);
    if (it == usage.end() || !it->is_number_integer())
        return std::nullopt;
    int64_t n = it->get<int64_t>();
    return n >= 0 && n <= kMaxCount ? std::optional<int64_t>(n) : std::nullopt;
}

// A model label as tools report it: a letter or digit, then up to 159 of these characters.
bool model_label(const std::string& text)
{
    // The emptiness test has to come first because text[0] is read in the same condition. The
    // casts to unsigned char matter too: std::isalnum is undefined for negative values, which a
    // plain char holds for non-ASCII bytes where char is signed.
    if (text.empty() || text.size() > 160 || !std::isalnum(static_cast<unsigned char>(text[0])))
        return false;
    for (unsigned char c : text)
        if (!std::isalnum(c) && c != '_' && c != '.' && c != '/' && c != ':' && c != '+' && c != '@' && c != '-')
            return false;
    return true;
}

// A tool that isn't listed is stored under its own name, so its calls still form a group of their
// own in the breakdown.
std::string provider_of_cli(const std::string& cli)
{
    if (cli == "claude")
        return "anthropic";
    if (cli == "codex")
        return "openai";
    if (cli == "gemini")
        return "google";
    if (cli == "ollama")
        return "ollama";
    return cli.empty() ? "unknown" : cli;
}

// One token per four characters, rounded up by the + 3: 8 characters give 11 / 4 = 2, 10 give 13 /
// 4 = 3, and an empty text gives 0.
int64_t estimated_tokens(const std::string& text)
{
    return static_cast<int64_t>((utf8_length(text) + 3) / 4);
}

// Writes one row at the given time and prunes nothing. The token columns are NOT NULL, so a call
// without both counts is stored as 0 and 0 with reported = 0; that flag alone tells it from a call
// that really used no tokens.
void insert(Db& db, const UsageRecord& r, int64_t at_ms)
{
    const bool reported = r.input_tokens && r.output_tokens;
    db.run("INSERT INTO ai_usage(user_id, model, provider, route, input_tokens, output_tokens, reported, created_ms) "
           "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
           {r.user_id, r.model, r.provider, r.route, reported ? *r.input_tokens : 0, reported ? *r.output_tokens : 0,
            reported ? 1 : 0, at_ms});
}

} // namespace

// Old rows are dropped only for the user being recorded, so an idle account keeps its expired rows
// until its next call. The GET route therefore filters by date itself.
void record_usage(Db& db, const UsageRecord& record)
{
    db.run("DELETE FROM ai_usage WHERE user_id = ? AND created_ms < ?", {record.user_id, now_ms() - kUsageDays * kDayMs});
    insert(db, record, now_ms());
}

void record_platform_usage(App& app, const std::string& user_id, const std::string& prompt, const std::string& reply)
{
    app.store.write([&](Db& db) {
        record_usage(db, {user_id, kPlatformModel, "kestrelvane", "platform", estimated_tokens(prompt), estimated_tokens(reply)});
    });
}

void record_bridge_usage(App& app, const std::string& owner_id, const std::string& bot_model, const std::string& cli,
                         const Json& usage)
{
    // Starts as an unreported call under the bot's configured model, and stays so unless both
    // counts prove valid.
    UsageRecord r{owner_id, bot_model, provider_of_cli(cli), cli == "ollama" ? "local" : "bridge", std::nullopt, std::nullopt};
    if (usage.is_object()) {
        auto in = count_of(usage, "input_tokens");
        auto out = count_of(usage, "output_tokens");
        // Both counts or neither: {"input_tokens": 1200, "output_tokens": -5} leaves the call
        // unreported. The tool's own model name is looked at only here, so a rejected report can't
        // change the model either, and a malformed name keeps bot_model without losing the counts.
        if (in && out) {
            r.input_tokens = in;
            r.output_tokens = out;
            auto model = usage.find("model");
            if (model != usage.end() && model->is_string() && model_label(model->get<std::string>()))
                r.model = model->get<std::string>();
        }
    }
    app.store.write([&](Db& db) { record_usage(db, r); });
}

void remove_usage(Db& db, const std::string& user_id)
{
    db.run("DELETE FROM ai_usage WHERE user_id = ?", {user_id});
}

// Uses insert directly because record_usage would stamp each row with the current time. All the
// rows fall inside the 30-day window.
void seed_usage(Db& db, const std::string& user_id)
{
    const int64_t now = now_ms();
    insert(db, {user_id, kPlatformModel, "kestrelvane", "platform", 1840, 2210}, now - 5 * kDayMs);
    insert(db, {user_id, kPlatformModel, "kestrelvane", "platform", 960, 1315}, now - 2 * kDayMs);
    insert(db, {user_id, "claude-sonnet-4", "anthropic", "bridge", 12'480, 3'902}, now - 3 * kDayMs);
    insert(db, {user_id, "gemini-2.5-pro", "google", "bridge", std::nullopt, std::nullopt}, now - kDayMs);
    insert(db, {user_id, "gemini-2.5-pro", "google", "bridge", std::nullopt, std::nullopt}, now - kDayMs / 2);
}

void register_ai_usage_routes(Router& router, App& app)
{
    // The recording functions need this table, so the routes have to be registered before the
    // first call is recorded. The index serves both the pruning and the windowed query, which pick
    // rows by user and then by time.
    app.store.migrate("ai-usage-001", R"SQL(
CREATE TABLE ai_usage (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  model TEXT NOT NULL,
  provider TEXT NOT NULL,
  route TEXT NOT NULL,
  input_tokens INTEGER NOT NULL,
  output_tokens INTEGER NOT NULL,
  reported INTEGER NOT NULL,
  created_ms INTEGER NOT NULL
);
CREATE INDEX ai_usage_user ON ai_usage(user_id, created_ms);
)SQL");

    router.get("/api/ai-usage", [&app](Request& req) {
        User user = app.auth.require(req);
        const int64_t since = now_ms() - kUsageDays * kDayMs;
        return app.store.read([&](Db& db) {
            Json breakdown = Json::array();
            int64_t input = 0, output = 0, reported = 0, unreported = 0;
            // As reported is 0 or 1, its sum counts the reported calls and COUNT(*) minus it the
            // others. With the seeded rows alone, claude-sonnet-4 comes first with 16382 tokens,
            // then the platform model with 2800 + 3525 = 6325, then gemini-2.5-pro with 0 tokens
            // and two unreported calls. A user without rows gets no groups, so the totals stay 0
            // and the breakdown an empty array.
            for (const auto& r : db.all("SELECT model, provider, route, SUM(input_tokens) AS input, SUM(output_tokens) AS output, "
                                        "SUM(reported) AS reported, COUNT(*) - SUM(reported) AS unreported FROM ai_usage "
                                        "WHERE user_id = ? AND created_ms >= ? GROUP BY model, provider, route "
                                        "ORDER BY SUM(input_tokens + output_tokens) DESC, model",
                                        {user.id, since})) {
                breakdown.push_back({{"model", r.text("model")},
                                     {"provider", r.text("provider")},
                                     {"route", r.text("route")},
                                     {"input_tokens", r.integer("input")},
                                     {"output_tokens", r.integer("output")},
                                     {"reported_calls", r.integer("reported")},
                                     {"unreported_calls", r.integer("unreported")}});
                input += r.integer("input");
                output += r.integer("output");
                reported += r.integer("reported");
                unreported += r.integer("unreported");
            }
            return Response::data({{"days", kUsageDays},
                                   {"input_tokens", input},
                                   {"output_tokens", output},
                                   {"reported_calls", reported},
                                   {"unreported_calls", unreported},
                                   {"breakdown", breakdown}});
        });
    });
}

} // namespace kv::service
