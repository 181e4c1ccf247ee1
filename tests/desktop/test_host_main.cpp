// The host built for the window tests: the release start-up with test-only arguments that point
// it at the test's local HTTPS server and CA and let WebKitWebDriver drive it. The release
// executable has none of these.

#include "main/setup.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>

int main(int argc, char** argv)
{
    kv::host::HostSettings settings;
    settings.identifier = KV_APP_ID;
    settings.version = KV_APP_VERSION;
    settings.test_client = true;
    settings.client_timeout = std::chrono::seconds(20);
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--kv-test-automation") {
            settings.automation = true;
        } else if (arg == "--kv-test-packaged") {
            settings.packaged = true;
        } else if (arg.starts_with("--kv-test-origin=")) {
            settings.service_origin = arg.substr(17);
        } else if (arg.starts_with("--kv-test-update-key=")) {
            settings.update_public_key = arg.substr(21);
        } else if (arg.starts_with("--kv-test-first-check-ms=")) {
            settings.first_update_check = std::chrono::milliseconds(std::stoll(std::string(arg.substr(25))));
        } else if (arg.starts_with("--kv-test-ca=")) {
            std::ifstream in(std::string(arg.substr(13)));
            std::ostringstream pem;
            pem << in.rdbuf();
            settings.extra_ca_pem = pem.str();
        }
    }
    if (settings.service_origin.empty()) {
        std::cerr << "usage: kestrelvane-desktop-test --kv-test-origin=https://localhost:<port> [--kv-test-ca=<pem>] [--kv-test-automation] [--kv-test-first-check-ms=<ms>]\n";
        return 2;
    }
    char* no_args[] = { argv[0], nullptr };
    return kv::host::run_host(settings, kv::embed::embedded_assets(), 1, no_args);
}
