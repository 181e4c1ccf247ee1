#pragma once
// A small W3C WebDriver client over loopback HTTP (libcurl), enough to drive the host window.

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

namespace kv::desktop_test {

class WebDriverClient {
public:
    explicit WebDriverClient(std::string base_url); // "http://127.0.0.1:<port>"
    ~WebDriverClient();
    WebDriverClient(const WebDriverClient&) = delete;
    WebDriverClient& operator=(const WebDriverClient&) = delete;

    // True once the driver answers /status as ready, false after the timeout.
    bool wait_ready(std::chrono::milliseconds timeout);

    // Starts a session on a custom browser binary with these arguments. Throws on failure.
    void start_session(const std::string& binary, const nlohmann::json& args);
    void end_session();

    // Runs `script` as an async function body; it finishes by calling the last argument
    // (`arguments[arguments.length - 1]`) with its result.
    nlohmann::json execute_async(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
    nlohmann::json execute(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
    void navigate(const std::string& url);
    std::string current_url();
    std::string title();
    nlohmann::json window_handles();

    // Elements by CSS selector; the id is the driver's element reference.
    std::string find(const std::string& css);
    // Types `text` into the element as key presses ("\xee\x80\x87", U+E007, is Enter).
    void type(const std::string& element, const std::string& text);
    void click(const std::string& element);
    // The view's current picture as PNG bytes.
    std::string screenshot();

    // The raw call: method, path under the session ("" for none), JSON body. Throws on a
    // transport failure or a WebDriver error answer.
    nlohmann::json call(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr);

private:
    std::string m_base;
    std::string m_session;
};

} // namespace kv::desktop_test
