#include "core/database/daos/quote_dao.h"

#include "core/database/daos/soft_delete.h"
#include "core/database/database_error.h"
#include "core/database/database_log.h"
#include "core/database/in_chunks.h"
#include "core/database/row_changes.h"
#include "core/database/row_order.h"
#include "core/database/statement_row.h"
#include "core/database/value_codec.h"
#include "core/memory/heap_settings.h"
#include "core/text/number_text.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <set>
#include <thread>
#include <utility>

namespace qv::db {

namespace {

// Room for every stored row at once: counting is cheap next to growing a result of a million rows.
std::size_t storedRows(Executor& ex) {
    const auto stored = ex.selectValue("SELECT count(*) FROM quote_records");
    return stored ? static_cast<std::size_t>(std::max<std::int64_t>(stored->toInt(), 0)) : 0;
}

// Every live quote, newest day first; a day's quotes in table order.
std::vector<QuoteRecord> liveNewestFirst(Executor& ex) {
    auto rows = ex.selectRows<QuoteRecord>("WHERE deleted_at IS NULL", {}, storedRows(ex));
    // Ordered here rather than by SQLite, which would copy every whole row through its sorter (day has no index).
    orderRows(
        rows, [](const QuoteRecord& q) { return q.day.microsecondsSinceEpoch(); },
        [](std::int64_t a, std::int64_t b) { return a > b; });
    return rows;
}

// From this many stored rows on, the rows are read in stretches of rowids side by side.
constexpr std::size_t kSideBySideRows = 200'000;

std::size_t sideBySideParts() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);  // more slows a cache hit reading beside them
}

// A read carried by the ledger's: the longest of its parts ends the ledger's read, and a launch's stored
// projection has been read before it. Eight parts took a third off it; more took nothing more.
std::size_t carriedParts() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

// The rows read in table order, newest day first after: SQLite's sorter would copy every whole row (day has no
// index).
QuoteRows finishedNewestFirst(QuoteRows::Builder& rows, std::vector<std::int64_t>* rowids) {
    rows.orderNewestDayFirst(rowids);
    return rows.finish();
}

}  // namespace

// A whole read in stretches of rowids, to run side by side: the parts, and the rows they read once run.
// Each part counts the rows of its stretch first and waits for the others; the stretches' room in one list
// is shared out once every part has counted, and each part then reads its rows straight into their place.
struct QuoteReadStretches {
    explicit QuoteReadStretches(std::size_t parts) : counted(parts), partRowids(parts), uncounted(parts), rowids(parts) {}

    std::mutex mutex;
    std::condition_variable roomMade;
    std::vector<std::size_t> counted;
    std::unique_ptr<QuoteRows::Builder::Stretches> rows;
    std::vector<std::vector<std::int64_t>> partRowids;
    std::vector<std::function<void(Executor&)>> reads;
    std::size_t uncounted;
    // The rowids of each stretch between the table's first and last when the read was planned: a table whose
    // rows leave few rowids unused holds about as many rows.
    std::vector<std::size_t> rowids;
    std::unique_ptr<QuoteRows::Builder::Stretches> early;
    bool makingEarly = false;
    // A part failed before it counted, the room could not be made, or a part waited too long for the others
    // (parts run one after the other when no threads are to be had): none reads, and the read is not made.
    bool givenUp = false;

