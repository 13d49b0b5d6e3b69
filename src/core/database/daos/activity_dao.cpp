#include "core/database/daos/activity_dao.h"

#include "core/database/database_error.h"
#include "core/database/database_log.h"
#include "core/database/in_chunks.h"
#include "core/database/row_order.h"
#include "core/database/value_codec.h"
#include "core/time/clock.h"

namespace qv::db {

namespace {

constexpr const char* kLive = "WHERE deleted_at IS NULL";

template <class Rows>
void append(Rows& out, Rows&& more) {
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

std::optional<DateTime> dateOf(const SqlValue& v) {
    if (v.isNull()) return std::nullopt;
    return codec::fromSql(codec::Tag<DateTime>{}, v);
}

// Every live activity by date, then creation time; equal ones in table order. Read in table order with room
// for every stored row, and ordered here: SQLite would copy every whole row through its sorter.
std::vector<ActivityRecord> liveInOrder(Executor& ex, bool newestFirst) {
    const auto stored = ex.selectValue("SELECT count(*) FROM activity_records");
    auto rows = ex.selectRows<ActivityRecord>(std::string(kLive) + " ORDER BY rowid", {},
                                              stored ? static_cast<std::size_t>(std::max<std::int64_t>(stored->toInt(), 0))
                                                     : 0);
    using Key = std::pair<std::int64_t, std::int64_t>;
    const auto keyOf = [](const ActivityRecord& a) {
        return Key(a.activityDate.microsecondsSinceEpoch(), a.createdAt.microsecondsSinceEpoch());
    };
    if (newestFirst)
        orderRows(rows, keyOf, [](const Key& a, const Key& b) { return a > b; });
    else
        orderRows(rows, keyOf, [](const Key& a, const Key& b) { return a < b; });
    return rows;
}

}  // namespace

ActivityDao::ActivityDao(AppDatabase& db) : ActivityDao(db, systemClock()) {}
ActivityDao::ActivityDao(AppDatabase& db, const Clock& clock) : db_(db), clock_(clock) {}

std::optional<ActivityRecord> ActivityDao::getById(Executor& ex, const std::string& id) const {
    return ex.selectOne<ActivityRecord>("WHERE id = ? AND deleted_at IS NULL", {id});
}

std::vector<ActivityRecord> ActivityDao::getByIds(Executor& ex, const std::vector<std::string>& ids) const {
    std::vector<ActivityRecord> out;
    forEachInChunk(ids, [&](const std::string& placeholders, const SqlArgs& args) {
        append(out, ex.selectRows<ActivityRecord>("WHERE deleted_at IS NULL AND id IN (" + placeholders + ")", args));
    });
    return out;
}

std::vector<ActivityRecord> ActivityDao::getAll(Executor& ex) const {
    return liveInOrder(ex, false);
}

std::vector<ActivityRecord> ActivityDao::getForAccount(Executor& ex, const std::string& accountId) const {
    return ex.selectRows<ActivityRecord>(
        "WHERE deleted_at IS NULL AND account_id = ? ORDER BY activity_date ASC, created_at ASC", {accountId});
}

std::vector<ActivityRecord> ActivityDao::getForAsset(Executor& ex, const std::string& assetId) const {
    return ex.selectRows<ActivityRecord>("WHERE deleted_at IS NULL AND asset_id = ? ORDER BY activity_date ASC",
                                         {assetId});
}

WatchHandle ActivityDao::watchAll(std::function<void(const ActivityRows&)> onData,
                                  std::function<void(const std::exception_ptr&)> onError) const {
    return db_.watch<ActivityRows>([](Executor& ex) { return ActivityRows(liveInOrder(ex, true)); },
                                   {ActivityRecordsTable::info().name()}, std::move(onData), std::move(onError));
}

std::optional<ActivityRecord> ActivityDao::findByIdempotencyKey(Executor& ex, const std::string& key) const {
    return ex.selectOne<ActivityRecord>("WHERE deleted_at IS NULL AND idempotency_key = ? LIMIT 1", {key});
}

std::set<std::string> ActivityDao::existingIdempotencyKeys(Executor& ex, const std::vector<std::string>& keys) const {
    std::vector<std::string> nonEmpty;
    nonEmpty.reserve(keys.size());
    for (const auto& k : keys)
        if (!k.empty()) nonEmpty.push_back(k);
    std::set<std::string> out;
    forEachInChunk(nonEmpty, [&](const std::string& placeholders, const SqlArgs& args) {
        for (const auto& row : ex.select("SELECT idempotency_key FROM activity_records WHERE deleted_at IS NULL AND "
                                         "idempotency_key IN (" +
                                             placeholders + ")",
                                         args))
            if (!row.at(0).isNull()) out.insert(row.at(0).toText());
    });
    return out;
}

std::optional<DateTime> ActivityDao::firstActivityDateOverall(Executor& ex) const {
    const auto v = ex.selectValue("SELECT MIN(activity_date) FROM activity_records WHERE deleted_at IS NULL");
    return v ? dateOf(*v) : std::nullopt;
}

std::map<std::string, ActivityDateBounds> ActivityDao::boundsByAsset(Executor& ex) const {
    std::map<std::string, ActivityDateBounds> out;
    for (const auto& row : ex.select("SELECT asset_id, MIN(activity_date), MAX(activity_date) FROM activity_records "
                                     "WHERE deleted_at IS NULL AND asset_id IS NOT NULL GROUP BY asset_id")) {
        if (row.at(0).isNull()) continue;
        out[row.at(0).toText()] = ActivityDateBounds{dateOf(row.at(2)), dateOf(row.at(1))};
    }
    return out;
}

void ActivityDao::upsert(Executor& ex, const ActivityRecordsCompanion& c) const {
    if (!c.id.hasValue() || !c.type.hasValue()) throw InvalidDataException("An activity upsert needs id and type");
    ex.upsert(c);
    db_.log().info("保存活动 | id=" + c.id.value() + " | type=" + c.type.value());
}

void ActivityDao::insertAll(Executor& ex, const std::vector<ActivityRecordsCompanion>& rows) const {
    if (rows.empty()) return;
    // An update rather than a delete and insert: the triggers then mark the old and the new account.
    ex.transaction([&] {
        for (const auto& c : rows) ex.replaceByKey(c);
    });
    db_.log().info("批量保存活动 | 条数=" + std::to_string(rows.size()));
}

int ActivityDao::softDeleteById(Executor& ex, const std::string& id, const DateTime& at) const {
    ActivityRecordsCompanion c;
    c.updatedAt = at;
    c.deletedAt = at;
    const int n = ex.update(c, "id = ?", {id});
    db_.log().info("软删除活动 | id=" + id + " | 影响行数=" + std::to_string(n));
    return n;
}

void ActivityDao::setMetadata(Executor& ex, const std::string& id, const std::optional<std::string>& metadataJson,
                              const std::optional<std::string>& notes) const {
    ActivityRecordsCompanion c;
    c.metadataJson = metadataJson;
    if (notes) c.notes = *notes;
    c.updatedAt = clock_.nowUtc();
    ex.update(c, "id = ?", {id});
}

void ActivityDao::markReviewed(Executor& ex, const std::vector<std::string>& ids) const {
    ActivityRecordsCompanion c;
    c.needsReview = false;
    c.updatedAt = clock_.nowUtc();
    forEachInChunk(ids, [&](const std::string& placeholders, const SqlArgs& args) {
        ex.update(c, "id IN (" + placeholders + ")", args);
    });
}

void ActivityDao::setExternal(Executor& ex, const std::string& id) const {
    ActivityRecordsCompanion c;
    c.isExternal = true;
    c.updatedAt = clock_.nowUtc();
    ex.update(c, "id = ?", {id});
}

void ActivityDao::setSourceGroupId(Executor& ex, const std::string& id,
                                   const std::optional<std::string>& groupId) const {
    ActivityRecordsCompanion c;
    c.sourceGroupId = groupId;
    ex.update(c, "id = ?", {id});
}

void ActivityDao::clearSourceGroup(Executor& ex, const std::string& groupId) const {
    ActivityRecordsCompanion c;
    c.sourceGroupId = std::nullopt;
    ex.update(c, "source_group_id = ?", {groupId});
}

}  // namespace qv::db
