/*
 * Turns the body of an updater response into a release, a "no update" answer or an error text. The
 * body is parsed as JSON, then the version is read, and after it the address and signature of the
 * archive for this host. read_manifest compares the version with the running one in between and
 * stops early if it is not newer, while parse_manifest reads the whole document in every case. The
 * helpers pass around pointers into the parsed document, so that document has to outlive them.
 */
#include "kv/updates/manifest.h"

#include <nlohmann/json.hpp>

#include <optional>

#include "kv/updates/url.h"

namespace kv::updates {
namespace {

using nlohmann::json;

ManifestError reject(std::string text) { return ManifestError{std::move(text)}; }

// Reads exactly `count` decimal digits at `at`. On failure `value` may be unset or hold a partial
// number, so callers use it only after a true result. The bounds check comes first, which lets
// callers probe short input.
bool digits(std::string_view s, std::size_t at, std::size_t count, int& value)
{
    if (at + count > s.size())
        return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// The month must already be within 1 to 12, as it indexes the table. Century years are leap years
// only when divisible by 400: February has 28 days in 1900 and 29 in 2000.
int days_in_month(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

} // namespace

// Checks form and ranges without producing a time. The fixed part takes 19 characters, then come
// an optional fraction and a mandatory zone.
bool is_rfc3339(std::string_view s)
{
    int year, month, day, hour, minute, second;
    // The length test stands before the first direct index; after it, positions up to 18 can be
    // read without further checks.
    if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, hour) ||
        s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
        return false;
    // The month range is tested before days_in_month is called, or month 0 or 13 would read
    // outside its table. Second 60 is allowed for leap seconds.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 60)
        return false;
    std::size_t at = 19;
    if (at < s.size() && s[at] == '.') {
        // Steps past the dot, so a dot with no digit after it leaves `at` equal to `start` and is
        // rejected.
        std::size_t start = ++at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9')
            ++at;
        if (at == start)
            return false;
    }
    // The text ends without a zone, which RFC 3339 does not allow.
    if (at == s.size())
        return false;
    if (s[at] == 'Z' || s[at] == 'z')
        return at + 1 == s.size();
    int offset_hour, offset_minute;
    // An offset such as "+02:00" must be the last six characters; that length test also keeps the
    // index at + 3 in bounds.
    return (s[at] == '+' || s[at] == '-') && at + 6 == s.size() && digits(s, at + 1, 2, offset_hour) &&
           s[at + 3] == ':' && digits(s, at + 4, 2, offset_minute) && offset_hour <= 23 && offset_minute <= 59;
}

namespace {

// Both forms are kept because the signature check compares against the text, while ordering and
// the archive address use the parsed version.
struct ManifestVersion {
    Version version;
    std::string text; // as the manifest wrote it
};

std::variant<ManifestVersion, ManifestError> read_version(json& doc)
{
    // `name` stands in only when `version` is absent. A `version` that is null is still chosen and
    // then fails the string test.
    const json* version = doc.contains("version") ? &doc["version"] : doc.contains("name") ? &doc["name"] : nullptr;
    if (!version)
        return reject("the `version` field was not set on the updater response");
    if (!version->is_string())
        return reject("the `version` field is not a string");
    // Leading "v" letters are dropped for parsing only, so "v1.4.0" parses as 1.4.0 while the text
    // keeps its "v".
    auto parsed = parse_version(strip_v(version->get_ref<const std::string&>()));
    if (!parsed)
        return reject("the `version` field is not a valid semantic version");
    return ManifestVersion{std::move(*parsed), version->get<std::string>()};
}

// Everything but the version: the dates and notes, and the archive for this host.
std::variant<Release, ManifestError> read_release(json& doc, ManifestVersion version)
{
    // Notes and date are only validated; their values are not copied into the release. Null counts
    // as absent for both.
    if (doc.contains("notes") && !doc["notes"].is_string() && !doc["notes"].is_null())
        return reject("the `notes` field is not a string");
    if (doc.contains("pub_date") && !doc["pub_date"].is_null()) {
        const auto& date = doc["pub_date"];
        if (!date.is_string() || !is_rfc3339(date.get_ref<const std::string&>()))
            return reject("the `pub_date` field is not a valid RFC 3339 date-time");
    }

    Release release{std::move(version.version), std::move(version.text), {}, {}};
    const json* url = nullptr;
    const json* signature = nullptr;
    if (doc.contains("platforms")) {
        const auto& platforms = doc["platforms"];
        if (!platforms.is_object())
            return reject("the `platforms` field is not an object");
        // Every entry must be well formed, even those this host does not use.
        for (const auto& [key, entry] : platforms.items()) {
            if (!entry.is_object() || !entry.contains("url") || !entry.contains("signature"))
                return reject("the platform `" + key + "` entry needs both `url` and `signature`");
            if (!entry["url"].is_string() || !entry["signature"].is_string())
                return reject("the platform `" + key + "` entry has a `url` or `signature` that is not a string");
        }
        const json* entry = nullptr;
        // The first name found wins, so the fallback entry is used only when the primary one is
        // missing.
        for (auto target : {primary_target, fallback_target}) {
            if (platforms.contains(std::string(target))) {
                entry = &platforms[std::string(target)];
                break;
            }
        }
        if (!entry)
            return reject("the platform `" + std::string(primary_target) +
                          "` was not found on the response `platforms` object");
        url = &(*entry)["url"];
        signature = &(*entry)["signature"];
    } else {
        // Without `platforms`, the address and signature sit at the top level, and null is
        // reported as not set.
        if (!doc.contains("url") || doc["url"].is_null())
            return reject("the `url` field was not set on the updater response");
        if (!doc.contains("signature") || doc["signature"].is_null())
            return reject("the `signature` field was not set on the updater response");
        url = &doc["url"];
        signature = &doc["signature"];
        if (!url->is_string() || !signature->is_string())
            return reject("the `url` or `signature` field is not a string");
    }
    release.url = url->get<std::string>();
    release.signature = signature->get<std::string>();
    // Only the validity is used here; the release keeps the address as the manifest wrote it.
    if (!normalize_url(release.url))
        return reject("the `url` field is not a valid URL");
    return release;
}

std::optional<json> read_document(std::string_view body)
{
    // With exceptions turned off, malformed input gives a discarded value instead of a throw.
    json doc = json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return std::nullopt;
    return doc;
}

} // namespace

std::variant<Release, ManifestError> parse_manifest(std::string_view body)
{
    auto doc = read_document(body);
    if (!doc)
        return reject("the updater response is not a JSON object");
    auto version = read_version(*doc);
    if (auto* error = std::get_if<ManifestError>(&version))
        return *error;
    return read_release(*doc, std::move(std::get<ManifestVersion>(version)));
}

// The comparison uses the full version order, build metadata included: 1.0.0+2 counts as newer
// than 1.0.0+1.
std::variant<NoUpdate, Release, ManifestError> read_manifest(std::string_view body, const Version& running)
{
    auto doc = read_document(body);
    if (!doc)
        return reject("the updater response is not a JSON object");
    auto version = read_version(*doc);
    if (auto* error = std::get_if<ManifestError>(&version))
        return *error;
    // Equal or lower means no update, whatever the rest holds: only a newer release needs it.
    if (!(std::get<ManifestVersion>(version).version > running))
        return NoUpdate{};
    // The version is moved away here, so the comparison above has to come first.
    auto release = read_release(*doc, std::move(std::get<ManifestVersion>(version)));
    if (auto* error = std::get_if<ManifestError>(&release))
        return *error;
    return std::move(std::get<Release>(release));
}

} // namespace kv::updates
