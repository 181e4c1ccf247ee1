// The application context against a real generated asset table (fixture_assets/, embedded by the
// build's own kv-embed run): policy text, window and grants, asset lookup and decompression.

#include "main/app_context.h"
#include "kv/read_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using kv::host::BuildKind;
using kv::host::HostSettings;

// Valid settings with an https service origin. Tests vary the build kind, or replace one field to
// provoke a refusal.
HostSettings settings(BuildKind build = BuildKind::Release)
{
    HostSettings s;
    s.service_origin = "https://svc.example";
    s.identifier = "app.kestrelvane.desktop";
    s.version = "1.2.3";
    s.build = build;
    return s;
}

// Reads the source file that an embedded asset was made from. An unreadable file gives an empty
// string, so the comparison with a non-empty body fails.
std::string fixture(const std::string& name)
{
    return kv::read_file(std::string(KV_FIXTURE_DIR) + "/" + name).value_or(std::string());
}

// Compares the whole policy text, so the order and spacing of the directives count as well. The
// hashes belong to the exact bytes of the fixture's inline blocks: editing such a block, even its
// whitespace, means updating the hash here.
TEST(AppContext, PolicyListsTheDirectivesInOrderWithTheInlineHashes)
{
    auto context = kv::host::build_app_context(settings(), kv::embed::embedded_assets());
    ASSERT_TRUE(context.ok());
    EXPECT_EQ(context.value().content_security_policy,
        "default-src 'self'; connect-src 'self'; img-src 'self' data: blob: https://svc.example; font-src 'self' data:; "
        "style-src 'self' 'unsafe-inline' 'sha256-pckGv9YvNcB5xy+Y4fbqhyo+ib850wyiuWeNbZvLi00='; object-src 'none'; "
        "frame-src 'none'; base-uri 'none'; form-action 'none'; "
        "script-src 'self' 'sha256-S0B5r52pEVInKFpd6Q4X0AIbBQCPPiKy7Tacv+iW/V0=' 'sha256-ShPZs6SyOIfeOg7tsGkUC0BIIQiM/4HlSLumBwNEK6k='");

    // Without inline blocks no script-src is added; development adds the live-reload socket.
    EXPECT_EQ(kv::host::content_security_policy({ "https://svc.example", BuildKind::Development, {}, {} }),
        "default-src 'self'; connect-src 'self' ws://localhost:5173; img-src 'self' data: blob: https://svc.example; "
        "font-src 'self' data:; style-src 'self' 'unsafe-inline'; object-src 'none'; frame-src 'none'; base-uri 'none'; "
        "form-action 'none'");
}

// Checks what the page may do: one window, one capability tied to that window's label, and the
// origins that commands are accepted from. Then it checks the development variant and two inputs
// that must be refused.
TEST(AppContext, OneMainWindowAndTheMessagesCapability)
{
    auto context = kv::host::build_app_context(settings(), kv::embed::embedded_assets());
    ASSERT_TRUE(context.ok());
    const auto& c = context.value();
    // ASSERT, because front() on the next line needs at least one window.
    ASSERT_EQ(c.windows.size(), 1u);
    const auto& main = c.windows.front();
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.title, "Kestrelvane");
    EXPECT_EQ(main.content, "index.html");
    // Compares four sizes in one go, in the order width, height, minimum width, minimum height.
    EXPECT_EQ(std::tie(main.width, main.height, main.min_width, main.min_height), std::make_tuple(1200, 820, 360, 520));
    ASSERT_EQ(c.capabilities.size(), 1u);
    EXPECT_EQ(c.capabilities[0].name, "messages");
    EXPECT_EQ(c.capabilities[0].windows, (std::set<std::string> { "main" }));
    // A set, so the order of the commands doesn't matter, but one command more or less fails the
    // test. A new command has to be added here on purpose.
    EXPECT_EQ(c.capabilities[0].commands, (std::set<std::string> { "api_request", "desktop_update" }));
    EXPECT_EQ(c.app.command_origins, (std::vector<std::string> { "kestrelvane://localhost" }));
    EXPECT_FALSE(c.app.automation);

    // In development the window loads from the local server, so that origin joins the list of
    // command origins. The list is a vector, so its order counts.
    auto dev = kv::host::build_app_context(settings(BuildKind::Development), kv::embed::embedded_assets());
    ASSERT_TRUE(dev.ok());
    EXPECT_EQ(dev.value().windows.front().content, "http://localhost:5173/");
    EXPECT_EQ(dev.value().app.command_origins, (std::vector<std::string> { "kestrelvane://localhost", "http://localhost:5173" }));

    auto http = settings();
    // Only the scheme differs from the accepted settings, so the refusal is due to http.
    http.service_origin = "http://svc.example";
    EXPECT_FALSE(kv::host::build_app_context(http, kv::embed::embedded_assets()).ok());
    // A table without any assets makes building the context fail, so the error appears at that
    // point and not at the first page load.
    kv::embed::AssetTable empty { nullptr, 0, nullptr, 0, nullptr, 0 };
    EXPECT_FALSE(kv::host::build_app_context(settings(), empty).ok());
}

// The lookup tries the exact path, then the path with ".html", then index.html. "about" finds
// about.html on the second try; "inbox/42" matches neither and gets index.html. The same holds for
// a missing script: "assets/missing.js" answers 200 with the HTML page, not 404.
TEST(AppContext, ServesDecompressedAssetsWithFallbacksAndThePolicy)
{
    auto context = kv::host::build_app_context(settings(), kv::embed::embedded_assets());
    ASSERT_TRUE(context.ok());
    // `path` is what the page asks for, `file` the fixture whose content must come back, and
    // `mime` the type of that file, which after a fallback differs from what the path suggests.
    struct Case {
        const char* path;
        const char* file;
        const char* mime;
    } cases[] = {
        { "", "index.html", "text/html;charset=utf-8" },
        { "index.html", "index.html", "text/html;charset=utf-8" },
        { "assets/app.js", "assets/app.js", "text/javascript;charset=utf-8" },
        { "about", "about.html", "text/html;charset=utf-8" },       // path + ".html"
        { "about.html", "about.html", "text/html;charset=utf-8" },
        { "inbox/42", "index.html", "text/html;charset=utf-8" },    // single-page fallback
        { "assets/missing.js", "index.html", "text/html;charset=utf-8" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto response = kv::host::serve_asset(context.value(), c.path);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.mime, c.mime);
        // Comparing with the file on disk proves that the body was decompressed in full.
        EXPECT_EQ(response.body, fixture(c.file));
        // Headers are a list of pairs, so the policy is searched for by name. The ASSERT after it
        // stops the test before a missing header would be dereferenced.
        auto csp = std::find_if(response.headers.begin(), response.headers.end(), [](auto& h) { return h.first == "Content-Security-Policy"; });
        ASSERT_NE(csp, response.headers.end());
        EXPECT_EQ(csp->second, context.value().content_security_policy);
        // No Content-Encoding: the engine would not decode it on a custom scheme.
        for (const auto& header : response.headers)
            EXPECT_NE(header.first, "Content-Encoding");
    }
}

} // namespace