    // The room of every stretch once every part has counted; null once given up.
    QuoteRows::Builder::Stretches* roomFor(std::size_t part, std::size_t rowsCounted) {
        std::unique_lock lock(mutex);
        if (givenUp) return nullptr;
        counted[part] = rowsCounted;
        --uncounted;
        // The first to count makes room for as many rows as there are rowids while the others count (making
        // tens of megabytes takes as long), when its own stretch leaves few rowids unused.
        if (uncounted > 0 && !makingEarly && !early && rowsCounted * 9 >= rowids[part] * 8) {
            makingEarly = true;
            lock.unlock();
            std::unique_ptr<QuoteRows::Builder::Stretches> made;
            try {
                std::size_t span = 0;
                for (const std::size_t n : rowids) span += n;
                made = std::make_unique<QuoteRows::Builder::Stretches>(span);
            } catch (...) {
                // made again below for the rows counted
            }
            lock.lock();
            early = std::move(made);
            makingEarly = false;
            roomMade.notify_all();
        }
        // Counting a stretch takes milliseconds: a wait this long means the others are not running beside.
        const bool ready = roomMade.wait_for(lock, std::chrono::seconds(2), [&] {
            return rows != nullptr || givenUp || (uncounted == 0 && !makingEarly);
        });
        if (!ready) givenUp = true;
        if (!givenUp && !rows) {
            std::size_t total = 0;
            for (const std::size_t n : counted) total += n;
            try {
                // Room left over by rowids no row holds is filled and held as the list's: past an eighth, the
                // room is made again.
                if (early && early->room() >= total && early->room() - total <= total / 8 + 4096 &&
                    early->place(counted)) {
                    rows = std::move(early);
                } else {
                    early.reset();
                    rows = std::make_unique<QuoteRows::Builder::Stretches>(total);
                    if (!rows->place(counted)) givenUp = true;
                }
            } catch (...) {
                givenUp = true;
            }
        }
        roomMade.notify_all();
        return givenUp ? nullptr : rows.get();
    }
    void giveUp() {
        std::lock_guard lock(mutex);
        givenUp = true;
        roomMade.notify_all();
    }

    // Once every part has run: their rows as one list, or none when the parts gave up.
    std::optional<QuoteRows> finish(std::vector<std::int64_t>* rowids) {
        if (givenUp || !rows) return std::nullopt;
        if (rowids) {
            std::size_t total = 0;
            for (const auto& ids : partRowids) total += ids.size();
            rowids->reserve(total);
            for (std::vector<std::int64_t>& ids : partRowids) {
                rowids->insert(rowids->end(), ids.begin(), ids.end());
                std::vector<std::int64_t>().swap(ids);
            }
        }
        QuoteRows::Builder all;
        rows->moveInto(all);
        rows.reset();
        return finishedNewestFirst(all, rowids);
    }
};

