#pragma once
// A loopback HTTPS server that records every request and answers each with the test's handler:
// the stand-in for the service where a test must see exactly what the bridge sends (headers,
// claim bodies, chunks). Its own throwaway CA is written to a file for SSL_CERT_FILE, so the
// bridge's certificate and host-name checks stay on.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kv::bridge::testing {

struct Recorded {
    std::string method;
    std::string target;
    std::string host; // the Host header
    nlohmann::json body;
};

class RecordingServer {
public:
    // Gives the JSON answer (status 200) to a request.
    using Handler = std::function<nlohmann::json(const Recorded&)>;
    // `ca_file`: where the authority's certificate is written.
    RecordingServer(Handler handler, const std::string& ca_file);
    ~RecordingServer();
    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    std::string origin() const; // https://127.0.0.1:<port>
    unsigned short port() const;
    std::vector<Recorded> requests() const;
    // The bodies of the requests to `target`, in order.
    std::vector<nlohmann::json> bodies(const std::string& target) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace kv::bridge::testing
