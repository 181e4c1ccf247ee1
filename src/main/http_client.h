#pragma once
// The host's one HTTPS client. It speaks https only, never follows redirects, gives every request
// 120 seconds in total, and adds no user agent, cookies or headers of its own (libcurl adds only
// its protocol headers and "Accept: */*"). It is safe to use from many threads at once: finished
// transfers hand their connections back to a shared pool so later requests reuse them, and name
// lookups and TLS sessions are shared between all transfers. The trusted certificates are parsed
// once, when the client is made, into one store that every connection shares.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::host {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method = "GET"; // sent as written: "GET", "POST", "PUT", "PATCH", "DELETE", …
    std::string url;            // must be https; anything else fails before connecting
    std::vector<HttpHeader> headers;
    // Request body. Absent: no body is sent (a POST/PUT/PATCH then carries "Content-Length: 0").
    // A GET never sends one; the field is ignored for it.
    std::optional<std::string> body;
    // A response body longer than this fails the request with HttpError::body_too_large.
    std::size_t max_response_bytes = 64 * 1024 * 1024;
};

enum class HttpError {
    none,
    // Nothing usable came back: not sent for a header holding a line break, bad URL or scheme, name resolution, connection, TLS, timeout
    // before the answer's headers were complete.
    no_answer,
    // The status and headers arrived, but the body could not be read to its end (connection lost,
    // timeout while reading).
    body_read_failed,
    // The body is longer than the request's max_response_bytes.
    body_too_large,
};

struct HttpResponse {
    int status = 0;                   // 0 when error == no_answer
    std::vector<HttpHeader> headers;  // of the final answer, in arrival order, values trimmed
    std::string body;

    // The first header of that name (compared case-insensitively), or nothing.
    [[nodiscard]] const std::string* header(std::string_view name) const;
};

struct [[nodiscard]] HttpResult {
    HttpError error = HttpError::none;
    HttpResponse response; // status and headers are filled in for body_* errors as well
    explicit operator bool() const { return error == HttpError::none; }
};

class HttpClient {
public:
    struct Options {
        std::chrono::milliseconds total_timeout{120'000};
        // PEM certificates trusted in addition to the system store (never instead of it).
        std::string extra_ca_pem;
    };

    // Built from the build settings: 120 s timeout and the extra CA file named at configure time
    // (KV_EXTRA_CA_FILE, usually empty). Returns nothing when libcurl or its TLS support cannot be
    // initialised (libcurl must use OpenSSL), the configured CA file cannot be read or the
    // certificates cannot be parsed.
    [[nodiscard]] static std::unique_ptr<HttpClient> create();
    // Tests use this to shorten the timeout and trust their own local CA.
    [[nodiscard]] static std::unique_ptr<HttpClient> create(Options options);

    // What a client made with `extra_ca_pem` trusts: libcurl's default system bundle followed by
    // the extra certificates (and libcurl's default certificate folder, looked up on demand).
    // Nothing when libcurl cannot be initialised.
    [[nodiscard]] static std::optional<std::string> trust_bundle(std::string_view extra_ca_pem);

    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request and waits for the whole answer. Thread-safe.
    HttpResult perform(const HttpRequest& request) const;

private:
    struct Impl;
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace kv::host
