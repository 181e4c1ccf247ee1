/*
 * Starts one service process for a whole test suite, then gives each test its own home folder and
 * a newly signed-up owner. A test can make a bot, call start_daemon(), which pairs a computer and
 * runs the daemon on a second thread, and then post turns with send(). The lookups reply(),
 * activity_turn() and stored() read once and do not wait, so a result that takes time has to be
 * polled with eventually(). The service, its data folder and the account counter are static and
 * shared by the tests, while the home folder goes in TearDown().
 */
#pragma once
// The development service as a child process plus an owner with a paired computer, for the tests
// of the daemon, setup and handoffs against it: the daemon runs in this process on its own thread,
// and the service's store is read directly where no route shows what was kept.
#include "daemon/daemon.h"
#include "support/service_harness.h"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace kv::bridge::testing {

// The daemon on its own thread and event loop; `prepare` runs before it starts.
class RunningDaemon {
public:
    // `prepare` runs on the constructing thread while the loop is still idle, so it can touch the
    // daemon without any locking.
    RunningDaemon(Settings settings, Env env, Logger log, DaemonTiming timing, std::function<void(Daemon&)> prepare = {})
        : m_daemon(m_io.get_executor(), std::move(settings), std::move(env), std::move(log), timing) {
        if (prepare)
            prepare(m_daemon);
        // This only queues the coroutine, and nothing of it runs until the thread below enters
        // run(). The handler drops both the exception and the result, so a daemon that ends early
        // shows only in its log.
        asio::co_spawn(m_io, m_daemon.run(false), [](std::exception_ptr, int) {});
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~RunningDaemon() {
        // The stop request is posted so that it runs on the loop's own thread, not beside it. The
        // join then waits until the loop has no work left, so destruction blocks for as long as
        // the daemon takes to wind down.
        asio::post(m_io, [this] { m_daemon.request_stop(); });
        m_thread.join();
    }
    Daemon& daemon() { return m_daemon; }

private:
    // Declared first because the daemon is built from this loop's executor; members are destroyed
    // in reverse, so the loop also outlives the daemon.
    asio::io_context m_io;
    Daemon m_daemon;
    std::thread m_thread;
};

class LocalService : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start_service(); }
    // A suite that needs service settings defines its own SetUpTestSuite calling this.
    static void start_service(std::vector<std::string> service_env = {}) {
        s_data = temp_dir();
        s_service = new Service(KV_DEVSERVICE_BINARY, s_data, std::move(service_env));
        // Returns once the service has printed its address, so origin() is usable in every SetUp()
        // that follows.
        s_service->start();
        // The daemon and the test trust the service through its own CA; verification stays on.
        ::setenv("SSL_CERT_FILE", s_service->ca().c_str(), 1);
    }
    static void TearDownTestSuite() {
        // The destructor stops the child and waits for it, so the process is gone before its data
        // folder is removed.
        delete s_service;
        std::filesystem::remove_all(s_data);
    }
    void SetUp() override {
        m_home = temp_dir();
        m_owner_token = sign_up("owner");
        m_owner = std::make_unique<Client>(s_service->origin(), m_owner_token);
        const json teams = m_owner->call("GET", "/api/teams");
        // The new account's personal team becomes the default for make_bot(). Without one m_team
        // stays empty and the assertion below ends the setup, printing the answer.
        for (const auto& t : teams["data"])
            if (t.value("personal", false))
                m_team = t["id"];
        ASSERT_FALSE(m_team.empty()) << teams.dump();
    }
    void TearDown() override { std::filesystem::remove_all(m_home); }

    // A new account; its bearer token.
    static std::string sign_up(const std::string& who) {
        Client anon(s_service->origin(), "");
        std::string token;
        // The token comes from a response header, not the body. The comparison is case-sensitive,
        // hence the two spellings; if neither arrives the function returns an empty string.
        anon.api().on_header = [&](const std::string& name, const std::string& value) {
            if (name == "set-auth-token" || name == "Set-Auth-Token")
                token = value;
        };
        anon.call("POST", "/api/auth/sign-up/email",
                  json{{"email", who + "-" + std::to_string(++s_users) + "@example.test"},
                       {"password", "correct horse battery"},
                       {"name", who}},
                  Auth::None);
        return token;
    }
    std::string make_bot(const std::string& model, const std::string& team = {}) {
        auto bot = m_owner->call("POST", "/api/agents",
                                 json{{"team_id", team.empty() ? m_team : team}, {"name", "Ada"}, {"model", model}});
        return bot["data"]["id"];
    }
    // Plays both sides of the pairing: an anonymous client starts it, the owner approves by user
    // code, and the anonymous client collects the token by device code. Approval comes before the
    // poll, so one poll is enough.
    std::string pair_token() {
        Client anon(s_service->origin(), "");
        auto start = anon.call("POST", "/api/agent-bridge/pair/start", json{{"hostname", "box"}, {"cwd", "/w"}}, Auth::None);
        m_owner->call("POST", "/api/agent-bridge/pair/approve",
                      json{{"user_code", start["data"]["user_code"]}, {"decision", "approve"}});
        auto poll = anon.call("POST", "/api/agent-bridge/pair/poll", json{{"device_code", start["data"]["device_code"]}},
                              Auth::None);
        return poll["data"]["token"];
    }
    Env daemon_env(const std::string& token, Env extra = {}) {
        // The fixtures folder leads PATH, so a program there is found before a system one of the
        // same name. HOME and TMPDIR both point into the test's own folder, which TearDown()
        // deletes.
        Env env{{"PATH", std::string(KV_FIXTURES) + ":/usr/bin:/bin"},
                {"HOME", m_home},
                {"TMPDIR", m_home},
                {"KESTRELVANE_TOKEN", token},
                {"KESTRELVANE_API_URL", s_service->origin()}};
        // Entries in `extra` replace the defaults above, so a test can override even the token or
        // PATH.
        for (auto& [k, v] : extra)
            env[k] = v;
        return env;
    }
    // Each call pairs anew, so two daemons started this way hold tokens from separate pairings.
    std::unique_ptr<RunningDaemon> start_daemon(Capture& log, Env extra = {}, std::function<void(Settings&)> adjust = {},
                                                std::function<void(Daemon&)> prepare = {},
                                                std::function<void(DaemonTiming&)> adjust_timing = {}) {
        return start_daemon_with(pair_token(), log, std::move(extra), std::move(adjust), std::move(prepare),
                                 std::move(adjust_timing));
    }
    // As start_daemon, with a token of the caller's (a paired computer's or a session's).
    std::unique_ptr<RunningDaemon> start_daemon_with(const std::string& token, Capture& log, Env extra = {},
                                                     std::function<void(Settings&)> adjust = {},
                                                     std::function<void(Daemon&)> prepare = {},
                                                     std::function<void(DaemonTiming&)> adjust_timing = {}) {
        Env env = daemon_env(token, std::move(extra));
        // Settings come from the daemon's constructed environment, not the test process's;
        // `adjust` runs afterwards and has the last word.
        Settings s = load_settings(env, json::object(), std::nullopt, m_home);
        if (adjust)
            adjust(s);
        DaemonTiming timing;
        // These are defaults for tests; `adjust_timing` runs after them and may replace either.
        timing.socket_poll_floor = 120s;
        timing.cancel_grace = 300ms;
        if (adjust_timing)
            adjust_timing(timing);
        auto d = std::make_unique<RunningDaemon>(s, env, log.logger(), timing, std::move(prepare));
        // Waits up to the 10 s default for the connection, so callers normally get a daemon that
        // is already connected. EXPECT is used because ASSERT cannot return from a function with a
        // result; on a timeout the test is marked failed but still receives the daemon.
        EXPECT_TRUE(eventually([&] { return log.has("Realtime wakeup socket connected."); })) << log.all();
        return d;
    }

    // A null `as` means the owner; another client lets a test speak as a different account. The
    // returned id is what reply() and activity_turn() search for.
    std::string send(const std::string& bot, const std::string& text, Client* as = nullptr) {
        auto r = (as ? as : m_owner.get())->call("POST", "/api/agents/" + bot + "/turns", json{{"content", text}});
        return r["data"]["turn_id"];
    }
    // Finds the message whose own id equals the turn id; nullopt means the list does not hold it
    // at this moment.
    std::optional<json> reply(const std::string& bot, const std::string& turn, Client* as = nullptr) {
        const json messages = (as ? as : m_owner.get())->call("GET", "/api/agents/" + bot + "/messages");
        for (const auto& m : messages["data"])
            if (m["id"] == turn)
                return m;
        return std::nullopt;
    }
    // Gives JSON null when the turn is not listed, so test with is_null() before reading fields.
    json activity_turn(const std::string& bot, const std::string& turn, Client* as = nullptr) {
        const json activity = (as ? as : m_owner.get())->call("GET", "/api/agents/" + bot + "/activity");
        for (const auto& t : activity["data"]["turns"])
            if (t["turn_id"] == turn)
                return t;
        return nullptr;
    }

    // Rows of a query on the service's store, each column as text (NULL as null).
    static std::vector<json> stored(const std::string& sql, const std::vector<std::string>& args = {}) {
        sqlite3* db = nullptr;
        std::vector<json> rows;
        const std::string file = s_data + "/service.db";
        // Opened read-only so that a test cannot alter the store under the running service. SQLite
        // may hand back a handle even when opening fails, so it is closed on that path too.
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return rows;
        }
        // Retries for up to 2 s when the service holds a lock, instead of failing at once.
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            // SQLite numbers parameters from 1, so args[0] binds to the first `?`.
            for (std::size_t i = 0; i < args.size(); ++i)
                sqlite3_bind_text(st, static_cast<int>(i + 1), args[i].c_str(), -1, SQLITE_TRANSIENT);
            // Anything but a row ends the loop, so a failed query and one without matches both
            // give an empty list.
            while (sqlite3_step(st) == SQLITE_ROW) {
                json row = json::object();
                // Numbers become strings too: a stored 3 compares equal to "3", not to 3. Columns
                // that share a name, as in a join, collapse into the last one.
                for (int c = 0; c < sqlite3_column_count(st); ++c) {
                    auto* text = sqlite3_column_text(st, c);
                    row[sqlite3_column_name(st, c)] = text ? json(reinterpret_cast<const char*>(text)) : json(nullptr);
                }
                rows.push_back(row);
            }
        }
        // The statement must go before the connection, since sqlite3_close() refuses while one is
        // open; finalizing null after a failed prepare does nothing.
        sqlite3_finalize(st);
        sqlite3_close(db);
        return rows;
    }
    // Null when there is no such turn, so a test can poll for the row to appear.
    static json turn_row(const std::string& turn) {
        auto rows = stored("SELECT * FROM turns WHERE id = ?", {turn});
        return rows.empty() ? json(nullptr) : rows[0];
    }

    // One set for the whole program, also for suites derived from this class; start_service()
    // refills the first two for each suite, while the counter runs on.
    static inline Service* s_service = nullptr;
    static inline std::string s_data;
    static inline int s_users = 0;
    std::string m_home, m_owner_token, m_team;
    std::unique_ptr<Client> m_owner;
};

} // namespace kv::bridge::testing