namespace {

// Nothing when the table has too few rowids for `parts` stretches. `stored`, when given, counts the table's
// rows: when they leave few of its rowids unused, each stretch takes its rowids as its room uncounted.
std::unique_ptr<QuoteReadStretches> stretchesOf(Executor& ex, std::size_t parts, bool withRowids,
                                                std::optional<std::size_t> stored = std::nullopt) {
    // Each bound alone is one step down the table's tree; asked for together they scan every row.
    const auto range = ex.select("SELECT (SELECT min(rowid) FROM quote_records), "
                                 "(SELECT max(rowid) FROM quote_records)");
    if (range.empty() || range.front().at(0).isNull()) return nullptr;
    const std::pair<std::int64_t, std::int64_t> bounds{range.front().at(0).toInt(), range.front().at(1).toInt()};
    if (static_cast<std::uint64_t>(bounds.second - bounds.first) < parts) return nullptr;
    // Stretches of equal rowid spans; the first and the last are open-ended, so that every row is in one.
    const auto span = static_cast<std::uint64_t>(bounds.second - bounds.first) / parts + 1;
    const int rowidColumn = static_cast<int>(QuoteRecordsTable::info().columns().size());
    const auto rowidsUsed = static_cast<std::uint64_t>(bounds.second - bounds.first) + 1;
    const bool roomIsRowids = stored && *stored * 9 >= rowidsUsed * 8;
    auto out = std::make_unique<QuoteReadStretches>(parts);
    for (std::size_t p = 0; p < parts; ++p) {
        const std::int64_t from = p == 0 ? std::numeric_limits<std::int64_t>::min()
                                         : bounds.first + static_cast<std::int64_t>(span * p);
        const std::int64_t to = p + 1 == parts ? std::numeric_limits<std::int64_t>::max()
                                               : bounds.first + static_cast<std::int64_t>(span * (p + 1)) - 1;
        const std::int64_t first = std::max(from, bounds.first), last = std::min(to, bounds.second);
        out->rowids[p] = last < first ? 0 : static_cast<std::size_t>(last - first) + 1;
        std::vector<std::int64_t>* ids = withRowids ? &out->partRowids[p] : nullptr;
        const std::size_t rowidRoom = out->rowids[p];
        out->reads.push_back([stretches = out.get(), p, ids, from, to, rowidColumn, roomIsRowids,
                              rowidRoom](Executor& side) {
            std::size_t room = rowidRoom;
            if (!roomIsRowids) {
                try {
                    // Soft-deleted rows are counted too: the room they leave is closed up as the stretches join.
                    room = 0;
                    if (const auto counted = side.selectValue(
                            "SELECT count(*) FROM quote_records WHERE rowid BETWEEN ? AND ?", {from, to}))
                        room = static_cast<std::size_t>(std::max<std::int64_t>(counted->toInt(), 0));
                } catch (...) {
                    stretches->giveUp();
                    throw;
                }
            }
            QuoteRows::Builder::Stretches* rows = stretches->roomFor(p, room);
            if (!rows) return;
            if (ids) ids->reserve(room);
            try {
                side.forEachStatementRowWithRowid(
                    QuoteRecordsTable::info(), "WHERE deleted_at IS NULL AND rowid BETWEEN ? AND ? ORDER BY rowid",
                    {from, to}, [&](const StatementRow& r) {
                        rows->addFromStatement(p, r);
                        if (ids) ids->push_back(r.integer(rowidColumn));
                    });
            } catch (const std::length_error&) {
                // More rows than counted (written between the count and the read): the list is read again whole.
                stretches->giveUp();
            }
        });
    }
    return out;
}

// `parts` none: side by side from kSideBySideRows stored rows on.
QuoteRows readLiveRows(Executor& ex, std::optional<std::size_t> given, std::vector<std::int64_t>* rowids) {
    const std::size_t room = storedRows(ex);
    const std::size_t parts = given ? *given : room >= kSideBySideRows ? sideBySideParts() : 1;
    const std::string_view all = "WHERE deleted_at IS NULL ORDER BY rowid";
    const int rowidColumn = static_cast<int>(QuoteRecordsTable::info().columns().size());
    if (rowids) rowids->clear();
    auto finished = [&](QuoteRows::Builder& rows) { return finishedNewestFirst(rows, rowids); };
    if (parts > 1) {
        auto stretches = stretchesOf(ex, parts, rowids != nullptr, room);
        if (stretches && ex.readSideBySide(stretches->reads)) {
            if (auto read = stretches->finish(rowids)) return std::move(*read);
        }
    }
    QuoteRows::Builder rows(room);
    if (rowids) {
        rowids->reserve(room);
        ex.forEachStatementRowWithRowid(QuoteRecordsTable::info(), all, {}, [&](const StatementRow& r) {
            rows.addFromStatement(r);
            rowids->push_back(r.integer(rowidColumn));
        });
    } else {
        ex.forEachStatementRow(QuoteRecordsTable::info(), all, {},
                               [&rows](const StatementRow& r) { rows.addFromStatement(r); });
    }
    return finished(rows);
}

// Every live quote row, newest day first; quotes of one instant in table order. `rowids`, when given,
// gets the rows' rowids in the same order.
QuoteRows liveRowsNewestFirst(Executor& ex, std::vector<std::int64_t>* rowids) {
    return readLiveRows(ex, std::nullopt, rowids);
}

std::optional<DateTime> dateOf(const SqlValue& v) {
    if (v.isNull()) return std::nullopt;
    return codec::fromSql(codec::Tag<DateTime>{}, v);
}

}  // namespace

QuoteRows liveQuoteRowsInParts(Executor& ex, std::size_t parts, std::vector<std::int64_t>* rowids) {
    return readLiveRows(ex, std::max<std::size_t>(parts, 1), rowids);
}

QuoteDao::QuoteDao(AppDatabase& db) : db_(db) {}

std::vector<QuoteRecord> QuoteDao::getAll(Executor& ex) const {
    return liveNewestFirst(ex);
}

QuoteRows QuoteDao::getAllRows(Executor& ex) const {
    return liveRowsNewestFirst(ex, nullptr);
}

struct LiveQuoteRows::State {
    RowChangeTracker changes{QuoteRecordsTable::info().name()};
    QuoteRows rows;
    std::vector<std::int64_t> rowids;  // rowids[i] is the rowid of rows[i]
    bool have = false;
    // A whole read carried by another one (see begin), and whether the rows kept are what it read.
    std::unique_ptr<QuoteReadStretches> ahead;
    bool keptAhead = false;
    std::size_t carriedFrom = 0;

