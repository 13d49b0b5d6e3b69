/*
 * Defines the functions of the account table's types and its one index, on name, which lets two
 * accounts share a name.
 */
#include "core/database/tables/account_records.h"

#include "core/database/table_impl.h"

namespace qv {
QV_DB_TABLE_IMPL(AccountRecordsTable, AccountRecord, AccountRecordsCompanion, account_records, QV_ACCOUNT_RECORDS,
                 .indexes = {{2, "account_records_name", false, {"name"}}})
}  // namespace qv
