#include "sqlite_cloud_store.h"

#include "sqlite_statement.h"

#include <sqlite3.h>

#include <stdexcept>
#include <utility>

namespace qv::cloud {
namespace {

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
CREATE TABLE IF NOT EXISTS objects (key TEXT PRIMARY KEY, bytes BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS pairings (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL, device_id TEXT NOT NULL, ephemeral_pub TEXT NOT NULL,
  code_hash TEXT NOT NULL, status TEXT NOT NULL, expires_at INTEGER NOT NULL,
  failed_attempts INTEGER NOT NULL DEFAULT 0, approver_pub TEXT NOT NULL DEFAULT '',
  wrapped TEXT NOT NULL DEFAULT '', nonce TEXT NOT NULL DEFAULT '');
)sql";

}  // namespace

class SqliteCloudStore::Statement : public SqliteStatement {
public:
    Statement(sqlite3* db, const char* sql) : SqliteStatement(db, sql, "cloud store") {}
};

namespace {

UserRecord readUser(const auto& s) {
    return UserRecord{s.text(0), s.text(1), s.text(2), s.optText(3), s.integer(4)};
}

WorkspaceRecord readWorkspace(const auto& s) {
    return WorkspaceRecord{s.text(0), s.text(1), s.text(2), s.optText(3), s.integer(4), s.integer(5)};
}

DeviceRecord readDevice(const auto& s) {
    return DeviceRecord{s.text(0),     s.text(1),        s.text(2),       s.text(3),      s.text(4),
                        s.text(5),     s.optText(6),     s.optText(7),    s.integer(8),   s.integer(9),
                        s.optInteger(10), s.integer(11)};
}

SnapshotRecord readSnapshot(const auto& s) {
    return SnapshotRecord{s.text(0),    s.text(1),    s.integer(2), s.integer(3), s.text(4),
                          s.integer(5), s.integer(6), s.text(7),    s.integer(8) != 0, s.integer(9)};
}

constexpr const char* kUserColumns = "SELECT id, account, password_hash, email, created_at FROM users ";
constexpr const char* kWorkspaceColumns =
    "SELECT id, user_id, name, key_fingerprint, latest_seq, floor_seq FROM workspaces ";
constexpr const char* kDeviceColumns =
    "SELECT id, user_id, workspace_id, nonce, platform, name, os_version, app_version, created_at, last_seen_at, "
    "revoked_at, last_ack_seq FROM devices ";
constexpr const char* kSnapshotColumns =
    "SELECT id, workspace_id, seq, size, checksum, schema_version, key_version, object_key, complete, created_at "
    "FROM snapshots ";

std::string sql(const char* head, const char* tail) { return std::string(head) + tail; }

}  // namespace

SqliteCloudStore::SqliteCloudStore(const std::string& path)
    : db_(openSqlite(path, "cloud store: cannot open " + path)) {
    try {
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        migrate();
    } catch (...) {
        sqlite3_close(db_);
        throw;
    }
}

SqliteCloudStore::~SqliteCloudStore() { sqlite3_close(db_); }

void SqliteCloudStore::exec(const char* text) { execSqlite(db_, text, "cloud store"); }

void SqliteCloudStore::migrate() { exec(kSchema); }

template <typename F>
auto SqliteCloudStore::transaction(F&& work) {
    std::lock_guard lock(mutex_);
    return sqliteTransaction(db_, "cloud store", std::forward<F>(work));
}

std::string SqliteCloudStore::ensureSecret(const std::string& name, const std::string& fresh) {
    return transaction([&] {
        Statement(db_, "INSERT OR IGNORE INTO meta (name, value) VALUES (?, ?)").bind(1, name).bind(2, fresh).run();
        Statement s(db_, "SELECT value FROM meta WHERE name = ?");
        s.bind(1, name);
        s.step();
        return s.text(0);
    });
}

std::optional<UserRecord> SqliteCloudStore::createUser(const UserRecord& user, const std::string& workspaceName) {
    return transaction([&]() -> std::optional<UserRecord> {
        Statement taken(db_, "SELECT 1 FROM users WHERE account = ?");
        taken.bind(1, user.account);
        if (taken.step()) return std::nullopt;
        Statement(db_, "INSERT INTO users (id, account, password_hash, email, created_at) VALUES (?, ?, ?, ?, ?)")
            .bind(1, user.id)
            .bind(2, user.account)
            .bind(3, user.passwordHash)
            .bind(4, user.email)
            .bind(5, user.createdAt)
            .run();
        Statement(db_, "INSERT INTO workspaces (id, user_id, name) VALUES (?, ?, ?)")
            .bind(1, "ws_" + user.id)
            .bind(2, user.id)
            .bind(3, workspaceName)
            .run();
        return user;
    });
}

std::optional<UserRecord> SqliteCloudStore::userByAccount(const std::string& account) {
    return transaction([&]() -> std::optional<UserRecord> {
        Statement s(db_, sql(kUserColumns, "WHERE account = ?").c_str());
        s.bind(1, account);
        if (!s.step()) return std::nullopt;
        return readUser(s);
    });
}

std::optional<UserRecord> SqliteCloudStore::userById(const std::string& id) {
    return transaction([&]() -> std::optional<UserRecord> {
        Statement s(db_, sql(kUserColumns, "WHERE id = ?").c_str());
        s.bind(1, id);
        if (!s.step()) return std::nullopt;
        return readUser(s);
    });
}

std::vector<std::string> SqliteCloudStore::deleteUser(const std::string& id) {
    return transaction([&] {
        std::vector<std::string> objects;
        Statement ws(db_, "SELECT id FROM workspaces WHERE user_id = ?");
        ws.bind(1, id);
        std::vector<std::string> workspaces;
        while (ws.step()) workspaces.push_back(ws.text(0));
        for (const auto& w : workspaces) {
            Statement keys(db_, "SELECT object_key FROM snapshots WHERE workspace_id = ?");
            keys.bind(1, w);
            while (keys.step()) objects.push_back(keys.text(0));
            for (const auto& k : objects) Statement(db_, "DELETE FROM objects WHERE key = ?").bind(1, k).run();
            Statement(db_, "DELETE FROM snapshots WHERE workspace_id = ?").bind(1, w).run();
            Statement(db_, "DELETE FROM events WHERE workspace_id = ?").bind(1, w).run();
        }
        Statement(db_, "DELETE FROM workspaces WHERE user_id = ?").bind(1, id).run();
        Statement(db_, "DELETE FROM tokens WHERE user_id = ?").bind(1, id).run();
        Statement(db_, "DELETE FROM devices WHERE user_id = ?").bind(1, id).run();
        Statement(db_, "DELETE FROM pairings WHERE user_id = ?").bind(1, id).run();
        Statement(db_, "DELETE FROM users WHERE id = ?").bind(1, id).run();
        return objects;
    });
}

std::optional<WorkspaceRecord> SqliteCloudStore::workspaceOfUser(const std::string& userId) {
    return transaction([&]() -> std::optional<WorkspaceRecord> {
        Statement s(db_, sql(kWorkspaceColumns, "WHERE user_id = ?").c_str());
        s.bind(1, userId);
        if (!s.step()) return std::nullopt;
        return readWorkspace(s);
    });
}

std::optional<WorkspaceRecord> SqliteCloudStore::workspaceById(const std::string& id) {
    return transaction([&]() -> std::optional<WorkspaceRecord> {
        Statement s(db_, sql(kWorkspaceColumns, "WHERE id = ?").c_str());
        s.bind(1, id);
        if (!s.step()) return std::nullopt;
        return readWorkspace(s);
    });
}

std::optional<DeviceRecord> SqliteCloudStore::activeDeviceByNonce(const std::string& userId, const std::string& nonce) {
    return transaction([&]() -> std::optional<DeviceRecord> {
        Statement s(db_, sql(kDeviceColumns, "WHERE user_id = ? AND nonce = ? AND revoked_at IS NULL "
                                             "ORDER BY created_at DESC LIMIT 1")
                             .c_str());
        s.bind(1, userId).bind(2, nonce);
        if (!s.step()) return std::nullopt;
        return readDevice(s);
    });
}

void SqliteCloudStore::saveDevice(const DeviceRecord& d) {
    transaction([&] {
        Statement(db_,
                  "INSERT INTO devices (id, user_id, workspace_id, nonce, platform, name, os_version, app_version, "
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
    return transaction([&]() -> std::optional<DeviceRecord> {
        Statement s(db_, sql(kDeviceColumns, "WHERE id = ?").c_str());
        s.bind(1, id);
        if (!s.step()) return std::nullopt;
        return readDevice(s);
    });
}

std::vector<DeviceRecord> SqliteCloudStore::devicesOfUser(const std::string& userId) {
    return transaction([&] {
        Statement s(db_, sql(kDeviceColumns, "WHERE user_id = ? ORDER BY created_at, rowid").c_str());
        s.bind(1, userId);
        std::vector<DeviceRecord> out;
        while (s.step()) out.push_back(readDevice(s));
        return out;
    });
}

void SqliteCloudStore::revokeDevice(const std::string& id, std::int64_t now) {
    transaction([&] {
        // Its tokens stay until they expire, so that the device is told it was revoked rather than signed out.
        Statement(db_, "UPDATE devices SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL").bind(1, now).bind(2, id).run();
    });
}

void SqliteCloudStore::touchDevice(const std::string& id, std::int64_t now) {
    transaction([&] { Statement(db_, "UPDATE devices SET last_seen_at = ? WHERE id = ?").bind(1, now).bind(2, id).run(); });
}

void SqliteCloudStore::setDeviceAck(const std::string& id, std::int64_t seq) {
    transaction([&] { Statement(db_, "UPDATE devices SET last_ack_seq = ? WHERE id = ?").bind(1, seq).bind(2, id).run(); });
}

void SqliteCloudStore::saveToken(const TokenRecord& t) {
    transaction([&] {
        Statement(db_,
                  "INSERT INTO tokens (hash, kind, user_id, device_id, family_id, expires_at, used_at) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?)")
            .bind(1, t.hash)
            .bind(2, t.kind == TokenKind::refresh ? 1 : 0)
            .bind(3, t.userId)
            .bind(4, t.deviceId)
            .bind(5, t.familyId)
            .bind(6, t.expiresAt)
            .bind(7, t.usedAt)
            .run();
    });
}

std::optional<TokenRecord> SqliteCloudStore::tokenByHash(const std::string& hash) {
    return transaction([&]() -> std::optional<TokenRecord> {
        Statement s(db_, "SELECT hash, kind, user_id, device_id, family_id, expires_at, used_at FROM tokens "
                         "WHERE hash = ?");
        s.bind(1, hash);
        if (!s.step()) return std::nullopt;
        return TokenRecord{s.text(0),    s.integer(1) == 1 ? TokenKind::refresh : TokenKind::access,
                           s.text(2),    s.text(3),
                           s.text(4),    s.integer(5),
                           s.optInteger(6)};
    });
}

bool SqliteCloudStore::markTokenUsed(const std::string& hash, std::int64_t now) {
    return transaction([&] {
        Statement(db_, "UPDATE tokens SET used_at = ? WHERE hash = ? AND used_at IS NULL").bind(1, now).bind(2, hash).run();
        return sqlite3_changes(db_) == 1;
    });
}

void SqliteCloudStore::deleteTokenFamily(const std::string& familyId) {
    transaction([&] { Statement(db_, "DELETE FROM tokens WHERE family_id = ?").bind(1, familyId).run(); });
}

void SqliteCloudStore::deleteExpiredTokens(std::int64_t now) {
    // A rotated refresh token stays until it expires, so that its replay is still recognised.
    transaction([&] { Statement(db_, "DELETE FROM tokens WHERE expires_at <= ?").bind(1, now).run(); });
}

std::vector<PushOutcome> SqliteCloudStore::pushEvents(const std::string& workspaceId, const std::string& deviceId,
                                                      const std::vector<EventInput>& events, std::int64_t now) {
    return transaction([&] {
        Statement latest(db_, "SELECT latest_seq FROM workspaces WHERE id = ?");
        latest.bind(1, workspaceId);
        if (!latest.step()) throw std::runtime_error("cloud store: no such workspace");
        std::int64_t seq = latest.integer(0);
        Statement find(db_, "SELECT seq FROM events WHERE workspace_id = ? AND id = ?");
        Statement insert(db_,
                         "INSERT INTO events (workspace_id, seq, id, device_id, entity, entity_id, op, hlc, "
                         "entity_version, key_version, enc, ciphertext, received_at) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        std::vector<PushOutcome> out;
        out.reserve(events.size());
        for (const auto& e : events) {
            find.reset();
            find.bind(1, workspaceId).bind(2, e.id);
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
        Statement(db_, "UPDATE workspaces SET latest_seq = ? WHERE id = ?").bind(1, seq).bind(2, workspaceId).run();
        return out;
    });
}

PullResult SqliteCloudStore::pullEvents(const std::string& workspaceId, std::int64_t afterSeq, int limit) {
    return transaction([&] {
        Statement s(db_,
                    "SELECT seq, id, device_id, entity, entity_id, op, hlc, entity_version, key_version, enc, "
                    "ciphertext, received_at FROM events WHERE workspace_id = ? AND seq > ? ORDER BY seq LIMIT ?");
        s.bind(1, workspaceId).bind(2, afterSeq).bind(3, limit + 1);
        PullResult result;
        while (s.step()) {
            if (static_cast<int>(result.events.size()) == limit) {
                result.hasMore = true;
                break;
            }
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
    return transaction([&] {
        Statement s(db_, "SELECT count(*) FROM events WHERE workspace_id = ?");
        s.bind(1, workspaceId);
        s.step();
        return s.integer(0);
    });
}

void SqliteCloudStore::pruneEvents(const std::string& workspaceId, std::int64_t uptoSeq, std::int64_t receivedBefore) {
    transaction([&] {
        // Only a prefix goes, so that the floor says exactly which cursors can still be served.
        Statement first(db_,
                        "SELECT min(seq) FROM events WHERE workspace_id = ? AND (seq > ? OR received_at >= ?)");
        first.bind(1, workspaceId).bind(2, uptoSeq).bind(3, receivedBefore);
        first.step();
        std::int64_t keepFrom = first.optInteger(0).value_or(uptoSeq + 1);
        if (keepFrom > uptoSeq + 1) keepFrom = uptoSeq + 1;
        const std::int64_t floor = keepFrom - 1;
        Statement(db_, "DELETE FROM events WHERE workspace_id = ? AND seq <= ?").bind(1, workspaceId).bind(2, floor).run();
        Statement(db_, "UPDATE workspaces SET floor_seq = max(floor_seq, ?) WHERE id = ?")
            .bind(1, floor)
            .bind(2, workspaceId)
            .run();
    });
}

KeyRegistration SqliteCloudStore::registerFingerprint(const std::string& workspaceId, const std::string& fingerprint) {
    return transaction([&] {
        Statement s(db_, "SELECT key_fingerprint FROM workspaces WHERE id = ?");
        s.bind(1, workspaceId);
        if (!s.step()) throw std::runtime_error("cloud store: no such workspace");
        const auto current = s.optText(0);
        if (current) return *current == fingerprint ? KeyRegistration::unchanged : KeyRegistration::mismatch;
        Statement(db_, "UPDATE workspaces SET key_fingerprint = ? WHERE id = ?")
            .bind(1, fingerprint)
            .bind(2, workspaceId)
            .run();
        return KeyRegistration::registered;
    });
}

void SqliteCloudStore::savePendingSnapshot(const SnapshotRecord& r) {
    transaction([&] {
        Statement(db_,
                  "INSERT INTO snapshots (workspace_id, id, seq, size, checksum, schema_version, key_version, "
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
    return transaction([&]() -> std::optional<SnapshotRecord> {
        Statement s(db_, sql(kSnapshotColumns, "WHERE workspace_id = ? AND id = ?").c_str());
        s.bind(1, workspaceId).bind(2, id);
        if (!s.step()) return std::nullopt;
        return readSnapshot(s);
    });
}

void SqliteCloudStore::markSnapshotComplete(const std::string& workspaceId, const std::string& id, std::int64_t now) {
    transaction([&] {
        Statement(db_, "UPDATE snapshots SET complete = 1, created_at = ? WHERE workspace_id = ? AND id = ?")
            .bind(1, now)
            .bind(2, workspaceId)
            .bind(3, id)
            .run();
    });
}

std::optional<SnapshotRecord> SqliteCloudStore::latestSnapshot(const std::string& workspaceId) {
    return transaction([&]() -> std::optional<SnapshotRecord> {
        Statement s(db_, sql(kSnapshotColumns, "WHERE workspace_id = ? AND complete = 1 "
                                               "ORDER BY seq DESC, created_at DESC LIMIT 1")
                             .c_str());
        s.bind(1, workspaceId);
        if (!s.step()) return std::nullopt;
        return readSnapshot(s);
    });
}

std::optional<SnapshotRecord> SqliteCloudStore::snapshotByObjectKey(const std::string& objectKey) {
    return transaction([&]() -> std::optional<SnapshotRecord> {
        Statement s(db_, sql(kSnapshotColumns, "WHERE object_key = ?").c_str());
        s.bind(1, objectKey);
        if (!s.step()) return std::nullopt;
        return readSnapshot(s);
    });
}

void SqliteCloudStore::pruneSnapshots(const std::string& workspaceId, int keepComplete, std::int64_t pendingBefore) {
    transaction([&] {
        Statement doomed(db_,
                         "SELECT id, object_key FROM snapshots WHERE workspace_id = ?1 AND ("
                         "(complete = 0 AND created_at < ?2) OR (complete = 1 AND id NOT IN ("
                         "SELECT id FROM snapshots WHERE workspace_id = ?1 AND complete = 1 "
                         "ORDER BY seq DESC, created_at DESC LIMIT ?3)))");
        doomed.bind(1, workspaceId).bind(2, pendingBefore).bind(3, keepComplete);
        std::vector<std::pair<std::string, std::string>> rows;
        while (doomed.step()) rows.emplace_back(doomed.text(0), doomed.text(1));
        for (const auto& [id, key] : rows) {
            Statement(db_, "DELETE FROM objects WHERE key = ?").bind(1, key).run();
            Statement(db_, "DELETE FROM snapshots WHERE workspace_id = ? AND id = ?").bind(1, workspaceId).bind(2, id).run();
        }
    });
}

void SqliteCloudStore::putObject(const std::string& key, const std::string& bytes) {
    transaction([&] {
        Statement(db_, "INSERT INTO objects (key, bytes) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET bytes = excluded.bytes")
            .bind(1, key)
            .bindBlob(2, bytes)
            .run();
    });
}

std::optional<std::string> SqliteCloudStore::getObject(const std::string& key) {
    return transaction([&]() -> std::optional<std::string> {
        Statement s(db_, "SELECT bytes FROM objects WHERE key = ?");
        s.bind(1, key);
        if (!s.step()) return std::nullopt;
        return s.blob(0);
    });
}

std::optional<std::int64_t> SqliteCloudStore::objectSize(const std::string& key) {
    return transaction([&]() -> std::optional<std::int64_t> {
        Statement s(db_, "SELECT length(bytes) FROM objects WHERE key = ?");
        s.bind(1, key);
        if (!s.step()) return std::nullopt;
        return s.integer(0);
    });
}

void SqliteCloudStore::savePairing(const PairingRecord& p) {
    transaction([&] {
        Statement(db_,
                  "INSERT INTO pairings (id, user_id, device_id, ephemeral_pub, code_hash, status, expires_at, "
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
    return transaction([&]() -> std::optional<PairingRecord> {
        Statement s(db_, "SELECT id, user_id, device_id, ephemeral_pub, code_hash, status, expires_at, "
                         "failed_attempts, approver_pub, wrapped, nonce FROM pairings WHERE id = ?");
        s.bind(1, id);
        if (!s.step()) return std::nullopt;
        return PairingRecord{s.text(0),    s.text(1), s.text(2), s.text(3),  s.text(4), s.text(5),
                             s.integer(6), s.integer(7), s.text(8), s.text(9), s.text(10)};
    });
}

void SqliteCloudStore::deleteExpiredPairings(std::int64_t now) {
    transaction([&] { Statement(db_, "DELETE FROM pairings WHERE expires_at <= ?").bind(1, now).run(); });
}

}  // namespace qv::cloud
