#pragma once
// Finding out which tools are installed and signed in, each probe bounded at 3 seconds.
#include "daemon/settings.h"
#include "device/tool_rules.h"

#include <boost/asio/awaitable.hpp>
#include <vector>

namespace kv::bridge {

boost::asio::awaitable<std::vector<ToolDetail>> inspect_tools(const Env& env, const Settings& settings);

// Pure parts, for tests: the first line cut to 80 characters.
std::optional<std::string> version_line(const std::string& text);
// Reads `claude auth status` output.
void read_claude_auth(ToolDetail& detail, bool probe_ok, const std::string& out, const std::string& err);

} // namespace kv::bridge
