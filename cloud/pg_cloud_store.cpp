#include "pg_cloud_store.h"

#include "cloud_text.h"

#include <libpq-fe.h>

#include <memory>
#include <stdexcept>
#include <utility>

namespace qv::cloud {
namespace {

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
CREATE TABLE IF NOT EXISTS objects (key TEXT PRIMARY KEY, bytes BYTEA NOT NULL);
CREATE TABLE IF NOT EXISTS pairings (
  id TEXT PRIMARY KEY, user_id TEXT NOT NULL, device_id TEXT NOT NULL, ephemeral_pub TEXT NOT NULL,
  code_hash TEXT NOT NULL, status TEXT NOT NULL, expires_at BIGINT NOT NULL,
  failed_attempts BIGINT NOT NULL DEFAULT 0, approver_pub TEXT NOT NULL DEFAULT '',
  wrapped TEXT NOT NULL DEFAULT '', nonce TEXT NOT NULL DEFAULT '');
)sql";

struct PgParam {
    std::optional<std::string> value;
    bool binary = false;
};

PgParam pgText(std::string v) { return {std::move(v), false}; }
PgParam pgInt(std::int64_t v) { return {intText(v), false}; }
PgParam pgOpt(const std::optional<std::string>& v) { return {v, false}; }
PgParam pgOpt(const std::optional<std::int64_t>& v) {
    return {v ? std::optional<std::string>(intText(*v)) : std::nullopt, false};
}
PgParam pgBytes(std::string v) { return {std::move(v), true}; }

class PgRows {
public:
    explicit PgRows(PGresult* r) : r_(r, PQclear) {}
    int size() const { return PQntuples(r_.get()); }
    bool empty() const { return size() == 0; }
    std::string text(int row, int col) const {
        return std::string(PQgetvalue(r_.get(), row, col), static_cast<std::size_t>(PQgetlength(r_.get(), row, col)));
    }
    std::optional<std::string> optText(int row, int col) const {
        if (PQgetisnull(r_.get(), row, col)) return std::nullopt;
        return text(row, col);
    }
    std::int64_t integer(int row, int col) const {
        return PQgetisnull(r_.get(), row, col) ? 0 : std::stoll(text(row, col));
    }
    std::optional<std::int64_t> optInteger(int row, int col) const {
        if (PQgetisnull(r_.get(), row, col)) return std::nullopt;
        return integer(row, col);
    }
    bool boolean(int row, int col) const { return text(row, col) == "t"; }
    long affected() const { return std::strtol(PQcmdTuples(r_.get()), nullptr, 10); }

private:
    std::unique_ptr<PGresult, decltype(&PQclear)> r_;
};

UserRecord pgUser(const PgRows& r, int i) {
    return UserRecord{r.text(i, 0), r.text(i, 1), r.text(i, 2), r.optText(i, 3), r.integer(i, 4)};
}
WorkspaceRecord pgWorkspace(const PgRows& r, int i) {
    return WorkspaceRecord{r.text(i, 0), r.text(i, 1), r.text(i, 2), r.optText(i, 3), r.integer(i, 4), r.integer(i, 5)};
}
DeviceRecord pgDevice(const PgRows& r, int i) {
    return DeviceRecord{r.text(i, 0),        r.text(i, 1),    r.text(i, 2),    r.text(i, 3),
                        r.text(i, 4),        r.text(i, 5),    r.optText(i, 6), r.optText(i, 7),
                        r.integer(i, 8),     r.integer(i, 9), r.optInteger(i, 10), r.integer(i, 11)};
}
SnapshotRecord pgSnapshot(const PgRows& r, int i) {
    return SnapshotRecord{r.text(i, 0),    r.text(i, 1),    r.integer(i, 2), r.integer(i, 3), r.text(i, 4),
                          r.integer(i, 5), r.integer(i, 6), r.text(i, 7),    r.boolean(i, 8), r.integer(i, 9)};
}

const std::string kPgUser = "SELECT id, account, password_hash, email, created_at FROM users ";
const std::string kPgWorkspace = "SELECT id, user_id, name, key_fingerprint, latest_seq, floor_seq FROM workspaces ";
const std::string kPgDevice =
    "SELECT id, user_id, workspace_id, nonce, platform, name, os_version, app_version, created_at, last_seen_at, "
    "revoked_at, last_ack_seq FROM devices ";
const std::string kPgSnapshot =
    "SELECT id, workspace_id, seq, size, checksum, schema_version, key_version, object_key, complete, created_at "
    "FROM snapshots ";

}  // namespace

