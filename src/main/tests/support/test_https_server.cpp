/*
 * Runs a small blocking HTTPS server for tests. One thread accepts connections and starts a
 * further thread for each, which does the TLS handshake and then loops: read a request, record it,
 * ask the handler for an answer, write it. Everything the threads share lives in State under one
 * mutex, and a condition variable announces both new requests and the stop. The destructor sets
 * the stop flag, wakes every blocked call and joins the threads, which use State through a plain
 * pointer and so must end before it is freed.
 */
#include "test_https_server.h"

#include "kv/tls_cert.h"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <set>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>

namespace kv::host::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values, which a plain char can hold, hence the
               // casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}
} // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (iequals(n, name))
            return v;
    return std::nullopt;
}

std::vector<std::string> RecordedRequest::extra_header_names() const {
    std::vector<std::string> names;
    for (const auto& [n, v] : headers)
        if (!iequals(n, "Host") && !iequals(n, "Content-Length") && !iequals(n, "Accept"))
            names.push_back(n);
    return names;
}

// The mutex guards stopping, handler, requests, connections, open_sockets and threads. The
// certificate, the port and the TLS context are set before the accepting thread starts and are
// read without the lock.
struct TestHttpsServer::State {
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    std::string ca_pem;
    std::uint16_t port = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    Handler handler;
    std::vector<RecordedRequest> requests;
    std::size_t connections = 0;
    std::set<int> open_sockets;
    std::vector<std::thread> threads;

    // Sleeps up to `d`, returning early (false) when the server stops.
    bool pause(std::chrono::milliseconds d) {
        std::unique_lock lock(mutex);
        // wait_for returns the last value of the predicate, so true means stopping and is negated
        // here. The predicate also keeps the wait going when a new request signals the same
        // condition variable.
        return !changed.wait_for(lock, d, [&] { return stopping; });
    }

    void serve(tcp::socket socket) {
        // Taken before the socket is moved into the TLS stream; the descriptor number stays the
        // same.
        const int fd = socket.native_handle();
        {
            std::lock_guard lock(mutex);
            // Checking the flag and registering the descriptor under one lock leaves no gap:
            // either this thread sees the stop, or the destructor finds the descriptor and shuts
            // it down.
            if (stopping)
                return;
            open_sockets.insert(fd);
        }
        boost::system::error_code ec;
        // Headers and body go out as two writes; without this the body would wait for the
        // client's delayed acknowledgement of the headers (about 40 ms on Linux).
        socket.set_option(tcp::no_delay(true), ec);
        ec.clear();
        asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
        stream.handshake(asio::ssl::stream_base::server, ec);
        // Kept across requests, because a read may already take in the first bytes of the next
        // one. The parser below is good for one message only and is made anew each time.
        boost::beast::flat_buffer buffer;
        while (!ec) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(64 * 1024 * 1024);
            // A client that closes the connection between requests also shows up as an error here,
            // which is the normal way out of the loop.
            http::read(stream, buffer, parser, ec);
            if (ec)
                break;
            auto& message = parser.get();
            RecordedRequest request;
            request.method = std::string(message.method_string());
            request.target = std::string(message.target());
            for (const auto& field : message)
                request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
            request.body = message.body();
            // The handler is copied under the lock and called outside it. It may therefore block,
            // or call request_count() and the like, which take the same mutex. The request is
            // recorded first, so a test can wait for its arrival while the handler is still
            // running.
            Handler current;
            {
                std::lock_guard lock(mutex);
                requests.push_back(request);
                current = handler;
            }
            changed.notify_all();
            ScriptedResponse response = current ? current(request) : ScriptedResponse::json(200, "{}");
            if (response.delay_before_headers.count() > 0 && !pause(response.delay_before_headers))
                break;

            std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                               std::string(http::obsolete_reason(static_cast<http::status>(response.status))) + "\r\n";
            for (const auto& [n, v] : response.headers)
                head += n + ": " + v + "\r\n";
            // Answers with these statuses have no body in HTTP, so neither a length nor a body is
            // sent, even if the handler set one.
            const bool bodiless = response.status == 204 || response.status == 304 || response.status < 200;
            if (!bodiless)
                head += "Content-Length: " +
                        std::to_string(response.body.size() + (response.truncate_body ? 1000 : 0)) + "\r\n";
            head += "\r\n";
            asio::write(stream, asio::buffer(head), ec);
            if (ec)
                break;
            if (response.delay_before_body.count() > 0 && !pause(response.delay_before_body))
                break;
            if (!bodiless)
                asio::write(stream, asio::buffer(response.body), ec);
            // After a truncated body the connection has to close, or the client would go on
            // waiting for the 1000 bytes that were announced but not sent.
            if (response.truncate_body || !message.keep_alive())
                break;
        }
        {
            // The descriptor is removed from the set before it is closed. After the close the
            // system may give the same number to another file, which the destructor would then
            // shut down by mistake.
            std::lock_guard lock(mutex);
            open_sockets.erase(fd);
        }
        boost::system::error_code ignored;
        stream.lowest_layer().close(ignored);
    }

    void accept_loop() {
        while (true) {
            boost::system::error_code ec;
            tcp::socket socket = acceptor.accept(ec);
            // Taken only after accept returns, so the other threads can use the mutex while this
            // one waits for a client.
            std::lock_guard lock(mutex);
            // Checked before the error, because the destructor's shutdown makes accept fail and
            // the loop would otherwise go round again.
            if (stopping)
                return;
            if (ec)
                continue;
            // Counted before the handshake, so a client that then refuses the certificate still
            // adds one.
            ++connections;
            threads.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
        }
    }
};

