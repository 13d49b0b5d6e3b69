/*
 * Keeps accounts, devices, tokens, events, snapshots and pairings in one SQLite database, and the
 * snapshot bytes in files through ObjectFiles. Operations on rows are lambdas handed to write() or
 * read(). write() runs them one at a time on a single connection inside a transaction; read()
 * borrows a pooled connection, except for a database in memory, where it goes through write().
 * Where rows and files go together, the rows are deleted in a transaction first and the files
 * afterwards. For a database on disk, a commit hook wakes a thread that checkpoints the
 * write-ahead log, and the destructor stops it before the connections close.
 */
#include "sqlite_cloud_store.h"

#include "object_files.h"
#include "sqlite_statement.h"

#include <sqlite3.h>

#include <csignal>
#include <pthread.h>

#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace qv::cloud {
namespace {

// Runs at every start, so each statement must tolerate what already exists; a column added to a
// CREATE TABLE here does not reach a table that is already there. Events are clustered by
// workspace and seq, which lets a pull read them in order, and events_id makes an event id unique
// within its workspace. No foreign keys are declared, so deletions have to visit each table
// themselves.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta (name TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY, account TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL, email TEXT,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS workspaces (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL UNIQUE, name TEXT NOT NULL, key_fingerprint TEXT,
  latest_seq INTEGER NOT NULL DEFAULT 0, floor_seq INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS devices (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL, workspace_id TEXT NOT NULL, nonce TEXT NOT NULL,
  platform TEXT NOT NULL, name TEXT NOT NULL, os_version TEXT, app_version TEXT, created_at INTEGER NOT NULL,
  last_seen_at INTEGER NOT NULL, revoked_at INTEGER, last_ack_seq INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS devices_user ON devices (user_id, nonce);
CREATE TABLE IF NOT EXISTS tokens (
  hash TEXT PRIMARY KEY, kind INTEGER NOT NULL, user_id TEXT NOT NULL, device_id TEXT NOT NULL,
  family_id TEXT NOT NULL, expires_at INTEGER NOT NULL, used_at INTEGER);
CREATE INDEX IF NOT EXISTS tokens_family ON tokens (family_id);
CREATE INDEX IF NOT EXISTS tokens_device ON tokens (device_id);
CREATE INDEX IF NOT EXISTS tokens_expiry ON tokens (expires_at);
CREATE TABLE IF NOT EXISTS login_attempts (
  account TEXT PRIMARY KEY, window_end INTEGER NOT NULL, attempts INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS events (
  workspace_id TEXT NOT NULL, seq INTEGER NOT NULL, id TEXT NOT NULL, device_id TEXT NOT NULL,
  entity TEXT NOT NULL, entity_id TEXT NOT NULL, op TEXT NOT NULL, hlc TEXT NOT NULL,
  entity_version INTEGER NOT NULL, key_version INTEGER NOT NULL, enc INTEGER NOT NULL, ciphertext TEXT NOT NULL,
  received_at INTEGER NOT NULL, PRIMARY KEY (workspace_id, seq)) WITHOUT ROWID;
CREATE UNIQUE INDEX IF NOT EXISTS events_id ON events (workspace_id, id);
CREATE TABLE IF NOT EXISTS snapshots (
  workspace_id TEXT NOT NULL, id TEXT NOT NULL, seq INTEGER NOT NULL, size INTEGER NOT NULL,
  checksum TEXT NOT NULL, schema_version INTEGER NOT NULL, key_version INTEGER NOT NULL,
  object_key TEXT NOT NULL UNIQUE, complete INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL,
  PRIMARY KEY (workspace_id, id));
CREATE TABLE IF NOT EXISTS pairings (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL, device_id TEXT NOT NULL, ephemeral_pub TEXT NOT NULL,
  code_hash TEXT NOT NULL, status TEXT NOT NULL, expires_at INTEGER NOT NULL,
  failed_attempts INTEGER NOT NULL DEFAULT 0, approver_pub TEXT NOT NULL DEFAULT '',
  wrapped TEXT NOT NULL DEFAULT '', nonce TEXT NOT NULL DEFAULT '');
)sql";

// Rows a sweep deletes per transaction, so that writers waiting behind it wait only briefly.
constexpr int kSweepBatch = 500;

// Pages in the write-ahead log after a commit from which the checkpoint thread copies them into the file
// (SQLite's own automatic threshold), and from which the commit itself does so, as SQLite would, should that
// thread fall behind.
constexpr int kCheckpointPages = 1000;
// With 4 KiB pages this is about 62 MiB of log, against about 4 MiB for kCheckpointPages.
constexpr int kCheckpointInlinePages = 16000;

}  // namespace

// A connection with its prepared statements, kept for as long as the connection lives.
class SqliteCloudStore::Connection {
public:
    // Takes ownership of the handle and closes it in the destructor.
    explicit Connection(sqlite3* db) : db_(db) {}
    ~Connection() {
        // Statements are finalised first, because sqlite3_close refuses to close a connection that
        // still has any, and the handle would leak.
        statements_.clear();
        sqlite3_close(db_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* db() const { return db_; }

    // Statements are cached by their SQL text. Asking for the same text twice within one call
    // resets and returns the same object, so two cursors over one text cannot be open together.
    // Values belong in bind(), not in the text: each new text stays in the cache until the
    // connection closes.
    SqliteStatement& operator()(const std::string& sql) {
        auto& slot = statements_[sql];
        if (!slot) slot = std::make_unique<SqliteStatement>(db_, sql.c_str(), "cloud store");
        else slot->reset();
        used_.push_back(slot.get());
        return *slot;
    }
    // Every statement of the call is reset at its end, so that none keeps a read open.
    void release() {
        for (auto* s : used_) s->reset();
        used_.clear();
    }

private:
    sqlite3* db_;
    std::unordered_map<std::string, std::unique_ptr<SqliteStatement>> statements_;
    std::vector<SqliteStatement*> used_;
};

namespace {

using Conn = SqliteCloudStore::Connection;

// The readers take columns by position, so each one must agree with the order of its column list
// further down and with the field order of its record.
UserRecord readUser(const SqliteStatement& s) {
    return UserRecord{s.text(0), s.text(1), s.text(2), s.optText(3), s.integer(4)};
}

// o is the position of the first workspace column, so that a joined query can hold the record
// further right; authenticateToken passes 19.
WorkspaceRecord readWorkspace(const SqliteStatement& s, int o = 0) {
    return WorkspaceRecord{s.text(o), s.text(o + 1), s.text(o + 2), s.optText(o + 3), s.integer(o + 4), s.integer(o + 5)};
}

// Takes twelve columns from position o; in a join, whatever follows the device starts at o + 12.
DeviceRecord readDevice(const SqliteStatement& s, int o = 0) {
    return DeviceRecord{s.text(o),           s.text(o + 1),       s.text(o + 2),       s.text(o + 3),
                        s.text(o + 4),       s.text(o + 5),       s.optText(o + 6),    s.optText(o + 7),
                        s.integer(o + 8),    s.integer(o + 9),    s.optInteger(o + 10), s.integer(o + 11)};
}

// A stored kind of 1 is a refresh token and every other value reads as access; insertToken writes
// the same coding.
TokenRecord readToken(const SqliteStatement& s) {
    return TokenRecord{s.text(0),    s.integer(1) == 1 ? TokenKind::refresh : TokenKind::access,
                       s.text(2),    s.text(3),
                       s.text(4),    s.integer(5),
                       s.optInteger(6)};
}

SnapshotRecord readSnapshot(const SqliteStatement& s) {
    return SnapshotRecord{s.text(0),    s.text(1),    s.integer(2), s.integer(3), s.text(4),
                          s.integer(5), s.integer(6), s.text(7),    s.integer(8) != 0, s.integer(9)};
}

PairingRecord readPairing(const SqliteStatement& s) {
    return PairingRecord{s.text(0),    s.text(1),    s.text(2), s.text(3), s.text(4), s.text(5),
                         s.integer(6), s.integer(7), s.text(8), s.text(9), s.text(10)};
}

// Each of these ends in a space, so that a WHERE clause can be appended directly.
const std::string kUserColumns = "SELECT id, account, password_hash, email, created_at FROM users ";
const std::string kWorkspaceColumns = "SELECT id, user_id, name, key_fingerprint, latest_seq, floor_seq FROM workspaces ";
const std::string kDeviceList =
    "id, user_id, workspace_id, nonce, platform, name, os_version, app_version, created_at, last_seen_at, "
    "revoked_at, last_ack_seq";
// Built from kDeviceList while the program starts. Constants in one source file are initialised
// from top to bottom, so the list has to stay above.
const std::string kDeviceColumns = "SELECT " + kDeviceList + " FROM devices ";
const std::string kTokenColumns = "SELECT hash, kind, user_id, device_id, family_id, expires_at, used_at FROM tokens ";
const std::string kSnapshotColumns =
    "SELECT id, workspace_id, seq, size, checksum, schema_version, key_version, object_key, complete, created_at "
    "FROM snapshots ";
const std::string kPairingColumns =
    "SELECT id, user_id, device_id, ephemeral_pub, code_hash, status, expires_at, failed_attempts, approver_pub, "
    "wrapped, nonce FROM pairings ";

const char* const kInsertToken =
    "INSERT INTO tokens (hash, kind, user_id, device_id, family_id, expires_at, used_at) VALUES (?, ?, ?, ?, ?, ?, ?)";

// Works on the caller's connection instead of opening its own write(), so that rotateRefreshToken
// can store two tokens inside its transaction. A hash already present violates the primary key, as
// nothing here resolves the conflict.
void insertToken(Conn& c, const TokenRecord& t) {
    c(kInsertToken)
        .bind(1, t.hash)
        .bind(2, t.kind == TokenKind::refresh ? 1 : 0)
        .bind(3, t.userId)
        .bind(4, t.deviceId)
        .bind(5, t.familyId)
        .bind(6, t.expiresAt)
        .bind(7, t.usedAt)
        .run();
}

// A database at data.db keeps its objects in data.db-objects; one in memory gets no directory
// name.
std::string objectsDirOf(const std::string& path) { return path == ":memory:" ? std::string() : path + "-objects"; }

}  // namespace

// SQLite gives each connection to an in-memory or unnamed database a separate, empty one. shared_
// is false for those, and all work then stays on the writer's connection, with no checkpoint
// thread.
SqliteCloudStore::SqliteCloudStore(const std::string& path, int busyTimeoutMs)
    : path_(path), busyTimeoutMs_(busyTimeoutMs), shared_(path != ":memory:" && !path.empty()) {
    // Must exist before migrate(), which may move stored objects into it.
    objects_ = std::make_unique<ObjectFiles>(objectsDirOf(path));
    writer_ = open();
    // In WAL mode, readers go on while a write is under way. With synchronous=NORMAL, a commit
    // does not wait for the disk: a power failure may lose the latest commits but leaves the
    // database consistent. The journal mode is kept in the file, whereas synchronous belongs to
    // the connection, which is why the checkpoint thread sets it again.
    execSqlite(writer_->db(), "PRAGMA journal_mode=WAL", "cloud store");
    execSqlite(writer_->db(), "PRAGMA synchronous=NORMAL", "cloud store");
    migrate();
    if (shared_) startCheckpoints();
}

// The thread must be joined while the writer and the mutex still exist, and destroying a
// std::thread that is still joinable ends the program.
SqliteCloudStore::~SqliteCloudStore() { stopCheckpoints(); }

// SQLite's automatic checkpoint runs inside the commit that crosses its threshold: with the file synced twice,
// that push took several times as long as the others. Here the commit only wakes a thread with a connection of
// its own, whose passive checkpoint copies the pages while writes and reads go on; the log starts again from its
// beginning at the first write after it has been copied whole.
void SqliteCloudStore::startCheckpoints() {
    // The thread takes no signals: the program waits for them on a thread of its own, made after the store.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    // A new thread inherits the signal mask of the one that creates it, so signals are blocked
    // around the creation only. The guard restores the caller's mask even if std::thread throws.
    struct RestoreMask {
        sigset_t& previous;
        ~RestoreMask() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    } restore{previous};
    checkpointer_ = std::thread([this] {
        // Declared before the lock and therefore destroyed after it, so the connection is closed
        // with the mutex already released.
        std::unique_ptr<Connection> c;
        std::unique_lock lock(checkpointMutex_);
        for (;;) {
            // The flag keeps a wake-up from being lost: a commit that sets it during a checkpoint
            // is seen on the next pass, without another notify. Several commits in that time merge
            // into one round, and a stop takes precedence over a round still due.
            checkpointWake_.wait(lock, [&] { return checkpointDue_ || checkpointsStopping_; });
            if (checkpointsStopping_) break;
            checkpointDue_ = false;
            // The commit hook takes this mutex inside a commit. Holding it during the copying
            // would make writers wait for the checkpoint, which is what the thread is there to
            // avoid.
            lock.unlock();
            try {
                // The connection is opened at the first round and then kept. If opening fails, c
                // stays empty and the next wake-up tries again.
                if (!c) {
                    c = open();
                    execSqlite(c->db(), "PRAGMA synchronous=NORMAL", "cloud store");
                }
                // A busy or failed round is left to the next commit's wake-up, or to the commit's own checkpoint.
                sqlite3_wal_checkpoint_v2(c->db(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            } catch (const std::exception&) {
            }
            lock.lock();
        }
    });
    sqlite3_wal_hook(writer_->db(), &SqliteCloudStore::onWalCommit, this);
}

void SqliteCloudStore::stopCheckpoints() {
    // Covers a store whose thread was never started, such as one in memory.
    if (!checkpointer_.joinable()) return;
    // Taken off first, so that no later commit calls into the store while it is shutting down.
    sqlite3_wal_hook(writer_->db(), nullptr, nullptr);
    {
        // The flag is set under the mutex so that the thread cannot test its condition, miss the
        // change and then sleep through the notify.
        std::lock_guard lock(checkpointMutex_);
        checkpointsStopping_ = true;
    }
    checkpointWake_.notify_all();
    checkpointer_.join();
}

// SQLite calls this on the committing thread, after the commit, with the number of pages now in
// the log. At 999 pages nothing happens, from 1000 the thread is woken, and from 16000 the commit
// does the copying itself.
int SqliteCloudStore::onWalCommit(void* self, sqlite3* db, const char* name, int pages) {
    auto& store = *static_cast<SqliteCloudStore*>(self);
    if (pages >= kCheckpointInlinePages) {
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } else if (pages >= kCheckpointPages) {
        {
            std::lock_guard lock(store.checkpointMutex_);
            store.checkpointDue_ = true;
        }
        store.checkpointWake_.notify_one();
    }
    // An error returned here would surface from the statement that committed, although its data is
    // already stored. For that reason the result of the inline checkpoint is not passed on.
    return SQLITE_OK;
}

std::unique_ptr<SqliteCloudStore::Connection> SqliteCloudStore::open() const {
    return std::make_unique<Connection>(openSqlite(path_, "cloud store: cannot open " + path_, busyTimeoutMs_));
}

// Runs work on the writer's connection, in a transaction and under the write lock. Work must use
// only the Conn it is given: calling another method of the store from inside would come back to
// this same lock, for an in-memory store even through read().
template <typename F>
auto SqliteCloudStore::write(F&& work) {
    std::lock_guard lock(writeMutex_);
    Conn& c = *writer_;
    return sqliteTransaction(c.db(), "cloud store", [&] {
        // Resets the statements as work ends, by return or by exception, before sqliteTransaction
        // gets to close the transaction.
        struct Reset {
            Conn& c;
            ~Reset() { c.release(); }
        } reset{c};
        return work(c);
    });
}

// Runs work in a read transaction on a connection that no other call uses meanwhile, so reads wait
// neither for each other nor for the writer's lock. The pool grows to the highest number of reads
// that ran at once and is not shrunk.
template <typename F>
auto SqliteCloudStore::read(F&& work) {
    // Another connection would see a different, empty database here, so the read takes the
    // writer's.
    if (!shared_) return write(std::forward<F>(work));
    std::unique_ptr<Connection> c;
    {
        std::lock_guard lock(readMutex_);
        if (!readers_.empty()) {
            c = std::move(readers_.back());
            readers_.pop_back();
        }
    }
    // Opened outside the lock, so a slow open does not hold up reads that find a free connection.
    if (!c) c = open();
    // Set up before BEGIN, so that the connection returns to the pool on every way out, including
    // a failed BEGIN.
    struct Return {
        SqliteCloudStore* store;
        std::unique_ptr<Connection>& c;
        ~Return() {
            c->release();
            std::lock_guard lock(store->readMutex_);
            store->readers_.push_back(std::move(c));
        }
    } back{this, c};
    // A read that takes several statements sees one state of the file.
    execSqlite(c->db(), "BEGIN", "cloud store");
    try {
        // A void result cannot be held in a variable, hence the two branches. Both reset the
        // statements before COMMIT: one left in mid-row would keep its view of the database open,
        // and the log could not start over while it did.
        if constexpr (std::is_void_v<decltype(work(*c))>) {
            work(*c);
            c->release();
            execSqlite(c->db(), "COMMIT", "cloud store");
        } else {
            // The result has to own its data, because the statements it was read from are reset
            // before it is returned.
            auto result = work(*c);
            c->release();
            execSqlite(c->db(), "COMMIT", "cloud store");
            return result;
        }
    } catch (...) {
        // Undoes the BEGIN; a connection returned to the pool inside a transaction would make the
        // next read's BEGIN fail.
        c->release();
        rollbackSqlite(c->db());
        throw;
    }
}

void SqliteCloudStore::migrate() {
    execSqlite(writer_->db(), kSchema, "cloud store");
    // Stores written before objects moved to files keep them in a table: they move out once.
    write([&](Conn& c) {
        if (!c("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'objects'").step()) return;
        // The table is dropped only after its last row has been put into a file. If a put throws,
        // the table remains and the next start begins again.
        auto& rows = c("SELECT key, bytes FROM objects");
        while (rows.step()) objects_->put(rows.text(0), rows.blob(1));
        // The query on sqlite_master still stands on its row, and SQLite refuses to drop a table
        // while a statement of the same connection is reading.
        c.release();
        execSqlite(c.db(), "DROP TABLE objects", "cloud store");
    });
}

// The first value stored under a name wins. A caller can pass a newly generated one at each start:
// it is used when the name is absent, and otherwise the stored one comes back.
std::string SqliteCloudStore::ensureSecret(const std::string& name, const std::string& fresh) {
    return write([&](Conn& c) {
        c("INSERT OR IGNORE INTO meta (name, value) VALUES (?, ?)").bind(1, name).bind(2, fresh).run();
        auto& s = c("SELECT value FROM meta WHERE name = ?");
        s.bind(1, name);
        s.step();
        return s.text(0);
    });
}

// Returns nullopt if the account name is taken. Check and inserts share one write, so two sign-ups
// for the same name cannot both pass the check, and a user is never stored without a workspace.
std::optional<UserRecord> SqliteCloudStore::createUser(const UserRecord& user, const std::string& workspaceName) {
    return write([&](Conn& c) -> std::optional<UserRecord> {
        auto& taken = c("SELECT 1 FROM users WHERE account = ?");
        taken.bind(1, user.account);
        if (taken.step()) return std::nullopt;
        c("INSERT INTO users (id, account, password_hash, email, created_at) VALUES (?, ?, ?, ?, ?)")
            .bind(1, user.id)
            .bind(2, user.account)
            .bind(3, user.passwordHash)
            .bind(4, user.email)
            .bind(5, user.createdAt)
            .run();
        // The workspace id follows from the user's: u1 gets ws_u1. The columns left out start as
        // no fingerprint and as 0 for both sequence numbers.
        c("INSERT INTO workspaces (id, user_id, name) VALUES (?, ?, ?)")
            .bind(1, "ws_" + user.id)
            .bind(2, user.id)
            .bind(3, workspaceName)
            .run();
        return user;
    });
}

std::optional<UserRecord> SqliteCloudStore::userByAccount(const std::string& account) {
    return read([&](Conn& c) -> std::optional<UserRecord> {
        auto& s = c(kUserColumns + "WHERE account = ?");
        s.bind(1, account);
        if (!s.step()) return std::nullopt;
        return readUser(s);
    });
}

std::optional<UserRecord> SqliteCloudStore::userById(const std::string& id) {
    return read([&](Conn& c) -> std::optional<UserRecord> {
        auto& s = c(kUserColumns + "WHERE id = ?");
        s.bind(1, id);
        if (!s.step()) return std::nullopt;
        return readUser(s);
    });
}

std::vector<std::string> SqliteCloudStore::deleteUser(const std::string& id) {
    auto objects = write([&](Conn& c) {
        std::vector<std::string> keys;
        // The keys are collected first, since once the rows are gone nothing links the files to
        // the user.
        auto& ks = c("SELECT s.object_key FROM snapshots s JOIN workspaces w ON w.id = s.workspace_id WHERE w.user_id = ?");
        ks.bind(1, id);
        while (ks.step()) keys.push_back(ks.text(0));
        // These two tables carry no user id and are reached through workspaces, so they must be
        // emptied before the workspace row goes; afterwards the subquery would find nothing. Table
        // names cannot be bound as parameters, so they come from the fixed lists here.
        for (const char* table : {"snapshots", "events"})
            c(std::string("DELETE FROM ") + table + " WHERE workspace_id IN (SELECT id FROM workspaces WHERE user_id = ?)")
                .bind(1, id)
                .run();
        for (const char* table : {"workspaces", "tokens", "devices", "pairings"})
            c(std::string("DELETE FROM ") + table + " WHERE user_id = ?").bind(1, id).run();
        c("DELETE FROM users WHERE id = ?").bind(1, id).run();
        return keys;
    });
    // Reached only after the write has succeeded, so a deletion that fails and is rolled back
    // leaves the files in place.
    for (const auto& k : objects) objects_->remove(k);
    return objects;
}

std::optional<WorkspaceRecord> SqliteCloudStore::workspaceOfUser(const std::string& userId) {
    return read([&](Conn& c) -> std::optional<WorkspaceRecord> {
        auto& s = c(kWorkspaceColumns + "WHERE user_id = ?");
        s.bind(1, userId);
        if (!s.step()) return std::nullopt;
        return readWorkspace(s);
    });
}

std::optional<WorkspaceRecord> SqliteCloudStore::workspaceById(const std::string& id) {
    return read([&](Conn& c) -> std::optional<WorkspaceRecord> {
        auto& s = c(kWorkspaceColumns + "WHERE id = ?");
        s.bind(1, id);
        if (!s.step()) return std::nullopt;
        return readWorkspace(s);
    });
}

// Nothing makes a nonce unique, so several rows may match. Revoked devices are passed over and the
// newest of the rest is taken.
std::optional<DeviceRecord> SqliteCloudStore::activeDeviceByNonce(const std::string& userId, const std::string& nonce) {
    return read([&](Conn& c) -> std::optional<DeviceRecord> {
        auto& s = c(kDeviceColumns + "WHERE user_id = ? AND nonce = ? AND revoked_at IS NULL ORDER BY created_at DESC LIMIT 1");
        s.bind(1, userId).bind(2, nonce);
        if (!s.step()) return std::nullopt;
        return readDevice(s);
    });
}

// For a known id, only the descriptive fields and the last-seen time change. Revocation,
// acknowledged seq, owner, nonce and creation time keep their stored values, so saving a record
// read earlier cannot undo a revocation made since.
void SqliteCloudStore::saveDevice(const DeviceRecord& d) {
    write([&](Conn& c) {
        c("INSERT INTO devices (id, user_id, workspace_id, nonce, platform, name, os_version, app_version, "
          "created_at, last_seen_at, revoked_at, last_ack_seq) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
          "ON CONFLICT(id) DO UPDATE SET platform = excluded.platform, name = excluded.name, "
          "os_version = excluded.os_version, app_version = excluded.app_version, "
          "last_seen_at = excluded.last_seen_at")
            .bind(1, d.id)
            .bind(2, d.userId)
            .bind(3, d.workspaceId)
            .bind(4, d.nonce)
            .bind(5, d.platform)
            .bind(6, d.name)
            .bind(7, d.osVersion)
            .bind(8, d.appVersion)
            .bind(9, d.createdAt)
            .bind(10, d.lastSeenAt)
            .bind(11, d.revokedAt)
            .bind(12, d.lastAckSeq)
            .run();
    });
}

std::optional<DeviceRecord> SqliteCloudStore::deviceById(const std::string& id) {
    return read([&](Conn& c) -> std::optional<DeviceRecord> {
        auto& s = c(kDeviceColumns + "WHERE id = ?");
        s.bind(1, id);
        if (!s.step()) return std::nullopt;
        return readDevice(s);
    });
}

std::vector<DeviceRecord> SqliteCloudStore::devicesOfUser(const std::string& userId) {
    return read([&](Conn& c) {
        // Devices created in the same millisecond are ordered by rowid, which keeps the list
        // stable between calls.
        auto& s = c(kDeviceColumns + "WHERE user_id = ? ORDER BY created_at, rowid");
        s.bind(1, userId);
        std::vector<DeviceRecord> out;
        while (s.step()) out.push_back(readDevice(s));
        return out;
    });
}

// Revoking again keeps the first revocation time, because only a row without one is updated. An
// unknown id changes nothing.
void SqliteCloudStore::revokeDevice(const std::string& id, std::int64_t now) {
    write([&](Conn& c) {
        // Its tokens stay until they expire, so that the device is told it was revoked rather than signed out.
        c("UPDATE devices SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL").bind(1, now).bind(2, id).run();
    });
}

void SqliteCloudStore::touchDevice(const std::string& id, std::int64_t now) {
    write([&](Conn& c) { c("UPDATE devices SET last_seen_at = ? WHERE id = ?").bind(1, now).bind(2, id).run(); });
}

void SqliteCloudStore::setDeviceAck(const std::string& id, std::int64_t seq) {
    write([&](Conn& c) { c("UPDATE devices SET last_ack_seq = ? WHERE id = ?").bind(1, seq).bind(2, id).run(); });
}

// Counts an attempt and returns nullopt if it may go ahead, or the milliseconds to wait if not.
// With a window of 60000 and 5 attempts, a first try at 1000 opens a window up to 61000, and a
// sixth at 11000 gets 50000 back. Check and count are one write, so parallel tries cannot slip
// past the limit together.
std::optional<std::int64_t> SqliteCloudStore::beginLoginAttempt(const std::string& account, std::int64_t now,
                                                                 std::int64_t windowMs, int maxAttempts) {
    return write([&](Conn& c) -> std::optional<std::int64_t> {
        auto& s = c("SELECT window_end, attempts FROM login_attempts WHERE account = ?");
        s.bind(1, account);
        if (s.step() && s.integer(0) > now) {
            const std::int64_t windowEnd = s.integer(0);
            // A refused attempt is not counted and does not lengthen the window, so the wait only
            // shrinks.
            if (s.integer(1) >= maxAttempts) return windowEnd - now;
            c("UPDATE login_attempts SET attempts = attempts + 1 WHERE account = ?").bind(1, account).run();
            return std::nullopt;
        }
        // Reached when the account has no row or its window is over, which includes a window
        // ending exactly now. This attempt is the first of the new window.
        c("INSERT INTO login_attempts (account, window_end, attempts) VALUES (?, ?, 1) "
          "ON CONFLICT(account) DO UPDATE SET window_end = excluded.window_end, attempts = 1")
            .bind(1, account)
            .bind(2, now + windowMs)
            .run();
        return std::nullopt;
    });
}

void SqliteCloudStore::clearLoginAttempts(const std::string& account) {
    write([&](Conn& c) { c("DELETE FROM login_attempts WHERE account = ?").bind(1, account).run(); });
}

void SqliteCloudStore::saveToken(const TokenRecord& t) {
    write([&](Conn& c) { insertToken(c, t); });
}

std::optional<TokenRecord> SqliteCloudStore::tokenByHash(const std::string& hash) {
    return read([&](Conn& c) -> std::optional<TokenRecord> {
        auto& s = c(kTokenColumns + "WHERE hash = ?");
        s.bind(1, hash);
        if (!s.step()) return std::nullopt;
        return readToken(s);
    });
}

// Fetches token, device and workspace in one query, so that the three belong to the same state of
// the database. It passes no judgement: expiry, use and revocation come back in the records for
// the caller to check.
std::optional<AuthRecord> SqliteCloudStore::authenticateToken(const std::string& hash) {
    return read([&](Conn& c) -> std::optional<AuthRecord> {
        // The column order fixes the offsets used below: seven token columns from 0, twelve device
        // columns from 7 and the workspace from 19. The left joins keep the token's row even if
        // its device or workspace is gone.
        auto& s = c("SELECT t.hash, t.kind, t.user_id, t.device_id, t.family_id, t.expires_at, t.used_at, "
                    "d.id, d.user_id, d.workspace_id, d.nonce, d.platform, d.name, d.os_version, d.app_version, "
                    "d.created_at, d.last_seen_at, d.revoked_at, d.last_ack_seq, "
                    "w.id, w.user_id, w.name, w.key_fingerprint, w.latest_seq, w.floor_seq "
                    "FROM tokens t LEFT JOIN devices d ON d.id = t.device_id "
                    "LEFT JOIN workspaces w ON w.user_id = t.user_id WHERE t.hash = ?");
        s.bind(1, hash);
        if (!s.step()) return std::nullopt;
        AuthRecord r{readToken(s), std::nullopt, std::nullopt};
        // Column 7 is the device's id, which is NULL only when the join found no device; column 19
        // tells the same of the workspace.
        if (s.optText(7)) r.device = readDevice(s, 7);
        if (s.optText(19)) r.workspace = readWorkspace(s, 19);
        return r;
    });
}

// Exchanges a refresh token for a new pair. Lookup, marking and inserts are one write, so of two
// requests with the same token the second sees it already used.
RefreshRotation SqliteCloudStore::rotateRefreshToken(const std::string& hash, std::int64_t now,
                                                     const TokenRecord& access, const TokenRecord& refresh) {
    return write([&](Conn& c) {
        RefreshRotation out;
        auto& s = c(kTokenColumns + "WHERE hash = ?");
        s.bind(1, hash);
        if (!s.step()) return out;
        out.previous = readToken(s);
        // An access token is turned away without being marked or changed.
        if (out.previous.kind != TokenKind::refresh) {
            out.status = RefreshStatus::unknown;
            return out;
        }
        // A second use means that two parties hold the token. The whole family is deleted,
        // including the tokens issued from the first use, so neither can carry on without signing
        // in again.
        if (out.previous.usedAt) {
            c("DELETE FROM tokens WHERE family_id = ?").bind(1, out.previous.familyId).run();
            out.status = RefreshStatus::reused;
            return out;
        }
        // Marked before the expiry and the device are checked, so a token refused for either
        // reason is spent too, and presenting it again counts as reuse.
        c("UPDATE tokens SET used_at = ? WHERE hash = ?").bind(1, now).bind(2, hash).run();
        if (out.previous.expiresAt <= now) {
            out.status = RefreshStatus::expired;
            return out;
        }
        auto& d = c("SELECT revoked_at FROM devices WHERE id = ?");
        d.bind(1, out.previous.deviceId);
        // A device that no longer exists is treated like a revoked one. The optional is tested for
        // holding a time at all, not for a nonzero one.
        if (!d.step() || d.optInteger(0)) {
            out.status = RefreshStatus::revoked;
            return out;
        }
        // Owner, device and family come from the old token, whatever the caller filled in, so the
        // new pair stays in the same family and a later reuse reaches it. Hash, kind and expiry
        // are the caller's.
        for (TokenRecord t : {access, refresh}) {
            t.userId = out.previous.userId;
            t.deviceId = out.previous.deviceId;
            t.familyId = out.previous.familyId;
            insertToken(c, t);
        }
        out.status = RefreshStatus::rotated;
        return out;
    });
}

void SqliteCloudStore::deleteTokenFamily(const std::string& familyId) {
    write([&](Conn& c) { c("DELETE FROM tokens WHERE family_id = ?").bind(1, familyId).run(); });
}

void SqliteCloudStore::deleteExpiredTokens(std::int64_t now) {
    // A rotated refresh token stays until it expires, so that its replay is still recognised. Batches of a few
    // hundred rows: other writers get their turn between them.
    for (bool more = true; more;)
        more = write([&](Conn& c) {
            // The limit sits in a subquery because SQLite accepts LIMIT directly on a DELETE only
            // when built with a special option.
            c("DELETE FROM tokens WHERE rowid IN (SELECT rowid FROM tokens WHERE expires_at <= ? LIMIT ?)")
                .bind(1, now)
                .bind(2, kSweepBatch)
                .run();
            // A full batch means there may be more: 1200 expired rows go as 500, 500 and 200, and
            // the short one ends the loop. The count is read inside the write, before another call
            // can use the connection.
            return sqlite3_changes(c.db()) == kSweepBatch;
        });
    for (bool more = true; more;)
        more = write([&](Conn& c) {
            c("DELETE FROM login_attempts WHERE rowid IN (SELECT rowid FROM login_attempts WHERE window_end <= ? LIMIT ?)")
                .bind(1, now)
                .bind(2, kSweepBatch)
                .run();
            return sqlite3_changes(c.db()) == kSweepBatch;
        });
}

// Appends events to a workspace and returns one outcome per event, in the given order. The batch
// is one transaction, so a failure stores none of it. With the latest seq at 7, pushing a, b and a
// again gives 8, 9 and 8, the last flagged as already stored, and the latest seq becomes 9.
std::vector<PushOutcome> SqliteCloudStore::pushEvents(const std::string& workspaceId, const std::string& deviceId,
                                                      const std::vector<EventInput>& events, std::int64_t now) {
    return write([&](Conn& c) {
        auto& latest = c("SELECT latest_seq FROM workspaces WHERE id = ?");
        latest.bind(1, workspaceId);
        if (!latest.step()) throw std::runtime_error("cloud store: no such workspace");
        // Numbering goes on from the workspace's counter and not from the highest stored event,
        // because pruning can empty the table and numbers must not be handed out twice.
        std::int64_t seq = latest.integer(0);
        // Both statements are kept through the loop and reset by hand on each round. Their texts
        // differ, so they are separate statements and one does not disturb the other.
        auto& find = c("SELECT seq FROM events WHERE workspace_id = ? AND id = ?");
        auto& insert = c("INSERT INTO events (workspace_id, seq, id, device_id, entity, entity_id, op, hlc, "
                         "entity_version, key_version, enc, ciphertext, received_at) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        std::vector<PushOutcome> out;
        out.reserve(events.size());
        for (const auto& e : events) {
            find.reset();
            find.bind(1, workspaceId).bind(2, e.id);
            // A client that repeats a push after a lost answer gets the original seq, and no
            // number is used up. The lookup also sees rows inserted earlier in this batch.
            if (find.step()) {
                out.push_back({e.id, find.integer(0), true});
                continue;
            }
            ++seq;
            insert.reset();
            insert.bind(1, workspaceId)
                .bind(2, seq)
                .bind(3, e.id)
                .bind(4, deviceId)
                .bind(5, e.entity)
                .bind(6, e.entityId)
                .bind(7, e.op)
                .bind(8, e.hlc)
                .bind(9, e.entityVersion)
                .bind(10, e.keyVersion)
                .bind(11, e.enc)
                .bind(12, e.ciphertext)
                .bind(13, now)
                .run();
            out.push_back({e.id, seq, false});
        }
        // Commits together with the events, so a reader never sees a latest seq whose events are
        // not there yet.
        c("UPDATE workspaces SET latest_seq = ? WHERE id = ?").bind(1, seq).bind(2, workspaceId).run();
        return out;
    });
}

// Returns events after afterSeq in order, bounded by count and by bytes. hasMore tells the client
// to ask again from the last seq it received.
PullResult SqliteCloudStore::pullEvents(const std::string& workspaceId, std::int64_t afterSeq, int limit,
                                        std::int64_t maxBytes) {
    return read([&](Conn& c) {
        auto& s = c("SELECT seq, id, device_id, entity, entity_id, op, hlc, entity_version, key_version, enc, "
                    "ciphertext, received_at FROM events WHERE workspace_id = ? AND seq > ? ORDER BY seq LIMIT ?");
        // One row more than the limit is asked for; it is never returned and only shows that more
        // exist.
        s.bind(1, workspaceId).bind(2, afterSeq).bind(3, limit + 1);
        PullResult result;
        std::int64_t bytes = 0;
        while (s.step()) {
            // Only the text columns are measured; the fixed allowance stands for the rest of an
            // event. Sizes are read before any text is copied, so the event that does not fit
            // costs no copy.
            std::int64_t size = kPullEventOverheadBytes;
            for (int col : {1, 2, 3, 4, 5, 6, 10}) size += static_cast<std::int64_t>(s.bytes(col));
            // The first event goes out even if it alone exceeds maxBytes; otherwise the client
            // would get an empty page with hasMore set and never move on. With maxBytes at 1000
            // and sizes of 400, 500 and 300, two events are returned, as the third would make
            // 1200.
            if (static_cast<int>(result.events.size()) == limit || (!result.events.empty() && bytes + size > maxBytes)) {
                result.hasMore = true;
                break;
            }
            bytes += size;
            EventRecord e;
            e.seq = s.integer(0);
            e.id = s.text(1);
            e.deviceId = s.text(2);
            e.entity = s.text(3);
            e.entityId = s.text(4);
            e.op = s.text(5);
            e.hlc = s.text(6);
            e.entityVersion = s.integer(7);
            e.keyVersion = s.integer(8);
            e.enc = s.integer(9);
            e.ciphertext = s.text(10);
            e.receivedAt = s.integer(11);
            result.events.push_back(std::move(e));
        }
        return result;
    });
}

std::int64_t SqliteCloudStore::eventCount(const std::string& workspaceId) {
    return read([&](Conn& c) {
        auto& s = c("SELECT count(*) FROM events WHERE workspace_id = ?");
        s.bind(1, workspaceId);
        // count(*) yields a row even for an empty table, so the result of step() needs no check.
        s.step();
        return s.integer(0);
    });
}

// Deletes events that are both covered by uptoSeq and received before receivedBefore. With events
// 1 to 10, uptoSeq 6 and only 1 to 4 old enough, the first to keep is 5 and the floor becomes 4.
// An old event lying behind a recent one stays.
void SqliteCloudStore::pruneEvents(const std::string& workspaceId, std::int64_t uptoSeq, std::int64_t receivedBefore) {
    write([&](Conn& c) {
        // Only a prefix goes, so that the floor says exactly which cursors can still be served.
        auto& first = c("SELECT min(seq) FROM events WHERE workspace_id = ? AND (seq > ? OR received_at >= ?)");
        first.bind(1, workspaceId).bind(2, uptoSeq).bind(3, receivedBefore);
        first.step();
        // min() is NULL when no event has to stay; everything up to uptoSeq may go then.
        std::int64_t keepFrom = first.optInteger(0).value_or(uptoSeq + 1);
        // The first event to keep may lie further on if an earlier call pruned more: with 1 to 9
        // gone and uptoSeq 6 it is 10, and the cap brings it back to 7.
        if (keepFrom > uptoSeq + 1) keepFrom = uptoSeq + 1;
        const std::int64_t floor = keepFrom - 1;
        c("DELETE FROM events WHERE workspace_id = ? AND seq <= ?").bind(1, workspaceId).bind(2, floor).run();
        // max() keeps the floor from moving down: in that example it stays at 9 although this call
        // arrives at 6.
        c("UPDATE workspaces SET floor_seq = max(floor_seq, ?) WHERE id = ?").bind(1, floor).bind(2, workspaceId).run();
    });
}

// The first fingerprint registered for a workspace stays, and a different one is reported as a
// mismatch without being stored. NULL means none is registered yet. Check and update share one
// write, so two devices registering at once cannot both be first.
KeyRegistration SqliteCloudStore::registerFingerprint(const std::string& workspaceId, const std::string& fingerprint) {
    return write([&](Conn& c) {
        auto& s = c("SELECT key_fingerprint FROM workspaces WHERE id = ?");
        s.bind(1, workspaceId);
        if (!s.step()) throw std::runtime_error("cloud store: no such workspace");
        const auto current = s.optText(0);
        if (current) return *current == fingerprint ? KeyRegistration::unchanged : KeyRegistration::mismatch;
        c("UPDATE workspaces SET key_fingerprint = ? WHERE id = ?").bind(1, fingerprint).bind(2, workspaceId).run();
        return KeyRegistration::registered;
    });
}

// Saving an id again replaces what was declared but not the object key, so callers must go on
// using the stored key. A row that is already complete is left alone, without an error.
void SqliteCloudStore::savePendingSnapshot(const SnapshotRecord& r) {
    write([&](Conn& c) {
        c("INSERT INTO snapshots (workspace_id, id, seq, size, checksum, schema_version, key_version, "
          "object_key, complete, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?) "
          "ON CONFLICT(workspace_id, id) DO UPDATE SET seq = excluded.seq, size = excluded.size, "
          "checksum = excluded.checksum, schema_version = excluded.schema_version, "
          "key_version = excluded.key_version, created_at = excluded.created_at WHERE complete = 0")
            .bind(1, r.workspaceId)
            .bind(2, r.id)
            .bind(3, r.seq)
            .bind(4, r.size)
            .bind(5, r.checksum)
            .bind(6, r.schemaVersion)
            .bind(7, r.keyVersion)
            .bind(8, r.objectKey)
            .bind(9, r.createdAt)
            .run();
    });
}

std::optional<SnapshotRecord> SqliteCloudStore::snapshotById(const std::string& workspaceId, const std::string& id) {
    return read([&](Conn& c) -> std::optional<SnapshotRecord> {
        auto& s = c(kSnapshotColumns + "WHERE workspace_id = ? AND id = ?");
        s.bind(1, workspaceId).bind(2, id);
        if (!s.step()) return std::nullopt;
        return readSnapshot(s);
    });
}

// created_at becomes the time of completion, which is what latestSnapshot and pruneSnapshots use
// to order snapshots of equal seq.
void SqliteCloudStore::markSnapshotComplete(const std::string& workspaceId, const std::string& id, std::int64_t now) {
    write([&](Conn& c) {
        c("UPDATE snapshots SET complete = 1, created_at = ? WHERE workspace_id = ? AND id = ?")
            .bind(1, now)
            .bind(2, workspaceId)
            .bind(3, id)
            .run();
    });
}

std::optional<SnapshotRecord> SqliteCloudStore::latestSnapshot(const std::string& workspaceId) {
    return read([&](Conn& c) -> std::optional<SnapshotRecord> {
        // The one covering the most events wins, even if a snapshot with a lower seq was completed
        // later.
        auto& s = c(kSnapshotColumns + "WHERE workspace_id = ? AND complete = 1 ORDER BY seq DESC, created_at DESC LIMIT 1");
        s.bind(1, workspaceId);
        if (!s.step()) return std::nullopt;
        return readSnapshot(s);
    });
}

std::optional<SnapshotRecord> SqliteCloudStore::snapshotByObjectKey(const std::string& objectKey) {
    return read([&](Conn& c) -> std::optional<SnapshotRecord> {
        auto& s = c(kSnapshotColumns + "WHERE object_key = ?");
        s.bind(1, objectKey);
        if (!s.step()) return std::nullopt;
        return readSnapshot(s);
    });
}

// Removes pending snapshots created before pendingBefore, and complete ones beyond the newest
// keepComplete, whatever their age. With keepComplete at 2 and complete snapshots at seq 5, 9 and
// 12, the one at 5 goes.
void SqliteCloudStore::pruneSnapshots(const std::string& workspaceId, int keepComplete, std::int64_t pendingBefore) {
    const auto keys = write([&](Conn& c) {
        auto& doomed = c("SELECT id, object_key FROM snapshots WHERE workspace_id = ?1 AND ("
                         "(complete = 0 AND created_at < ?2) OR (complete = 1 AND id NOT IN ("
                         "SELECT id FROM snapshots WHERE workspace_id = ?1 AND complete = 1 "
                         "ORDER BY seq DESC, created_at DESC LIMIT ?3)))");
        // Numbered parameters let the workspace id, used in both the outer and the inner query, be
        // bound once.
        doomed.bind(1, workspaceId).bind(2, pendingBefore).bind(3, keepComplete);
        // The rows are gathered before the first deletion, so that the query is not still walking
        // the table while rows are taken out of it.
        std::vector<std::pair<std::string, std::string>> rows;
        while (doomed.step()) rows.emplace_back(doomed.text(0), doomed.text(1));
        std::vector<std::string> out;
        for (const auto& [id, key] : rows) {
            c("DELETE FROM snapshots WHERE workspace_id = ? AND id = ?").bind(1, workspaceId).bind(2, id).run();
            out.push_back(key);
        }
        return out;
    });
    // The rows went first: a crash between leaves a file without a row, never a row without its file.
    for (const auto& k : keys) objects_->remove(k);
}

// The object calls go straight to the files, without the write lock and without looking at the
// snapshots table; checking that a row allows them is the caller's task.
void SqliteCloudStore::putObject(const std::string& key, const std::string& bytes) { objects_->put(key, bytes); }

std::unique_ptr<ObjectWriter> SqliteCloudStore::createObject(const std::string& key) { return objects_->create(key); }

std::shared_ptr<ObjectReader> SqliteCloudStore::openObject(const std::string& key) { return objects_->open(key); }

std::optional<std::int64_t> SqliteCloudStore::objectSize(const std::string& key) { return objects_->size(key); }

// Saving a known id replaces the status, the attempt counter and the approver's fields. Owner,
// device, ephemeral key, code hash and expiry stay as first saved, so a later save cannot prolong
// a pairing.
void SqliteCloudStore::savePairing(const PairingRecord& p) {
    write([&](Conn& c) {
        c("INSERT INTO pairings (id, user_id, device_id, ephemeral_pub, code_hash, status, expires_at, "
          "failed_attempts, approver_pub, wrapped, nonce) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
          "ON CONFLICT(id) DO UPDATE SET status = excluded.status, failed_attempts = excluded.failed_attempts, "
          "approver_pub = excluded.approver_pub, wrapped = excluded.wrapped, nonce = excluded.nonce")
            .bind(1, p.id)
            .bind(2, p.userId)
            .bind(3, p.deviceId)
            .bind(4, p.ephemeralPub)
            .bind(5, p.codeHash)
            .bind(6, p.status)
            .bind(7, p.expiresAt)
            .bind(8, p.failedAttempts)
            .bind(9, p.approverPub)
            .bind(10, p.wrapped)
            .bind(11, p.nonce)
            .run();
    });
}

std::optional<PairingRecord> SqliteCloudStore::pairingById(const std::string& id) {
    return read([&](Conn& c) -> std::optional<PairingRecord> {
        auto& s = c(kPairingColumns + "WHERE id = ?");
        s.bind(1, id);
        if (!s.step()) return std::nullopt;
        return readPairing(s);
    });
}

// Claims one check of a pairing's code, counted before the caller compares anything. With
// maxChecks at 5, a counter of 4 becomes 5 and the record is returned; the next call gets nullopt.
// A pairing that is unknown, expired or no longer pending gets nullopt as well.
std::optional<PairingRecord> SqliteCloudStore::claimPairingCheck(const std::string& id, std::int64_t now, int maxChecks) {
    return write([&](Conn& c) -> std::optional<PairingRecord> {
        // Conditions and increment are one statement, so parallel guesses cannot share a single
        // remaining check.
        c("UPDATE pairings SET failed_attempts = failed_attempts + 1 WHERE id = ? AND status = 'pending' "
          "AND expires_at > ? AND failed_attempts < ?")
            .bind(1, id)
            .bind(2, now)
            .bind(3, maxChecks)
            .run();
        if (sqlite3_changes(c.db()) != 1) return std::nullopt;
        // Read after the update, so the returned counter already includes this check.
        auto& s = c(kPairingColumns + "WHERE id = ?");
        s.bind(1, id);
        if (!s.step()) return std::nullopt;
        return readPairing(s);
    });
}

// Only a pending pairing can be approved, so of two approvals the first counts, and the second
// gets false and leaves the stored key material unchanged.
bool SqliteCloudStore::approvePairing(const std::string& id, const std::string& approverPub, const std::string& wrapped,
                                      const std::string& nonce) {
    return write([&](Conn& c) {
        c("UPDATE pairings SET status = 'approved', approver_pub = ?, wrapped = ?, nonce = ? "
          "WHERE id = ? AND status = 'pending'")
            .bind(1, approverPub)
            .bind(2, wrapped)
            .bind(3, nonce)
            .bind(4, id)
            .run();
        return sqlite3_changes(c.db()) == 1;
    });
}

// A pairing that is already approved keeps its status, so a late failure cannot take the approval
// back.
void SqliteCloudStore::failPairing(const std::string& id) {
    write([&](Conn& c) { c("UPDATE pairings SET status = 'failed' WHERE id = ? AND status = 'pending'").bind(1, id).run(); });
}

// Takes out pairings whose expiry equals now as well, in line with claimPairingCheck, which no
// longer accepts those.
void SqliteCloudStore::deleteExpiredPairings(std::int64_t now) {
    write([&](Conn& c) { c("DELETE FROM pairings WHERE expires_at <= ?").bind(1, now).run(); });
}

}  // namespace qv::cloud
