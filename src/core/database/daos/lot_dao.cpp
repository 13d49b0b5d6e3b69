/*
 * Rewrites lots and their disposals together, either for everything or for a set of accounts. A
 * disposal can name a lot by its id, so disposals are deleted before lots and lots are inserted
 * before disposals, all within one transaction.
 */
#include "core/database/daos/lot_dao.h"

#include "core/database/executor.h"
#include "core/database/in_chunks.h"

namespace qv::db {

namespace {

void insertBoth(Executor& ex, const std::vector<LotDisposalRecordsCompanion>& disposals,
                const std::vector<LotRecordsCompanion>& lots) {
    // These are inserts, not upserts: an id that is already stored throws and undoes the deletes
    // as well.
    if (!lots.empty()) ex.insertAll(lots);
    if (!disposals.empty()) ex.insertAll(disposals);
}

}  // namespace

LotDao::LotDao(AppDatabase&) {}

void LotDao::deleteAll(Executor& ex) const {
    ex.transaction([&] {
        ex.deleteWhere<LotDisposalRecordsTable>();
        ex.deleteWhere<LotRecordsTable>();
    });
}

void LotDao::replaceAll(Executor& ex, const std::vector<LotDisposalRecordsCompanion>& disposals,
                        const std::vector<LotRecordsCompanion>& lots) const {
    ex.transaction([&] {
        ex.deleteWhere<LotDisposalRecordsTable>();
        ex.deleteWhere<LotRecordsTable>();
        insertBoth(ex, disposals, lots);
    });
}

void LotDao::replaceForAccounts(Executor& ex, const std::set<std::string>& accountIds,
                                const std::vector<LotDisposalRecordsCompanion>& disposals,
                                const std::vector<LotRecordsCompanion>& lots) const {
    if (accountIds.empty()) return;
    const std::vector<std::string> ids(accountIds.begin(), accountIds.end());
    ex.transaction([&] {
        // All chunks of disposals go before the first chunk of lots. Merging the two loops would
        // delete the first chunk's lots while later disposals were still stored.
        forEachInChunk(ids, [&](const std::string& placeholders, const SqlArgs& args) {
            ex.deleteWhere<LotDisposalRecordsTable>("account_id IN (" + placeholders + ")", args);
        });
        forEachInChunk(ids, [&](const std::string& placeholders, const SqlArgs& args) {
            ex.deleteWhere<LotRecordsTable>("account_id IN (" + placeholders + ")", args);
        });
        // Rows are not filtered by account, so the caller must pass only rows of the given
        // accounts.
        insertBoth(ex, disposals, lots);
    });
}

}  // namespace qv::db
