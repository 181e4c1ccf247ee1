#pragma once
// Pairing this computer: a one-time code the owner approves in the app, then the token saved.
#include "daemon/api_client.h"
#include "daemon/logger.h"
#include "daemon/settings.h"

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <vector>

namespace kv::bridge {

struct PairingIo {
    Logger log;
    std::function<void()> progress;                        // one "." per pending answer
    std::function<void(const std::string&)> open_browser; // errors are ignored
    std::function<void()> end_progress;                   // ends the line of dots
};

// The block that tells the owner where to enter the code.
std::string pairing_block(const std::string& verify_url, const std::string& user_code);

// Gives the exit status. Service errors are thrown as ApiError.
boost::asio::awaitable<int> pair(ApiClient& api, const Settings& settings, const PairingIo& io, bool from_setup);

// The program and arguments that open an address in the default browser on a platform
// ("darwin", "win32" or anything else).
std::vector<std::string> browser_command(const std::string& platform, const std::string& url);

// Opens an address in the default browser, detached, ignoring every error.
void open_in_browser(boost::asio::any_io_executor ex, const std::string& url, const Env& env);

} // namespace kv::bridge
