#pragma once
// The service's SQLite store in WAL mode: one writer connection behind a mutex, and a small pool
// of reader connections so reads run side by side. Every write runs in one transaction (`write`);
// an exception inside rolls it back, so a failed request leaves nothing half-written. Statements
// are prepared once per connection and cached. Whoever waits for a row to change (an event
// stream) watches it (`watch_row`) and is called after the write that changes it commits.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <set>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kv::service {

using Value = std::variant<std::nullptr_t, int64_t, double, std::string>;

class Row {
  public:
    [[nodiscard]] bool is_null(const std::string& column) const;
    [[nodiscard]] std::string text(const std::string& column) const; // "" for NULL
    [[nodiscard]] std::optional<std::string> opt_text(const std::string& column) const;
    [[nodiscard]] int64_t integer(const std::string& column) const; // 0 for NULL
    [[nodiscard]] const Value& at(const std::string& column) const;

    std::vector<std::pair<std::string, Value>> columns;
};

class Db {
  public:
    explicit Db(sqlite3* handle) : m_db(handle) {}
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // Runs one statement; returns the number of rows changed.
    int64_t run(const std::string& sql, const std::vector<Value>& args = {});
    [[nodiscard]] std::vector<Row> all(const std::string& sql, const std::vector<Value>& args = {});
    [[nodiscard]] std::optional<Row> one(const std::string& sql, const std::vector<Value>& args = {});
    // Runs several statements without arguments (schema).
    void exec(const std::string& sql);
    [[nodiscard]] int64_t last_insert_rowid() const;

  private:
    sqlite3_stmt* prepare(const std::string& sql, const std::vector<Value>& args);

    sqlite3* m_db;
    std::map<std::string, sqlite3_stmt*> m_cache;
};

class Store {
  public:
    // Opens (creating) `file` in WAL mode and applies the core schema. Throws on failure.
    explicit Store(const std::filesystem::path& file);
    ~Store();

    // Applies a named schema step once (recorded in the `migrations` table). Route families call
    // this from their register function, so each owns its tables.
    void migrate(const std::string& name, const std::string& sql);

    template <typename F> auto write(F&& f) {
        std::unique_lock lock(m_mutex);
        m_db->run("BEGIN IMMEDIATE");
        try {
            if constexpr (std::is_void_v<decltype(f(*m_db))>) {
                f(*m_db);
                m_db->run("COMMIT");
                ++m_commits;
                auto due = take_due_watchers();
                lock.unlock();
                notify(due);
            } else {
                auto result = f(*m_db);
                m_db->run("COMMIT");
                ++m_commits;
                auto due = take_due_watchers();
                lock.unlock();
                notify(due);
                return result;
            }
        } catch (...) {
            m_changed.clear();
            m_db->run("ROLLBACK");
            throw;
        }
    }

    // Calls `listener` after every committed write that inserts, updates or deletes row `rowid`
    // of `table`, for as long as the returned handle is held. It runs on the writing thread just
    // after the commit (the store's lock is free again): keep it short, e.g. post work elsewhere.
    [[nodiscard]] std::shared_ptr<void> watch_row(const std::string& table, int64_t rowid,
                                                  std::function<void()> listener);

    // Writes committed so far. A read that starts after this was taken sees at least those writes,
    // so an answer computed then may be reused for as long as the count stays the same.
    [[nodiscard]] uint64_t commits() const { return m_commits.load(); }

    // Read transactions started so far (tests and benchmarks check that idle watchers read nothing).
    [[nodiscard]] uint64_t reads_started() const { return m_reads.load(); }

    // A consistent snapshot for the lambda (one read transaction on a pooled connection).
    template <typename F> auto read(F&& f) {
        ++m_reads;
        Reader reader(*this);
        reader.db->run("BEGIN");
        try {
            if constexpr (std::is_void_v<decltype(f(*reader.db))>) {
                f(*reader.db);
                reader.db->run("COMMIT");
            } else {
                auto result = f(*reader.db);
                reader.db->run("COMMIT");
                return result;
            }
        } catch (...) {
            reader.db->run("ROLLBACK");
            throw;
        }
    }

  private:
    struct Reader {
        explicit Reader(Store& s);
        ~Reader();
        Store& store;
        Db* db;
    };
    sqlite3* open_connection(bool read_only);

    struct Watcher {
        uint64_t id;
        std::string table;
        std::function<void()> listener;
    };
    static void row_changed(void* store, int op, const char* database, const char* table, long long rowid);
    // After a commit (under the writer's lock): the listeners of the rows it changed.
    std::vector<std::function<void()>> take_due_watchers();
    static void notify(const std::vector<std::function<void()>>& due);
    void unwatch(int64_t rowid, uint64_t id);

    std::filesystem::path m_file;
    std::mutex m_mutex; // the writer
    sqlite3* m_handle = nullptr;
    std::unique_ptr<Db> m_db;

    std::mutex m_pool_mutex;
    std::condition_variable m_pool_cv;
    std::vector<sqlite3*> m_reader_handles;
    std::vector<std::unique_ptr<Db>> m_readers;
    std::vector<Db*> m_free;

    std::atomic<uint64_t> m_reads{0};
    std::atomic<uint64_t> m_commits{0};
    std::mutex m_watch_mutex; // guards m_watchers and m_next_watcher
    std::unordered_map<int64_t, std::vector<Watcher>> m_watchers; // by rowid
    uint64_t m_next_watcher = 0;
    std::atomic<size_t> m_watcher_count{0};
    // (rowid, watcher id) of the rows the current write changed; touched only under the writer's lock.
    std::set<std::pair<int64_t, uint64_t>> m_changed;
};

// Random identifiers and times shared by all families.
std::string new_id(const std::string& prefix);    // prefix + "_" + 20 random lower-case hex digits
std::string new_uuid();                           // 36 characters, lower-case hex and hyphens
std::string random_token(size_t bytes);           // URL-safe base64 without padding
std::string hash_token(const std::string& token); // hex BLAKE2b-256, for tokens kept in the store
std::string now_iso();                            // "2026-12-20T05:12:33.123Z"
std::string iso_from_ms(int64_t ms);
int64_t now_ms();

} // namespace kv::service