TestHttpsServer::TestHttpsServer() : m_state(std::make_shared<State>()) {
    auto pki = kv::make_local_pki("Kestrelvane test CA", 2);
    if (!pki)
        throw std::runtime_error("could not make test certificates");
    m_state->ca_pem = pki->ca.certificate;
    m_state->tls.use_certificate_chain(asio::buffer(pki->server.certificate));
    m_state->tls.use_private_key(asio::buffer(pki->server.private_key), asio::ssl::context::pem);
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    m_state->acceptor.open(endpoint.protocol());
    m_state->acceptor.set_option(tcp::acceptor::reuse_address(true));
    m_state->acceptor.bind(endpoint);
    // From here the system queues incoming connections, so a test may connect as soon as the
    // constructor returns, even if the accepting thread hasn't run yet.
    m_state->acceptor.listen();
    m_state->port = m_state->acceptor.local_endpoint().port();
    // Holding the lock keeps the accepting thread's own entry first in the list, which the
    // destructor relies on.
    std::lock_guard lock(m_state->mutex);
    m_state->threads.emplace_back([state = m_state.get()] { state->accept_loop(); });
}

TestHttpsServer::~TestHttpsServer() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        // Shutting the descriptors down wakes the blocked accept and reads in the other threads.
        ::shutdown(m_state->acceptor.native_handle(), SHUT_RDWR);
        // shutdown only ends the traffic and wakes the reader; closing stays with the thread that
        // owns the socket.
        for (int fd : m_state->open_sockets)
            ::shutdown(fd, SHUT_RDWR);
    }
    // Ends the scripted delays early, so a 60 s pause doesn't hold up the joins below.
    m_state->changed.notify_all();
    // The accept loop may still add a thread until it sees `stopping`; join the first (the
    // acceptor's own) before taking the rest.
    std::thread acceptor_thread;
    {
        std::lock_guard lock(m_state->mutex);
        acceptor_thread = std::move(m_state->threads.front());
    }
    // Joined without the lock, since the accept loop needs the mutex to see the flag. Afterwards
    // nothing adds to the list, and it can be taken whole. Its first entry is now an empty thread
    // object, hence the joinable() check.
    acceptor_thread.join();
    {
        std::lock_guard lock(m_state->mutex);
        threads = std::move(m_state->threads);
    }
    for (auto& t : threads)
        if (t.joinable())
            t.join();
}

void TestHttpsServer::set_handler(Handler handler) {
    std::lock_guard lock(m_state->mutex);
    m_state->handler = std::move(handler);
}

std::string TestHttpsServer::origin() const { return "https://localhost:" + std::to_string(m_state->port); }
std::uint16_t TestHttpsServer::port() const { return m_state->port; }
const std::string& TestHttpsServer::ca_pem() const { return m_state->ca_pem; }

std::vector<RecordedRequest> TestHttpsServer::requests() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->requests;
}

std::size_t TestHttpsServer::request_count() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->requests.size();
}

std::size_t TestHttpsServer::connection_count() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->connections;
}

// The connection count is kept. wait_for_requests() compares with the current list, so after this
// call it counts from zero again.
void TestHttpsServer::clear_requests() {
    std::lock_guard lock(m_state->mutex);
    m_state->requests.clear();
}

bool TestHttpsServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_state->mutex);
    // Gives false if the timeout passes with fewer requests than asked for. Requests that have
    // already arrived count, so the call may return at once.
    return m_state->changed.wait_for(lock, timeout, [&] { return m_state->requests.size() >= count; });
}

} // namespace kv::host::test
