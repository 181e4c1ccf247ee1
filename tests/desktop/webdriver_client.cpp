/*
 * Drives a browser window through the W3C WebDriver protocol, as JSON over HTTP with libcurl. The
 * commands go through call(), which builds the address from the base and the current session id,
 * sends the request with http() and returns the `value` member of the answer. start_session() has
 * to succeed before the commands that act on a page, because it stores the id they need. Failures
 * in call() are thrown as std::runtime_error, while wait_ready() treats an unreachable driver as
 * not ready yet and polls again.
 */
#include "webdriver_client.h"

#include "kv/base64.h"

#include <curl/curl.h>

#include <stdexcept>
#include <thread>

namespace kv::desktop_test {

namespace {

// curl may call this several times for one answer, with data that has no terminating zero.
// Returning any other count than the one received would make curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// `sent` separates a driver that could not be reached from one that answered with an error status.
struct Answer {
    long status = 0;
    std::string body;
    bool sent = false;
};

// A null `body` sends none. curl does not copy the text it is given, so it has to stay alive until
// the transfer is over.
Answer http(const std::string& method, const std::string& url, const std::string* body)
{
    Answer answer;
    CURL* curl = curl_easy_init();
    if (!curl)
        return answer;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Names the method even when a body is set, which would otherwise turn the request into a
    // POST; DELETE relies on this.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*"); // the driver is on loopback
    // Covers the whole exchange, so a script that runs longer than 90 seconds counts as not
    // answered.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 90L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    if (body)
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
    // An HTTP error status still counts as sent; callers check `status` for it.
    answer.sent = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    // curl only borrows the header list, so it is freed after the transfer.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return answer;
}

} // namespace

WebDriverClient::WebDriverClient(std::string base_url) : m_base(std::move(base_url)) {}

// An exception leaving a destructor would end the program, so a driver that is already gone is
// ignored.
WebDriverClient::~WebDriverClient()
{
    try {
        end_session();
    } catch (...) {
    }
}

bool WebDriverClient::wait_ready(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto answer = http("GET", m_base + "/status", nullptr);
        if (answer.sent && answer.status == 200) {
            // With exceptions turned off, text that is not JSON gives a discarded value, which is
            // not an object, and the loop tries again.
            auto json = nlohmann::json::parse(answer.body, nullptr, false);
            if (json.is_object() && json["value"].value("ready", false))
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

nlohmann::json WebDriverClient::call(const std::string& method, const std::string& path, const nlohmann::json& body)
{
    std::string url = m_base + "/session";
    // With session `abc` and path `/url` the address ends in /session/abc/url; without a session
    // it ends in /session, where a new one is created.
    if (!m_session.empty())
        url += "/" + m_session;
    url += path;
    std::string text = body.is_null() ? std::string() : body.dump();
    // A GET without a body sends none; other methods then send an empty one.
    auto answer = http(method, url, body.is_null() && method == "GET" ? nullptr : &text);
    if (!answer.sent)
        throw std::runtime_error("WebDriver did not answer " + method + " " + path);
    auto json = nlohmann::json::parse(answer.body, nullptr, false);
    if (!json.is_object())
        throw std::runtime_error("WebDriver answered " + method + " " + path + " with " + answer.body);
    // Checked after parsing, because the driver explains an error in the same `value` member.
    if (answer.status != 200)
        throw std::runtime_error("WebDriver error on " + method + " " + path + ": " + json["value"].dump());
    return json["value"];
}

void WebDriverClient::start_session(const std::string& binary, const nlohmann::json& args)
{
    // An old id would put the request for a new session under the old one.
    m_session.clear();
    // No browserName: the driver refuses any for a custom binary.
    nlohmann::json capabilities = { { "capabilities",
        { { "alwaysMatch", { { "webkitgtk:browserOptions", { { "binary", binary }, { "args", args } } } } } } } };
    auto value = call("POST", "", capabilities);
    m_session = value.at("sessionId").get<std::string>();
}

void WebDriverClient::end_session()
{
    if (m_session.empty())
        return;
    call("DELETE", "");
    // Reached only when the driver accepted the request; if call() throws, the id is kept.
    m_session.clear();
}

// The script has to call the callback that WebDriver passes as its last argument; its value is the
// result.
nlohmann::json WebDriverClient::execute_async(const std::string& script, const nlohmann::json& args)
{
    return call("POST", "/execute/async", { { "script", script }, { "args", args } });
}

nlohmann::json WebDriverClient::execute(const std::string& script, const nlohmann::json& args)
{
    return call("POST", "/execute/sync", { { "script", script }, { "args", args } });
}

void WebDriverClient::navigate(const std::string& url) { call("POST", "/url", { { "url", url } }); }
std::string WebDriverClient::current_url() { return call("GET", "/url").get<std::string>(); }
std::string WebDriverClient::title() { return call("GET", "/title").get<std::string>(); }
nlohmann::json WebDriverClient::window_handles() { return call("GET", "/window/handles"); }

std::string WebDriverClient::find(const std::string& css)
{
    auto element = call("POST", "/element", { { "using", "css selector" }, { "value", css } });
    // The driver answers with an object whose one member holds the element's id under a fixed key,
    // so the first value is taken without naming that key.
    return element.begin().value().get<std::string>();
}

void WebDriverClient::type(const std::string& element, const std::string& text)
{
    call("POST", "/element/" + element + "/value", { { "text", text } });
}

// The protocol wants a JSON object in a POST, so an empty one is sent; a null body would go out as
// empty text.
void WebDriverClient::click(const std::string& element) { call("POST", "/element/" + element + "/click", nlohmann::json::object()); }

std::string WebDriverClient::screenshot()
{
    // The picture arrives as base64 text and is returned as raw PNG bytes.
    auto png = kv::base64_decode(call("GET", "/screenshot").get<std::string>());
    if (!png)
        throw std::runtime_error("WebDriver sent a screenshot that is not base64");
    return *png;
}

} // namespace kv::desktop_test
