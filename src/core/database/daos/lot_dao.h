#pragma once

#include "core/database/tables/lot_disposal_records.h"
#include "core/database/tables/lot_records.h"

#include <set>
#include <string>
#include <vector>

namespace qv::db {

class AppDatabase;
class Executor;

// The lot cache of the last projection: lots and their disposals. Each write is one transaction (joining the
// caller's), so a reader never sees an account with its old rows gone and its new rows missing. Lots are
// written before their disposals and deleted after them.
class LotDao {
public:
    explicit LotDao(AppDatabase& db);

    void deleteAll(Executor& ex) const;
    void replaceAll(Executor& ex, const std::vector<LotDisposalRecordsCompanion>& disposals,
                    const std::vector<LotRecordsCompanion>& lots) const;
    // Only the rows of the given accounts are replaced; an empty set does nothing, whatever the rows.
    void replaceForAccounts(Executor& ex, const std::set<std::string>& accountIds,
                            const std::vector<LotDisposalRecordsCompanion>& disposals,
                            const std::vector<LotRecordsCompanion>& lots) const;
};

}  // namespace qv::db
