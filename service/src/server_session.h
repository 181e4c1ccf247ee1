/*
 * Carries one HTTP connection from its first request to its close as a chain of asynchronous
 * steps, each completion handler starting the next. A request goes through read(), read_body() and
 * handle() to the router, and send() writes the answer and returns to read() on keep-alive. An
 * upgrade gives the stream away to a WebSocket session, deferred work takes a detour over the
 * pool, and a streamed answer alternates between writing chunks and waiting. Pending handlers hold
 * a shared_ptr to the session, which keeps it alive, and calls from other threads are posted to
 * the stream's executor before they touch it.
 */
#pragma once
// HTTP sessions over any Beast stream; included only by session_plain.cpp and session_tls.cpp.
#include <array>
#include <deque>
#include <iostream>
#include <optional>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "server_sessions.h"

namespace kv::service {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// Hands an upgraded connection to a WebSocket session (websocket_session.h; compiled per stream
// type in its own file).
void open_websocket(beast::tcp_stream&& stream, std::shared_ptr<WebSocketHandler> handler,
                    ConnectionRegistry& registry, http::request<http::string_body>&& upgrade,
                    std::shared_ptr<ConnectionSlot> slot);
void open_websocket(beast::ssl_stream<beast::tcp_stream>&& stream, std::shared_ptr<WebSocketHandler> handler,
                    ConnectionRegistry& registry, http::request<http::string_body>&& upgrade,
                    std::shared_ptr<ConnectionSlot> slot);

namespace {

// A body above this never reaches a route: the parser stops and read_failed() answers 413. The gap
// between 8 and 9 MiB lets the route give its own answer.
constexpr size_t kBodyLimit = 9 * 1024 * 1024; // uploads are checked against 8 MiB by their route
// The 431 text in read_failed() states this limit in words, so change both together.
constexpr size_t kHeaderLimit = 64 * 1024;
// Deadlines on the stream are set per step: read() sets one for a whole request (header,
// 100-continue and body together), and each write sets a new one.
constexpr auto kIdleTimeout = std::chrono::seconds(120);
constexpr auto kBusyTimeout = std::chrono::seconds(5);   // a connection past the cap sends its request within this
constexpr auto kLingerTimeout = std::chrono::seconds(2); // reading what a refused client still sends
constexpr size_t kLingerBytes = 1024 * 1024;
constexpr const char* kBusyText = "The service is busy. Try again shortly.";

Response busy_response() {
    Response r = Response::error(503, kBusyText);
    r.headers.set("retry-after", "1");
    return r;
}

// Adds what every answer carries and makes the Beast message.
http::response<http::string_body> to_beast(const Response& res, unsigned version, bool keep_alive,
                                           bool head) {
    http::response<http::string_body> out{static_cast<http::status>(res.status), version};
    // insert() and not set(), so a name that occurs twice, such as Set-Cookie, is sent twice.
    for (const auto& [name, value] : res.headers.all())
        out.insert(name, value);
    // The two defaults below apply only where the route has not set the header itself.
    if (!res.headers.get("x-content-type-options"))
        out.set("x-content-type-options", "nosniff");
    if (!res.headers.get("cache-control"))
        out.set(http::field::cache_control, "no-store");
    out.keep_alive(keep_alive);
    // HTTP allows no body with 204 and 304, so these get neither a body nor a Content-Length from
    // here.
    if (res.status != 204 && res.status != 304) {
        out.body() = res.body;
        out.prepare_payload();
        // A HEAD answer states the length that GET would have but carries no content: a 5-byte
        // body gives Content-Length 5 and an empty body.
        if (head) {
            auto length = out.body().size();
            out.body().clear();
            out.content_length(length);
        }
    }
    return out;
}

Request to_request(const http::request<http::string_body>& in, bool secure, const std::string& remote) {
    Request req;
    req.method = std::string(in.method_string());
    req.target = std::string(in.target());
    // Splits at the first '?': "/a?x=1?y" gives path "/a" and query "x=1?y". Without one, q is
    // npos and substr takes the whole target. has_query tells "/a?" from "/a", as the query is
    // empty in both.
    size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) {
        req.has_query = true;
        req.query = req.target.substr(q + 1);
    }
    for (const auto& f : in)
        req.headers.add(std::string(f.name_string()), std::string(f.value()));
    req.body = in.body();
    req.secure = secure;
    req.remote_address = remote;
    return req;
}

// Only chunked framing is understood: with any other coding the end of the body is unknown, and
// what follows could be read as a second, smuggled request.
bool acceptable_transfer_encoding(const http::request_header<>& header) {
    // The field may occur several times, and each occurrence must be exactly "chunked" in any
    // letter case. "gzip, chunked" is refused; a request without the field passes.
    auto [first, last] = header.equal_range(http::field::transfer_encoding);
    for (auto it = first; it != last; ++it)
        if (!beast::iequals(it->value(), "chunked"))
            return false;
    return true;
}

// ---- HTTP connection -------------------------------------------------------------------------

template <class Stream> class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
  public:
    HttpSession(Stream&& stream, SessionContext& context, std::shared_ptr<ConnectionSlot> slot, bool secure,
                Admission admission)
        : m_stream(std::move(stream)), m_context(context), m_slot(std::move(slot)), m_secure(secure),
          m_admission(admission), m_timer(m_stream.get_executor()) {}

