#include "core/database/daos/activity_dao.h"

#include "core/async/side_by_side.h"
#include "core/database/daos/soft_delete.h"
#include "core/database/database_error.h"
#include "core/database/database_log.h"
#include "core/database/in_chunks.h"
#include "core/database/row_changes.h"
#include "core/database/row_order.h"
#include "core/database/statement_row.h"
#include "core/database/value_codec.h"
#include "core/memory/bulk_memory.h"
#include "core/text/number_text.h"
#include "core/time/clock.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>

namespace qv::db {

namespace {

constexpr const char* kLive = "WHERE deleted_at IS NULL";

// Older kernels and headers lack it; the call then fails and the pages fault in as they are touched.
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;
#endif

template <class Rows>
void append(Rows& out, Rows&& more) {
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

std::optional<DateTime> dateOf(const SqlValue& v) {
    if (v.isNull()) return std::nullopt;
    return codec::fromSql(codec::Tag<DateTime>{}, v);
}

using OrderKey = std::pair<std::int64_t, std::int64_t>;

OrderKey orderKeyOf(const ActivityRecord& a) {
    return OrderKey(a.activityDate.microsecondsSinceEpoch(), a.createdAt.microsecondsSinceEpoch());
}

// The pages of a vector's capacity made present now, a slice on each thread of the fill: a patch's copy of a
// large ledger is fresh memory, tens of megabytes, and one thread faulting it in took longer than the copy.
// Small pages: asking for huge ones had the system compact memory for them, which took longer still.
void bringInSideBySide(const std::vector<ActivityRecord>& rows, std::size_t first = 0,
                       std::size_t last = std::numeric_limits<std::size_t>::max()) {
    constexpr std::uintptr_t kPage = 4096;
    const auto base = reinterpret_cast<std::uintptr_t>(rows.data() + first);
    const std::size_t n = std::min(last, rows.capacity()) - std::min(first, rows.capacity());
    fillSideBySide(n, 8192, [&](std::size_t begin, std::size_t end) {
        // Whole pages inside the slice only: a page across two slices is brought in on first touch.
        const std::uintptr_t from = (base + begin * sizeof(ActivityRecord) + kPage - 1) & ~(kPage - 1);
        const std::uintptr_t to = (base + end * sizeof(ActivityRecord)) & ~(kPage - 1);
        if (from < to) madvise(reinterpret_cast<void*>(from), to - from, kPopulateWrite);
    });
}

// From this many stored rows on, the rows are read in stretches of rowids side by side.
constexpr std::size_t kSideBySideRows = 20'000;

// Every live activity in table order, with `rowids` when given: in `parts` stretches of rowids read side by
// side on connections of their own where the database allows it, else in one read.
// `beside`, when given, has its parts read in the same read transaction.
std::vector<ActivityRecord> liveInTableOrder(Executor& ex, std::size_t room, std::size_t parts,
                                             std::vector<std::int64_t>* rowids, ReadBeside* beside = nullptr) {
    const std::string tail = std::string(kLive) + " ORDER BY rowid";
    const int rowidColumn = static_cast<int>(ActivityRecordsTable::info().columns().size());
    std::vector<ActivityRecord> rows;
    if (rowids) rowids->clear();
    std::optional<std::pair<std::int64_t, std::int64_t>> bounds;
    if (parts > 1) {
        // Each bound alone is one step down the table's tree; asked for together they scan every row.
        const auto range = ex.select("SELECT (SELECT min(rowid) FROM activity_records), "
                                     "(SELECT max(rowid) FROM activity_records)");
        if (!range.empty() && !range.front().at(0).isNull())
            bounds.emplace(range.front().at(0).toInt(), range.front().at(1).toInt());
    }
    if (bounds && static_cast<std::uint64_t>(bounds->second - bounds->first) >= parts) {
        // Stretches of equal rowid spans; the first and the last are open-ended, so that every row is in one.
        const auto span = static_cast<std::uint64_t>(bounds->second - bounds->first) / parts + 1;
        const std::size_t partRoom = room / parts + room / 16 + 64;
        std::vector<std::vector<ActivityRecord>> partRows(parts);
        std::vector<std::vector<std::int64_t>> partRowids(parts);
        std::vector<std::function<void(Executor&)>> reads;
        for (std::size_t p = 0; p < parts; ++p) {
            const std::int64_t from = p == 0 ? std::numeric_limits<std::int64_t>::min()
                                             : bounds->first + static_cast<std::int64_t>(span * p);
            const std::int64_t to = p + 1 == parts ? std::numeric_limits<std::int64_t>::max()
                                                   : bounds->first + static_cast<std::int64_t>(span * (p + 1)) - 1;
            reads.push_back([&, p, from, to](Executor& side) {
                std::vector<ActivityRecord>& out = partRows[p];
                out.reserve(partRoom);
                if (rowids) partRowids[p].reserve(partRoom);
                side.forEachStatementRowWithRowid(ActivityRecordsTable::info(),
                                                  std::string(kLive) + " AND rowid BETWEEN ? AND ? ORDER BY rowid",
                                                  {from, to}, [&](const StatementRow& r) {
                                                      out.push_back(ActivityRecord::fromStatement(r));
                                                      if (rowids) partRowids[p].push_back(r.integer(rowidColumn));
                                                  });
            });
        }
        // The carried read is told of its end once the ledger's parts are let go: its list may take
        // their room.
        bool told = false;
        auto tell = [&](bool read) {
            if (beside && !told) beside->end(read);
            told = true;
        };
        try {
            if (beside)
                for (auto& part : beside->begin(ex)) reads.push_back(std::move(part));
            if (ex.readSideBySide(reads)) {
                // Told first: a carried read that finishes beside (see liveInOrder) does so while the rows
                // are put together here.
                tell(true);
                std::size_t total = 0;
                for (const auto& part : partRows) total += part.size();
                rows.reserve(total);
                if (rowids) rowids->reserve(total);
                for (std::size_t p = 0; p < parts; ++p) {
                    // Each part's stretch of the list brought in just before its rows move there, and the
                    // part let go after: the whole list brought in first was held beside every part.
                    bringInSideBySide(rows, rows.size(), rows.size() + partRows[p].size());
                    append(rows, std::move(partRows[p]));
                    std::vector<ActivityRecord>().swap(partRows[p]);
                    if (rowids) rowids->insert(rowids->end(), partRowids[p].begin(), partRowids[p].end());
                    std::vector<std::int64_t>().swap(partRowids[p]);
                }
                return rows;
            }
        } catch (...) {
            tell(false);
            throw;
        }
        tell(false);
    }
    if (rowids) {
        rows.reserve(room);
        prepareBulkCapacity(rows);
        rowids->reserve(room);
        ex.forEachStatementRowWithRowid(ActivityRecordsTable::info(), tail, {}, [&](const StatementRow& r) {
            rows.push_back(ActivityRecord::fromStatement(r));
            rowids->push_back(r.integer(rowidColumn));
        });
    } else {
        rows = ex.selectRows<ActivityRecord>(tail, {}, room);
    }
    return rows;
}

std::size_t storedActivities(Executor& ex) {
    const auto stored = ex.selectValue("SELECT count(*) FROM activity_records");
    return stored ? static_cast<std::size_t>(std::max<std::int64_t>(stored->toInt(), 0)) : 0;
}

// A carried read whose end runs on a thread of its own, from the moment the carrying read tells it on,
// until join(), which the database thread waits for before it goes on; in its place when no thread is to
// be had. A failure of the carrying read after it told the end has no bearing on it: the carried rows
// were read whole by then.
class CarriedEnd : public ReadBeside {
public:
    explicit CarriedEnd(ReadBeside* inner) : inner_(inner) {}
    ~CarriedEnd() override { join(); }
    CarriedEnd(const CarriedEnd&) = delete;
    CarriedEnd& operator=(const CarriedEnd&) = delete;

    std::vector<std::function<void(Executor&)>> begin(Executor& ex) override { return inner_->begin(ex); }
    void end(bool read) override {
        if (!read) return inner_->end(false);
        try {
            thread_ = std::thread([inner = inner_] { inner->end(true); });
        } catch (const std::system_error&) {
            inner_->end(true);
        }
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    ReadBeside* inner_;
    std::thread thread_;
};

// Every live activity by date, then creation time; equal ones in table order. Read in table order with room
// for every stored row, and ordered here: SQLite would copy every whole row through its sorter. `rowids`,
// when given, gets the rows' rowids in the same order. `parts` none: side by side from kSideBySideRows on.
std::vector<ActivityRecord> liveInOrder(Executor& ex, bool newestFirst, std::vector<std::int64_t>* rowids = nullptr,
                                        std::optional<std::size_t> parts = std::nullopt, ReadBeside* beside = nullptr) {
    const std::size_t room = storedActivities(ex);
    if (!parts)
        parts = room >= kSideBySideRows ? std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8) : 1;
    // A carried read's end (putting its own list together) runs on a thread of its own while these rows
    // are put together and ordered; it is over before they are returned.
    CarriedEnd carried(beside);
    std::vector<ActivityRecord> rows =
        liveInTableOrder(ex, room, std::max<std::size_t>(*parts, 1), rowids, beside ? &carried : nullptr);
    if (newestFirst)
        orderRows(
            rows, orderKeyOf, [](const OrderKey& a, const OrderKey& b) { return a > b; }, rowids);
    else
        orderRows(
            rows, orderKeyOf, [](const OrderKey& a, const OrderKey& b) { return a < b; }, rowids);
    carried.join();
    return rows;
}

// The live ledger, newest first, for one watched query: read whole once, then kept up by reading only the
// rows written since and merging them into a copy of the last list, which its holders share and which
// never changes.
class LiveActivities {
public:
    explicit LiveActivities(const AppDatabase& db) : db_(db) {}

    ActivityRows read(Executor& ex) {
        // Past a few thousand rows, or a twentieth of the list, reading everything costs about as much.
        const std::size_t limit = std::clamp<std::size_t>(rowids_.size() / 20, 256, 4096);
        const auto changed = changes_.take(ex, limit);
        try {
            if (changed && have_) return patched(ex, *changed);
            std::vector<std::int64_t> rowids;
            // The quote rows' whole read, when still to come, is carried along: both tables at once.
            const std::shared_ptr<ReadBeside> beside = db_.readBeside();
            auto rows = liveInOrder(ex, true, &rowids, std::nullopt, beside.get());
            return keep(std::move(rows), std::move(rowids));
        } catch (...) {
            changes_.forget();
            have_ = false;
            rows_ = {};
            rowids_ = {};
            throw;
        }
    }

private:
    // Newest first; equal dates and creation times in table order.
    static bool before(const OrderKey& a, std::int64_t rowidA, const OrderKey& b, std::int64_t rowidB) {
        return a > b || (a == b && rowidA < rowidB);
    }

    ActivityRows keep(std::vector<ActivityRecord> rows, std::vector<std::int64_t> rowids) {
        rows_ = ActivityRows(std::move(rows));
        rowids_ = std::move(rowids);
        have_ = true;
        return rows_;
    }

    ActivityRows patched(Executor& ex, const std::vector<std::int64_t>& changed) {
        // The written rows as they are now; those deleted since (or soft-deleted) are not among them.
        struct Fresh {
            ActivityRecord row;
            std::int64_t rowid;
            OrderKey key;
        };
        std::vector<Fresh> fresh;
        const int rowidColumn = static_cast<int>(ActivityRecordsTable::info().columns().size());
        forEachRowidChunk(changed, [&](const std::string& placeholders, const SqlArgs& args) {
            ex.forEachStatementRowWithRowid(ActivityRecordsTable::info(),
                                            std::string(kLive) + " AND rowid IN (" + placeholders + ")", args,
                                            [&](const StatementRow& r) {
                                                auto row = ActivityRecord::fromStatement(r);
                                                const OrderKey key = orderKeyOf(row);
                                                fresh.push_back({std::move(row), r.integer(rowidColumn), key});
                                            });
        });
        std::sort(fresh.begin(), fresh.end(),
                  [](const Fresh& a, const Fresh& b) { return before(a.key, a.rowid, b.key, b.rowid); });

        // The order first, from the keys alone; then the rows copied into it side by side: the copy of a
        // large ledger's unchanged rows is most of a patch.
        const std::vector<ActivityRecord>& old = rows_.rows();
        struct Source {
            const ActivityRecord* kept;  // null for a fresh row
            ActivityRecord* fresh;
            std::int64_t rowid;
        };
        std::vector<Source> order;
        order.reserve(old.size() + fresh.size());
        auto next = fresh.begin();
        for (std::size_t i = 0; i < old.size(); ++i) {
            const std::int64_t rowid = rowids_[i];
            if (std::binary_search(changed.begin(), changed.end(), rowid)) continue;
            const OrderKey key = orderKeyOf(old[i]);
            for (; next != fresh.end() && before(next->key, next->rowid, key, rowid); ++next)
                order.push_back({nullptr, &next->row, next->rowid});
            order.push_back({&old[i], nullptr, rowid});
        }
        for (; next != fresh.end(); ++next) order.push_back({nullptr, &next->row, next->rowid});

        std::vector<ActivityRecord> rows;
        rows.reserve(order.size());
        bringInSideBySide(rows);
        rows.resize(order.size());
        std::vector<std::int64_t> rowids(order.size());
        auto fill = [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                rowids[i] = order[i].rowid;
                if (order[i].kept != nullptr) {
                    rows[i] = *order[i].kept;
                } else {
                    rows[i] = std::move(*order[i].fresh);
                }
            }
        };
        fillSideBySide(order.size(), 8192, fill);
        return keep(std::move(rows), std::move(rowids));
    }

    const AppDatabase& db_;
    RowChangeTracker changes_{ActivityRecordsTable::info().name()};
    ActivityRows rows_;
    std::vector<std::int64_t> rowids_;  // rowids_[i] is the rowid of rows_[i]
    bool have_ = false;
};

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

std::vector<ActivityRecord> ActivityDao::getTransferLegs(Executor& ex) const {
    auto rows = ex.selectRows<ActivityRecord>(
        std::string(kLive) + " AND type IN ('transfer_in', 'transfer_out') ORDER BY rowid");
    orderRows(rows, orderKeyOf, [](const OrderKey& a, const OrderKey& b) { return a < b; });
    return rows;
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
    return db_.watch<ActivityRows>([live = std::make_shared<LiveActivities>(db_)](Executor& ex) { return live->read(ex); },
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
    insertInPlace(ex, rows);
}

void ActivityDao::insertInPlace(Executor& ex, std::span<const ActivityRecordsCompanion> rows) const {
    if (rows.empty()) return;
    // An update rather than a delete and insert: the triggers then mark the old and the new account.
    ex.transaction([&] {
        ex.writeRows(ActivityRecordsTable::info(), 'r', rows.size(),
                     [&rows](std::size_t i) { return Executor::PartialRow::of(rows[i]); });
    });
    db_.log().info("批量保存活动 | 条数=" + intText(rows.size()));
}

int ActivityDao::softDeleteById(Executor& ex, const std::string& id, const DateTime& at) const {
    const int n = softDeleteRow<ActivityRecordsCompanion>(ex, id, at);
    db_.log().info("软删除活动 | id=" + id + " | 影响行数=" + intText(n));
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

std::vector<ActivityRecord> liveActivitiesNewestFirstInParts(Executor& ex, std::size_t parts,
                                                             std::vector<std::int64_t>* rowids) {
    return liveInOrder(ex, true, rowids, parts);
}

}  // namespace qv::db
