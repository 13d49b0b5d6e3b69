/*
 * Stores target values for widgets, each identified by a logical id, a subject key and a target
 * key. Reads and writes run as database tasks and return futures, while the watch methods deliver
 * live rows through callbacks. Clearing a target marks its row as deleted instead of removing it,
 * and a later save brings the same row back. Each write changes the row and records the change in
 * the outbox within one transaction.
 */
#include "features/dashboard/data/widget_target_repository.h"

#include "core/error/argument_error.h"
#include "core/ids/sync_ids.h"
#include "core/text/strings.h"
#include "core/time/clock.h"

#include <stdexcept>

namespace qv {

namespace {

constexpr const char* kLiveByUpdate = "WHERE deleted_at IS NULL ORDER BY updated_at DESC";
constexpr const char* kLiveOfLogicalId =
    "WHERE deleted_at IS NULL AND logical_id = ? ORDER BY subject_key ASC, target_key ASC";

std::optional<WidgetTargetRecord> rowOf(db::Executor& ex, const std::string& logicalId, const std::string& subjectKey,
                                        const std::string& targetKey, bool includeDeleted) {
    return ex.selectOne<WidgetTargetRecord>(
        includeDeleted ? "WHERE logical_id = ? AND subject_key = ? AND target_key = ?"
                       : "WHERE logical_id = ? AND subject_key = ? AND target_key = ? AND deleted_at IS NULL",
        {logicalId, subjectKey, targetKey});
}

// Missing and blank text both become none, so the table holds no blank currency or kind: " USD "
// is kept as USD, "  " as none.
std::optional<std::string> trimmedOrNone(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto trimmed = trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace

WidgetTargetRepository::WidgetTargetRepository(db::AppDatabase& db, const Clock& clock)
    : db_(db), clock_(clock), outbox_(db, clock) {}

db::WatchHandle WidgetTargetRepository::watchAll(std::function<void(const std::vector<WidgetTargetRecord>&)> onData,
                                                 std::function<void(const std::exception_ptr&)> onError) const {
    return db_.watch<std::vector<WidgetTargetRecord>>(
        [](db::Executor& ex) { return ex.selectRows<WidgetTargetRecord>(kLiveByUpdate); },
        {WidgetTargetRecordsTable::info().name()}, std::move(onData), std::move(onError));
}

db::WatchHandle WidgetTargetRepository::watchForLogicalId(
    std::string logicalId, std::function<void(const std::vector<WidgetTargetRecord>&)> onData,
    std::function<void(const std::exception_ptr&)> onError) const {
    return db_.watch<std::vector<WidgetTargetRecord>>(
        [logicalId](db::Executor& ex) { return ex.selectRows<WidgetTargetRecord>(kLiveOfLogicalId, {logicalId}); },
        {WidgetTargetRecordsTable::info().name()}, std::move(onData), std::move(onError));
}

// The id is matched as given, whereas getByKey, save and clear trim theirs first.
QFuture<std::vector<WidgetTargetRecord>> WidgetTargetRepository::getAllByLogicalId(std::string logicalId) const {
    return db_.run(
        [logicalId](db::Executor& ex) { return ex.selectRows<WidgetTargetRecord>(kLiveOfLogicalId, {logicalId}); });
}

QFuture<std::optional<WidgetTargetRecord>> WidgetTargetRepository::getByKey(std::string logicalId,
                                                                            std::string subjectKey,
                                                                            std::string targetKey,
                                                                            bool includeDeleted) const {
    // Trims the keys the way save does, so " a " finds the row stored under a.
    return db_.run([l = trim(logicalId), s = trim(subjectKey), t = trim(targetKey), includeDeleted](db::Executor& ex) {
        return rowOf(ex, l, s, t, includeDeleted);
    });
}

QFuture<WidgetTargetRecord> WidgetTargetRepository::save(std::string logicalId, std::string subjectKey,
                                                         std::string targetKey, Decimal targetValue,
                                                         std::optional<std::string> valueKind,
                                                         std::optional<std::string> currency) {
    const std::string l = trim(logicalId);
    const std::string s = trim(subjectKey);
    const std::string t = trim(targetKey);
    // Throws and catches on the spot, so bad arguments reach the caller as a failed future, like
    // database errors, and not as an exception from the call. An empty subjectKey is allowed.
    try {
        if (l.empty()) throw ArgumentError("logicalId", "目标必须关联组件", logicalId);
        if (t.empty()) throw ArgumentError("targetKey", "目标字段不能为空", targetKey);
    } catch (...) {
        return QtFuture::makeExceptionalFuture<WidgetTargetRecord>(std::current_exception());
    }
    // The time is that of the call, not of the moment the queued task runs.
    const DateTime now = clock_.nowUtc();
    // The task holds copies, not the repository, which may be gone by the time the database thread runs it.
    return db_.run([=, outbox = outbox_](db::Executor& ex) {
        WidgetTargetRecord saved;
        ex.transaction([&] {
            // Deleted rows are included, so saving a cleared target reuses its id and creation
            // time instead of making a second row for the same keys.
            const auto existing = rowOf(ex, l, s, t, true);
            WidgetTargetRecordsCompanion c;
            c.id = existing ? existing->id : SyncIds::widgetTarget(l, s, t);
            c.logicalId = l;
            c.subjectKey = s;
            c.targetKey = t;
            c.targetValue = targetValue;
            c.currency = trimmedOrNone(currency);
            c.valueKind = trimmedOrNone(valueKind);
            c.createdAt = existing ? existing->createdAt : now;
            c.updatedAt = now;
            // Set explicitly to bring a cleared row back to life.
            c.deletedAt = std::nullopt;
            ex.upsert(c);
            // Reads the row back so that the outbox and the caller get what the table holds.
            // Throwing here, inside the transaction, undoes the upsert.
            const auto row = rowOf(ex, l, s, t, false);
            if (!row) throw std::logic_error("组件目标保存失败");
            outbox.recordWidgetTarget(ex, *row);
            saved = *row;
        });
        return saved;
    });
}

QFuture<void> WidgetTargetRepository::clear(std::string logicalId, std::string subjectKey, std::string targetKey) {
    const DateTime now = clock_.nowUtc();
    return db_.run([l = trim(logicalId), s = trim(subjectKey), t = trim(targetKey), now,
                    outbox = outbox_](db::Executor& ex) {
        // A target that is absent or already cleared ends here, so no second deletion is recorded
        // and its deletion time stays.
        const auto live = rowOf(ex, l, s, t, false);
        if (!live) return;
        ex.transaction([&] {
            WidgetTargetRecordsCompanion c;
            // Only the two times are set; the keys and the value stay in the row for a later save
            // to find.
            c.updatedAt = now;
            c.deletedAt = now;
            ex.update(c, "id = ?", {live->id});
            // Recorded in the same transaction, so the row is not marked deleted without its
            // outbox entry.
            outbox.recordDelete(ex, SyncEntity::widgetTarget, live->id);
        });
    });
}

}  // namespace qv
