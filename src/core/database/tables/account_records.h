/*
 * Describes the account table once, as a column list that expands into the table type, the full
 * row and the partial row. An insert must give the R columns; an O column left out of it takes its
 * SQL default, or NULL where it has none. Removing a portfolio row for good clears portfolioId
 * here, while a soft delete is only an update and leaves the link.
 */
#pragma once

#include "core/database/table_macros.h"
#include "core/time/date_time.h"

namespace qv {

// Rows are edited in place and deleted softly (deleted_at set, the row kept), so the columns end
// with the edit stamps.
#define QV_ACCOUNT_RECORDS(R, O)                               \
    R(Text, id)                                                \
    R(Text, name, len(1, 64))                                  \
    R(Text, type)                                              \
    O(OptText, groupName)                                      \
    O(OptText, portfolioId, ref("portfolio_records", SetNull)) \
    O(OptText, platformId)                                     \
    O(OptText, accountNumber)                                  \
    O(OptText, provider)                                       \
    O(OptText, providerAccountId)                              \
    R(Text, currency, len(3, 3))                               \
    O(Bool, isDefault, dflt("0"))                              \
    O(Bool, isActive, dflt("1"))                               \
    O(Bool, isArchived, dflt("0"))                             \
    O(Text, costBasisMethod, dflt("'fifo'"))                   \
    O(Text, trackingMode, dflt("'transactions'"))              \
    O(OptText, metaJson)                                       \
    QV_DB_EDIT_STAMPS(R, O)

// insert() takes id, name, type, currency, createdAt and updatedAt in list order. The first four
// share one type, so reordering those R lines still compiles but changes what existing calls
// store.
QV_DB_TABLE(AccountRecordsTable, AccountRecord, AccountRecordsCompanion, QV_ACCOUNT_RECORDS)

}  // namespace qv
