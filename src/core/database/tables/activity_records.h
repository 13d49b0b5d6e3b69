/*
 * Describes the activity table, whose rows each belong to an account and may name an asset. The
 * two links act differently when their target row is removed for good: Restrict refuses to remove
 * an account that still has activities, while SetNull keeps the activity and clears its assetId,
 * which therefore has to stay nullable.
 */
#pragma once

#include "core/database/table_macros.h"
#include "core/money/decimal.h"
#include "core/time/date_time.h"

namespace qv {

// Rows are edited in place and deleted softly (deleted_at set, the row kept), so the columns end
// with the edit stamps.
#define QV_ACTIVITY_RECORDS(R, O)                        \
    R(Text, id)                                          \
    R(Text, accountId, ref("account_records", Restrict)) \
    O(OptText, assetId, ref("asset_records", SetNull))   \
    R(Text, type)                                        \
    O(OptText, subtype)                                  \
    O(Text, status, dflt("'posted'"))                    \
    R(Time, activityDate)                                \
    O(OptTime, settlementDate)                           \
    O(OptDec, quantity)                                  \
    O(OptDec, unitPrice)                                 \
    O(OptDec, amount)                                    \
    O(OptDec, fee)                                       \
    O(OptDec, tax)                                       \
    O(OptDec, splitRatio)                                \
    R(Text, currency)                                    \
    O(OptText, notes)                                    \
    O(OptText, sourceGroupId)                            \
    O(OptText, idempotencyKey)                           \
    O(OptText, sourceRecordId)                           \
    O(OptText, sourceSystem)                             \
    O(OptText, metadataJson)                             \
    O(OptBool, isExternal)                               \
    O(OptDec, fxRate)                                    \
    O(OptText, activityTypeOverride)                     \
    O(Bool, needsReview, dflt("0"))                      \
    O(Bool, isUserModified, dflt("0"))                   \
    QV_DB_EDIT_STAMPS(R, O)

// The dflt texts are SQL, hence the inner quotes in 'posted', and they reach only the table
// definition. A fresh ActivityRecord has value-initialized members, so its status does not start
// as posted; a partial row that leaves status absent gets it from the database. isExternal can
// also be null, unlike needsReview and isUserModified.
QV_DB_TABLE(ActivityRecordsTable, ActivityRecord, ActivityRecordsCompanion, QV_ACTIVITY_RECORDS)

}  // namespace qv
