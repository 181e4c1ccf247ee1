#pragma once
// The application context: configuration, window, command permissions, content security policy
// and the embedded asset table, all fixed when the host is built.

#include "embed/asset_table.h"
#include "main/csp.h"
#include "platform/app.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::host {

inline constexpr std::string_view product_name = "Kestrelvane";
inline constexpr std::string_view package_name = "kestrelvane-desktop";
inline constexpr std::string_view development_server = "http://localhost:5173/";

// What a build of the host is configured with. The release executable fills it from the CMake
// cache only; the test executable also from its test-only arguments.
struct HostSettings {
    std::string service_origin;
    std::string identifier;
    std::string version;
    std::string update_public_key;
    BuildKind build = BuildKind::Release;
    // Installed by the system's package manager, which updates it: the updater stays off.
    bool packaged = false;
    // Test builds only: drive the window through WebKitWebDriver, trust the test CA, short timeout.
    bool automation = false;
    std::string extra_ca_pem;
    std::chrono::milliseconds client_timeout { 120'000 };
    bool test_client = false;
    // When the updater's first check runs; unset: its own delay of 10 seconds.
    std::optional<std::chrono::milliseconds> first_update_check;
};

struct AppContext {
    platform::AppConfig app;
    std::vector<platform::WindowConfig> windows;
    std::vector<platform::Capability> capabilities;
    std::string content_security_policy;
    const embed::AssetTable* assets = nullptr;
};

[[nodiscard]] platform::Result<AppContext> build_app_context(const HostSettings&, const embed::AssetTable&);

// Answers an asset request: the asset at `path`, else at `path` + ".html", else "index.html";
// decompressed, with the content security policy as a response header.
platform::AssetResponse serve_asset(const AppContext&, std::string_view path);

} // namespace kv::host
