/*
 * Keeps the service's data in one SQLite file, with one connection for writing and a pool of
 * read-only ones that threads borrow through Store::Reader. Db runs SQL on a connection and caches
 * its prepared statements. Row watches start in SQLite's update hook, which notes the watchers a
 * write concerns; take_due_watchers() turns those notes into listeners and notify() calls them
 * once the commit is done. The constructor's order matters: file, writer, journal mode,
 * migrations, then readers. Helpers for ids, tokens and timestamps close the file.
 */
#include "store.h"

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include <sodium.h>
#include <sqlite3.h>

#include "http.h"

namespace kv::service {

namespace {

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    throw std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "sqlite"));
}

// Runs once per database, under the migration name given in the constructor. Editing this text
// does not alter databases that already have it; a schema change needs a migration with a new
// name. NOCASE makes emails that differ only in ASCII case collide, while many users may have a
// NULL username.
const char* kCoreSchema = R"sql(
CREATE TABLE users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password_hash TEXT NOT NULL,
  first_name TEXT NOT NULL DEFAULT '',
  last_name TEXT NOT NULL DEFAULT '',
  username TEXT UNIQUE COLLATE NOCASE,
  phone_number TEXT,
  avatar_url TEXT,
  created_at TEXT NOT NULL
);
CREATE TABLE sessions (
  token_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL,
  expires_ms INTEGER NOT NULL
);
CREATE INDEX sessions_user ON sessions(user_id);
)sql";

} // namespace

// Row --------------------------------------------------------------------------------------------

const Value& Row::at(const std::string& column) const {
    // The first match wins, so a join that yields two columns of the same name needs aliases.
    for (const auto& [name, value] : columns)
        if (name == column)
            return value;
    throw std::out_of_range("no column " + column);
}

bool Row::is_null(const std::string& column) const {
    return std::holds_alternative<std::nullptr_t>(at(column));
}

// Numbers are formatted and NULL becomes an empty string: 7 gives "7" and 1.5 gives "1.500000".
// Use opt_text() where NULL and empty text must be told apart.
std::string Row::text(const std::string& column) const {
    const Value& v = at(column);
    if (auto s = std::get_if<std::string>(&v))
        return *s;
    if (auto i = std::get_if<int64_t>(&v))
        return std::to_string(*i);
    if (auto d = std::get_if<double>(&v))
        return std::to_string(*d);
    return {};
}

std::optional<std::string> Row::opt_text(const std::string& column) const {
    if (is_null(column))
        return std::nullopt;
    return text(column);
}

// Converts leniently: 2.9 gives 2, "12ab" gives 12, and NULL or text without a leading number
// gives 0. Only a missing column throws.
int64_t Row::integer(const std::string& column) const {
    const Value& v = at(column);
    if (auto i = std::get_if<int64_t>(&v))
        return *i;
    if (auto d = std::get_if<double>(&v))
        return static_cast<int64_t>(*d);
    if (auto s = std::get_if<std::string>(&v))
        return std::strtoll(s->c_str(), nullptr, 10);
    return 0;
}

// Db ---------------------------------------------------------------------------------------------

Db::~Db() {
    // SQLite does not close a connection that still has statements, so the owner of the handle
    // must destroy the Db before closing it.
    for (auto& [sql, stmt] : m_cache)
        sqlite3_finalize(stmt);
}

