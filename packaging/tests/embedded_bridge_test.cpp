// The host's own asset table (the one linked into the shipped executables) carries the bridge
// files byte for byte as the build assembled them, the ones the service hands to installers.

#include "main/app_context.h"
#include "kv/read_file.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

TEST(EmbeddedBridgeFiles, AreTheAssembledBytes)
{
    kv::host::HostSettings settings;
    settings.service_origin = "https://svc.example";
    settings.identifier = "app.kestrelvane.desktop";
    settings.version = "1.2.3";
    auto context = kv::host::build_app_context(settings, kv::embed::embedded_assets());
    ASSERT_TRUE(context.ok());
    const std::filesystem::path folder = KV_BRIDGE_FILES_DIR;
    auto list = nlohmann::json::parse(kv::read_file(folder / "files.json").value_or("[]"));
    ASSERT_EQ(list.size(), 1u);
    const std::vector<std::string> names { "files.json", "SHA256SUMS", "install.sh", "install.ps1", list[0].get<std::string>() };
    for (const std::string& name : names) {
        auto served = kv::host::serve_asset(context.value(), "bridge/" + name);
        auto built = kv::read_file(folder / name);
        ASSERT_TRUE(built) << name;
        EXPECT_EQ(served.status, 200) << name;
        EXPECT_TRUE(served.body == *built) << name << ": " << served.body.size() << " bytes embedded, " << built->size() << " built";
    }
    // The installers' sources that the web build copied are replaced, origin line included.
    auto sh = kv::host::serve_asset(context.value(), "bridge/install.sh");
    EXPECT_NE(sh.body.find("\nKESTRELVANE_DEFAULT_ORIGIN='" KV_SERVICE_ORIGIN "'\n"), std::string::npos);
}
