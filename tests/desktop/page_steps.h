#pragma once
// Steps the window tests take in the web client, as a person would: wait for something on the
// page, press a button by its text, type into a field, and one api_request as the page makes it.
// The page's policy forbids eval, so every check is part of the script sent.

#include "webdriver_client.h"

#include <string>

namespace kv::desktop_test {

// Waits inside the page until `check` (a function body) returns a truthy value; that value, or
// null after the timeout.
nlohmann::json wait_for(WebDriverClient& driver, const std::string& check, int timeout_ms = 20000);

// Waits until the page shows `text` (in its visible text); true when it did.
bool wait_for_text(WebDriverClient& driver, const std::string& text, int timeout_ms = 20000);

// Clicks the first enabled button whose text or label is exactly `name`, waiting for one to
// appear; false when none did.
bool click_button(WebDriverClient& driver, const std::string& name, int timeout_ms = 20000);

// Whether a button named `name` is on the page now.
bool has_button(WebDriverClient& driver, const std::string& name);

// Types into the field a CSS selector finds, once it is there.
bool type_into(WebDriverClient& driver, const std::string& css, const std::string& text);

// One api_request from the page: {status, data}, or {error: text} when the host refuses it.
nlohmann::json page_request(WebDriverClient& driver, const std::string& method, const std::string& path,
    const nlohmann::json& body = nullptr);

// Signs in through the form and waits for the shell; false when the shell did not come.
bool sign_in(WebDriverClient& driver, const std::string& email, const std::string& password);

// Opens the Settings sheet from the avatar and waits for it.
bool open_settings(WebDriverClient& driver);

// Saves the window's picture as artifacts/<name> (KV_ARTIFACTS_DIR).
void save_screenshot(WebDriverClient& driver, const std::string& name);

} // namespace kv::desktop_test
