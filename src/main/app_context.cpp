/*
 * Builds the application context from the host settings and the embedded asset table, then answers
 * asset requests out of that context. Building stops with an error on a bad origin or a release
 * without its start page; otherwise it fills in origins, window, command grants and content
 * security policy. Serving reads the same table and sends that policy with each successful answer.
 * The context holds only a pointer to the table, so the table must outlive it.
 */
#include "main/app_context.h"

#include <brotli/decode.h>

#include <algorithm>

namespace kv::host {

namespace {

// Binary search, so the table must be sorted by path in string_view order; an entry out of place
// may not be found. Returns null when no path matches exactly.
const embed::Asset* find_asset(const embed::AssetTable& table, std::string_view path)
{
    auto* end = table.assets + table.count;
    auto* it = std::lower_bound(table.assets, end, path, [](const embed::Asset& a, std::string_view p) { return a.path < p; });
    return it != end && it->path == path ? it : nullptr;
}

std::vector<std::string> hashes(const std::string_view* list, std::size_t count)
{
    return std::vector<std::string>(list, list + count);
}

} // namespace

platform::Result<AppContext> build_app_context(const HostSettings& settings, const embed::AssetTable& assets)
{
    if (settings.service_origin.rfind("https://", 0) != 0)
        return platform::Error { "the service origin must be an https origin" };
    // Development builds skip this check because their window loads from the development server.
    if (settings.build == BuildKind::Release && !find_asset(assets, "index.html"))
        return platform::Error { "the embedded assets have no index.html" };

    AppContext context;
    context.app.identifier = settings.identifier;
    context.app.product_name = std::string(product_name);
    context.app.version = settings.version;
    context.app.command_origins.push_back(std::string(platform::asset_scheme) + "://" + std::string(platform::asset_host));
    if (settings.build == BuildKind::Development)
        context.app.command_origins.push_back("http://localhost:5173");
    context.app.automation = settings.automation;

    platform::WindowConfig main;
    main.label = "main";
    main.title = "Kestrelvane";
    main.width = 1200;
    main.height = 820;
    main.min_width = 360;
    main.min_height = 520;
    main.content = settings.build == BuildKind::Development ? std::string(development_server) : "index.html";
    context.windows.push_back(main);

    context.capabilities.push_back({ "messages", { "main" }, { "api_request", "desktop_update" } });

    context.content_security_policy = content_security_policy({
        settings.service_origin,
        settings.build,
        hashes(assets.script_hashes, assets.script_hash_count),
        hashes(assets.style_hashes, assets.style_hash_count),
    });
    context.assets = &assets;
    return context;
}

platform::AssetResponse serve_asset(const AppContext& context, std::string_view path)
{
    const embed::AssetTable& table = *context.assets;
    const embed::Asset* asset = path.empty() ? nullptr : find_asset(table, path);
    // Tries the exact path, then the path with ".html", then index.html: "about" can find
    // "about.html". An unknown path therefore gets the start page with status 200, and 404 is left
    // for a table without index.html.
    if (!asset && !path.empty())
        asset = find_asset(table, std::string(path) + ".html");
    if (!asset)
        asset = find_asset(table, "index.html");
    if (!asset)
        return { 404, "text/plain", "", {} };

    std::string body(asset->size, '\0');
    // Holds the buffer's capacity going in and the number of bytes written coming out.
    size_t size = body.size();
    auto status = BrotliDecoderDecompress(asset->brotli.size(), reinterpret_cast<const uint8_t*>(asset->brotli.data()), &size,
        reinterpret_cast<uint8_t*>(body.data()));
    // A stream that unpacks to fewer bytes than recorded still decodes successfully, so the length
    // is compared too.
    if (status != BROTLI_DECODER_RESULT_SUCCESS || size != asset->size)
        return { 500, "text/plain", "", {} };

    return {
        200,
        std::string(asset->mime),
        std::move(body),
        {
            { "Content-Security-Policy", context.content_security_policy },
            { "X-Content-Type-Options", "nosniff" },
            { "Cache-Control", "no-store" },
        },
    };
}

} // namespace kv::host
