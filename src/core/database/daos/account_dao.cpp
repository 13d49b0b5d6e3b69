/*
 * Reads, watches and writes account rows. A fetched list and a watched one come from the same
 * helper, so they share one filter and one order. Soft-deleted rows are left out of the reads
 * here, while archived rows are left out of lists only.
 */
#include "core/database/daos/account_dao.h"

#include "core/database/daos/soft_delete.h"
#include "core/database/database_error.h"
#include "core/database/database_log.h"
#include "core/text/number_text.h"

namespace qv::db {

namespace {

// Accounts created at the same instant have no set order between them, as created_at is the only
// sort key.
std::vector<AccountRecord> live(Executor& ex, bool includeArchived) {
    return ex.selectRows<AccountRecord>(includeArchived
                                            ? "WHERE deleted_at IS NULL ORDER BY created_at ASC"
                                            : "WHERE deleted_at IS NULL AND is_archived = 0 ORDER BY created_at ASC");
}

}  // namespace

std::optional<AccountRecord> AccountDao::getById(Executor& ex, const std::string& id) const {
    return ex.selectOne<AccountRecord>("WHERE id = ? AND deleted_at IS NULL", {id});
}

std::vector<AccountRecord> AccountDao::getAll(Executor& ex, bool includeArchived) const {
    return live(ex, includeArchived);
}

WatchHandle AccountDao::watchAll(bool includeArchived, std::function<void(const std::vector<AccountRecord>&)> onData,
                                 std::function<void(const std::exception_ptr&)> onError) const {
    // The query captures the flag by value and not the DAO, so running it again needs no live
    // AccountDao.
    return db_.watch<std::vector<AccountRecord>>([includeArchived](Executor& ex) { return live(ex, includeArchived); },
                                                 {AccountRecordsTable::info().name()}, std::move(onData),
                                                 std::move(onError));
}

void AccountDao::upsert(Executor& ex, const AccountRecordsCompanion& c) const {
    if (!c.id.hasValue()) throw InvalidDataException("An account upsert needs the id");
    ex.upsert(c);
    // Logged once the statement returns, not at commit, so a caller's later rollback does not take
    // the line back.
    db_.log().info("保存账户 | id=" + c.id.value());
}

int AccountDao::softDeleteById(Executor& ex, const std::string& id, const DateTime& at) const {
    // An id that matches no row gives 0 rather than an exception, and is logged all the same.
    const int n = softDeleteRow<AccountRecordsCompanion>(ex, id, at);
    db_.log().info("软删除账户 | id=" + id + " | 影响行数=" + intText(n));
    return n;
}

}  // namespace qv::db
