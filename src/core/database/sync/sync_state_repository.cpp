/*
 * Keeps the sync state in one table row and a first-sync marker per workspace in the key-value
 * store. A setter fills a companion with just the members it changes and passes it to write, which
 * makes sure the row exists, stamps updatedAt and updates, so members left absent keep their
 * stored values. The clock methods read the stored physical and counter pair, advance it and write
 * it back on the same executor; skipping that write would let a later call hand out the same value
 * again. Times come from the injected clock.
 */
#include "core/database/sync/sync_state_repository.h"

#include "core/database/app_database.h"
#include "core/database/daos/app_kv_dao.h"
#include "core/database/database_error.h"
#include "core/database/executor.h"
#include "core/ids/uuid.h"
#include "core/text/strings.h"
#include "core/time/clock.h"

namespace qv::db {

namespace {

constexpr const char* kFirstSyncKeyPrefix = "sync_first_sync_at.";

// A pull or push that went through: the cursor moves on and the failure state clears.
SyncStateRecordsCompanion successAt(std::int64_t cursor) {
    SyncStateRecordsCompanion c;
    c.cursor = cursor;
    c.consecutiveFailures = std::int64_t{0};
    // Retry time and error are written as null rather than left out: an absent member would leave
    // the old failure in the row.
    c.nextRetryAt = std::nullopt;
    c.lastError = std::nullopt;
    return c;
}

}  // namespace

SyncStateRepository::SyncStateRepository(AppDatabase& db) : SyncStateRepository(db, systemClock()) {}
SyncStateRepository::SyncStateRepository(AppDatabase& db, const Clock& clock) : db_(db), clock_(clock) {}

std::int64_t SyncStateRepository::nowMillis() const {
    const std::int64_t micros = clock_.now().microsecondsSinceEpoch();
    // Integer division rounds towards zero, so negative times need the 999: -1 µs gives -1 ms
    // instead of 0, -1000 gives -1 and -1001 gives -2.
    return micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);  // rounded towards minus infinity
}

std::optional<SyncStateRecord> SyncStateRepository::get(Executor& ex) const {
    return ex.selectOne<SyncStateRecord>("WHERE id = 1");
}

WatchHandle SyncStateRepository::watch(std::function<void(const std::optional<SyncStateRecord>&)> onData,
                                       std::function<void(const std::exception_ptr&)> onError) const {
    return db_.watch<std::optional<SyncStateRecord>>(
        [](Executor& ex) { return ex.selectOne<SyncStateRecord>("WHERE id = 1"); },
        {SyncStateRecordsTable::info().name()}, std::move(onData), std::move(onError));
}

SyncStateRecord SyncStateRepository::ensure(Executor& ex) const {
    if (auto row = get(ex)) return *row;
    SyncStateRecordsCompanion c;
    c.id = std::int64_t{1};
    c.updatedAt = clock_.nowUtc();
    // The insert gives way to a row that is already there, and the second read returns the row as
    // stored, with the defaults that the companion did not carry.
    ex.insert(c, InsertMode::InsertOrIgnore);
    if (auto row = get(ex)) return *row;
    throw DatabaseException("同步状态初始化失败");
}

void SyncStateRepository::write(Executor& ex, SyncStateRecordsCompanion c) const {
    // An UPDATE that matches no row changes nothing, so the row has to exist first.
    ensure(ex);
    c.updatedAt = clock_.nowUtc();
    ex.update(c, "id = 1");
}

std::string SyncStateRepository::ensureDeviceId(Executor& ex) const {
    const auto row = ensure(ex);
    // A blank id counts as missing and is replaced. A padded one is returned trimmed while the
    // stored text stays as it is.
    if (row.deviceId && !isBlank(*row.deviceId)) return trim(*row.deviceId);
    std::string id = "dev_" + newUuidV4();
    SyncStateRecordsCompanion c;
    c.deviceId = id;
    write(ex, c);
    return id;
}

Hlc SyncStateRepository::nextHlc(Executor& ex, const std::string& node) const {
    const auto row = ensure(ex);
    // The node only labels the returned value. The row keeps physical and counter alone, so calls
    // with different nodes share one clock.
    Hlc value(row.lastPhysical, row.lastCounter, node);
    value.tick(nowMillis());
    SyncStateRecordsCompanion c;
    c.lastPhysical = value.physical;
    c.lastCounter = value.counter;
    write(ex, c);
    return value;
}

Hlc SyncStateRepository::nextLocalHlc(Executor& ex) const {
    return nextHlc(ex, ensureDeviceId(ex));
}

