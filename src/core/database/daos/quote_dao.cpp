#include "core/database/daos/quote_dao.h"

#include "core/database/database_error.h"
#include "core/database/database_log.h"
#include "core/database/in_chunks.h"
#include "core/database/row_order.h"
#include "core/database/statement_row.h"
#include "core/database/value_codec.h"

#include <algorithm>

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

std::optional<DateTime> dateOf(const SqlValue& v) {
    if (v.isNull()) return std::nullopt;
    return codec::fromSql(codec::Tag<DateTime>{}, v);
}

}  // namespace

QuoteDao::QuoteDao(AppDatabase& db) : db_(db) {}

std::vector<QuoteRecord> QuoteDao::getAll(Executor& ex) const {
    return liveNewestFirst(ex);
}

QuoteRows QuoteDao::getAllRows(Executor& ex) const {
    QuoteRows::Builder rows(storedRows(ex));
    ex.forEachStatementRow(QuoteRecordsTable::info(), "WHERE deleted_at IS NULL", {},
                           [&rows](const StatementRow& r) { rows.addFromStatement(r); });
    // Ordered here rather than by SQLite, which would copy every whole row through its sorter (day has no index).
    rows.orderNewestDayFirst();
    return rows.finish();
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
    db_.log().info("批量保存行情 | 条数=" + std::to_string(rows.size()));
}

int QuoteDao::softDeleteById(Executor& ex, const std::string& id, const DateTime& at) const {
    QuoteRecordsCompanion c;
    c.updatedAt = at;
    c.deletedAt = at;
    const int n = ex.update(c, "id = ?", {id});
    db_.log().info("软删除行情 | id=" + id + " | 影响行数=" + std::to_string(n));
    return n;
}

int QuoteDao::deleteForAssetDayExceptSource(Executor& ex, const std::string& assetId, const DateTime& day,
                                            const std::string& keepSource) const {
    return ex.deleteWhere<QuoteRecordsTable>("asset_id = ? AND day = ? AND source <> ?",
                                             {assetId, codec::toSql(day), keepSource});
}

}  // namespace qv::db
