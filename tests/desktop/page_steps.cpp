/*
 * Drives the web client by sending scripts through WebDriver. Waiting happens inside the page: the
 * steps hand wait_for a JavaScript function body and compare what it returns. Names, texts and
 * selectors passed in are written into those scripts as JSON string literals, so quotes in them
 * cannot break the script.
 */
#include "page_steps.h"

#include <filesystem>
#include <fstream>

namespace kv::desktop_test {

using nlohmann::json;

// The check is pasted into a function, so it needs its own return. An exception counts as not
// ready yet, which lets a check touch elements that are still to be drawn. It runs at least once,
// even with a timeout of 0.
json wait_for(WebDriverClient& driver, const std::string& check, int timeout_ms)
{
    return driver.execute_async(R"(
        const done = arguments[arguments.length - 1];
        const check = () => { )" + check + R"( };
        const until = Date.now() + arguments[0];
        const poll = () => {
            let value;
            try { value = check(); } catch (e) { value = undefined; }
            if (value) done(value);
            else if (Date.now() > until) done(null);
            else setTimeout(poll, 40);
        };
        poll();)",
        json::array({ timeout_ms }));
}

bool wait_for_text(WebDriverClient& driver, const std::string& text, int timeout_ms)
{
    return wait_for(driver, "return document.body.innerText.includes(" + json(text).dump() + ");", timeout_ms) == true;
}

namespace {
// Hidden buttons have no offsetParent and are passed over, as are fixed-position ones.
std::string find_button(const std::string& name)
{
    return "const name = " + json(name).dump() + ";"
           "return [...document.querySelectorAll('button')].find((b) => !b.disabled && b.offsetParent !== null && "
           "(b.textContent.trim() === name || b.getAttribute('aria-label') === name));";
}
} // namespace

bool click_button(WebDriverClient& driver, const std::string& name, int timeout_ms)
{
    json button = wait_for(driver, find_button(name), timeout_ms);
    // A timeout gives null. A found element arrives as an object whose one value is the element's
    // id, read below without naming its key.
    if (!button.is_object() || button.empty())
        return false;
    driver.click(button.begin().value().get<std::string>());
    return true;
}

bool has_button(WebDriverClient& driver, const std::string& name)
{
    // The inner function keeps the pasted return from ending the script before the comparison.
    return driver.execute("const b = (() => { " + find_button(name) + " })(); return b !== undefined;") == true;
}

bool type_into(WebDriverClient& driver, const std::string& css, const std::string& text)
{
    json field = wait_for(driver, "return document.querySelector(" + json(css).dump() + ");");
    if (!field.is_object() || field.empty())
        return false;
    driver.type(field.begin().value().get<std::string>(), text);
    return true;
}

json page_request(WebDriverClient& driver, const std::string& method, const std::string& path, const json& body)
{
    // A rejection also goes to done; otherwise the script would hang until WebDriver's timeout.
    return driver.execute_async(R"(
        const done = arguments[arguments.length - 1];
        window.__kestrelvaneInvoke('api_request', { method: arguments[0], path: arguments[1], body: arguments[2] })
            .then(done, (e) => done({ error: typeof e === 'string' ? e : e.message }));)",
        json::array({ method, path, body }));
}

bool sign_in(WebDriverClient& driver, const std::string& email, const std::string& password)
{
    if (!wait_for_text(driver, "Sign in to Messages"))
        return false;
    driver.type(driver.find("input[name=\"email\"]"), email);
    driver.type(driver.find("input[name=\"password\"]"), password);
    driver.click(driver.find("button[type=\"submit\"]"));
    return wait_for(driver, "return document.querySelector('nav[aria-label=\"Main\"]') !== null;", 30000) == true;
}

bool open_settings(WebDriverClient& driver)
{
    // If the button never appears, the second wait is skipped.
    return click_button(driver, "My profile")
        && wait_for(driver, "return document.querySelector('dialog[aria-label=\"Settings\"] .settings-section') !== null;", 30000) == true;
}

void save_screenshot(WebDriverClient& driver, const std::string& name)
{
    std::filesystem::create_directories(KV_ARTIFACTS_DIR);
    // The temporary stream closes with this statement, so the picture is flushed before returning.
    std::ofstream(std::filesystem::path(KV_ARTIFACTS_DIR) / name, std::ios::binary) << driver.screenshot();
}

} // namespace kv::desktop_test
