/*
 * Holds one valuation row per account and day and swaps rows in bulk. Every replacement deletes
 * first and writes second inside one transaction on the caller's executor, so a failed write
 * brings the old rows back. The ranged and per-account forms delete by account in chunks and then
 * upsert, while the full form empties the table and uses a bulk insert.
 */
#include "core/database/daos/daily_account_valuation_dao.h"

#include "core/database/executor.h"
#include "core/database/in_chunks.h"
#include "core/database/value_codec.h"

namespace qv::db {

namespace {

// Upserts because a given row may already exist outside what was deleted, such as one of an
// account that is not in the list.
void upsertAll(Executor& ex, const std::vector<DailyAccountValuationRecordsCompanion>& rows) {
    for (const auto& c : rows) ex.upsert(c);
}

}  // namespace

DailyAccountValuationDao::DailyAccountValuationDao(AppDatabase&) {}

std::vector<DailyAccountValuationRecord> DailyAccountValuationDao::getAll(Executor& ex) const {
    // Tens of thousands of wide rows: sized once, so that the rows are not moved again and again while the
    // vector grows.
    std::vector<DailyAccountValuationRecord> out;
    // The count only sets the capacity; the vector would still grow correctly if it were too low.
    out.reserve(static_cast<std::size_t>(
        ex.selectValue("SELECT COUNT(*) FROM daily_account_valuation_records").value_or(SqlValue(0)).toInt()));
    ex.forEachRow(DailyAccountValuationRecordsTable::info(), "ORDER BY date ASC, account_id ASC", {},
                  [&](const ResultRow& r) { out.push_back(DailyAccountValuationRecord::fromSelect(r)); });
    return out;
}

int DailyAccountValuationDao::deleteAll(Executor& ex) const {
    return ex.deleteWhere<DailyAccountValuationRecordsTable>();
}

void DailyAccountValuationDao::replaceRange(Executor& ex, const std::vector<std::string>& accountIds,
                                            const DateTime& from,
                                            const std::vector<DailyAccountValuationRecordsCompanion>& rows) const {
    if (accountIds.empty()) return;
    const SqlValue fromValue = codec::toSql(from);
    ex.transaction([&] {
        // The arguments are taken by value so the date can follow the ids: two accounts bind id,
        // id, from.
        forEachInChunk(accountIds, [&](const std::string& placeholders, SqlArgs args) {
            args.push_back(fromValue);
            ex.deleteWhere<DailyAccountValuationRecordsTable>("account_id IN (" + placeholders + ") AND date >= ?",
                                                              args);
        });
        // The rows are not checked against the accounts or the start date; whatever is passed gets
        // written.
        upsertAll(ex, rows);
    });
}

void DailyAccountValuationDao::replaceAccounts(Executor& ex, const std::vector<std::string>& accountIds,
                                               const std::vector<DailyAccountValuationRecordsCompanion>& rows) const {
    ex.transaction([&] {
        forEachInChunk(accountIds, [&](const std::string& placeholders, const SqlArgs& args) {
            ex.deleteWhere<DailyAccountValuationRecordsTable>("account_id IN (" + placeholders + ")", args);
        });
        upsertAll(ex, rows);
    });
}

void DailyAccountValuationDao::replaceAll(Executor& ex,
                                          const std::vector<DailyAccountValuationRecordsCompanion>& rows) const {
    ex.transaction([&] {
        ex.deleteWhere<DailyAccountValuationRecordsTable>();
        // The table is empty by now, so rows can clash only with each other.
        if (!rows.empty()) ex.insertAll(rows);
    });
}

}  // namespace qv::db
