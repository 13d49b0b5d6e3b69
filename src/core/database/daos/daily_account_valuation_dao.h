#pragma once

#include "core/database/tables/daily_account_valuation_records.h"

#include <string>
#include <vector>

namespace qv::db {

class AppDatabase;
class Executor;

// The value of every account on every day, as the projection wrote it. Each replacement is one transaction
// (joining the caller's): readers see the old rows or the new ones, never an account half replaced.
class DailyAccountValuationDao {
public:
    explicit DailyAccountValuationDao(AppDatabase& db);

    // By date, then account.
    std::vector<DailyAccountValuationRecord> getAll(Executor& ex) const;
    int deleteAll(Executor& ex) const;
    // Replaces the given accounts' rows dated on or after `from`; no account means nothing is written at all.
    void replaceRange(Executor& ex, const std::vector<std::string>& accountIds, const DateTime& from,
                      const std::vector<DailyAccountValuationRecordsCompanion>& rows) const;
    // Deletes every row of the given accounts, then upserts the rows (also when no account is given).
    void replaceAccounts(Executor& ex, const std::vector<std::string>& accountIds,
                         const std::vector<DailyAccountValuationRecordsCompanion>& rows) const;
    void replaceAll(Executor& ex, const std::vector<DailyAccountValuationRecordsCompanion>& rows) const;
};

}  // namespace qv::db
