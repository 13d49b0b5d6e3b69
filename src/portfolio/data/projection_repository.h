#pragma once

// The one gateway of the projection's derived tables: persists a kernel result (a full write, or a
// partial write of the accounts a run recomputed, from the day it recomputed them), loads the stored
// projection back, and gives the stored state from which a refold of one account starts.
//
// Each write step is a transaction of its own (keyframes, lots, each account's valuations,
// snapshots, the cache row with its facts row, the issue rows); the caller consumes its markers only
// after persist returned, so a failed step is repeated by the next run. A partial write rewrites only
// the lot and disposal rows that changed: the others keep their write times.

#include <QFuture>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/database/sql_value.h"
#include "core/database/tables/projection_state_records.h"
#include "kernel/account_state.h"
#include "portfolio/data/cached_projection.h"
#include "portfolio/domain/projection/projection_marker.h"

namespace qv {

class Clock;
class KernelResult;
using KeyframeMap = InsertionOrderedMap<std::map<std::int64_t, AccountState>>;
namespace db {
class AppDatabase;
class Executor;
}  // namespace db

struct ProjectionLastWrite {
    std::string mode;  // "full" or "dirty"
    std::size_t accounts = 0;
    std::size_t rows = 0;
    std::chrono::milliseconds elapsed{0};
};

// What a partial write compares with, read ahead of it (ProjectionRepository::readAhead).
struct PartialWriteReadAhead;

// A partial write's keyframe payloads, encoded off the database thread before the write from the
// keyframes it is then given (`source`, the same map: a write given other keyframes encodes its own).
struct EncodedKeyframes {
    std::shared_ptr<const KeyframeMap> source;
    // Per written account, in the write's order: its id and its days' payloads in date order.
    std::vector<std::pair<std::string, std::vector<std::string>>> accounts;
};
// The payloads a partial write of `dirty` would encode from `keyframes`, each account through one
// encoder day after day as the write does; null when the write would make them a slice at a time
// (too many to hold at once).
std::shared_ptr<const EncodedKeyframes> encodeKeyframesAhead(std::shared_ptr<const KeyframeMap> keyframes,
                                                             const DirtyAccounts& dirty);

struct PersistOptions {
    // Per account: epoch day → state at the end of that day. Absent: keyframes are left alone
    // (a full write clears them all the same).
    const KeyframeMap* keyframes = nullptr;
    bool persistLots = true;
    bool persistSnapshots = true;
    // The facts member of the stored cache text, when the result's facts write alike
    // (sameStoredFacts): the cache text takes it as it is.
    const std::string* storedFactsText = nullptr;
    // Receives the facts member the cache text was written with, unless `storedFactsText` was given.
    std::string* writtenFactsText = nullptr;
    // Without `storedFactsText`: such a text still being made (a refold's, made while it merges), or
    // null when it cannot be had. The encoding asks for it rather than encode the facts anew; what it
    // gives goes to `gotFactsText` (and nothing to `writtenFactsText`).
    std::function<std::shared_ptr<const std::string>()> storedFactsLater{};
    std::shared_ptr<const std::string>* gotFactsText = nullptr;
    // A partial write's stored rows read ahead for the same accounts and days: taken instead of reading
    // them only while nothing was written to the file since; else, or when it could not be read, the
    // write reads them itself. Used on the database thread only.
    std::shared_ptr<PartialWriteReadAhead> readAhead{};
    // The keyframe payloads made ahead (encodeKeyframesAhead), waited for on the database thread; null, or
    // made from other keyframes than `keyframes`: the write encodes them itself.
    std::function<std::shared_ptr<const EncodedKeyframes>()> keyframesAhead{};
};

struct KeyframeSeed {
    LocalDate date;
    AccountState state;
};

// Tells one write of the cache row from another: every persist sets a new time and marker signature.
struct ProjectionCacheStamp {
    std::vector<db::SqlValue> columns;  // version, updated_at, fingerprint
    friend bool operator==(const ProjectionCacheStamp&, const ProjectionCacheStamp&) = default;
};

// A load with the stamp of the cache row it read; `cached` is null and `unchanged` set when the row
// still had the stamp the caller knew.
// What a persist wrote to the cache row: its stamp right after the write and the facts member of its
// text. A writer that keeps its result in memory knows from the stamp whether the row is still its own.
struct WrittenCache {
    std::optional<ProjectionCacheStamp> stamp;
    std::shared_ptr<const std::string> factsText;
};

struct StampedProjection {
    std::optional<ProjectionCacheStamp> stamp;
    std::shared_ptr<const CachedProjection> cached;
    bool unchanged = false;
};

// Owned through a shared pointer (as the provider makes it), a repository lives on until the last of
// its database-thread tasks has run: the database thread finishes a running statement after the
// database and its owners are gone. A repository not owned that way must outlive its futures.
class ProjectionRepository : public std::enable_shared_from_this<ProjectionRepository> {
public:
    ProjectionRepository(db::AppDatabase& db, const Clock& clock);

