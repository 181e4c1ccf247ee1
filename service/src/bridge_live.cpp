// The bridge's wake-up socket: "/api/agent-bridge/live". A connected bridge counts as live, and
// gets {"type":"turn.pending"} whenever a turn is queued for its owner's bots.
#include <map>
#include <mutex>
#include <set>

#include "bridge_routes.h"
#include "json_fields.h"
#include "kv/base64.h"
#include "routes.h"

namespace kv::service {

namespace {

// Open sockets by owner and by computer. Shared by every App in the process; user and token ids
// are unique anyway.
using Sockets = std::set<std::shared_ptr<WebSocketConnection>>;
// Both maps hold the same connections under different keys, and the mutex guards both. A socket is
// added to and removed from the two maps under one lock, so they stay in step.
struct LiveRegistry {
    std::mutex mutex;
    std::map<std::string, Sockets> by_user;
    std::map<std::string, Sockets> by_computer;
};

LiveRegistry& registry()
{
    static LiveRegistry r;
    return r;
}

// The caller must hold the registry mutex. Dropping an emptied set keeps the map from collecting
// keys of users and computers that have no open socket.
void forget(std::map<std::string, Sockets>& sockets, const std::string& key, const std::shared_ptr<WebSocketConnection>& c)
{
    auto it = sockets.find(key);
    if (it == sockets.end())
        return;
    it->second.erase(c);
    if (it->second.empty())
        sockets.erase(it);
}

// Closes the sockets under `key`; each one's close ends in LiveHandler::on_close.
void close_all(std::map<std::string, Sockets> LiveRegistry::*sockets, const std::string& key)
{
    // The sockets are copied under the lock and closed after it is released. on_close takes the
    // same non-recursive mutex, so closing while holding it could deadlock, and erasing from the
    // set would upset the loop. The copied pointers keep each connection alive meanwhile.
    Sockets targets;
    {
        std::lock_guard lock(registry().mutex);
        auto it = (registry().*sockets).find(key);
        if (it != (registry().*sockets).end())
            targets = it->second;
    }
    for (const auto& c : targets)
        c->close();
}


// The token from the "bearer." subprotocol (URL-safe base64 without padding).
std::optional<std::string> token_from_protocols(const std::string& header, bool& offers_bridge)
{
    // Walks the comma-separated header: "kv-bridge, bearer.YWJj" sets offers_bridge and gives the
    // token "abc". If several bearer items are sent, the last one counts.
    std::optional<std::string> token;
    size_t start = 0;
    while (start <= header.size()) {
        size_t comma = header.find(',', start);
        std::string item = trim(header.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (item == "kv-bridge")
            offers_bridge = true;
        else if (item.rfind("bearer.", 0) == 0) {
            std::string b64 = item.substr(7);
            for (char& c : b64)
                c = c == '-' ? '+' : c == '_' ? '/' : c;
            // Restores the padding up to a multiple of four, so "YWI" becomes "YWI=" before
            // decoding.
            while (b64.size() % 4)
                b64 += '=';
            token = kv::base64_decode(b64);
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return token;
}

// Ties one socket to a user and a computer for as long as it is open. A session caller has no
// token id, so its computer key comes from session_computer, the same key the heartbeat route uses
// for its lease.
class LiveHandler : public WebSocketHandler {
public:
    LiveHandler(App& app, const BridgeCaller& caller, bool answer_protocol)
        : m_app(app), m_user(caller.user_id),
          m_computer(caller.token_id.empty() ? session_computer(caller.user_id) : caller.token_id),
          m_protocol(answer_protocol ? "kv-bridge" : "")
    {
    }
    // Names the protocol only if the client offered it; a WebSocket client fails the connection
    // when the server picks one it did not offer.
    std::string subprotocol() const override { return m_protocol; }
    void on_open(std::shared_ptr<WebSocketConnection> connection) override
    {
        m_connection = connection;
        {
            std::lock_guard lock(registry().mutex);
            registry().by_user[m_user].insert(connection);
            registry().by_computer[m_computer].insert(connection);
        }
        m_app.bridges.connected(m_user, m_computer);
        m_app.bridges.heard_from(m_user);
    }
    // The bridge's pings keep the socket busy and tell that the computer is still there; a
    // half-open socket after a lost network goes quiet long before its idle timeout.
    void on_text(const std::string&) override { m_app.bridges.heard_from(m_user); }
    void on_close() override
    {
        // Nothing to undo if the socket never opened. The reset below also makes a second close a
        // no-op, so connected and disconnected stay paired.
        if (!m_connection)
            return;
        {
            std::lock_guard lock(registry().mutex);
            forget(registry().by_user, m_user, m_connection);
            forget(registry().by_computer, m_computer, m_connection);
        }
        m_connection.reset();
        m_app.bridges.heard_from(m_user);
        m_app.bridges.disconnected(m_user, m_computer);
    }

private:
    App& m_app;
    std::string m_user;
    std::string m_computer;
    std::string m_protocol;
    std::shared_ptr<WebSocketConnection> m_connection;
};

} // namespace

// Sends outside the lock, so a slow socket does not hold up the registry. With no open socket
// nothing is sent or kept; the turn stays queued for the next poll.
void wake_bridges(const std::string& user_id, const char* type)
{
    std::vector<std::shared_ptr<WebSocketConnection>> targets;
    {
        std::lock_guard lock(registry().mutex);
        auto it = registry().by_user.find(user_id);
        if (it != registry().by_user.end())
            targets.assign(it->second.begin(), it->second.end());
    }
    for (auto& c : targets)
        c->send_text(Json{{"type", type}}.dump());
}

void close_computer_sockets(const std::string& computer)
{
    close_all(&LiveRegistry::by_computer, computer);
}

void close_user_sockets(const std::string& user_id)
{
    close_all(&LiveRegistry::by_user, user_id);
}

void register_bridge_live(Router& router, App& app)
{
    app.bridges.on_turn_queued([](const QueuedTurn& turn) { wake_bridges(turn.owner_user_id); });
    router.websocket("/api/agent-bridge/live", [&app](Request& req) -> std::shared_ptr<WebSocketHandler> {
        bool offers_bridge = false;
        std::optional<std::string> token =
            token_from_protocols(req.headers.get("sec-websocket-protocol").value_or(""), offers_bridge);
        // The subprotocol token wins; the Authorization header is read only when there is none.
        if (!token) {
            auto h = req.headers.get("authorization");
            if (h && h->rfind("Bearer ", 0) == 0)
                token = trim(h->substr(7));
        }
        auto caller = token ? bridge_caller(app, *token) : std::nullopt;
        if (!caller)
            throw HttpError(401, "This computer is not paired. Run the bridge's login again.");
        return std::make_shared<LiveHandler>(app, *caller, offers_bridge);
    });
}

} // namespace kv::service
