/*
 * Reads and writes activities and keeps the change log in step with the rows. The methods that
 * return a future run on the database's executor, and the writes put row changes and events in one
 * transaction. Changed rows are logged through recordIfLive, which reads them again after the
 * write, so deleted rows get no such event; deletes are logged by id. The synchronous save can
 * join a running transaction, which createSameAccountFx uses to store two legs together.
 */
#include "portfolio/ledger/activity_repository.h"

#include "core/database/daos/activity_dao.h"
#include "core/domain/activity_type.h"
#include "core/ids/uuid.h"
#include "core/text/strings.h"
#include "core/time/clock.h"
#include "portfolio/ledger/soft_delete.h"

#include <algorithm>
#include <unordered_set>

namespace qv {

namespace {

// Names the table and the kind of change for the raw UPDATE statements in linkPair and unlinkPair,
// which go through execute instead of the typed update.
const db::TableUpdate kActivityUpdate{"activity_records", db::UpdateKind::Update};

}  // namespace

ActivityRepository::ActivityRepository(db::AppDatabase& db, const Clock& clock)
    : db_(db), clock_(clock), outbox_(db, clock) {}

std::optional<ActivityRecord> ActivityRepository::live(db::Executor& ex, const std::string& id) const {
    return ex.selectOne<ActivityRecord>("WHERE id = ? AND deleted_at IS NULL", {id});
}

// Call it after the write and inside the same transaction: it reads the row afresh, so the event
// holds the final values. A missing or deleted row gives no event.
void ActivityRepository::recordIfLive(db::Executor& ex, const std::string& id) const {
    if (const auto row = live(ex, id)) outbox_.recordActivity(ex, *row);
}

// Matches by id alone, without asking whether the row is live. The caller logs the delete.
void ActivityRepository::softDelete(db::Executor& ex, const std::string& id, const DateTime& at) const {
    markDeleted<ActivityRecordsCompanion>(ex, at, "id = ?", {id});
}

db::WatchHandle ActivityRepository::watchAll(std::function<void(const ActivityRows&)> onData,
                                             std::function<void(const std::exception_ptr&)> onError) const {
    return db::ActivityDao(db_, clock_).watchAll(std::move(onData), std::move(onError));
}

QFuture<std::vector<ActivityRecord>> ActivityRepository::getAll() const {
    return db_.run([](db::Executor& ex) {
        // Equal dates and creation times stay in table order, whichever index SQLite walks.
        return ex.selectRows<ActivityRecord>("WHERE deleted_at IS NULL ORDER BY activity_date ASC, created_at ASC, rowid");
    });
}

QFuture<std::optional<ActivityRecord>> ActivityRepository::getById(const std::string& id) const {
    return db_.run([this, id](db::Executor& ex) { return live(ex, id); });
}

QFuture<std::optional<ActivityRecord>> ActivityRepository::findByIdempotencyKey(const std::string& key) const {
    const std::string trimmed = trim(key);
    return db_.run([trimmed](db::Executor& ex) -> std::optional<ActivityRecord> {
        // A blank key finds nothing, without a query.
        if (trimmed.empty()) return std::nullopt;
        // There is no condition on deleted_at, so a key used by a deleted activity is still found.
        return ex.selectOne<ActivityRecord>("WHERE idempotency_key = ? LIMIT 1", {trimmed});
    });
}

QFuture<std::string> ActivityRepository::save(ActivitySaveRequest request) {
    return db_.run([this, request = std::move(request)](db::Executor& ex) { return save(ex, request); });
}

std::string ActivityRepository::save(db::Executor& ex, const ActivitySaveRequest& request) {
    const DateTime now = clock_.nowUtc();
    // Read before the write: the kept columns come from the live row as it was.
    std::optional<ActivityRecord> stored;
    std::string id;
    if (request.id) {
        id = *request.id;
        // If the given id names no live row, stored stays empty and the row is built under that id
        // without earlier values to keep.
        stored = live(ex, id);
    } else {
        id = newUuidV4();
    }
    // Inside a caller's transaction this one joins it, so a later failure there undoes this save
    // too.
    ex.transaction([&] {
        ex.upsert(activitySaveRow(request, stored, id, now));
        recordIfLive(ex, id);
    });
    return id;
}

QFuture<void> ActivityRepository::remove(std::string id) {
    return db_.run([this, id = std::move(id)](db::Executor& ex) {
        ex.transaction([&] {
            softDelete(ex, id, clock_.nowUtc());
            outbox_.recordDelete(ex, SyncEntity::activity, id);
        });
    });
}

QFuture<void> ActivityRepository::markReviewed(std::vector<std::string> ids) {
    return db_.run([this, ids = std::move(ids)](db::Executor& ex) {
        std::vector<std::string> distinct;
        std::unordered_set<std::string> seen;
        // insert reports true only for the first sight of an id, so a, b, a becomes a, b:
        // first-seen order is kept and each live row is logged once.
        for (const auto& id : ids)
            if (seen.insert(id).second) distinct.push_back(id);
        // With no ids, no transaction is opened.
        if (distinct.empty()) return;
        const DateTime now = clock_.nowUtc();
        ex.transaction([&] {
            ActivityRecordsCompanion c;
            c.needsReview = false;
            c.updatedAt = now;
            // The update isn't limited to live rows, but the loop after it logs only those that
            // are live.
            for (const auto& id : distinct) ex.update(c, "id = ?", {id});
            for (const auto& id : distinct) recordIfLive(ex, id);
        });
    });
}

QFuture<void> ActivityRepository::setExternal(std::string id) {
    return db_.run([this, id = std::move(id)](db::Executor& ex) {
        const DateTime now = clock_.nowUtc();
        ex.transaction([&] {
            ActivityRecordsCompanion c;
            c.isExternal = true;
            c.updatedAt = now;
            // A deleted row is updated as well but gets no event, since recordIfLive skips it.
            ex.update(c, "id = ?", {id});
            recordIfLive(ex, id);
        });
    });
}

QFuture<void> ActivityRepository::linkPair(std::string first, std::string second, std::optional<std::string> groupId) {
    return db_.run([=, this](db::Executor& ex) {
        // A given group id is trimmed. If it is absent or blank, one is made from the ids in
        // argument order: a and b give "link:a:b", while b and a give "link:b:a".
        const std::string group = groupId && !isBlank(*groupId) ? trim(*groupId) : "link:" + first + ":" + second;
        ex.transaction([&] {
            // Pairing leaves updated_at as it was.
            for (const auto& id : {first, second})
                ex.execute("UPDATE activity_records SET source_group_id = ? WHERE id = ?", {group, id},
                           {kActivityUpdate});
            recordIfLive(ex, first);
            recordIfLive(ex, second);
        });
    });
}

QFuture<void> ActivityRepository::unlinkPair(std::string groupId) {
    return db_.run([this, groupId = std::move(groupId)](db::Executor& ex) {
        ex.transaction([&] {
            // The ids must be collected before the update, which clears the very column the query
            // searches; afterwards the group's members could no longer be found.
            std::vector<std::string> ids;
            for (const auto& row : ex.select(
                     "SELECT id FROM activity_records WHERE source_group_id = ? AND deleted_at IS NULL", {groupId}))
                ids.push_back(row.at(0).toText());
            // Clears the group on deleted rows too, though only the live ones collected above are
            // logged.
            ex.execute("UPDATE activity_records SET source_group_id = NULL WHERE source_group_id = ?", {groupId},
                       {kActivityUpdate});
            for (const auto& id : ids) recordIfLive(ex, id);
        });
    });
}

// Stores a currency exchange within one account as a transfer out and a transfer in. The two rows
// share a fresh group id, which ties them together for unlinkPair as well.
QFuture<void> ActivityRepository::createSameAccountFx(std::string accountId, std::string accountCurrency, DateTime date,
                                                      std::string fromCurrency, Decimal fromAmount,
                                                      std::string toCurrency, Decimal toAmount) {
    return db_.run([=, this](db::Executor& ex) {
        const std::string group = "fx:" + newUuidV4();
        // Both rates come from one call on the pair, the outgoing leg's first; swapping the names
        // would give each leg the other's rate.
        const auto [outRate, inRate] =
            sameAccountFxRates(accountCurrency, fromCurrency, toCurrency, fromAmount, toAmount);
        // Builds the request for one leg. It sets no id, so each save creates a new row, and the
        // currency is trimmed and upper-cased: " usd " becomes "USD".
        const auto leg = [&](ActivityType type, const Decimal& amount, const std::string& currency,
                             const Decimal& rate) {
            ActivitySaveRequest r;
            r.accountId = accountId;
            r.activityDate = date;
            r.amount = amount;
            r.currency = toUpperCase(trim(currency));
            r.type = type;
            r.isExternal = false;
            r.sourceGroupId = group;
            r.fxRate = rate;
            r.status = "posted";
            r.isUserModified = true;
            return r;
        };
        // Both legs or neither.
        ex.transaction([&] {
            save(ex, leg(ActivityType::transferOut, fromAmount, fromCurrency, outRate));
            save(ex, leg(ActivityType::transferIn, toAmount, toCurrency, inRate));
        });
    });
}

// Folds the charges and notes of the other live rows into the row keepId names, then soft-deletes
// the others.
QFuture<void> ActivityRepository::mergeDuplicates(std::vector<std::string> ids, std::string keepId) {
    return db_.run([this, ids = std::move(ids), keepId = std::move(keepId)](db::Executor& ex) {
        const auto kept = live(ex, keepId);
        // Without a live row to keep, nothing may be deleted, or the duplicates would vanish with
        // no survivor.
        if (!kept) return;
        std::vector<ActivityChargeLine> charges = ActivityChargeLine::listFromMetadata(kept->metadataJson);
        std::vector<std::string> notes;
        const auto addNote = [&](const std::optional<std::string>& text) {
            if (!text || isBlank(*text)) return;
            std::string note = trim(*text);
            // Notes are compared after trimming, and the kept row's comes first. "Rent", " Rent "
            // and "May" end up as "Rent · May".
            if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(std::move(note));
        };
        addNote(kept->notes);
        for (const auto& id : ids) {
            // The list may contain keepId itself. It is skipped here and again in the delete loop,
            // which would otherwise delete the row being kept.
            if (id == keepId) continue;
            const auto row = live(ex, id);
            // A deleted or unknown id adds neither charges nor notes.
            if (!row) continue;
            for (auto& line : ActivityChargeLine::listFromMetadata(row->metadataJson))
                if (std::find(charges.begin(), charges.end(), line) == charges.end())
                    charges.push_back(std::move(line));
            addNote(row->notes);
        }
        ex.transaction([&] {
            ActivityRecordsCompanion c;
            c.metadataJson = ActivityChargeLine::mergeMetadata(kept->metadataJson, charges);
            // With no notes at all the field stays unset, and the update leaves the column alone.
            if (!notes.empty()) {
                std::string joined;
                for (const auto& note : notes) joined += (joined.empty() ? "" : " · ") + note;
                c.notes = joined;
            }
            c.updatedAt = clock_.nowUtc();
            ex.update(c, "id = ?", {keepId});
            const DateTime now = clock_.nowUtc();
            for (const auto& id : ids) {
                if (id == keepId) continue;
                softDelete(ex, id, now);
                outbox_.recordDelete(ex, SyncEntity::activity, id);
            }
            // Logged last, after the duplicates' deletes, and read back so that the event carries
            // the merged charges and notes.
            recordIfLive(ex, keepId);
        });
    });
}

}  // namespace qv