    // dirtyAccounts absent: a full write; present (even empty): only those accounts, each from its
    // day. The result and the keyframes must outlive the returned future.
    QFuture<void> persist(std::string asOfKey, std::string baseCurrency, std::optional<DirtyAccounts> dirtyAccounts,
                          std::string fingerprint, std::int64_t version, std::shared_ptr<const KernelResult> result,
                          std::shared_ptr<const KeyframeMap> keyframes = nullptr, bool persistLots = true,
                          bool persistSnapshots = true, std::shared_ptr<const std::string> storedFactsText = nullptr);
    // The same, giving back what the cache row holds after the write.
    QFuture<WrittenCache> persistWritten(std::string asOfKey, std::string baseCurrency,
                                         std::optional<DirtyAccounts> dirtyAccounts, std::string fingerprint,
                                         std::int64_t version, std::shared_ptr<const KernelResult> result,
                                         std::shared_ptr<const KeyframeMap> keyframes, bool persistLots,
                                         bool persistSnapshots, std::shared_ptr<const std::string> storedFactsText,
                                         std::function<std::shared_ptr<const std::string>()> storedFactsLater = {},
                                         std::shared_ptr<PartialWriteReadAhead> readAhead = nullptr,
                                         std::function<std::shared_ptr<const EncodedKeyframes>()> keyframesAhead = {});
    // Queues on the database thread the reads of what a partial write of `dirty` compares with (its
    // accounts' stored lots, disposals, snapshot payloads and keyframes), in one read transaction, so
    // that they run while the write's result is made. Given to that write, they stand in for its own
    // reads unless anything was written in between. Dropped before its turn, it reads nothing.
    // `merged`: the projection the write's result is merged into. Where a row holds the very bytes of its
    // stored payload, these reads and the write's own keep that payload, shared, instead of a copy.
    std::shared_ptr<PartialWriteReadAhead> readAhead(DirtyAccounts dirty,
                                                     std::shared_ptr<const CachedProjection> merged = nullptr);
    // The same on the database thread, outside a transaction (each step makes its own).
    void persist(db::Executor& ex, const std::string& asOfKey, const std::string& baseCurrency,
                 const std::optional<DirtyAccounts>& dirtyAccounts, const std::string& fingerprint,
                 std::int64_t version, const KernelResult& result, const PersistOptions& options = {});

    // The stored projection, or null when there is none to use.
    QFuture<std::shared_ptr<const CachedProjection>> load();
    std::shared_ptr<const CachedProjection> load(db::Executor& ex);

    // As load, but reads nothing beyond the stamp while the cache row still has the stamp `known`.
    // What serving needs is read first; the snapshot payloads and the stored facts' row are read by a
    // task of their own (their readers wait for it), queued after whatever `queuedBetween` queues.
    QFuture<StampedProjection> loadUnlessUnchanged(std::optional<ProjectionCacheStamp> known,
                                                   const std::function<void()>& queuedBetween = {});
    StampedProjection loadUnlessUnchanged(db::Executor& ex, const std::optional<ProjectionCacheStamp>& known);