class PgCloudStore::Session {
public:
    explicit Session(PGconn* conn) : conn_(conn) {}

    PgRows exec(const std::string& sql, const std::vector<PgParam>& params = {}, bool binaryResult = false) {
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        for (const auto& p : params) {
            values.push_back(p.value ? p.value->data() : nullptr);
            lengths.push_back(p.value ? static_cast<int>(p.value->size()) : 0);
            formats.push_back(p.binary ? 1 : 0);
        }
        PGresult* r = PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(),
                                   lengths.data(), formats.data(), binaryResult ? 1 : 0);
        check(r);
        return PgRows(r);
    }

    // Statements without parameters, several at once.
    void script(const std::string& sql) { PQclear(check(PQexec(conn_, sql.c_str()))); }

private:
    PGresult* check(PGresult* r) {
        const auto status = PQresultStatus(r);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            std::string message = PQerrorMessage(conn_);
            PQclear(r);
            throw std::runtime_error("cloud store: " + message);
        }
        return r;
    }
    PGconn* conn_;
};


template <typename F>
auto PgCloudStore::withSession(F&& work, bool transaction) {
    PGconn* conn = nullptr;
    {
        std::unique_lock lock(mutex_);
        available_.wait(lock, [&] { return !idle_.empty(); });
        conn = idle_.back();
        idle_.pop_back();
    }
    struct Release {
        PgCloudStore* store;
        PGconn* conn;
        ~Release() {
            std::lock_guard lock(store->mutex_);
            store->idle_.push_back(conn);
            store->available_.notify_one();
        }
    } release{this, conn};
    if (PQstatus(conn) != CONNECTION_OK) PQreset(conn);
    auto run = [&](const char* sql) {
        PGresult* r = PQexec(conn, sql);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        if (!ok) throw std::runtime_error(std::string("cloud store: ") + PQerrorMessage(conn));
    };
    Session session(conn);
    if (transaction) run("BEGIN");
    try {
        if constexpr (std::is_void_v<decltype(work(session))>) {
            work(session);
            if (transaction) run("COMMIT");
        } else {
            auto result = work(session);
            if (transaction) run("COMMIT");
            return result;
        }
    } catch (...) {
        if (transaction) PQclear(PQexec(conn, "ROLLBACK"));
        throw;
    }
}

bool PgCloudStore::isConnectionString(const std::string& store) {
    return store.rfind("postgresql://", 0) == 0 || store.rfind("postgres://", 0) == 0 ||
           store.find("dbname=") != std::string::npos || store.find("host=") != std::string::npos;
}

PgCloudStore::PgCloudStore(const std::string& conninfo, int connections) {
    for (int i = 0; i < std::max(1, connections); ++i) {
        PGconn* conn = PQconnectdb(conninfo.c_str());
        if (PQstatus(conn) != CONNECTION_OK) {
            std::string message = PQerrorMessage(conn);
            PQfinish(conn);
            for (auto* c : all_) PQfinish(c);
            throw std::runtime_error("cloud store: cannot connect: " + message);
        }
        PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);  // "already exists, skipping" and the like
        all_.push_back(conn);
        idle_.push_back(conn);
    }
    withSession([](Session& s) {
        // Two services starting at once must not race on the schema.
        s.exec("SELECT pg_advisory_xact_lock(7301)");
        s.script(kPgSchema);
    });
}

PgCloudStore::~PgCloudStore() {
    for (auto* c : all_) PQfinish(c);
}


