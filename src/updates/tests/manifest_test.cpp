/*
 * Checks how the updater's JSON answer becomes either a release or an exact error text. Manifests
 * are built as JSON values and dumped to text, so the parser is exercised from raw input.
 * `parse_manifest` is tested for both accepted forms, flat and per platform, and for its
 * rejections. `read_manifest` adds a comparison with the running version, which comes before the
 * rest of the manifest is judged. The date rule has a table of its own.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kv/updates/manifest.h"

using kv::updates::ManifestError;
using kv::updates::parse_manifest;
using kv::updates::Release;
using nlohmann::json;

namespace {

const char* url_a = "https://example.test/mac/1.2.0/Kestrelvane.app.tar.gz";

// Address and signature both carry the tag, so a test can tell which platform entry was picked.
json entry(const std::string& tag) { return {{"url", "https://example.test/" + tag}, {"signature", "sig-" + tag}}; }

std::string rejection(const json& manifest)
{
    auto result = parse_manifest(manifest.dump());
    auto* error = std::get_if<ManifestError>(&result);
    return error ? error->text : "";
}

// ASSERT macros work only in functions returning void, so this records a failure with EXPECT and
// returns a default Release. The caller's checks then fail in turn, where std::get would have
// thrown.
Release accepted(const json& manifest)
{
    auto result = parse_manifest(manifest.dump());
    EXPECT_TRUE(std::holds_alternative<Release>(result)) << manifest.dump() << ": " << rejection(manifest);
    return std::holds_alternative<Release>(result) ? std::get<Release>(result) : Release{};
}

} // namespace

TEST(Manifest, FlatForm)
{
    auto release = accepted({{"version", "1.2.0"}, {"notes", "x"}, {"pub_date", "2026-05-01T12:00:00Z"},
                             {"url", url_a}, {"signature", "c2ln"}});
    EXPECT_EQ(release.version.text(), "1.2.0");
    EXPECT_EQ(release.url, url_a);
    EXPECT_EQ(release.signature, "c2ln");
}

TEST(Manifest, NameIsAnAliasAndLeadingVsAreDropped)
{
    // Two fields keep the version: `version` is parsed without the leading v's, while
    // `version_text` holds the string as it was sent.
    auto release = accepted({{"name", "vv1.2.0-rc.1+7"}, {"url", url_a}, {"signature", "s"}});
    EXPECT_EQ(release.version.text(), "1.2.0-rc.1+7");
    EXPECT_EQ(release.version_text, "vv1.2.0-rc.1+7");
}

TEST(Manifest, PlatformFormPicksTheFirstTargetPresent)
{
    // The more specific key, with "-app", wins over the plain one. Its place in the list is no
    // help, since nlohmann's json sorts object keys. The top-level url is ignored once `platforms`
    // is there.
    auto both = accepted({{"version", "1.2.0"},
                          {"url", "https://ignored.test/"},
                          {"platforms",
                           {{"linux-x86_64", entry("linux")},
                            {"darwin-x86_64", entry("plain")},
                            {"darwin-x86_64-app", entry("app")}}}});
    EXPECT_EQ(both.url, "https://example.test/app");
    EXPECT_EQ(both.signature, "sig-app");

    auto plain = accepted({{"version", "1.2.0"}, {"platforms", {{"darwin-x86_64", entry("plain")}}}});
    EXPECT_EQ(plain.url, "https://example.test/plain");

    // The top-level url and signature need not be there in the platform form.
    EXPECT_EQ(rejection({{"version", "1.2.0"}, {"platforms", {{"linux-x86_64", entry("linux")}}}}),
              "the platform `darwin-x86_64-app` was not found on the response `platforms` object");
}

TEST(Manifest, EveryRejection)
{
    json flat = {{"version", "1.2.0"}, {"url", url_a}, {"signature", "s"}};
    // Both helpers change a copy of `flat`, so each row differs from a valid manifest in one
    // member and its error can only come from that.
    auto without = [&](const char* member) {
        json copy = flat;
        copy.erase(member);
        return copy;
    };
    auto with = [&](const char* member, json value) {
        json copy = flat;
        copy[member] = std::move(value);
        return copy;
    };
    // The texts are compared in full, so rewording a message means changing its row. A `platforms`
    // member selects the platform form even when it is malformed: the flat url and signature are
    // still present in those rows and do not rescue them. The "linux" row shows that a broken
    // entry for another platform spoils the manifest although the wanted one is complete.
    struct Case {
        json manifest;
        std::string text;
    } cases[] = {
        {json::array(), "the updater response is not a JSON object"},
        {"1.2.0", "the updater response is not a JSON object"},
        {without("version"), "the `version` field was not set on the updater response"},
        {with("version", 120), "the `version` field is not a string"},
        {with("version", "1.2"), "the `version` field is not a valid semantic version"},
        {with("version", "V1.2.0"), "the `version` field is not a valid semantic version"},
        {with("version", "1.2.0 "), "the `version` field is not a valid semantic version"},
        {with("notes", 5), "the `notes` field is not a string"},
        {with("pub_date", "2026-05-01"), "the `pub_date` field is not a valid RFC 3339 date-time"},
        {with("pub_date", "2026-02-30T00:00:00Z"), "the `pub_date` field is not a valid RFC 3339 date-time"},
        {with("pub_date", "2026-05-01T12:00:00"), "the `pub_date` field is not a valid RFC 3339 date-time"},
        {with("pub_date", 17), "the `pub_date` field is not a valid RFC 3339 date-time"},
        {without("url"), "the `url` field was not set on the updater response"},
        {without("signature"), "the `signature` field was not set on the updater response"},
        {with("url", 3), "the `url` or `signature` field is not a string"},
        {with("url", "not a url"), "the `url` field is not a valid URL"},
        {with("platforms", json::array()), "the `platforms` field is not an object"},
        {with("platforms", {{"darwin-x86_64-app", {{"url", url_a}}}}),
         "the platform `darwin-x86_64-app` entry needs both `url` and `signature`"},
        {with("platforms", {{"linux", {{"url", url_a}}}, {"darwin-x86_64-app", entry("app")}}),
         "the platform `linux` entry needs both `url` and `signature`"},
        {with("platforms", {{"darwin-x86_64", {{"url", url_a}, {"signature", 1}}}}),
         "the platform `darwin-x86_64` entry has a `url` or `signature` that is not a string"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rejection(c.manifest), c.text) << c.manifest.dump();
    // Truncated JSON cannot be produced by dump(), so it is passed as text. It gets the same
    // message as valid JSON that is not an object.
    auto broken = parse_manifest("{\"version\": ");
    ASSERT_TRUE(std::holds_alternative<ManifestError>(broken));
    EXPECT_EQ(std::get<ManifestError>(broken).text, "the updater response is not a JSON object");
}

TEST(Manifest, AVersionThatIsNotNewerIsNoUpdateWhateverElseItHolds)
{
    const auto running = *kv::updates::parse_version("1.2.0");
    auto outcome = [&](json manifest) { return kv::updates::read_manifest(manifest.dump(), running); };
    const json broken_other = {{"linux-x86_64", {{"url", url_a}}}};
    const json no_key = {{"linux-x86_64", entry("linux")}};
    // Each of these is a failed check for a newer version, and no update for 1.2.0 or lower.
    const json rests[] = {
        {{"platforms", no_key}},
        {{"platforms", broken_other}},
        {{"platforms", {{"darwin-x86_64-app", entry("app")}, {"linux-x86_64", 5}}}},
        {{"url", "ftp://example.test/mac/1.2.0/Kestrelvane.app.tar.gz"}, {"signature", "s"}},
        {{"url", url_a}},
        json::object(),
        {{"platforms", "none"}},
    };
    for (json rest : rests) {
        // Equal, equal with a leading v, lower, a pre-release of the running version (which ranks
        // below it), and far lower: none is newer than 1.2.0.
        for (const char* version : {"1.2.0", "v1.2.0", "1.1.9", "1.2.0-rc.1", "0.0.1"}) {
            json manifest = rest;
            manifest["version"] = version;
            EXPECT_TRUE(std::holds_alternative<kv::updates::NoUpdate>(outcome(manifest))) << manifest.dump();
        }
        // The same remainder with 1.2.1 must fail. This proves that each one is really faulty and
        // that only the version comparison hid it above.
        json newer = rest;
        newer["version"] = "1.2.1";
        EXPECT_TRUE(std::holds_alternative<ManifestError>(outcome(newer))) << newer.dump();
    }
    // The version itself must still be readable to be compared.
    EXPECT_TRUE(std::holds_alternative<ManifestError>(outcome({{"version", "1.2"}})));
    // With no version there is nothing to compare, so the result is an error and not "no update".
    EXPECT_TRUE(std::holds_alternative<ManifestError>(outcome({{"url", url_a}})));
    // A newer release is read in full, as parse_manifest reads it.
    auto newer = outcome({{"version", "1.3.0"}, {"platforms", {{"darwin-x86_64", entry("plain")}}}});
    ASSERT_TRUE(std::holds_alternative<Release>(newer));
    EXPECT_EQ(std::get<Release>(newer).url, "https://example.test/plain");
    EXPECT_EQ(std::get<Release>(newer).version.text(), "1.3.0");
}

TEST(Manifest, Rfc3339Dates)
{
    // Lower-case t and z, a space as separator, a leap second and a fraction are all allowed.
    // 2024-02-29 exists because 2024 is a leap year; its 2025 twin is refused below.
    for (const char* good : {"2026-05-01T12:00:00Z", "2026-05-01t12:00:00z", "2026-05-01 12:00:00+02:00",
                             "2024-02-29T23:59:60.123456-05:30"})
        EXPECT_TRUE(kv::updates::is_rfc3339(good)) << good;
    // Also refused: month 13, hour 24, a fraction without digits, an offset without its colon and
    // a time without seconds.
    for (const char* bad : {"2026-13-01T12:00:00Z", "2025-02-29T00:00:00Z", "2026-05-01T24:00:00Z",
                            "2026-05-01T12:00:00.Z", "2026-05-01T12:00:00+0200", "2026-05-01T12:00Z", ""})
        EXPECT_FALSE(kv::updates::is_rfc3339(bad)) << bad;
}