    // The latest stored state of the account from a day before `before`.
    QFuture<std::optional<KeyframeSeed>> keyframeSeed(std::string accountId, LocalDate before);
    std::optional<KeyframeSeed> keyframeSeed(db::Executor& ex, const std::string& accountId, LocalDate before);
    // The same for several accounts at once, in the order asked: the rows are read in one task and
    // their states decoded on the pool, side by side.
    QFuture<std::vector<std::optional<KeyframeSeed>>> keyframeSeeds(
        std::vector<std::pair<std::string, LocalDate>> accountsBefore);
    // The day of the account's latest stored state from a day before `before`, none without one; read on
    // the database thread.
    using SeedDayOf = std::function<std::optional<LocalDate>(const std::string& accountId, LocalDate before)>;
    // Seeds whose accounts depend on the days of other seeds, in one task: `choose` runs on the database
    // thread with a reader of seed days and answers which seeds it wants, which are then decoded on the
    // pool, side by side, in that order. A seed day read for one the answer names is that seed's day,
    // unless its state cannot be read: that seed is none.
    QFuture<std::vector<std::optional<KeyframeSeed>>> keyframeSeedsChosen(
        std::function<std::vector<std::pair<std::string, LocalDate>>(const SeedDayOf&)> choose);

    // The last valuation write, absent before the first persist.
    std::optional<ProjectionLastWrite> lastWrite() const;

    // ---- Invalidation markers (projection_repository_markers.cpp) ----
    // Marks everything dirty from the instant: the "@all" marker, its version raised.
    QFuture<void> markDirty(DateTime from);
    void markDirty(db::Executor& ex, const DateTime& from);
    // Every marker with a dirty day, the cache row left out; a day stored at or before 1970 reads as
    // 1970-01-01 whatever the zone.
    QFuture<std::vector<ProjectionMarker>> pendingMarkers();
    std::vector<ProjectionMarker> pendingMarkers(db::Executor& ex);
    // After a persisted run: deletes the markers (an account row keeps its issues and is only
    // cleared), each only at the version that was read, so a change written meanwhile stays pending.
    QFuture<void> consumeMarkers(std::vector<ProjectionMarker> markers);
    void consumeMarkers(db::Executor& ex, const std::vector<ProjectionMarker>& markers);
    // After a failed run: the markers still at the version read remember it as failed; they stay pending.
    QFuture<void> recordFailedMarkers(std::vector<ProjectionMarker> markers);
    void recordFailedMarkers(db::Executor& ex, const std::vector<ProjectionMarker>& markers);
    // Records a failed run on the cache row and keeps the last good cache as it was.
    QFuture<void> saveFailure(std::int64_t generation, std::string message);
    void saveFailure(db::Executor& ex, std::int64_t generation, const std::string& message);
    // Empties the derived tables and every marker, in one transaction: on an error nothing is deleted.
    QFuture<void> clear();
    void clear(db::Executor& ex);
    // clear, then everything dirty from the beginning, in one transaction.
    QFuture<void> rebuild();
    void rebuild(db::Executor& ex);
    // The cache row, or none.
    QFuture<std::optional<ProjectionStateRecord>> state();
    std::optional<ProjectionStateRecord> state(db::Executor& ex);
    // The cache row without its texts (no projection, no issue list): what a status display reads
    // again on every write of the table, where the projection text of a large ledger would make each
    // read, and each copy on the UI thread, long.
    std::optional<ProjectionStateRecord> status(db::Executor& ex);

private:
    // What a task posted to the database thread keeps: this repository, when a shared pointer owns it.
    std::shared_ptr<const ProjectionRepository> hold() const;

    db::AppDatabase& db_;
    const Clock& clock_;
    mutable std::mutex mutex_;
    std::optional<ProjectionLastWrite> lastWrite_;
};

// Days between compacted snapshots carry no change; the first and last are always kept.
std::vector<const DailyAccountSnapshot*> compactSnapshots(const std::vector<DailyAccountSnapshot>& snapshots);
// What compaction compares: cash, liabilities, positions (quantity, cost, account book cost) and the
// eight totals, as written.
std::string snapshotSignature(const DailyAccountSnapshot& snapshot);
// "20240305": the compact day key of valuation row ids.
std::string compactDayKey(LocalDate date);
// Local midnight of the day, the stored form of a day.
DateTime localMidnight(LocalDate date);
// The calendar day of a stored date-time (its local fields).
LocalDate storedDay(const DateTime& stored);

}  // namespace qv