std::vector<Hlc> SyncStateRepository::reserveLocalHlcs(Executor& ex, std::int64_t count) const {
    if (count < 1) return {};
    const std::string node = ensureDeviceId(ex);
    const auto row = ensure(ex);
    const std::int64_t now = nowMillis();
    // With (1000, 4) stored and a count of 3, a time of 1005 gives counters 0, 1, 2 at 1005 and
    // stores (1005, 2). A time of 1000 or earlier stays at 1000 with counters 5, 6, 7 and stores
    // (1000, 7), so values never run backwards.
    const std::int64_t physical = now > row.lastPhysical ? now : row.lastPhysical;
    const std::int64_t first = now > row.lastPhysical ? 0 : row.lastCounter + 1;
    std::vector<Hlc> out;
    out.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) out.emplace_back(physical, first + i, node);
    SyncStateRecordsCompanion c;
    c.lastPhysical = physical;
    c.lastCounter = first + count - 1;
    write(ex, c);
    return out;
}

void SyncStateRepository::observeRemote(Executor& ex, const Hlc& remote) const {
    const auto row = ensure(ex);
    // The node is needed just to build the value; only physical and counter go back to the row.
    Hlc local(row.lastPhysical, row.lastCounter, row.deviceId.value_or("local"));
    local.observe(remote, nowMillis());
    SyncStateRecordsCompanion c;
    c.lastPhysical = local.physical;
    c.lastCounter = local.counter;
    write(ex, c);
}

void SyncStateRepository::setIdentity(Executor& ex, const std::string& deviceId, const std::string& workspaceId) const {
    // The stored workspace is compared before write replaces it. A row without a workspace differs
    // too and starts from zero. The clock members stay absent, so the clock runs on across
    // workspaces.
    SyncStateRecordsCompanion c;
    c.deviceId = deviceId;
    c.workspaceId = workspaceId;
    // A cursor counts the events of one workspace: kept for another, it would skip that one's first events.
    if (ensure(ex).workspaceId != std::optional<std::string>(workspaceId)) {
        c.cursor = 0;
        c.lastAckSeq = 0;
    }
    write(ex, c);
}

void SyncStateRepository::setEnabled(Executor& ex, bool enabled) const {
    SyncStateRecordsCompanion c;
    c.enabled = enabled;
    write(ex, c);
}

void SyncStateRepository::updateCursor(Executor& ex, std::int64_t lastAckSeq, std::int64_t cursor) const {
    SyncStateRecordsCompanion c;
    c.lastAckSeq = lastAckSeq;
    c.cursor = cursor;
    write(ex, c);
}

void SyncStateRepository::recordPullSuccess(Executor& ex, std::int64_t cursor) const {
    auto c = successAt(cursor);
    c.lastPullAt = clock_.nowUtc();
    write(ex, c);
}

void SyncStateRepository::recordPushSuccess(Executor& ex, std::int64_t cursor) const {
    auto c = successAt(cursor);
    c.lastPushAt = clock_.nowUtc();
    write(ex, c);
}

void SyncStateRepository::recordFailure(Executor& ex, const std::string& message,
                                        std::optional<std::int64_t> consecutiveFailures,
                                        std::optional<DateTime> nextRetryAt) const {
    SyncStateRecordsCompanion c;
    // The count is the caller's: nothing is added to the stored one.
    c.consecutiveFailures = consecutiveFailures.value_or(0);
    c.nextRetryAt = nextRetryAt;
    c.lastError = message;
    write(ex, c);
}

std::optional<std::string> SyncStateRepository::firstSyncKey(Executor& ex) const {
    // Uses get, not ensure, so asking for the marker leaves a missing row missing.
    const auto row = get(ex);
    if (!row || !row->workspaceId) return std::nullopt;
    return kFirstSyncKeyPrefix + *row->workspaceId;
}

void SyncStateRepository::markFirstSync(Executor& ex, const DateTime& at) const {
    const auto key = firstSyncKey(ex);
    if (!key) return;
    const AppKvDao kv(db_, clock_);
    if (kv.read(ex, *key)) return;  // whatever is stored stays, even text that does not parse
    kv.write(ex, *key, at.toUtc().toIso8601String());
}

std::optional<DateTime> SyncStateRepository::firstSyncAt(Executor& ex) const {
    const auto key = firstSyncKey(ex);
    if (!key) return std::nullopt;
    const auto stored = AppKvDao(db_, clock_).read(ex, *key);
    if (!stored) return std::nullopt;
    const auto parsed = DateTime::tryParse(*stored);
    if (!parsed) return std::nullopt;
    return parsed->toUtc();
}

void SyncStateRepository::clear(Executor& ex) const {
    // Device id, clock and cursor go with the row, while the first-sync markers stay in the
    // key-value store. The next ensure starts again from the defaults.
    ex.deleteWhere<SyncStateRecordsTable>("id = 1");
}

}  // namespace qv::db