    // Separate from the constructor because shared_from_this() works only once a shared_ptr owns
    // the session.
    void run() {
        auto self = this->shared_from_this();
        beast::error_code ec;
        // Fails if the peer has already gone. The address then stays empty, and the first read
        // reports the broken connection.
        auto peer = lowest().socket().remote_endpoint(ec);
        if (!ec)
            m_remote = peer.address().to_string();
        // The registry holds a weak_ptr, so being listed does not keep a finished session alive.
        // close_all() may run on another thread, hence the post: shutdown() must not run beside
        // this connection's other handlers. The entry's key is the session's address, the same one
        // that remove(this) uses later.
        m_context.registry.add(self, [weak = std::weak_ptr(self)] {
            if (auto s = weak.lock())
                net::post(s->m_stream.get_executor(), [s] { s->shutdown(); });
        });
        read();
    }

  private:
    using Clock = std::chrono::steady_clock;

    auto& lowest() { return beast::get_lowest_layer(m_stream); }

    void read() {
        // A parser reads a single message, so each request gets a new one. m_buffer is kept,
        // because it may already hold the start of the next request.
        m_parser.emplace();
        m_parser->body_limit(kBodyLimit);
        m_parser->header_limit(kHeaderLimit);
        lowest().expires_after(m_admission == Admission::Busy ? kBusyTimeout : kIdleTimeout);
        auto self = this->shared_from_this();
        // The header first: a client that asks "Expect: 100-continue" (libcurl does for large
        // uploads) waits for our go-ahead before it sends the body.
        http::async_read_header(m_stream, m_buffer, *m_parser, [self](beast::error_code ec, size_t) {
            if (ec)
                return self->read_failed(ec);
            auto& header = self->m_parser->get();
            // A connection past the cap is refused only after its header has arrived, so that the
            // 503 answers an actual request. The body is not read.
            if (self->m_admission == Admission::Busy)
                return self->refuse(busy_response(), header.version());
            if (!acceptable_transfer_encoding(header))
                return self->refuse(Response::error(400, "Only chunked transfer encoding is supported."),
                                    header.version());
            auto expect = header[http::field::expect];
            // The body read must wait until the interim answer is written, and the handler holds
            // `go` because the write refers to it until then.
            if (beast::iequals(expect, "100-continue")) {
                auto go = std::make_shared<http::response<http::empty_body>>(http::status::continue_,
                                                                             header.version());
                return http::async_write(self->m_stream, *go, [self, go](beast::error_code ec, size_t) {
                    if (ec)
                        return self->shutdown();
                    self->read_body();
                });
            }
            self->read_body();
        });
    }

    void read_body() {
        auto self = this->shared_from_this();
        http::async_read(m_stream, m_buffer, *m_parser, [self](beast::error_code ec, size_t) {
            if (ec)
                return self->read_failed(ec);
            // release() moves the message out of the parser, which is spent afterwards; read()
            // makes the next one.
            self->handle(self->m_parser->release());
        });
    }