std::string PgCloudStore::ensureSecret(const std::string& name, const std::string& fresh) {
    return withSession([&](Session& s) {
        s.exec("INSERT INTO meta (name, value) VALUES ($1, $2) ON CONFLICT (name) DO NOTHING", {pgText(name), pgText(fresh)});
        return s.exec("SELECT value FROM meta WHERE name = $1", {pgText(name)}).text(0, 0);
    });
}

std::optional<UserRecord> PgCloudStore::createUser(const UserRecord& user, const std::string& workspaceName) {
    return withSession([&](Session& s) -> std::optional<UserRecord> {
        auto inserted = s.exec("INSERT INTO users (id, account, password_hash, email, created_at) VALUES ($1, $2, $3, $4, $5) "
                               "ON CONFLICT (account) DO NOTHING",
                               {pgText(user.id), pgText(user.account), pgText(user.passwordHash), pgOpt(user.email),
                                pgInt(user.createdAt)});
        if (inserted.affected() != 1) return std::nullopt;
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

std::vector<std::string> PgCloudStore::deleteUser(const std::string& id) {
    return withSession([&](Session& s) {
        std::vector<std::string> objects;
        auto keys = s.exec("SELECT s.object_key FROM snapshots s JOIN workspaces w ON w.id = s.workspace_id "
                           "WHERE w.user_id = $1", {pgText(id)});
        for (int i = 0; i < keys.size(); ++i) objects.push_back(keys.text(i, 0));
        for (const auto& k : objects) s.exec("DELETE FROM objects WHERE key = $1", {pgText(k)});
        for (const char* table : {"snapshots", "events"})
            s.exec(std::string("DELETE FROM ") + table +
                       " WHERE workspace_id IN (SELECT id FROM workspaces WHERE user_id = $1)",
                   {pgText(id)});
        for (const char* table : {"workspaces", "tokens", "devices", "pairings"})
            s.exec(std::string("DELETE FROM ") + table + " WHERE user_id = $1", {pgText(id)});
        s.exec("DELETE FROM users WHERE id = $1", {pgText(id)});
        return objects;
    });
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

std::optional<DeviceRecord> PgCloudStore::activeDeviceByNonce(const std::string& userId, const std::string& nonce) {
    return withSession([&](Session& s) -> std::optional<DeviceRecord> {
        auto r = s.exec(kPgDevice + "WHERE user_id = $1 AND nonce = $2 AND revoked_at IS NULL ORDER BY created_at DESC LIMIT 1",
                        {pgText(userId), pgText(nonce)});
        if (r.empty()) return std::nullopt;
        return pgDevice(r, 0);
    }, false);
}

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

std::vector<DeviceRecord> PgCloudStore::devicesOfUser(const std::string& userId) {
    return withSession([&](Session& s) {
        auto r = s.exec(kPgDevice + "WHERE user_id = $1 ORDER BY created_at, ord", {pgText(userId)});
        std::vector<DeviceRecord> out;
        for (int i = 0; i < r.size(); ++i) out.push_back(pgDevice(r, i));
        return out;
    }, false);
}

void PgCloudStore::revokeDevice(const std::string& id, std::int64_t now) {
    withSession([&](Session& s) {
        s.exec("UPDATE devices SET revoked_at = $1 WHERE id = $2 AND revoked_at IS NULL", {pgInt(now), pgText(id)});
    }, false);
}

void PgCloudStore::touchDevice(const std::string& id, std::int64_t now) {
    withSession([&](Session& s) { s.exec("UPDATE devices SET last_seen_at = $1 WHERE id = $2", {pgInt(now), pgText(id)}); },
                false);
}

void PgCloudStore::setDeviceAck(const std::string& id, std::int64_t seq) {
    withSession([&](Session& s) { s.exec("UPDATE devices SET last_ack_seq = $1 WHERE id = $2", {pgInt(seq), pgText(id)}); },
                false);
}

void PgCloudStore::saveToken(const TokenRecord& t) {
    withSession([&](Session& s) {
        s.exec("INSERT INTO tokens (hash, kind, user_id, device_id, family_id, expires_at, used_at) "
               "VALUES ($1, $2, $3, $4, $5, $6, $7)",
               {pgText(t.hash), pgInt(t.kind == TokenKind::refresh ? 1 : 0), pgText(t.userId), pgText(t.deviceId),
                pgText(t.familyId), pgInt(t.expiresAt), pgOpt(t.usedAt)});
    }, false);
}

std::optional<TokenRecord> PgCloudStore::tokenByHash(const std::string& hash) {
    return withSession([&](Session& s) -> std::optional<TokenRecord> {
        auto r = s.exec("SELECT hash, kind, user_id, device_id, family_id, expires_at, used_at FROM tokens WHERE hash = $1",
                        {pgText(hash)});
        if (r.empty()) return std::nullopt;
        return TokenRecord{r.text(0, 0), r.integer(0, 1) == 1 ? TokenKind::refresh : TokenKind::access,
                           r.text(0, 2), r.text(0, 3), r.text(0, 4), r.integer(0, 5), r.optInteger(0, 6)};
    }, false);
}

bool PgCloudStore::markTokenUsed(const std::string& hash, std::int64_t now) {
    return withSession([&](Session& s) {
        return s.exec("UPDATE tokens SET used_at = $1 WHERE hash = $2 AND used_at IS NULL", {pgInt(now), pgText(hash)})
                   .affected() == 1;
    }, false);
}

void PgCloudStore::deleteTokenFamily(const std::string& familyId) {
    withSession([&](Session& s) { s.exec("DELETE FROM tokens WHERE family_id = $1", {pgText(familyId)}); }, false);
}

void PgCloudStore::deleteExpiredTokens(std::int64_t now) {
    withSession([&](Session& s) { s.exec("DELETE FROM tokens WHERE expires_at <= $1", {pgInt(now)}); }, false);
}

std::vector<PushOutcome> PgCloudStore::pushEvents(const std::string& workspaceId, const std::string& deviceId,
                                                  const std::vector<EventInput>& events, std::int64_t now) {
    return withSession([&](Session& s) {
        // The workspace row's lock orders the pushes of one workspace; others go on beside them.
        auto latest = s.exec("SELECT latest_seq FROM workspaces WHERE id = $1 FOR UPDATE", {pgText(workspaceId)});
        if (latest.empty()) throw std::runtime_error("cloud store: no such workspace");
        std::int64_t seq = latest.integer(0, 0);
        std::vector<PushOutcome> out;
        for (const auto& e : events) {
            auto held = s.exec("SELECT seq FROM events WHERE workspace_id = $1 AND id = $2", {pgText(workspaceId), pgText(e.id)});
            if (!held.empty()) {
                out.push_back({e.id, held.integer(0, 0), true});
                continue;
            }
            ++seq;
            s.exec("INSERT INTO events (workspace_id, seq, id, device_id, entity, entity_id, op, hlc, entity_version, "
                   "key_version, enc, ciphertext, received_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)",
                   {pgText(workspaceId), pgInt(seq), pgText(e.id), pgText(deviceId), pgText(e.entity), pgText(e.entityId),
                    pgText(e.op), pgText(e.hlc), pgInt(e.entityVersion), pgInt(e.keyVersion), pgInt(e.enc),
                    pgText(e.ciphertext), pgInt(now)});
            out.push_back({e.id, seq, false});
        }
        s.exec("UPDATE workspaces SET latest_seq = $1 WHERE id = $2", {pgInt(seq), pgText(workspaceId)});
        return out;
    });
}

PullResult PgCloudStore::pullEvents(const std::string& workspaceId, std::int64_t afterSeq, int limit) {
    return withSession([&](Session& s) {
        auto r = s.exec("SELECT seq, id, device_id, entity, entity_id, op, hlc, entity_version, key_version, enc, "
                        "ciphertext, received_at FROM events WHERE workspace_id = $1 AND seq > $2 ORDER BY seq LIMIT $3",
                        {pgText(workspaceId), pgInt(afterSeq), pgInt(limit + 1)});
        PullResult result;
        for (int i = 0; i < r.size(); ++i) {
            if (i == limit) {
                result.hasMore = true;
                break;
            }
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

void PgCloudStore::pruneEvents(const std::string& workspaceId, std::int64_t uptoSeq, std::int64_t receivedBefore) {
    withSession([&](Session& s) {
        s.exec("SELECT 1 FROM workspaces WHERE id = $1 FOR UPDATE", {pgText(workspaceId)});
        auto first = s.exec("SELECT min(seq) FROM events WHERE workspace_id = $1 AND (seq > $2 OR received_at >= $3)",
                            {pgText(workspaceId), pgInt(uptoSeq), pgInt(receivedBefore)});
        std::int64_t keepFrom = first.optInteger(0, 0).value_or(uptoSeq + 1);
        if (keepFrom > uptoSeq + 1) keepFrom = uptoSeq + 1;
        const std::int64_t floor = keepFrom - 1;
        s.exec("DELETE FROM events WHERE workspace_id = $1 AND seq <= $2", {pgText(workspaceId), pgInt(floor)});
        s.exec("UPDATE workspaces SET floor_seq = GREATEST(floor_seq, $1) WHERE id = $2", {pgInt(floor), pgText(workspaceId)});
    });
}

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

void PgCloudStore::markSnapshotComplete(const std::string& workspaceId, const std::string& id, std::int64_t now) {
    withSession([&](Session& s) {
        s.exec("UPDATE snapshots SET complete = TRUE, created_at = $1 WHERE workspace_id = $2 AND id = $3",
               {pgInt(now), pgText(workspaceId), pgText(id)});
    }, false);
}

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

void PgCloudStore::pruneSnapshots(const std::string& workspaceId, int keepComplete, std::int64_t pendingBefore) {
    withSession([&](Session& s) {
        auto doomed = s.exec("DELETE FROM snapshots WHERE workspace_id = $1 AND ((NOT complete AND created_at < $2) "
                             "OR (complete AND id NOT IN (SELECT id FROM snapshots WHERE workspace_id = $1 AND complete "
                             "ORDER BY seq DESC, created_at DESC LIMIT $3))) RETURNING object_key",
                             {pgText(workspaceId), pgInt(pendingBefore), pgInt(keepComplete)});
        for (int i = 0; i < doomed.size(); ++i) s.exec("DELETE FROM objects WHERE key = $1", {pgText(doomed.text(i, 0))});
    });
}

void PgCloudStore::putObject(const std::string& key, const std::string& bytes) {
    withSession([&](Session& s) {
        s.exec("INSERT INTO objects (key, bytes) VALUES ($1, $2) ON CONFLICT (key) DO UPDATE SET bytes = excluded.bytes",
               {pgText(key), pgBytes(bytes)});
    }, false);
}

std::optional<std::string> PgCloudStore::getObject(const std::string& key) {
    return withSession([&](Session& s) -> std::optional<std::string> {
        auto r = s.exec("SELECT bytes FROM objects WHERE key = $1", {pgText(key)}, true);
        if (r.empty()) return std::nullopt;
        return r.text(0, 0);
    }, false);
}

std::optional<std::int64_t> PgCloudStore::objectSize(const std::string& key) {
    return withSession([&](Session& s) -> std::optional<std::int64_t> {
        auto r = s.exec("SELECT octet_length(bytes) FROM objects WHERE key = $1", {pgText(key)});
        if (r.empty()) return std::nullopt;
        return r.integer(0, 0);
    }, false);
}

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
        auto r = s.exec("SELECT id, user_id, device_id, ephemeral_pub, code_hash, status, expires_at, failed_attempts, "
                        "approver_pub, wrapped, nonce FROM pairings WHERE id = $1",
                        {pgText(id)});
        if (r.empty()) return std::nullopt;
        return PairingRecord{r.text(0, 0), r.text(0, 1), r.text(0, 2),    r.text(0, 3), r.text(0, 4), r.text(0, 5),
                             r.integer(0, 6), r.integer(0, 7), r.text(0, 8), r.text(0, 9), r.text(0, 10)};
    }, false);
}

void PgCloudStore::deleteExpiredPairings(std::int64_t now) {
    withSession([&](Session& s) { s.exec("DELETE FROM pairings WHERE expires_at <= $1", {pgInt(now)}); }, false);
}

}  // namespace qv::cloud