    QuoteRows keep(QuoteRows next, std::vector<std::int64_t> nextRowids) {
        rows = std::move(next);
        rowids = std::move(nextRowids);
        have = true;
        return rows;
    }

    // Newest day first; quotes of one instant in table order.
    static bool before(std::int64_t dayA, std::int64_t rowidA, std::int64_t dayB, std::int64_t rowidB) {
        return dayA > dayB || (dayA == dayB && rowidA < rowidB);
    }

    QuoteRows patched(Executor& ex, const std::vector<std::int64_t>& changed) {
        // The written rows as they are now; those deleted since (or soft-deleted) are not among them.
        struct Fresh {
            QuoteRecord row;
            std::int64_t rowid;
            std::int64_t day;
        };
        std::vector<Fresh> fresh;
        const int rowidColumn = static_cast<int>(QuoteRecordsTable::info().columns().size());
        forEachRowidChunk(changed, [&](const std::string& placeholders, const SqlArgs& args) {
            ex.forEachStatementRowWithRowid(QuoteRecordsTable::info(),
                                            "WHERE deleted_at IS NULL AND rowid IN (" + placeholders + ")", args,
                                            [&](const StatementRow& r) {
                                                auto row = QuoteRecord::fromStatement(r);
                                                const std::int64_t day = row.day.microsecondsSinceEpoch();
                                                fresh.push_back({std::move(row), r.integer(rowidColumn), day});
                                            });
        });
        std::sort(fresh.begin(), fresh.end(),
                  [](const Fresh& a, const Fresh& b) { return before(a.day, a.rowid, b.day, b.rowid); });

        // The assets whose rows change: those written now and those of the rows they replace or drop.
        std::set<std::string> assets;
        for (const Fresh& f : fresh) assets.insert(f.row.assetId);

        // New rows only, each before every kept one (a new day's quotes): the list made puts them in
        // front of the kept rows and shares those rather than copying a million of them.
        const std::int64_t firstChanged = changed.empty() ? 0 : changed.front();
        const std::int64_t lastChanged = changed.empty() ? -1 : changed.back();
        auto changedRow = [&](std::int64_t rowid) {
            return rowid >= firstChanged && rowid <= lastChanged &&
                   std::binary_search(changed.begin(), changed.end(), rowid);
        };
        if (!fresh.empty() && !rows.empty() &&
            before(fresh.back().day, fresh.back().rowid, rows[0].day().microsecondsSinceEpoch(), rowids[0]) &&
            std::none_of(rowids.begin(), rowids.end(), changedRow)) {
            QuoteRows::Builder front(fresh.size());
            if (front.putInFrontOf(rows, fresh.size())) {
                std::vector<std::int64_t> nextRowids;
                nextRowids.reserve(rows.size() + fresh.size());
                for (const Fresh& f : fresh) {
                    front.add(f.row);
                    nextRowids.push_back(f.rowid);
                }
                nextRowids.insert(nextRowids.end(), rowids.begin(), rowids.end());
                front.setPatchOf(rows, std::vector<std::string>(assets.begin(), assets.end()));
                return keep(front.finish(), std::move(nextRowids));
            }
        }

        QuoteRows::Builder next(rows.size() + fresh.size());
        std::vector<std::int64_t> nextRowids;
        nextRowids.reserve(rows.size() + fresh.size());
        // The rows kept between two changes are copied a stretch at a time.
        std::size_t keptFrom = 0;
        auto copyKept = [&](std::size_t to) {
            next.addRowsOf(rows, keptFrom, to);
            nextRowids.insert(nextRowids.end(), rowids.begin() + static_cast<std::ptrdiff_t>(keptFrom),
                              rowids.begin() + static_cast<std::ptrdiff_t>(to));
        };
        copyKept(0);  // takes the list's texts over before any fresh row comes
        auto added = fresh.begin();
        // New rows take rowids above every kept one: most kept rows lie outside the changed range.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::int64_t rowid = rowids[i];
            if (changedRow(rowid)) {
                copyKept(i);
                keptFrom = i + 1;
                assets.insert(rows[i].assetId());
                continue;
            }
            if (added == fresh.end()) continue;
            const std::int64_t day = rows[i].day().microsecondsSinceEpoch();
            if (!before(added->day, added->rowid, day, rowid)) continue;
            copyKept(i);
            keptFrom = i;
            for (; added != fresh.end() && before(added->day, added->rowid, day, rowid); ++added) {
                next.add(added->row);
                nextRowids.push_back(added->rowid);
            }
        }
        copyKept(rows.size());
        for (; added != fresh.end(); ++added) {
            next.add(added->row);
            nextRowids.push_back(added->rowid);
        }
        next.setPatchOf(rows, std::vector<std::string>(assets.begin(), assets.end()));
        return keep(next.finish(), std::move(nextRowids));
    }
};