    // A request that cannot be read gets an answer saying why, when there is one to give.
    void read_failed(const beast::error_code& ec) {
        // The answers here use version 11 (HTTP/1.1), because a failed parse may not have got as
        // far as the client's version. refuse() also closes, since the position of the next
        // request in the input is unknown.
        if (ec == http::error::header_limit)
            return refuse(Response::error(431, "The request header is too large (at most 64 KB)."), 11);
        if (ec == http::error::body_limit)
            return refuse(Response::error(413, "The request body is too large."), 11);
        // Parser errors share one category. Two of them, end_of_stream and partial_message, mean
        // that the client stopped sending, so like socket errors and timeouts they close without
        // an answer.
        bool malformed = ec.category() == http::make_error_code(http::error::bad_method).category() &&
                         ec != http::error::end_of_stream && ec != http::error::partial_message;
        if (malformed)
            return refuse(Response::error(400, "Bad request."), 11);
        shutdown();
    }

    // Answers and closes; what the client still sends is read and dropped for a moment, so the
    // answer is not lost to a reset.
    void refuse(const Response& res, unsigned version) { send(res, version, false, false); }

    void handle(http::request<http::string_body> in) {
        Request req = to_request(in, m_secure, m_remote);
        // An upgrade request for a path without a WebSocket route falls through and is dispatched
        // as an ordinary request.
        if (websocket::is_upgrade(in)) {
            if (auto factory = m_context.router.find_websocket(req)) {
                std::shared_ptr<WebSocketHandler> handler;
                // The handler is made before the stream is given away, so a refusal can still be
                // sent as a normal HTTP answer. Text from an HttpError goes to the client; other
                // exceptions yield a fixed message.
                try {
                    handler = (*factory)(req);
                } catch (const HttpError& e) {
                    return send(Response::error(e.status(), e.what()), in.version(), false, false);
                } catch (const std::exception&) {
                    return send(Response::error(500, "Internal error."), in.version(), false, false);
                }
                if (!handler)
                    return send(Response::error(400, "Could not open the connection."), in.version(), false,
                                false);
                // Must come before the move: the registered closer would otherwise shut down a
                // stream this session no longer owns. The slot is passed on, so the connection
                // stays counted without a gap.
                m_context.registry.remove(this);
                open_websocket(std::move(m_stream), std::move(handler), m_context.registry, std::move(in),
                               m_slot);
                return;
            }
        }
        Response res = m_context.router.dispatch(req);
        bool head = req.method == "HEAD";
        if (res.deferred)
            return run_deferred(std::move(res.deferred), in.version(), in.keep_alive(), head);
        send(res, in.version(), in.keep_alive(), head);
    }

    // Slow work runs on the pool; its answer comes back to this connection's strand.
    void run_deferred(std::function<Response()> work, unsigned version, bool keep_alive, bool head) {
        // The queued job holds the session, so it outlives the work even if the client leaves. No
        // read is started meanwhile, which keeps answers in the order of their requests.
        auto self = this->shared_from_this();
        auto executor = m_stream.get_executor();
        bool queued = m_context.work.submit([self, executor, work = std::move(work), version, keep_alive, head] {
            auto res = std::make_shared<Response>(guarded(work));
            // m_closed belongs to the connection's executor, so it is tested there and not on the
            // pool thread. An answer for a closed connection is dropped.
            net::post(executor, [self, res, version, keep_alive, head] {
                if (!self->m_closed)
                    self->send(*res, version, keep_alive, head);
            });
        });
        // The pool did not take the job, so nothing else will answer; the client gets a 503, and
        // the connection may be kept.
        if (!queued)
            send(busy_response(), version, keep_alive, head);
    }