// The cache is keyed by the SQL text and has no limit, so values belong in args and not in the
// text. The returned statement stays owned by the cache.
sqlite3_stmt* Db::prepare(const std::string& sql, const std::vector<Value>& args) {
    sqlite3_stmt* stmt = nullptr;
    auto it = m_cache.find(sql);
    if (it != m_cache.end()) {
        stmt = it->second;
        sqlite3_reset(stmt);
        // A reset alone keeps the old bindings, and a call with fewer arguments would then run
        // with values from an earlier one.
        sqlite3_clear_bindings(stmt);
    } else {
        // Compiles only the first statement in the text; scripts with several go through exec().
        if (sqlite3_prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
            fail(m_db, "prepare " + sql);
        m_cache.emplace(sql, stmt);
    }
    for (size_t i = 0; i < args.size(); ++i) {
        // SQLite numbers its parameters from 1.
        int idx = static_cast<int>(i + 1);
        // Text is bound as SQLITE_TRANSIENT, which makes SQLite copy it, because the cached
        // statement lives longer than args.
        int rc = std::visit(
            [&](const auto& v) -> int {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::nullptr_t>)
                    return sqlite3_bind_null(stmt, idx);
                else if constexpr (std::is_same_v<T, int64_t>)
                    return sqlite3_bind_int64(stmt, idx, v);
                else if constexpr (std::is_same_v<T, double>)
                    return sqlite3_bind_double(stmt, idx, v);
                else
                    return sqlite3_bind_text(stmt, idx, v.data(), static_cast<int>(v.size()),
                                             SQLITE_TRANSIENT);
            },
            args[i]);
        if (rc != SQLITE_OK)
            fail(m_db, "bind");
    }
    return stmt;
}

std::vector<Row> Db::all(const std::string& sql, const std::vector<Value>& args) {
    sqlite3_stmt* stmt = prepare(sql, args);
    std::vector<Row> rows;
    int n = sqlite3_column_count(stmt);
    for (;;) {
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW) {
            sqlite3_reset(stmt);
            // Covers unique, foreign key and NOT NULL violations alike. Being an HttpError, it
            // carries a 409 status, whereas other failures become a plain runtime_error.
            if (rc == SQLITE_CONSTRAINT)
                throw HttpError(409, "That conflicts with something that already exists.");
            fail(m_db, "step");
        }
        Row row;
        row.columns.reserve(n);
        for (int i = 0; i < n; ++i) {
            Value v;
            switch (sqlite3_column_type(stmt, i)) {
            case SQLITE_INTEGER:
                v = static_cast<int64_t>(sqlite3_column_int64(stmt, i));
                break;
            case SQLITE_FLOAT:
                v = sqlite3_column_double(stmt, i);
                break;
            case SQLITE_NULL:
                v = nullptr;
                break;
            default: {
                // Blobs land here too. The length comes from SQLite and not from a terminator, so
                // zero bytes inside the value survive; the null check is for a missing pointer, as
                // an empty blob can give.
                auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                v = std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
            }
            }
            row.columns.emplace_back(sqlite3_column_name(stmt, i), std::move(v));
        }
        rows.push_back(std::move(row));
    }
    sqlite3_reset(stmt);
    return rows;
}

std::optional<Row> Db::one(const std::string& sql, const std::vector<Value>& args) {
    // Reads every matching row before keeping the first, so a query that can match many should
    // have its own LIMIT.
    auto rows = all(sql, args);
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

int64_t Db::run(const std::string& sql, const std::vector<Value>& args) {
    (void)all(sql, args);
    // Counts rows changed directly by the latest INSERT, UPDATE or DELETE, not those removed by a
    // cascade: deleting a user with three sessions returns 1.
    return sqlite3_changes64(m_db);
}

void Db::exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        // The message is allocated by SQLite, so it is copied and then freed before the throw.
        std::string msg = err ? err : "exec";
        sqlite3_free(err);
        throw std::runtime_error("sqlite: " + msg);
    }
}

int64_t Db::last_insert_rowid() const {
    // The value belongs to this connection, so ask the same Db that did the insert.
    return sqlite3_last_insert_rowid(m_db);
}

// Store ------------------------------------------------------------------------------------------

namespace {
// Opened at start; Reader adds more on demand up to kMaxReaders, and they stay open until the
// Store is destroyed.
constexpr int kReaders = 8;
constexpr size_t kMaxReaders = 64;
} // namespace