LiveQuoteRows::LiveQuoteRows(std::size_t carriedFrom) : state_(std::make_unique<State>()) {
    state_->carriedFrom = carriedFrom;
}
LiveQuoteRows::~LiveQuoteRows() = default;

QuoteRows LiveQuoteRows::read(Executor& ex) {
    State& s = *state_;
    // Past a few thousand rows, or a twentieth of the list, reading everything costs about as much.
    const std::size_t limit = std::clamp<std::size_t>(s.rowids.size() / 20, 256, 4096);
    const auto changed = s.changes.take(ex, limit);
    const bool keptAhead = std::exchange(s.keptAhead, false);
    try {
        // Nothing written since the carried read: its rows are this read's.
        if (changed && changed->empty() && s.have && keptAhead) return s.rows;
        if (changed && s.have) return s.patched(ex, *changed);
        std::vector<std::int64_t> rowids;
        auto rows = liveRowsNewestFirst(ex, &rowids);
        return s.keep(std::move(rows), std::move(rowids));
    } catch (...) {
        s.changes.forget();
        s.have = false;
        s.rows = {};
        s.rowids = {};
        throw;
    }
}

std::vector<std::function<void(Executor&)>> LiveQuoteRows::begin(Executor& ex) {
    State& s = *state_;
    s.ahead.reset();
    if (s.have) return {};
    // The span of rowids bounds the rows stored: a table whose span is short of the threshold holds fewer.
    const auto range = ex.select("SELECT (SELECT min(rowid) FROM quote_records), (SELECT max(rowid) FROM quote_records)");
    if (range.empty() || range.front().at(0).isNull()) return {};
    const auto rowidSpan = static_cast<std::uint64_t>(range.front().at(1).toInt() - range.front().at(0).toInt()) + 1;
    if (rowidSpan < std::max<std::size_t>(s.carriedFrom, 1)) return {};
    auto stretches = stretchesOf(ex, carriedParts(), true);
    if (!stretches) return {};
    // Counts the writes from here on, outside the read transaction: the next read takes only those.
    s.changes.take(ex, 0);
    s.ahead = std::move(stretches);
    // What was freed before the read (a launch's stored projection decoded and served) goes back before the
    // read brings in hundreds of megabytes beside it: held, it stayed resident under all of them.
    releaseFreedHeapLater();
    return s.ahead->reads;
}

void LiveQuoteRows::end(bool read) {
    State& s = *state_;
    auto ahead = std::move(s.ahead);
    if (!ahead) return;
    if (!read) {
        s.changes.forget();
        return;
    }
    try {
        std::vector<std::int64_t> rowids;
        auto rows = ahead->finish(&rowids);
        if (!rows) {
            s.changes.forget();  // the next read reads everything itself
            return;
        }
        s.keep(std::move(*rows), std::move(rowids));
        s.keptAhead = true;
    } catch (...) {
        // The next read reads everything itself.
        s.changes.forget();
        s.have = false;
        s.rows = {};
        s.rowids = {};
    }
}

WatchHandle QuoteDao::watchAll(std::function<void(const std::vector<QuoteRecord>&)> onData,
                               std::function<void(const std::exception_ptr&)> onError) const {
    return db_.watch<std::vector<QuoteRecord>>(liveNewestFirst, {QuoteRecordsTable::info().name()}, std::move(onData),
                                               std::move(onError));
}