    void send(const Response& res, unsigned version, bool keep_alive, bool head) {
        auto self = this->shared_from_this();
        // A HEAD request for a stream gets an ordinary answer with headers only; the stream body
        // is never started.
        if (res.stream && !head)
            return start_stream(res, version);
        auto msg =
            std::make_shared<http::response<http::string_body>>(to_beast(res, version, keep_alive, head));
        lowest().expires_after(kIdleTimeout);
        // Holding msg here keeps the message in place until the write ends. The next read starts
        // only after that, so one request is handled at a time.
        auto done = [self, msg, keep_alive](beast::error_code ec, size_t) {
            if (ec)
                return self->shutdown();
            if (!keep_alive)
                return self->linger_close();
            self->read();
        };
        if (head) {
            // The serializer refers to *msg and must itself outlive the write, so the handler
            // holds sr, and through `done` also msg. Only the header is written.
            auto sr = std::make_shared<http::response_serializer<http::string_body>>(*msg);
            sr->split(true);
            http::async_write_header(m_stream, *sr,
                                     [sr, done](beast::error_code ec, size_t n) { done(ec, n); });
        } else {
            http::async_write(m_stream, *msg, done);
        }
    }

    // ---- streams: the header, then chunks until the body says it is done or its time is up ----

    void start_stream(const Response& res, unsigned version) {
        auto self = this->shared_from_this();
        // Kept in the session because res is gone by the time the later chunks are pulled.
        m_stream_body = res.stream;
        m_stream_ends = Clock::now() + m_stream_body->max_duration;
        if (m_stream_body->watch) {
            auto executor = m_stream.get_executor();
            // The callback may come from the thread that made the change, so it only posts. It
            // holds a weak_ptr: the session owns the subscription, and a strong one would make the
            // two keep each other alive.
            m_watch = m_stream_body->watch([weak = std::weak_ptr(self), executor] {
                net::post(executor, [weak] {
                    if (auto s = weak.lock())
                        s->wake();
                });
            });
            m_woken = true; // a change between the handler's read and the watch is not missed
        }
        auto header =
            std::make_shared<http::response<http::empty_body>>(static_cast<http::status>(res.status), version);
        for (const auto& [name, value] : res.headers.all())
            header->insert(name, value);
        header->set(http::field::cache_control, "no-store");
        header->set("x-content-type-options", "nosniff");
        header->chunked(true);
        // A stream ends by closing the connection, so the client is told not to reuse it.
        header->keep_alive(false);
        auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*header);
        lowest().expires_after(kIdleTimeout);
        http::async_write_header(m_stream, *serializer,
                                 [self, header, serializer, first = res.body](beast::error_code ec, size_t) {
                                     if (ec)
                                         return self->shutdown();
                                     self->write_chunk(first);
                                 });
    }

    void write_chunk(const std::string& text) {
        auto self = this->shared_from_this();
        // A chunk of length zero marks the end of a chunked body, so empty text must not be
        // written as one.
        if (text.empty())
            return schedule_next();
        // make_chunk() only refers to the bytes, so they need an owner that lives until the write
        // ends.
        auto data = std::make_shared<std::string>(text);
        lowest().expires_after(kIdleTimeout); // a client that stops reading does not hold the stream
        net::async_write(m_stream, http::make_chunk(net::buffer(*data)), [self, data](beast::error_code ec, size_t) {
            if (ec)
                return self->shutdown();
            self->schedule_next();
        });
    }

    // Waits for a wake-up from the watch or the interval, whichever comes first.
    void schedule_next() {
        if (m_closed)
            return;
        auto now = Clock::now();
        if (now >= m_stream_ends)
            return end_stream({});
        // A change that arrived while a chunk was being written left this flag set, so the next
        // text is pulled without waiting.
        if (m_woken) {
            m_woken = false;
            return pull();
        }
        auto self = this->shared_from_this();
        // Never sleeps past the end of the stream: with an interval of 10 s and 3 s left it waits
        // 3 s, and pull() then ends the stream.
        m_timer.expires_after(std::min<Clock::duration>(m_stream_body->interval, m_stream_ends - now));
        m_waiting = true;
        // The error code is ignored because wake() cancels the timer to get here early, so expiry
        // and cancellation both lead to pull(). A cancellation by shutdown() is caught by
        // m_closed.
        m_timer.async_wait([self](beast::error_code) {
            self->m_waiting = false;
            if (self->m_closed)
                return;
            self->m_woken = false;
            self->pull();
        });
    }

    void wake() {
        if (m_closed || !m_stream_body)
            return;
        // Outside a wait the flag alone is enough, as schedule_next() looks at it after the
        // current write. Several wake-ups in that time become one pull.
        m_woken = true;
        if (m_waiting)
            m_timer.cancel();
    }

    void pull() {
        if (Clock::now() >= m_stream_ends)
            return end_stream({});
        std::string out;
        bool more = false;
        try {
            more = m_stream_body->next(out);
        } catch (const std::exception&) {
            more = false;
        }
        // When next() returns false or throws, whatever it put into `out` is still sent, as the
        // last text.
        if (more)
            return write_chunk(out);
        end_stream(std::move(out));
    }

    // Sends the remaining text, if there is any, then the terminating chunk, then closes. Write
    // errors are not looked at, because shutdown() follows in either case.
    void end_stream(std::string last_text) {
        auto self = this->shared_from_this();
        // Dropped first, so no further changes are reported to a stream that is ending.
        m_watch.reset();
        auto data = std::make_shared<std::string>(std::move(last_text));
        auto finish = [self](beast::error_code, size_t) {
            auto last = std::make_shared<http::chunk_last<http::chunk_crlf>>(http::make_chunk_last());
            self->lowest().expires_after(kIdleTimeout);
            net::async_write(self->m_stream, *last, [self, last](beast::error_code, size_t) { self->shutdown(); });
        };
        if (data->empty())
            return finish({}, 0);
        lowest().expires_after(kIdleTimeout);
        net::async_write(m_stream, http::make_chunk(net::buffer(*data)),
                         [data, finish](beast::error_code ec, size_t n) { finish(ec, n); });
    }

    void linger_close() {
        if (m_closed)
            return;
        beast::error_code ec;
        // Closes only the sending side: the client sees the end of the answer while its own data
        // can still be read. Closing outright with unread input could make TCP send a reset.
        lowest().socket().shutdown(tcp::socket::shutdown_send, ec);
        if (ec)
            return shutdown();
        // Set once here and not in drain(), so it limits the whole linger and not each read.
        lowest().expires_after(kLingerTimeout);
        m_linger_left = kLingerBytes;
        m_scratch = std::make_unique<std::array<char, 4096>>();
        drain();
    }

    void drain() {
        auto self = this->shared_from_this();
        // Reads below any TLS layer, as the bytes are only counted and dropped. With full reads of
        // 4096 bytes, the 256th reaches the 1 MiB limit and closes.
        lowest().async_read_some(net::buffer(*m_scratch), [self](beast::error_code ec, size_t n) {
            if (ec || n >= self->m_linger_left)
                return self->shutdown();
            self->m_linger_left -= n;
            self->drain();
        });
    }

    void shutdown() {
        // Several paths can end here, such as a failed write and the registry's closer, so only
        // the first call has an effect.
        if (m_closed)
            return;
        m_closed = true;
        m_timer.cancel();
        m_watch.reset();
        // The slot is not released here. It goes with the session object, once the cancelled
        // handlers have let go of it.
        m_context.registry.remove(this);
        beast::error_code ec;
        lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
        lowest().close();
    }

    // Must stay declared before m_timer, whose initializer takes the executor from it.
    Stream m_stream;
    SessionContext& m_context;
    std::shared_ptr<ConnectionSlot> m_slot;
    bool m_secure;
    Admission m_admission;
    std::string m_remote;
    beast::flat_buffer m_buffer;
    // Optional so that read() can rebuild it in place for each request.
    std::optional<http::request_parser<http::string_body>> m_parser;
    // Null until a streamed answer starts; wake() checks for that.
    std::shared_ptr<StreamBody> m_stream_body;
    Clock::time_point m_stream_ends;
    std::shared_ptr<void> m_watch; // the stream's subscription, if it watches something
    bool m_woken = false;          // the watch fired since the last `next`
    bool m_waiting = false;        // m_timer is running between chunks
    net::steady_timer m_timer;
    std::unique_ptr<std::array<char, 4096>> m_scratch; // only while lingering
    size_t m_linger_left = 0;
    bool m_closed = false;
};

} // namespace

} // namespace kv::service
