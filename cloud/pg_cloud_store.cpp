/*
 * Keeps accounts, devices, tokens, events, snapshots and pairings in PostgreSQL through libpq, and
 * hands object bytes to files on disk. A public method passes a piece of work to withSession,
 * which borrows a pooled connection, optionally wraps the work in a transaction and gives the
 * connection back however the work ends. Inside, Session::exec prepares each SQL text once per
 * connection and returns PgRows, which the pg... helpers turn into records by column position.
 * Rules that must hold between requests rest on row locks or on conditions within one statement,
 * since several threads and services may share the database.
 */
#include "pg_cloud_store.h"

#include "cloud_text.h"

#include <libpq-fe.h>

#include "object_files.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace qv::cloud {
namespace {

// Run on every start, so each statement has to do nothing when its object exists. IF NOT EXISTS
// does not compare definitions: a column added to a table here reaches new databases but not ones
// that already have that table. There are no foreign keys, so related rows are removed by hand, as
// in deleteUser.
constexpr const char* kPgSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta (name TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY, account TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL, email TEXT,
  created_at BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS workspaces (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL UNIQUE, name TEXT NOT NULL, key_fingerprint TEXT,
  latest_seq BIGINT NOT NULL DEFAULT 0, floor_seq BIGINT NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS devices (
  id TEXT PRIMARY KEY, ord BIGSERIAL, user_id TEXT NOT NULL, workspace_id TEXT NOT NULL, nonce TEXT NOT NULL,
  platform TEXT NOT NULL, name TEXT NOT NULL, os_version TEXT, app_version TEXT, created_at BIGINT NOT NULL,
  last_seen_at BIGINT NOT NULL, revoked_at BIGINT, last_ack_seq BIGINT NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS devices_user ON devices (user_id, nonce);
CREATE TABLE IF NOT EXISTS tokens (
  hash TEXT PRIMARY KEY, kind INTEGER NOT NULL, user_id TEXT NOT NULL, device_id TEXT NOT NULL,
  family_id TEXT NOT NULL, expires_at BIGINT NOT NULL, used_at BIGINT);
CREATE INDEX IF NOT EXISTS tokens_family ON tokens (family_id);
CREATE INDEX IF NOT EXISTS tokens_expiry ON tokens (expires_at);
CREATE TABLE IF NOT EXISTS login_attempts (
  account TEXT PRIMARY KEY, window_end BIGINT NOT NULL, attempts INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS login_attempts_end ON login_attempts (window_end);
CREATE TABLE IF NOT EXISTS events (
  workspace_id TEXT NOT NULL, seq BIGINT NOT NULL, id TEXT NOT NULL, device_id TEXT NOT NULL,
  entity TEXT NOT NULL, entity_id TEXT NOT NULL, op TEXT NOT NULL, hlc TEXT NOT NULL,
  entity_version BIGINT NOT NULL, key_version BIGINT NOT NULL, enc BIGINT NOT NULL, ciphertext TEXT NOT NULL,
  received_at BIGINT NOT NULL, PRIMARY KEY (workspace_id, seq), UNIQUE (workspace_id, id));
CREATE TABLE IF NOT EXISTS snapshots (
  workspace_id TEXT NOT NULL, id TEXT NOT NULL, seq BIGINT NOT NULL, size BIGINT NOT NULL,
  checksum TEXT NOT NULL, schema_version BIGINT NOT NULL, key_version BIGINT NOT NULL,
  object_key TEXT NOT NULL UNIQUE, complete BOOLEAN NOT NULL DEFAULT FALSE, created_at BIGINT NOT NULL,
  PRIMARY KEY (workspace_id, id));
CREATE TABLE IF NOT EXISTS pairings (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL, device_id TEXT NOT NULL, ephemeral_pub TEXT NOT NULL,
  code_hash TEXT NOT NULL, status TEXT NOT NULL, expires_at BIGINT NOT NULL,
  failed_attempts BIGINT NOT NULL DEFAULT 0, approver_pub TEXT NOT NULL DEFAULT '',
  wrapped TEXT NOT NULL DEFAULT '', nonce TEXT NOT NULL DEFAULT '');
)sql";

// One statement parameter as exec sends it. An empty optional becomes SQL NULL, which is different
// from an empty string.
struct PgParam {
    std::optional<std::string> value;
    // A binary value goes out by its length and skips the NUL check in exec, while a text value is
    // read by libpq up to its terminating NUL.
    bool binary = false;
};

PgParam pgText(std::string v) { return {std::move(v), false}; }
PgParam pgInt(std::int64_t v) { return {intText(v), false}; }
PgParam pgOpt(const std::optional<std::string>& v) { return {v, false}; }
PgParam pgOpt(const std::optional<std::int64_t>& v) {
    return {v ? std::optional<std::string>(intText(*v)) : std::nullopt, false};
}

// Owns one libpq result and frees it when it goes out of scope; the unique_ptr makes it movable
// but not copyable. The accessors copy values out, so what they return outlives the result. They
// do not check the row, so callers test empty() first unless the query is bound to give a row.
class PgRows {
public:
    explicit PgRows(PGresult* r) : r_(r, PQclear) {}
    int size() const { return PQntuples(r_.get()); }
    bool empty() const { return size() == 0; }
    // Copies by reported length, not up to a NUL, so binary results come through whole. A NULL
    // column reads as an empty string here; use optText where the two must be told apart.
    std::string text(int row, int col) const {
        return std::string(PQgetvalue(r_.get(), row, col), static_cast<std::size_t>(PQgetlength(r_.get(), row, col)));
    }
    std::optional<std::string> optText(int row, int col) const {
        if (PQgetisnull(r_.get(), row, col)) return std::nullopt;
        return text(row, col);
    }
    // Parses the text form, so it does not fit a query run with binaryResult. NULL reads as 0.
    std::int64_t integer(int row, int col) const {
        return PQgetisnull(r_.get(), row, col) ? 0 : std::stoll(text(row, col));
    }
    std::optional<std::int64_t> optInteger(int row, int col) const {
        if (PQgetisnull(r_.get(), row, col)) return std::nullopt;
        return integer(row, col);
    }
    // The text format sends booleans as t or f.
    bool boolean(int row, int col) const { return text(row, col) == "t"; }
    // libpq gives the count as text, and an empty text for commands that have none, which strtol
    // turns into 0.
    long affected() const { return std::strtol(PQcmdTuples(r_.get()), nullptr, 10); }

private:
    std::unique_ptr<PGresult, decltype(&PQclear)> r_;
};

UserRecord pgUser(const PgRows& r, int i) {
    return UserRecord{r.text(i, 0), r.text(i, 1), r.text(i, 2), r.optText(i, 3), r.integer(i, 4)};
}
// The columns are read by position starting at o, which lets a joined query place them after those
// of another table; authenticateToken passes 19.
WorkspaceRecord pgWorkspace(const PgRows& r, int i, int o = 0) {
    return WorkspaceRecord{r.text(i, o),          r.text(i, o + 1),    r.text(i, o + 2),
                           r.optText(i, o + 3),   r.integer(i, o + 4), r.integer(i, o + 5)};
}
DeviceRecord pgDevice(const PgRows& r, int i, int o = 0) {
    return DeviceRecord{r.text(i, o),           r.text(i, o + 1),    r.text(i, o + 2),    r.text(i, o + 3),
                        r.text(i, o + 4),       r.text(i, o + 5),    r.optText(i, o + 6), r.optText(i, o + 7),
                        r.integer(i, o + 8),    r.integer(i, o + 9), r.optInteger(i, o + 10), r.integer(i, o + 11)};
}
// The number 1 stands for a refresh token and anything else reads as access. insertPgToken writes
// the same mapping, so the two must change together.
TokenRecord pgToken(const PgRows& r, int i) {
    return TokenRecord{r.text(i, 0), r.integer(i, 1) == 1 ? TokenKind::refresh : TokenKind::access,
                       r.text(i, 2), r.text(i, 3), r.text(i, 4), r.integer(i, 5), r.optInteger(i, 6)};
}
PairingRecord pgPairing(const PgRows& r, int i) {
    return PairingRecord{r.text(i, 0),    r.text(i, 1),    r.text(i, 2), r.text(i, 3), r.text(i, 4), r.text(i, 5),
                         r.integer(i, 6), r.integer(i, 7), r.text(i, 8), r.text(i, 9), r.text(i, 10)};
}
SnapshotRecord pgSnapshot(const PgRows& r, int i) {
    return SnapshotRecord{r.text(i, 0),    r.text(i, 1),    r.integer(i, 2), r.integer(i, 3), r.text(i, 4),
                          r.integer(i, 5), r.integer(i, 6), r.text(i, 7),    r.boolean(i, 8), r.integer(i, 9)};
}

// The column order of these SELECT lists is the contract with the pg... readers above, which go by
// index. Adding or moving a column means changing the list and its reader together, and for
// tokens, devices and workspaces the join in authenticateToken as well.
const std::string kPgUser = "SELECT id, account, password_hash, email, created_at FROM users ";
const std::string kPgWorkspace = "SELECT id, user_id, name, key_fingerprint, latest_seq, floor_seq FROM workspaces ";
const std::string kPgDevice =
    "SELECT id, user_id, workspace_id, nonce, platform, name, os_version, app_version, created_at, last_seen_at, "
    "revoked_at, last_ack_seq FROM devices ";
const std::string kPgToken = "SELECT hash, kind, user_id, device_id, family_id, expires_at, used_at FROM tokens ";
// Only the column list, without SELECT, because claimPairingCheck also uses it after RETURNING.
const std::string kPgPairingList =
    "id, user_id, device_id, ephemeral_pub, code_hash, status, expires_at, failed_attempts, approver_pub, wrapped, nonce";
// Rows a sweep deletes per statement.
constexpr int kPgSweepBatch = 1000;
const std::string kPgSnapshot =
    "SELECT id, workspace_id, seq, size, checksum, schema_version, key_version, object_key, complete, created_at "
    "FROM snapshots ";

}  // namespace

// A server connection with the statements prepared on it, named in the order they were first used.
class PgCloudStore::Connection {
public:
    // Takes ownership of conn and closes it in the destructor. Copying is deleted because two
    // owners would finish the same connection twice.
    explicit Connection(PGconn* conn) : conn(conn) {}
    ~Connection() { PQfinish(conn); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    PGconn* conn;
    // Maps SQL text to the name of its prepared statement. Those names live in the server session,
    // so the map must be emptied whenever the connection is reset; otherwise exec would call
    // statements the new session does not know.
    std::unordered_map<std::string, std::string> prepared;
};

namespace {

// A lost connection, a server shutting down or refusing more connections: the call may succeed later.
bool unreachable(PGconn* conn, const PGresult* r) {
    // Looked at before the result, since a connection that has dropped makes any error a matter of
    // reachability.
    if (PQstatus(conn) != CONNECTION_OK) return true;
    // No SQLSTATE: the error is libpq's own, about the connection.
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    if (!state) return true;
    const std::string code(state);
    // Matched by prefix: 08 is the class of connection errors and 57P covers shutdown codes such
    // as 57P01, while 57014, a cancelled query, does not match. 53300 means too many connections.
    return code.rfind("08", 0) == 0 || code.rfind("57P", 0) == 0 || code == "53300";
}

// Turns a libpq failure into one of two exceptions: StoreUnavailable when the same call may work
// later, runtime_error when the server refused the statement itself. The result stays the caller's
// to free, which is why callers hold it in a guard while this throws.
[[noreturn]] void throwPg(PGconn* conn, const PGresult* r) {
    const std::string message = "cloud store: " + std::string(PQerrorMessage(conn));
    if (unreachable(conn, r)) throw StoreUnavailable(message);
    throw std::runtime_error(message);
}

}  // namespace

// Runs statements on one borrowed connection. It holds a reference only, so it must not outlive
// the withSession call that made it.
class PgCloudStore::Session {
public:
    explicit Session(Connection& c) : c_(c) {}

    // Prepares the SQL on first use and executes it with the parameters bound to $1, $2 and so on.
    // The cache is keyed by the whole SQL text and is not trimmed, so values belong in params:
    // building them into the text would add a prepared statement for every new value.
    PgRows exec(const std::string& sql, const std::vector<PgParam>& params = {}, bool binaryResult = false) {
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        for (const auto& p : params) {
            // A text goes to the server up to its first NUL: refused rather than cut.
            if (p.value && !p.binary && p.value->find('\0') != std::string::npos)
                throw std::invalid_argument("cloud store: a text holds a NUL byte");
            // These pointers lead into the strings held by params, which stays alive until the
            // call returns. A null pointer is how libpq is told of SQL NULL.
            values.push_back(p.value ? p.value->data() : nullptr);
            lengths.push_back(p.value ? static_cast<int>(p.value->size()) : 0);
            formats.push_back(p.binary ? 1 : 0);
        }
        // Looked up per connection: a statement prepared on one server session is unknown to the
        // others, so each connection prepares its own copy the first time it needs one.
        auto known = c_.prepared.find(sql);
        if (known == c_.prepared.end()) {
            std::string name = "qv" + intText(c_.prepared.size());
            // The null type list leaves the server to infer parameter types from the SQL. The map
            // entry is added only after check has passed, so a failed prepare is tried again next
            // time, under the same number, since the map has not grown.
            PQclear(check(PQprepare(c_.conn, name.c_str(), sql.c_str(), static_cast<int>(params.size()), nullptr)));
            known = c_.prepared.emplace(sql, std::move(name)).first;
        }
        PGresult* r = PQexecPrepared(c_.conn, known->second.c_str(), static_cast<int>(params.size()), values.data(),
                                     lengths.data(), formats.data(), binaryResult ? 1 : 0);
        check(r);
        return PgRows(r);
    }

    // Statements without parameters, several at once.
    void script(const std::string& sql) { PQclear(check(PQexec(c_.conn, sql.c_str()))); }

private:
    // Passes a good result through, still owned by the caller, and frees a bad one before the
    // exception leaves. A null result, which libpq gives when it cannot even build one, counts as
    // a fatal error.
    PGresult* check(PGresult* r) {
        const auto status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            // throwPg reads the error code out of the result, so the result can only be freed
            // while the exception unwinds, not before the call.
            struct Clear {
                PGresult* r;
                ~Clear() { PQclear(r); }
            } clear{r};
            throwPg(c_.conn, r);
        }
        return r;
    }
    Connection& c_;
};

namespace {

// Takes a Session rather than borrowing a connection, so that rotateRefreshToken can insert both
// new tokens inside its own transaction.
void insertPgToken(PgCloudStore::Session& s, const TokenRecord& t) {
    s.exec("INSERT INTO tokens (hash, kind, user_id, device_id, family_id, expires_at, used_at) "
           "VALUES ($1, $2, $3, $4, $5, $6, $7)",
           {pgText(t.hash), pgInt(t.kind == TokenKind::refresh ? 1 : 0), pgText(t.userId), pgText(t.deviceId),
            pgText(t.familyId), pgInt(t.expiresAt), pgOpt(t.usedAt)});
}

}  // namespace

// Borrows a connection, runs work on it and returns what work returns. Work must stay on the
// Session it is given: calling another store method from inside would borrow a second connection,
// and with a pool of one that waits 30 seconds and throws. The return type is deduced, so this
// definition has to stand above its callers.
template <typename F>
auto PgCloudStore::withSession(F&& work, bool transaction) {
    Connection* c = nullptr;
    {
        std::unique_lock lock(mutex_);
        // Every connection busy this long: the server is too slow to be of use now.
        if (!available_.wait_for(lock, std::chrono::seconds(30), [&] { return !idle_.empty(); }))
            throw StoreUnavailable("cloud store: no connection to the server came free");
        // Taken from the end where Release puts connections back, so the one used last goes out
        // first and already has its common statements prepared.
        c = idle_.back();
        idle_.pop_back();
    }
    // Returns the connection on every way out, exceptions included. It is declared before the try
    // block, so a ROLLBACK has been sent by the time another thread can take the connection.
    struct Release {
        PgCloudStore* store;
        Connection* c;
        ~Release() {
            std::lock_guard lock(store->mutex_);
            store->idle_.push_back(c);
            store->available_.notify_one();
        }
    } release{this, c};
    // A connection lost during an earlier call is noticed here by its next borrower and reopened
    // with the same settings. The prepared names go first, since they vanished with the old server
    // session. If the reset fails the connection still returns to the pool, and a later borrower
    // tries again.
    if (PQstatus(c->conn) != CONNECTION_OK) {
        c->prepared.clear();
        PQreset(c->conn);
        if (PQstatus(c->conn) != CONNECTION_OK)
            throw StoreUnavailable("cloud store: " + std::string(PQerrorMessage(c->conn)));
    }
    // Used for BEGIN and COMMIT, which bypass the prepared statement cache. A COMMIT that fails
    // throws from inside the try block, so the caller does not mistake lost work for stored work.
    auto run = [&](const char* sql) {
        PGresult* r = PQexec(c->conn, sql);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        if (!ok) {
            struct Clear {
                PGresult* r;
                ~Clear() { PQclear(r); }
            } clear{r};
            throwPg(c->conn, r);
        }
        PQclear(r);
    };
    Session session(*c);
    if (transaction) run("BEGIN");
    try {
        // A void result cannot be kept in a variable, so that case needs its own branch. In the
        // other branch the result is held until COMMIT has succeeded and only then returned.
        if constexpr (std::is_void_v<decltype(work(session))>) {
            work(session);
            if (transaction) run("COMMIT");
        } else {
            auto result = work(session);
            if (transaction) run("COMMIT");
            return result;
        }
    } catch (...) {
        // The outcome of ROLLBACK is dropped on purpose: on a dead connection it fails too, and
        // the exception worth reporting is the one already in flight.
        if (transaction) PQclear(PQexec(c->conn, "ROLLBACK"));
        throw;
    }
}

// Tells a PostgreSQL address from another kind of store setting by its form. URLs are known by
// their start; the key=value form may list its keys in any order, so dbname= or host= is searched
// for anywhere, as in "user=app host=db".
bool PgCloudStore::isConnectionString(const std::string& store) {
    return store.rfind("postgresql://", 0) == 0 || store.rfind("postgres://", 0) == 0 ||
           store.find("dbname=") != std::string::npos || store.find("host=") != std::string::npos;
}

// Opens the whole pool up front, so a wrong address fails at construction and not on the first
// request. It then creates the schema and, for an older store, moves its objects to files.
PgCloudStore::PgCloudStore(const std::string& conninfo, int connections, const std::string& objectDir)
    : objects_(std::make_unique<ObjectFiles>(objectDir)) {
    // A count of zero or less still gives one connection, without which withSession could not run
    // at all.
    for (int i = 0; i < std::max(1, connections); ++i) {
        PGconn* conn = PQconnectdb(conninfo.c_str());
        if (PQstatus(conn) != CONNECTION_OK) {
            // The message is copied before PQfinish because libpq's text belongs to the
            // connection. No Connection owns conn yet at this point, so it is closed by hand;
            // those opened earlier are closed by all_.
            std::string message = PQerrorMessage(conn);
            PQfinish(conn);
            throw StoreUnavailable("cloud store: cannot connect: " + message);
        }
        PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);  // "already exists, skipping" and the like
        all_.push_back(std::make_unique<Connection>(conn));
        // all_ owns the connections and idle_ holds plain pointers to those not in use.
        idle_.push_back(all_.back().get());
    }
    withSession([&](Session& s) {
        // Two services starting at once must not race on the schema.
        s.exec("SELECT pg_advisory_xact_lock(7301)");
        // Sent as a script because a prepared statement holds a single command. The advisory lock
        // taken above lasts until the transaction ends, so a second service starting now waits
        // until both the schema and the move below are done.
        s.script(kPgSchema);
        // Stores written before objects moved to files keep them in a table: they move out once.
        if (s.exec("SELECT 1 FROM pg_tables WHERE schemaname = current_schema() AND tablename = 'objects'").empty()) return;
        // Only the keys are listed at first; each object's bytes are then fetched one at a time,
        // so memory holds one object and not the whole table.
        auto keys = s.exec("SELECT key FROM objects");
        for (int i = 0; i < keys.size(); ++i) {
            const std::string key = keys.text(i, 0);
            objects_->put(key, s.exec("SELECT bytes FROM objects WHERE key = $1", {pgText(key)}, true).text(0, 0));
        }
        // Dropped in the same transaction, after every object has been written out. If a put
        // throws, the rollback keeps the table and the next start begins the move again.
        s.script("DROP TABLE objects");
    });
}

// Defined here, where Connection is a complete type, because the unique_ptrs in all_ need its
// destructor.
PgCloudStore::~PgCloudStore() = default;


// Inserts first and reads afterwards, so every caller gets the value that was stored first. If two
// services start with A and B and A lands first, both receive A and B is dropped.
std::string PgCloudStore::ensureSecret(const std::string& name, const std::string& fresh) {
    return withSession([&](Session& s) {
        s.exec("INSERT INTO meta (name, value) VALUES ($1, $2) ON CONFLICT (name) DO NOTHING", {pgText(name), pgText(fresh)});
        return s.exec("SELECT value FROM meta WHERE name = $1", {pgText(name)}).text(0, 0);
    });
}

// Creates the user and their workspace in one transaction, so neither is left without the other.
// Returns nullopt when the account name is taken.
std::optional<UserRecord> PgCloudStore::createUser(const UserRecord& user, const std::string& workspaceName) {
    return withSession([&](Session& s) -> std::optional<UserRecord> {
        auto inserted = s.exec("INSERT INTO users (id, account, password_hash, email, created_at) VALUES ($1, $2, $3, $4, $5) "
                               "ON CONFLICT (account) DO NOTHING",
                               {pgText(user.id), pgText(user.account), pgText(user.passwordHash), pgOpt(user.email),
                                pgInt(user.createdAt)});
        // With DO NOTHING a taken account is no error but zero affected rows. This relies on the
        // UNIQUE constraint and not on an earlier lookup, so two sign-ups for one name cannot both
        // pass.
        if (inserted.affected() != 1) return std::nullopt;
        // The workspace id is derived from the user id, so user u1 gets ws_u1. Its sequence
        // numbers start at the schema's default of 0.
        s.exec("INSERT INTO workspaces (id, user_id, name) VALUES ($1, $2, $3)",
               {pgText("ws_" + user.id), pgText(user.id), pgText(workspaceName)});
        return user;
    });
}

std::optional<UserRecord> PgCloudStore::userByAccount(const std::string& account) {
    return withSession([&](Session& s) -> std::optional<UserRecord> {
        auto r = s.exec(kPgUser + "WHERE account = $1", {pgText(account)});
        if (r.empty()) return std::nullopt;
        return pgUser(r, 0);
    }, false);
}

std::optional<UserRecord> PgCloudStore::userById(const std::string& id) {
    return withSession([&](Session& s) -> std::optional<UserRecord> {
        auto r = s.exec(kPgUser + "WHERE id = $1", {pgText(id)});
        if (r.empty()) return std::nullopt;
        return pgUser(r, 0);
    }, false);
}

// Deletes the user and what hangs on them in one transaction, then the object files, and returns
// the keys of those objects. A new table that holds user data must be added to one of the two
// lists below, as nothing cascades.
std::vector<std::string> PgCloudStore::deleteUser(const std::string& id) {
    auto removed = withSession([&](Session& s) {
        std::vector<std::string> objects;
        // Collected before anything is deleted, since the snapshot rows are the only place these
        // keys are read from.
        auto keys = s.exec("SELECT s.object_key FROM snapshots s JOIN workspaces w ON w.id = s.workspace_id "
                           "WHERE w.user_id = $1", {pgText(id)});
        for (int i = 0; i < keys.size(); ++i) objects.push_back(keys.text(i, 0));
        // These tables know only the workspace and find it through the workspaces table, so they
        // must be emptied before that table loses its row.
        for (const char* table : {"snapshots", "events"})
            s.exec(std::string("DELETE FROM ") + table +
                       " WHERE workspace_id IN (SELECT id FROM workspaces WHERE user_id = $1)",
                   {pgText(id)});
        for (const char* table : {"workspaces", "tokens", "devices", "pairings"})
            s.exec(std::string("DELETE FROM ") + table + " WHERE user_id = $1", {pgText(id)});
        s.exec("DELETE FROM users WHERE id = $1", {pgText(id)});
        return objects;
    });
    // Done after the commit: files cannot be rolled back, so removing them earlier could leave
    // live snapshots without their bytes.
    for (const auto& k : removed) objects_->remove(k);
    return removed;
}

std::optional<WorkspaceRecord> PgCloudStore::workspaceOfUser(const std::string& userId) {
    return withSession([&](Session& s) -> std::optional<WorkspaceRecord> {
        auto r = s.exec(kPgWorkspace + "WHERE user_id = $1", {pgText(userId)});
        if (r.empty()) return std::nullopt;
        return pgWorkspace(r, 0);
    }, false);
}

std::optional<WorkspaceRecord> PgCloudStore::workspaceById(const std::string& id) {
    return withSession([&](Session& s) -> std::optional<WorkspaceRecord> {
        auto r = s.exec(kPgWorkspace + "WHERE id = $1", {pgText(id)});
        if (r.empty()) return std::nullopt;
        return pgWorkspace(r, 0);
    }, false);
}

// The schema does not make a nonce unique, so the newest match is taken. A revoked device is
// passed over, and one that returns with the same nonce is not found here.
std::optional<DeviceRecord> PgCloudStore::activeDeviceByNonce(const std::string& userId, const std::string& nonce) {
    return withSession([&](Session& s) -> std::optional<DeviceRecord> {
        auto r = s.exec(kPgDevice + "WHERE user_id = $1 AND nonce = $2 AND revoked_at IS NULL ORDER BY created_at DESC LIMIT 1",
                        {pgText(userId), pgText(nonce)});
        if (r.empty()) return std::nullopt;
        return pgDevice(r, 0);
    }, false);
}

// Inserts a device or refreshes its description and last_seen_at. On an existing id the owner,
// workspace, nonce, created_at, revoked_at and last_ack_seq keep their stored values whatever the
// record says, so saving an older copy cannot undo a revocation or move the acknowledged position.
void PgCloudStore::saveDevice(const DeviceRecord& d) {
    withSession([&](Session& s) {
        s.exec("INSERT INTO devices (id, user_id, workspace_id, nonce, platform, name, os_version, app_version, "
               "created_at, last_seen_at, revoked_at, last_ack_seq) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) "
               "ON CONFLICT (id) DO UPDATE SET platform = excluded.platform, name = excluded.name, "
               "os_version = excluded.os_version, app_version = excluded.app_version, last_seen_at = excluded.last_seen_at",
               {pgText(d.id), pgText(d.userId), pgText(d.workspaceId), pgText(d.nonce), pgText(d.platform), pgText(d.name),
                pgOpt(d.osVersion), pgOpt(d.appVersion), pgInt(d.createdAt), pgInt(d.lastSeenAt), pgOpt(d.revokedAt),
                pgInt(d.lastAckSeq)});
    }, false);
}

std::optional<DeviceRecord> PgCloudStore::deviceById(const std::string& id) {
    return withSession([&](Session& s) -> std::optional<DeviceRecord> {
        auto r = s.exec(kPgDevice + "WHERE id = $1", {pgText(id)});
        if (r.empty()) return std::nullopt;
        return pgDevice(r, 0);
    }, false);
}

// Devices created in the same instant are ordered by ord, the serial given at insertion, so the
// list comes out the same each time.
std::vector<DeviceRecord> PgCloudStore::devicesOfUser(const std::string& userId) {
    return withSession([&](Session& s) {
        auto r = s.exec(kPgDevice + "WHERE user_id = $1 ORDER BY created_at, ord", {pgText(userId)});
        std::vector<DeviceRecord> out;
        for (int i = 0; i < r.size(); ++i) out.push_back(pgDevice(r, i));
        return out;
    }, false);
}

// The condition keeps the time of the first revocation; a repeat, or an unknown id, changes
// nothing.
void PgCloudStore::revokeDevice(const std::string& id, std::int64_t now) {
    withSession([&](Session& s) {
        s.exec("UPDATE devices SET revoked_at = $1 WHERE id = $2 AND revoked_at IS NULL", {pgInt(now), pgText(id)});
    }, false);
}

void PgCloudStore::touchDevice(const std::string& id, std::int64_t now) {
    withSession([&](Session& s) { s.exec("UPDATE devices SET last_seen_at = $1 WHERE id = $2", {pgInt(now), pgText(id)}); },
                false);
}

// Stores seq as given, without comparing it to the one held.
void PgCloudStore::setDeviceAck(const std::string& id, std::int64_t seq) {
    withSession([&](Session& s) { s.exec("UPDATE devices SET last_ack_seq = $1 WHERE id = $2", {pgInt(seq), pgText(id)}); },
                false);
}

void PgCloudStore::saveToken(const TokenRecord& t) {
    withSession([&](Session& s) { insertPgToken(s, t); }, false);
}

std::optional<TokenRecord> PgCloudStore::tokenByHash(const std::string& hash) {
    return withSession([&](Session& s) -> std::optional<TokenRecord> {
        auto r = s.exec(kPgToken + "WHERE hash = $1", {pgText(hash)});
        if (r.empty()) return std::nullopt;
        return pgToken(r, 0);
    }, false);
}

// Fetches token, device and workspace in one round trip. It reports and does not judge: expiry,
// use, kind and revocation are left in the record for the caller to test. Nullopt means that no
// token has this hash.
std::optional<AuthRecord> PgCloudStore::authenticateToken(const std::string& hash) {
    return withSession([&](Session& s) -> std::optional<AuthRecord> {
        auto r = s.exec("SELECT t.hash, t.kind, t.user_id, t.device_id, t.family_id, t.expires_at, t.used_at, "
                        "d.id, d.user_id, d.workspace_id, d.nonce, d.platform, d.name, d.os_version, d.app_version, "
                        "d.created_at, d.last_seen_at, d.revoked_at, d.last_ack_seq, "
                        "w.id, w.user_id, w.name, w.key_fingerprint, w.latest_seq, w.floor_seq "
                        "FROM tokens t LEFT JOIN devices d ON d.id = t.device_id "
                        "LEFT JOIN workspaces w ON w.user_id = t.user_id WHERE t.hash = $1",
                        {pgText(hash)});
        if (r.empty()) return std::nullopt;
        AuthRecord a{pgToken(r, 0), std::nullopt, std::nullopt};
        // The joined row holds the token in columns 0 to 6, the device from 7 and the workspace
        // from 19. A LEFT JOIN without a match fills its part with NULLs, and since an id is never
        // NULL in a real row, testing the id column shows whether the part exists.
        if (r.optText(0, 7)) a.device = pgDevice(r, 0, 7);
        if (r.optText(0, 19)) a.workspace = pgWorkspace(r, 0, 19);
        return a;
    }, false);
}

// Trades a refresh token for a new access and refresh pair in one transaction. Each refusal is
// returned as a status and not thrown, because an exception would roll back the used_at mark or
// the family deletion that goes with it.
RefreshRotation PgCloudStore::rotateRefreshToken(const std::string& hash, std::int64_t now, const TokenRecord& access,
                                                 const TokenRecord& refresh) {
    return withSession([&](Session& s) {
        RefreshRotation out;
        // The row lock makes a second rotation of the same token wait, then see it spent.
        auto r = s.exec(kPgToken + "WHERE hash = $1 FOR UPDATE", {pgText(hash)});
        if (r.empty()) return out;
        out.previous = pgToken(r, 0);
        // A token of the wrong kind leaves the tables untouched and the status at its initial
        // value, just as an unknown hash does.
        if (out.previous.kind != TokenKind::refresh) return out;
        // A spent token shown again means that two parties hold it, and which one is genuine
        // cannot be told. The whole family goes, access tokens included, so both have to sign in
        // again.
        if (out.previous.usedAt) {
            s.exec("DELETE FROM tokens WHERE family_id = $1", {pgText(out.previous.familyId)});
            out.status = RefreshStatus::reused;
            return out;
        }
        // Marked as spent before the expiry and device tests, so a token refused by either is used
        // up too; showing it once more then counts as reuse.
        s.exec("UPDATE tokens SET used_at = $1 WHERE hash = $2", {pgInt(now), pgText(hash)});
        if (out.previous.expiresAt <= now) {
            out.status = RefreshStatus::expired;
            return out;
        }
        // A device whose row is gone is treated like a revoked one.
        auto d = s.exec("SELECT revoked_at FROM devices WHERE id = $1", {pgText(out.previous.deviceId)});
        if (d.empty() || d.optInteger(0, 0)) {
            out.status = RefreshStatus::revoked;
            return out;
        }
        // Copied by value so that the owner can be filled in. User, device and family come from
        // the old token and replace whatever the caller put there; hash, kind and expiry are the
        // caller's. Keeping the family is what lets a later reuse reach these tokens.
        for (TokenRecord t : {access, refresh}) {
            t.userId = out.previous.userId;
            t.deviceId = out.previous.deviceId;
            t.familyId = out.previous.familyId;
            insertPgToken(s, t);
        }
        out.status = RefreshStatus::rotated;
        return out;
    });
}

// Counts a login attempt before its outcome is known. Nullopt lets it go ahead; a number is the
// time left to wait. With a limit of 3 and a window of 60000 begun at 1000, attempts one to three
// pass, a fourth at 11000 gets 50000, and one at 61000 opens a new window with a count of 1.
std::optional<std::int64_t> PgCloudStore::beginLoginAttempt(const std::string& account, std::int64_t now,
                                                             std::int64_t windowMs, int maxAttempts) {
    return withSession([&](Session& s) -> std::optional<std::int64_t> {
        // One statement: a fresh window, or one more attempt in the current one while it has room.
        auto r = s.exec("INSERT INTO login_attempts AS a (account, window_end, attempts) VALUES ($1, $2, 1) "
                        "ON CONFLICT (account) DO UPDATE SET "
                        "window_end = CASE WHEN a.window_end <= $3 THEN excluded.window_end ELSE a.window_end END, "
                        "attempts = CASE WHEN a.window_end <= $3 THEN 1 ELSE a.attempts + 1 END "
                        "WHERE a.window_end <= $3 OR a.attempts < $4 RETURNING attempts",
                        {pgText(account), pgInt(now + windowMs), pgInt(now), pgInt(maxAttempts)});
        // RETURNING gives a row when the insert or update took place. No row means that the WHERE
        // clause refused it: the window is still open and its attempts are used up.
        if (!r.empty()) return std::nullopt;
        auto held = s.exec("SELECT window_end FROM login_attempts WHERE account = $1", {pgText(account)});
        // The row may have been cleared or replaced between the two statements, so a missing one
        // gives 1 and the difference is held at 1 or more. A refusal thus never carries a wait of
        // zero or less.
        return held.empty() ? std::int64_t{1} : std::max<std::int64_t>(1, held.integer(0, 0) - now);
    }, false);
}

void PgCloudStore::clearLoginAttempts(const std::string& account) {
    withSession([&](Session& s) { s.exec("DELETE FROM login_attempts WHERE account = $1", {pgText(account)}); }, false);
}

void PgCloudStore::deleteTokenFamily(const std::string& familyId) {
    withSession([&](Session& s) { s.exec("DELETE FROM tokens WHERE family_id = $1", {pgText(familyId)}); }, false);
}

// Removes expired tokens, then login windows that have ended. A full batch means there may be
// more: 2500 rows go as 1000, 1000 and 500, and the short batch ends the loop. The connection
// returns to the pool between batches.
void PgCloudStore::deleteExpiredTokens(std::int64_t now) {
    // Batches on the expiry index, each its own statement, so that no other request waits behind a long one.
    for (const char* sql : {"DELETE FROM tokens WHERE hash IN (SELECT hash FROM tokens WHERE expires_at <= $1 LIMIT $2)",
                            "DELETE FROM login_attempts WHERE account IN "
                            "(SELECT account FROM login_attempts WHERE window_end <= $1 LIMIT $2)"})
        for (bool more = true; more;)
            more = withSession([&](Session& s) { return s.exec(sql, {pgInt(now), pgInt(kPgSweepBatch)}).affected() == kPgSweepBatch; },
                               false);
}

// Stores a batch and gives each input its sequence number, in input order, with a flag for ids
// already held. With latest_seq 10 and b stored as 7, the batch a, b, a yields 11 new, 7
// duplicate, 11 duplicate, and latest_seq becomes 11. A client can therefore resend a batch after
// a lost reply without storing anything twice.
std::vector<PushOutcome> PgCloudStore::pushEvents(const std::string& workspaceId, const std::string& deviceId,
                                                  const std::vector<EventInput>& events, std::int64_t now) {
    // A handful of statements for the whole batch, whatever its size: the ids and then the new events go to the
    // server as one JSON array each.
    nlohmann::json ids = nlohmann::json::array();
    for (const auto& e : events) ids.push_back(e.id);
    // Built before a connection is borrowed. dump throws on text that is not valid UTF-8, so such
    // an id fails without taking anything from the pool.
    const std::string idText = ids.dump();
    return withSession([&](Session& s) {
        // The workspace row's lock orders the pushes of one workspace; others go on beside them.
        auto latest = s.exec("SELECT latest_seq FROM workspaces WHERE id = $1 FOR UPDATE", {pgText(workspaceId)});
        if (latest.empty()) throw std::runtime_error("cloud store: no such workspace");
        // Read under the row lock, so no other push can hand out the numbers that follow until
        // this transaction ends.
        std::int64_t seq = latest.integer(0, 0);
        std::unordered_map<std::string, std::int64_t> held;
        auto found = s.exec("SELECT id, seq FROM events WHERE workspace_id = $1 AND id IN "
                            "(SELECT value FROM json_array_elements_text($2::json))",
                            {pgText(workspaceId), pgText(idText)});
        for (int i = 0; i < found.size(); ++i) held.emplace(found.text(i, 0), found.integer(i, 1));
        std::vector<PushOutcome> out;
        out.reserve(events.size());
        nlohmann::json fresh = nlohmann::json::array();
        for (const auto& e : events) {
            if (auto it = held.find(e.id); it != held.end()) {
                out.push_back({e.id, it->second, true});
                continue;
            }
            ++seq;
            // Remembering the new id as well makes a second copy of it later in this batch a
            // duplicate, which the UNIQUE constraint would otherwise reject along with the whole
            // batch.
            held.emplace(e.id, seq);
            // The short keys must match the column names in the json_to_recordset list below; a
            // key missing there would arrive as NULL.
            fresh.push_back({{"s", seq}, {"i", e.id}, {"e", e.entity}, {"d", e.entityId}, {"o", e.op}, {"h", e.hlc},
                             {"v", e.entityVersion}, {"k", e.keyVersion}, {"n", e.enc}, {"c", e.ciphertext}});
            out.push_back({e.id, seq, false});
        }
        // A batch made up of duplicates, or an empty one, writes nothing.
        if (!fresh.empty()) {
            s.exec("INSERT INTO events (workspace_id, seq, id, device_id, entity, entity_id, op, hlc, entity_version, "
                   "key_version, enc, ciphertext, received_at) SELECT $1, t.s, t.i, $2, t.e, t.d, t.o, t.h, t.v, t.k, "
                   "t.n, t.c, $3 FROM json_to_recordset($4::json) AS t(s bigint, i text, e text, d text, o text, "
                   "h text, v bigint, k bigint, n bigint, c text)",
                   {pgText(workspaceId), pgText(deviceId), pgInt(now), pgText(fresh.dump())});
            // Written in the same transaction as the events, so latest_seq and the stored rows
            // move together; a rollback frees the numbers again and leaves no gap.
            s.exec("UPDATE workspaces SET latest_seq = $1 WHERE id = $2", {pgInt(seq), pgText(workspaceId)});
        }
        return out;
    });
}

// Returns the events after afterSeq in order, bounded by count and by bytes. With a maxBytes of
// 1000 and events that count as 600, 300 and 200, the page holds the first two, since 900 fits and
// 1100 does not, and hasMore is set. The caller goes on from the seq of the last event it
// received.
PullResult PgCloudStore::pullEvents(const std::string& workspaceId, std::int64_t afterSeq, int limit,
                                    std::int64_t maxBytes) {
    return withSession([&](Session& s) {
        // The sizes first, so that no more than the page is ever read from the server.
        auto sizes = s.exec("SELECT seq, octet_length(id) + octet_length(device_id) + octet_length(entity) + "
                            "octet_length(entity_id) + octet_length(op) + octet_length(hlc) + octet_length(ciphertext) "
                            "FROM events WHERE workspace_id = $1 AND seq > $2 ORDER BY seq LIMIT $3",
                            {pgText(workspaceId), pgInt(afterSeq), pgInt(limit + 1)});
        PullResult result;
        std::int64_t bytes = 0, last = afterSeq;
        int count = 0;
        for (int i = 0; i < sizes.size(); ++i) {
            // Sizes are in bytes and not characters, and a fixed amount is added for each event on
            // top of its measured texts.
            const std::int64_t size = sizes.integer(i, 1) + kPullEventOverheadBytes;
            // The query asked for limit + 1 rows, so reaching one more than the limit proves that
            // something follows. The byte limit applies only from the second event on: an event
            // larger than maxBytes is sent alone, as otherwise a reader could never get past it.
            if (count == limit || (count > 0 && bytes + size > maxBytes)) {
                result.hasMore = true;
                break;
            }
            bytes += size;
            last = sizes.integer(i, 0);
            ++count;
        }
        // Nothing follows afterSeq, or limit is 0, in which case hasMore still tells whether
        // events are waiting.
        if (count == 0) return result;
        auto r = s.exec("SELECT seq, id, device_id, entity, entity_id, op, hlc, entity_version, key_version, enc, "
                        "ciphertext, received_at FROM events WHERE workspace_id = $1 AND seq > $2 AND seq <= $3 "
                        "ORDER BY seq",
                        {pgText(workspaceId), pgInt(afterSeq), pgInt(last)});
        for (int i = 0; i < r.size(); ++i) {
            EventRecord e;
            e.seq = r.integer(i, 0);
            e.id = r.text(i, 1);
            e.deviceId = r.text(i, 2);
            e.entity = r.text(i, 3);
            e.entityId = r.text(i, 4);
            e.op = r.text(i, 5);
            e.hlc = r.text(i, 6);
            e.entityVersion = r.integer(i, 7);
            e.keyVersion = r.integer(i, 8);
            e.enc = r.integer(i, 9);
            e.ciphertext = r.text(i, 10);
            e.receivedAt = r.integer(i, 11);
            result.events.push_back(std::move(e));
        }
        return result;
    }, false);
}

std::int64_t PgCloudStore::eventCount(const std::string& workspaceId) {
    return withSession([&](Session& s) {
        return s.exec("SELECT count(*) FROM events WHERE workspace_id = $1", {pgText(workspaceId)}).integer(0, 0);
    }, false);
}

// Deletes events from the oldest up to uptoSeq, but stops at the first one received at or after
// receivedBefore. What remains has no holes, so floor_seq alone can say what is gone.
void PgCloudStore::pruneEvents(const std::string& workspaceId, std::int64_t uptoSeq, std::int64_t receivedBefore) {
    withSession([&](Session& s) {
        // The same row lock that pushEvents takes, so pushes and prunes of one workspace take
        // turns.
        s.exec("SELECT 1 FROM workspaces WHERE id = $1 FOR UPDATE", {pgText(workspaceId)});
        // Finds the first event to keep. With uptoSeq 10 and event 6 still too recent this is 6,
        // so 1 to 5 go, and 7 to 10 stay even if they are older by the clock.
        auto first = s.exec("SELECT min(seq) FROM events WHERE workspace_id = $1 AND (seq > $2 OR received_at >= $3)",
                            {pgText(workspaceId), pgInt(uptoSeq), pgInt(receivedBefore)});
        // min over no rows is NULL, which means that nothing has to be kept and the deletion may
        // run through uptoSeq.
        std::int64_t keepFrom = first.optInteger(0, 0).value_or(uptoSeq + 1);
        // The first event left may lie well past uptoSeq, for instance 21 after an earlier prune
        // when uptoSeq is 10. The cap keeps this call from claiming more than it was asked to
        // remove.
        if (keepFrom > uptoSeq + 1) keepFrom = uptoSeq + 1;
        const std::int64_t floor = keepFrom - 1;
        s.exec("DELETE FROM events WHERE workspace_id = $1 AND seq <= $2", {pgText(workspaceId), pgInt(floor)});
        // GREATEST keeps the floor from moving back: in that case the floor worked out here is 10
        // and the stored 20 remains.
        s.exec("UPDATE workspaces SET floor_seq = GREATEST(floor_seq, $1) WHERE id = $2", {pgInt(floor), pgText(workspaceId)});
    });
}

// The first fingerprint registered for a workspace stays; later calls only compare with it. The
// row lock makes two first registrations take turns, so the second sees the winner's value and
// gets unchanged or mismatch.
KeyRegistration PgCloudStore::registerFingerprint(const std::string& workspaceId, const std::string& fingerprint) {
    return withSession([&](Session& s) {
        auto r = s.exec("SELECT key_fingerprint FROM workspaces WHERE id = $1 FOR UPDATE", {pgText(workspaceId)});
        if (r.empty()) throw std::runtime_error("cloud store: no such workspace");
        if (auto current = r.optText(0, 0))
            return *current == fingerprint ? KeyRegistration::unchanged : KeyRegistration::mismatch;
        s.exec("UPDATE workspaces SET key_fingerprint = $1 WHERE id = $2", {pgText(fingerprint), pgText(workspaceId)});
        return KeyRegistration::registered;
    });
}

// Saving the same id again updates an upload still pending, but leaves a complete snapshot as it
// is without reporting so. object_key is not among the updated columns: the key of the first save
// stays.
void PgCloudStore::savePendingSnapshot(const SnapshotRecord& r) {
    withSession([&](Session& s) {
        s.exec("INSERT INTO snapshots (workspace_id, id, seq, size, checksum, schema_version, key_version, object_key, "
               "complete, created_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, FALSE, $9) "
               "ON CONFLICT (workspace_id, id) DO UPDATE SET seq = excluded.seq, size = excluded.size, "
               "checksum = excluded.checksum, schema_version = excluded.schema_version, "
               "key_version = excluded.key_version, created_at = excluded.created_at WHERE NOT snapshots.complete",
               {pgText(r.workspaceId), pgText(r.id), pgInt(r.seq), pgInt(r.size), pgText(r.checksum),
                pgInt(r.schemaVersion), pgInt(r.keyVersion), pgText(r.objectKey), pgInt(r.createdAt)});
    }, false);
}

std::optional<SnapshotRecord> PgCloudStore::snapshotById(const std::string& workspaceId, const std::string& id) {
    return withSession([&](Session& s) -> std::optional<SnapshotRecord> {
        auto r = s.exec(kPgSnapshot + "WHERE workspace_id = $1 AND id = $2", {pgText(workspaceId), pgText(id)});
        if (r.empty()) return std::nullopt;
        return pgSnapshot(r, 0);
    }, false);
}

// Replaces created_at with the time of completion, which then breaks ties in latestSnapshot and
// pruneSnapshots. From here on savePendingSnapshot can no longer change the row.
void PgCloudStore::markSnapshotComplete(const std::string& workspaceId, const std::string& id, std::int64_t now) {
    withSession([&](Session& s) {
        s.exec("UPDATE snapshots SET complete = TRUE, created_at = $1 WHERE workspace_id = $2 AND id = $3",
               {pgInt(now), pgText(workspaceId), pgText(id)});
    }, false);
}

// Pending uploads are left out. The highest seq wins and, between equal ones, the one completed
// last; pruneSnapshots ranks by the same order, so with keepComplete of at least 1 it keeps the
// one returned here.
std::optional<SnapshotRecord> PgCloudStore::latestSnapshot(const std::string& workspaceId) {
    return withSession([&](Session& s) -> std::optional<SnapshotRecord> {
        auto r = s.exec(kPgSnapshot + "WHERE workspace_id = $1 AND complete ORDER BY seq DESC, created_at DESC LIMIT 1",
                        {pgText(workspaceId)});
        if (r.empty()) return std::nullopt;
        return pgSnapshot(r, 0);
    }, false);
}

std::optional<SnapshotRecord> PgCloudStore::snapshotByObjectKey(const std::string& objectKey) {
    return withSession([&](Session& s) -> std::optional<SnapshotRecord> {
        auto r = s.exec(kPgSnapshot + "WHERE object_key = $1", {pgText(objectKey)});
        if (r.empty()) return std::nullopt;
        return pgSnapshot(r, 0);
    }, false);
}

// Drops pending snapshots created before pendingBefore and all but the newest keepComplete
// complete ones. With keepComplete 2 and complete snapshots at seq 5, 8 and 9, the one at 5 goes.
// A recent pending one stays, as its upload may still be running.
void PgCloudStore::pruneSnapshots(const std::string& workspaceId, int keepComplete, std::int64_t pendingBefore) {
    auto doomed = withSession([&](Session& s) {
        auto rows = s.exec("DELETE FROM snapshots WHERE workspace_id = $1 AND ((NOT complete AND created_at < $2) "
                           "OR (complete AND id NOT IN (SELECT id FROM snapshots WHERE workspace_id = $1 AND complete "
                           "ORDER BY seq DESC, created_at DESC LIMIT $3))) RETURNING object_key",
                           {pgText(workspaceId), pgInt(pendingBefore), pgInt(keepComplete)});
        std::vector<std::string> keys;
        // RETURNING names just the rows this statement deleted, so no file is removed for a
        // snapshot that was kept.
        for (int i = 0; i < rows.size(); ++i) keys.push_back(rows.text(i, 0));
        return keys;
    });
    // The rows went first: a crash between leaves a file without a row, never a row without its file.
    for (const auto& k : doomed) objects_->remove(k);
}

// The object methods go straight to the files and borrow no connection, so a long transfer does
// not hold up the pool.
void PgCloudStore::putObject(const std::string& key, const std::string& bytes) { objects_->put(key, bytes); }

std::unique_ptr<ObjectWriter> PgCloudStore::createObject(const std::string& key) { return objects_->create(key); }

std::shared_ptr<ObjectReader> PgCloudStore::openObject(const std::string& key) { return objects_->open(key); }

std::optional<std::int64_t> PgCloudStore::objectSize(const std::string& key) { return objects_->size(key); }

// On an existing id only the status, the attempt count and the approver's values are replaced;
// user, device, public key, code hash and expiry stay as first stored.
void PgCloudStore::savePairing(const PairingRecord& p) {
    withSession([&](Session& s) {
        s.exec("INSERT INTO pairings (id, user_id, device_id, ephemeral_pub, code_hash, status, expires_at, "
               "failed_attempts, approver_pub, wrapped, nonce) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) "
               "ON CONFLICT (id) DO UPDATE SET status = excluded.status, failed_attempts = excluded.failed_attempts, "
               "approver_pub = excluded.approver_pub, wrapped = excluded.wrapped, nonce = excluded.nonce",
               {pgText(p.id), pgText(p.userId), pgText(p.deviceId), pgText(p.ephemeralPub), pgText(p.codeHash),
                pgText(p.status), pgInt(p.expiresAt), pgInt(p.failedAttempts), pgText(p.approverPub), pgText(p.wrapped),
                pgText(p.nonce)});
    }, false);
}

std::optional<PairingRecord> PgCloudStore::pairingById(const std::string& id) {
    return withSession([&](Session& s) -> std::optional<PairingRecord> {
        auto r = s.exec("SELECT " + kPgPairingList + " FROM pairings WHERE id = $1", {pgText(id)});
        if (r.empty()) return std::nullopt;
        return pgPairing(r, 0);
    }, false);
}

// Charges one check in advance, in the same statement that tests the limit, so parallel guesses
// cannot share a single count. With maxChecks 5, a stored 4 becomes 5 and is granted, and the next
// call is refused. Nullopt covers an unknown, settled, expired or used-up pairing alike; a
// returned record carries the raised count.
std::optional<PairingRecord> PgCloudStore::claimPairingCheck(const std::string& id, std::int64_t now, int maxChecks) {
    return withSession([&](Session& s) -> std::optional<PairingRecord> {
        auto r = s.exec("UPDATE pairings SET failed_attempts = failed_attempts + 1 WHERE id = $1 AND status = 'pending' "
                        "AND expires_at > $2 AND failed_attempts < $3 RETURNING " + kPgPairingList,
                        {pgText(id), pgInt(now), pgInt(maxChecks)});
        if (r.empty()) return std::nullopt;
        return pgPairing(r, 0);
    }, false);
}

// Moves a pairing from pending to approved and stores the wrapped key in the same statement, so no
// reader sees an approved pairing without it. Of two approvals at once one gets true; the other
// finds the status changed and gets false.
bool PgCloudStore::approvePairing(const std::string& id, const std::string& approverPub, const std::string& wrapped,
                                  const std::string& nonce) {
    return withSession([&](Session& s) {
        return s.exec("UPDATE pairings SET status = 'approved', approver_pub = $1, wrapped = $2, nonce = $3 "
                      "WHERE id = $4 AND status = 'pending'",
                      {pgText(approverPub), pgText(wrapped), pgText(nonce), pgText(id)})
                   .affected() == 1;
    }, false);
}

// Touches only a pending pairing, so a failure that arrives late cannot undo an approval.
void PgCloudStore::failPairing(const std::string& id) {
    withSession([&](Session& s) {
        s.exec("UPDATE pairings SET status = 'failed' WHERE id = $1 AND status = 'pending'", {pgText(id)});
    }, false);
}

// The bound meets the one in claimPairingCheck: at exactly expires_at a pairing can no longer be
// claimed and may be deleted, whatever its status.
void PgCloudStore::deleteExpiredPairings(std::int64_t now) {
    withSession([&](Session& s) { s.exec("DELETE FROM pairings WHERE expires_at <= $1", {pgInt(now)}); }, false);
}

}  // namespace qv::cloud