std::vector<QuoteRecord> QuoteDao::getPage(Executor& ex, std::int64_t offset) const {
    return ex.selectRows<QuoteRecord>("WHERE deleted_at IS NULL ORDER BY day DESC LIMIT ? OFFSET ?",
                                      {std::int64_t{kPageSize}, std::max<std::int64_t>(offset, 0)});
}

std::vector<QuoteRecord> QuoteDao::getForAsset(Executor& ex, const std::string& assetId) const {
    return ex.selectRows<QuoteRecord>("WHERE deleted_at IS NULL AND asset_id = ? ORDER BY day ASC", {assetId});
}

std::vector<QuoteRecord> QuoteDao::getForAssets(Executor& ex, const std::vector<std::string>& assetIds) const {
    std::vector<QuoteRecord> out;
    forEachInChunk(assetIds, [&](const std::string& placeholders, const SqlArgs& args) {
        auto rows = ex.selectRows<QuoteRecord>(
            "WHERE deleted_at IS NULL AND asset_id IN (" + placeholders + ") ORDER BY asset_id ASC, day ASC", args);
        out.insert(out.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    });
    // Each chunk is ordered; several chunks are merged into one order.
    if (assetIds.size() > kInChunkSize)
        std::stable_sort(out.begin(), out.end(), [](const QuoteRecord& a, const QuoteRecord& b) {
            if (a.assetId != b.assetId) return a.assetId < b.assetId;
            return a.day < b.day;
        });
    return out;
}

std::optional<QuoteRecord> QuoteDao::findByAssetDaySource(Executor& ex, const std::string& assetId, const DateTime& day,
                                                          const std::string& source, bool includeDeleted) const {
    return ex.selectOne<QuoteRecord>(
        includeDeleted ? "WHERE asset_id = ? AND day = ? AND source = ? LIMIT 1"
                       : "WHERE asset_id = ? AND day = ? AND source = ? AND deleted_at IS NULL LIMIT 1",
        {assetId, codec::toSql(day), source});
}

std::optional<QuoteRecord> QuoteDao::latestForAssetBefore(Executor& ex, const std::string& assetId,
                                                          const DateTime& date) const {
    return ex.selectOne<QuoteRecord>("WHERE deleted_at IS NULL AND asset_id = ? AND day <= ? ORDER BY day DESC LIMIT 1",
                                     {assetId, codec::toSql(date)});
}

QuoteDateBounds QuoteDao::boundsForAsset(Executor& ex, const std::string& assetId, const std::string& source) const {
    const auto rows = ex.select(
        "SELECT MAX(day), MIN(day) FROM quote_records WHERE deleted_at IS NULL AND asset_id = ? AND source = ?",
        {assetId, source});
    if (rows.empty()) return {};
    return QuoteDateBounds{dateOf(rows.front().at(0)), dateOf(rows.front().at(1))};
}

void QuoteDao::upsert(Executor& ex, const QuoteRecordsCompanion& c) const {
    if (!c.assetId.hasValue() || !c.day.hasValue() || !c.source.hasValue())
        throw InvalidDataException("A quote upsert needs asset_id, day and source");
    ex.upsert(c);
    db_.log().info("保存行情 | asset=" + c.assetId.value() + " | day=" + codec::text(c.day.value()) +
                   " | source=" + c.source.value());
}

void QuoteDao::upsertAll(Executor& ex, const std::vector<QuoteRecordsCompanion>& rows) const {
    if (rows.empty()) return;
    ex.transaction([&] {
        for (const auto& c : rows) ex.upsert(c);
    });
    db_.log().info("批量保存行情 | 条数=" + intText(rows.size()));
}

int QuoteDao::softDeleteById(Executor& ex, const std::string& id, const DateTime& at) const {
    const int n = softDeleteRow<QuoteRecordsCompanion>(ex, id, at);
    db_.log().info("软删除行情 | id=" + id + " | 影响行数=" + intText(n));
    return n;
}

int QuoteDao::deleteForAssetDayExceptSource(Executor& ex, const std::string& assetId, const DateTime& day,
                                            const std::string& keepSource) const {
    return ex.deleteWhere<QuoteRecordsTable>("asset_id = ? AND day = ? AND source <> ?",
                                             {assetId, codec::toSql(day), keepSource});
}

}  // namespace qv::db
