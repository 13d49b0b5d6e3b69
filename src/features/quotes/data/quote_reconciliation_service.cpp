/*
 * Finds asset days whose stored quotes disagree on the close, keeps them in a conflict table and
 * settles one in favour of a chosen source. Rebuild derives that table anew from the live quotes;
 * resolve records the decision, deletes the losing quotes and rebuilds, all in one transaction.
 * The overloads without an executor queue a database job and call those with one, which callers
 * already inside a job use directly.
 */
#include "features/quotes/data/quote_reconciliation_service.h"

#include "core/database/app_database.h"
#include "core/database/daos/quote_dao.h"
#include "core/database/tables/fx_conflict_resolution_records.h"
#include "core/database/value_codec.h"
#include "core/ids/uuid.h"
#include "core/time/clock.h"
#include "portfolio/ledger/asset_repository.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <set>

namespace qv {

namespace {

struct Representative {
    Decimal close;
    std::string source;
};

// One asset day: the first quote of each distinct close.
struct Group {
    std::string assetId;
    std::int64_t day = 0;  // stored Unix seconds
    int rows = 0;
    // Raw closes and sources, parsed only when the day holds more than one row.
    std::vector<std::pair<std::string, std::string>> raw;
};

// A bar of one of the market-data providers: a cache the quote sync refills, never put on the change log.
bool isProviderQuote(const QuoteRecord& q) {
    static const std::set<std::string> kProviders{"YAHOO", "TENCENT", "SINA", "CURRENCY_API"};
    return kProviders.count(q.source) > 0;
}

}  // namespace

// An empty id function falls back to random UUIDs; passing one makes the ids predictable.
QuoteReconciliationService::QuoteReconciliationService(std::shared_ptr<db::AppDatabase> database, const Clock& clock,
                                                       std::function<std::string()> newId)
    : database_(std::move(database)), clock_(clock), newId_(newId ? std::move(newId) : [] { return newUuidV4(); }) {}

// The queued job uses this, so the service must stay alive until the future finishes. The same
// holds for list and resolve.
QFuture<std::vector<FxConflictRecord>> QuoteReconciliationService::rebuild() {
    return database_->transaction([this](db::Executor& ex) { return rebuild(ex); });
}

QFuture<std::vector<FxConflictRecord>> QuoteReconciliationService::list() const {
    return database_->run([this](db::Executor& ex) { return list(ex); });
}

QFuture<std::vector<FxConflictRecord>> QuoteReconciliationService::resolve(FxConflictRecord conflict,
                                                                           std::string keptSource) {
    return database_->transaction([this, conflict = std::move(conflict), keptSource = std::move(keptSource)](
                                      db::Executor& ex) { return resolve(ex, conflict, keptSource); });
}

std::vector<FxConflictRecord> QuoteReconciliationService::list(db::Executor& ex) const {
    return ex.selectRows<FxConflictRecord>("ORDER BY day DESC");
}

// Reads the quotes once in sorted order and holds one asset day at a time. Conflict rows get new
// ids on each rebuild, so an id from an earlier list does not last.
std::vector<FxConflictRecord> QuoteReconciliationService::rebuild(db::Executor& ex) {
    const DateTime now = clock_.nowUtc();
    std::vector<FxConflictRecordsCompanion> conflicts;
    Group group;
    // Closes a finished group and adds a conflict if it holds at least two distinct closes. It
    // also returns early for the empty group at the start.
    auto flush = [&] {
        if (group.rows < 2) return;
        std::vector<Representative> reps;
        for (const auto& [closeText, source] : group.raw) {
            const Decimal close = db::codec::fromSql(db::codec::Tag<Decimal>{}, db::SqlValue(closeText));
            // Closes are compared as decimals, not as text, and the first source seen with a close
            // stands for it.
            if (std::none_of(reps.begin(), reps.end(), [&](const Representative& r) { return r.close == close; }))
                reps.push_back({close, source});
        }
        if (reps.size() < 2) return;
        // After sorting, the front is the lowest close and the back the highest. Closes of 11, 10
        // and 12 are stored as one conflict between 10 and 12; the 11 is not named.
        std::stable_sort(reps.begin(), reps.end(),
                         [](const Representative& a, const Representative& b) { return a.close < b.close; });
        conflicts.push_back(FxConflictRecordsCompanion::insert(
            newId_(), group.assetId, DateTime::fromUnixSeconds(group.day, true), reps.front().source,
            reps.back().source, reps.front().close, reps.back().close, now));
    };
    // Rows of one asset day arrive together; only days with more than one row are looked at closely.
    const db::TableInfo& table = QuoteRecordsTable::info();
    const auto assetCol = static_cast<std::size_t>(table.columnIndex("asset_id"));
    const auto dayCol = static_cast<std::size_t>(table.columnIndex("day"));
    const auto closeCol = static_cast<std::size_t>(table.columnIndex("close"));
    const auto sourceCol = static_cast<std::size_t>(table.columnIndex("source"));
    // The sort order is what makes grouping work: unsorted, one asset day would be split into
    // several groups and its conflict missed.
    ex.forEachRow(table, "WHERE deleted_at IS NULL ORDER BY asset_id, day", {}, [&](const db::ResultRow& r) {
        const std::string& assetId = r.at(assetCol).text();
        const std::int64_t day = r.at(dayCol).toInt();
        if (group.rows == 0 || day != group.day || assetId != group.assetId) {
            flush();
            group.assetId = assetId;
            group.day = day;
            group.rows = 0;
            group.raw.clear();
        }
        ++group.rows;
        group.raw.emplace_back(r.at(closeCol).toText(), r.at(sourceCol).toText());
    });
    // No change of key follows the last group, so it has to be closed here.
    flush();
    // Clearing and refilling belong together, or a failed insert would leave the table empty.
    ex.transaction([&] {
        ex.deleteWhere<FxConflictRecordsTable>();
        ex.insertAll(conflicts);
    });
    return list(ex);
}

// Goes by the conflict's asset and day, not its id, so a record listed before a rebuild still
// works.
std::vector<FxConflictRecord> QuoteReconciliationService::resolve(db::Executor& ex, const FxConflictRecord& conflict,
                                                                  const std::string& keptSource) {
    ex.transaction([&] {
        const db::QuoteDao quotes(*database_);
        const CivilDate conflictDate = conflict.day.date();
        std::optional<QuoteRecord> kept;
        std::vector<QuoteRecord> removed;
        for (auto& q : quotes.getForAsset(ex, conflict.assetId)) {
            if (q.day.date() != conflictDate) continue;
            if (q.source == keptSource) {
                if (!kept) kept = q;
            } else {
                removed.push_back(std::move(q));
            }
        }
        // Without a quote from the source to keep, nothing is deleted or recorded, and the current
        // list is returned.
        if (!kept) return;
        if (!removed.empty()) {
            // Two parallel arrays: entry i of both describes the same removed quote. Closes go in
            // as text so that no digits are lost to floating point.
            auto sources = nlohmann::json::array();
            auto rates = nlohmann::json::array();
            for (const auto& q : removed) {
                sources.push_back(q.source);
                rates.push_back(q.close.toString());
            }
            // Recorded before the deletion below, with the values read while the quotes were still
            // there.
            ex.insert(FxConflictResolutionRecordsCompanion::insert(newId_(), conflict.assetId, conflict.day, keptSource,
                                                                   sources.dump(), kept->close, rates.dump(),
                                                                   clock_.nowUtc()));
        }
        // Quotes of the market providers are a cache and go outright; the others were typed or imported,
        // are synced, and leave through the manual-quote delete so that other devices drop them too.
        // Rows already deleted are tombstones whose deletion was queued before; they go outright.
        const AssetRepository manual(*database_, clock_);
        for (const auto& q : ex.selectRows<QuoteRecord>("WHERE asset_id = ? AND day = ? AND source <> ?",
                                                        {conflict.assetId, db::codec::toSql(conflict.day),
                                                         keptSource})) {
            if (q.deletedAt || isProviderQuote(q))
                ex.deleteWhere<QuoteRecordsTable>("id = ?", {q.id});
            else
                manual.deleteManualQuote(ex, q.id);
        }
        // Runs inside the same transaction, so the conflict table changes together with the quotes
        // it is derived from.
        rebuild(ex);
    });
    return list(ex);
}

}  // namespace qv