// NOMUTEX turns off SQLite's own locking of the connection, so a handle may be used by only one
// thread at a time. For readers, the pool ensures this by lending each to one Reader.
sqlite3* Store::open_connection(bool read_only) {
    sqlite3* handle = nullptr;
    int flags =
        (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(m_file.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. It holds the message and
        // still has to be closed, in that order.
        std::string msg = handle ? sqlite3_errmsg(handle) : "sqlite";
        sqlite3_close(handle);
        throw std::runtime_error("open " + m_file.string() + ": " + msg);
    }
    // Waits up to five seconds for a lock held by another connection before reporting busy.
    sqlite3_busy_timeout(handle, 5000);
    return handle;
}

Store::Store(const std::filesystem::path& file) : m_file(file) {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium failed to start");
    // Password and token hashes live here: the file (and SQLite's -wal/-shm files, which copy its
    // mode) is readable by its owner only.
    if (!std::filesystem::exists(m_file)) {
        // SQLite accepts an empty file as a new database.
        int fd = ::open(m_file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0)
            throw std::runtime_error("cannot create " + m_file.string());
        ::close(fd);
    }
    m_handle = open_connection(false);
    m_db = std::make_unique<Db>(m_handle);
    // The hook keeps a raw pointer to this Store. The writer alone needs it, since the readers
    // cannot change rows.
    sqlite3_update_hook(m_handle, &Store::row_changed, this);
    m_db->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
    m_db->exec("CREATE TABLE IF NOT EXISTS migrations (name TEXT PRIMARY KEY, applied_at TEXT NOT NULL)");
    migrate("core-001-accounts", kCoreSchema);
    // Opened last, because a read-only connection can neither create the file nor its tables.
    for (int i = 0; i < kReaders; ++i) {
        sqlite3* h = open_connection(true);
        m_reader_handles.push_back(h);
        m_readers.push_back(std::make_unique<Db>(h));
        m_free.push_back(m_readers.back().get());
    }
}

Store::~Store() {
    // Each Db finalizes its statements when destroyed, so it must go before its handle is closed;
    // the same holds for the writer below.
    m_readers.clear();
    for (auto* h : m_reader_handles)
        sqlite3_close(h);
    m_db.reset();
    if (m_handle)
        sqlite3_close(m_handle);
}

Store::Reader::Reader(Store& s) : store(s) {
    std::unique_lock lock(s.m_pool_mutex);
    // Grow rather than wait while the pool is small, so a read nested in another never blocks.
    if (s.m_free.empty() && s.m_readers.size() < kMaxReaders) {
        sqlite3* h = s.open_connection(true);
        s.m_reader_handles.push_back(h);
        s.m_readers.push_back(std::make_unique<Db>(h));
        s.m_free.push_back(s.m_readers.back().get());
    }
    // With 64 readers open and none free, this waits until another Reader is destroyed. A new
    // connection from the branch above satisfies it at once.
    s.m_pool_cv.wait(lock, [&] { return !s.m_free.empty(); });
    // Takes the one returned last, whose statement cache is most likely filled.
    db = s.m_free.back();
    s.m_free.pop_back();
}

Store::Reader::~Reader() {
    {
        std::lock_guard lock(store.m_pool_mutex);
        store.m_free.push_back(db);
    }
    // Called after the lock is released, so the woken thread can take it at once. One returned
    // connection can serve one waiter.
    store.m_pool_cv.notify_one();
}

// Watching rows ---------------------------------------------------------------------------------

void Store::row_changed(void* self, int, const char*, const char* table, long long rowid) {
    auto& store = *static_cast<Store*>(self);
    // The hook runs for each changed row, so writes skip the lock while nobody is watching.
    if (store.m_watcher_count.load() == 0)
        return;
    std::lock_guard lock(store.m_watch_mutex);
    auto it = store.m_watchers.find(rowid);
    if (it == store.m_watchers.end())
        return;
    // Row ids are unique only within a table, so the table name must match too. The hook only
    // takes notes, because SQLite forbids using the connection from inside it.
    for (const auto& w : it->second)
        if (w.table == table)
            store.m_changed.emplace(rowid, w.id);
}

std::vector<std::function<void()>> Store::take_due_watchers() {
    std::vector<std::function<void()>> due;
    if (m_changed.empty())
        return due;
    {
        std::lock_guard lock(m_watch_mutex);
        // Looks each watcher up again by id, since its watch may have ended after the change was
        // noted. The listeners are copied, so they can run without the lock.
        for (const auto& [rowid, id] : m_changed) {
            auto it = m_watchers.find(rowid);
            if (it == m_watchers.end())
                continue;
            for (const auto& w : it->second)
                if (w.id == id)
                    due.push_back(w.listener);
        }
    }
    m_changed.clear();
    return due;
}

void Store::notify(const std::vector<std::function<void()>>& due) {
    // Runs after the commit and outside the lock: nothing here may fail the write.
    for (const auto& listener : due) {
        try {
            listener();
        } catch (...) {
        }
    }
}

std::shared_ptr<void> Store::watch_row(const std::string& table, int64_t rowid, std::function<void()> listener) {
    // The returned handle holds a null pointer and so tests false even while the watch is active;
    // its deleter still runs. It refers to this Store, which must outlive it.
    uint64_t id = 0;
    {
        std::lock_guard lock(m_watch_mutex);
        id = ++m_next_watcher;
        m_watchers[rowid].push_back(Watcher{id, table, std::move(listener)});
        ++m_watcher_count;
    }
    // The handle's only job is to end the watch when the holder lets go of it.
    return std::shared_ptr<void>(nullptr, [this, rowid, id](void*) { unwatch(rowid, id); });
}

void Store::unwatch(int64_t rowid, uint64_t id) {
    std::lock_guard lock(m_watch_mutex);
    auto it = m_watchers.find(rowid);
    if (it == m_watchers.end())
        return;
    size_t before = it->second.size();
    std::erase_if(it->second, [&](const Watcher& w) { return w.id == id; });
    // Subtracts what was actually erased, so an id that is no longer there leaves the count right.
    m_watcher_count -= before - it->second.size();
    if (it->second.empty())
        m_watchers.erase(it);
}

void Store::migrate(const std::string& name, const std::string& sql) {
    write([&](Db& db) {
        // The recorded name decides, so a migration must keep its name once used. Under a new name
        // the script would run again and fail on tables that exist.
        if (db.one("SELECT 1 FROM migrations WHERE name = ?", {name}))
            return;
        db.exec(sql);
        db.run("INSERT INTO migrations(name, applied_at) VALUES (?, ?)", {name, now_iso()});
    });
}

// Ids and times ----------------------------------------------------------------------------------

namespace {
std::string hex(const unsigned char* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        // High half first: byte 10 becomes "0a".
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}
} // namespace

std::string new_id(const std::string& prefix) {
    // Ten random bytes become 20 hex digits after the prefix and an underscore.
    unsigned char b[10];
    randombytes_buf(b, sizeof b);
    return prefix + "_" + hex(b, sizeof b);
}

std::string new_uuid() {
    unsigned char b[16];
    randombytes_buf(b, sizeof b);
    // Sets the version and variant bits of a random (version 4) UUID and keeps the other bits:
    // here 0xab becomes 0x4b, and below 0xff becomes 0xbf.
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    std::string h = hex(b, 16);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
           h.substr(20);
}

std::string random_token(size_t bytes) {
    std::vector<unsigned char> b(bytes);
    randombytes_buf(b.data(), b.size());
    // The length includes the terminating zero, which the resize below cuts off: 32 bytes need 44
    // characters here and give a token of 43.
    std::string out(sodium_base64_ENCODED_LEN(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), b.data(), b.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string hash_token(const std::string& token) {
    // Uses no key or salt, so the same token gives the same 64 hex digits and can be found by its
    // hash.
    unsigned char out[32];
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                       nullptr, 0);
    return hex(out, sizeof out);
}

int64_t now_ms() {
    using namespace std::chrono;
    // Wall-clock time, which can jump when the system clock is set; measure durations with a
    // steady clock.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string iso_from_ms(int64_t ms) {
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[64];
    // UTC with fixed-width fields, so these strings sort by time as plain text: 1500 gives
    // "1970-01-01T00:00:01.500Z".
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

std::string now_iso() {
    return iso_from_ms(now_ms());
}

} // namespace kv::service
