#pragma once
// A small blocking HTTP(S) client on Beast for the tests: one connection per request.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kv::service::test {

struct HttpResult {
    int status = 0;
    std::multimap<std::string, std::string> headers; // lower-case names
    std::string body;
    bool chunked = false;
    bool has_length = false;

    [[nodiscard]] std::optional<std::string> header(const std::string& name) const;
    [[nodiscard]] nlohmann::json json() const;
};

struct Call {
    std::string method = "GET";
    std::string target;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // The client's own address: any of 127.0.0.0/8 reaches the service, so tests can act as
    // several clients ("127.0.0.2"). Empty: the system's choice.
    std::string source_address;
};

// Plain HTTP to 127.0.0.1:port.
HttpResult http_call(unsigned short port, const Call& call);
// Writes `bytes` as they are (a hand-made request) and reads one answer; status 0 when the
// connection closed without one.
HttpResult raw_call(unsigned short port, const std::string& bytes);
// Sends the header with "Expect: 100-continue", waits up to 2 s for "100 Continue", then the
// body. `continued` tells whether the go-ahead came before the body was sent.
HttpResult http_call_expecting_continue(unsigned short port, const Call& call, bool& continued);
// HTTPS to localhost:port, verifying the certificate against `ca_pem` and the host name.
// Throws when verification fails.
HttpResult https_call(unsigned short port, const std::string& ca_pem, const Call& call);

} // namespace kv::service::test
