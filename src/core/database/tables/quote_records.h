/*
 * Declares the daily price quotes of assets. The close is required while open, high, low, volume
 * and adjusted close may be null, so a source that gives just a closing price still fits.
 */
#pragma once

#include "core/database/table_macros.h"
#include "core/money/decimal.h"
#include "core/time/date_time.h"

namespace qv {

// source is part of the unique key and falls back to 'manual', so two quotes for one asset day
// that both omit it collide.
#define QV_QUOTE_RECORDS(R, O)                      \
    R(Text, id)                                     \
    R(Text, assetId, ref("asset_records", Cascade)) \
    R(Time, day)                                    \
    R(Dec, close)                                   \
    O(OptDec, open)                                 \
    O(OptDec, high)                                 \
    O(OptDec, low)                                  \
    O(OptDec, volume)                               \
    O(OptDec, adjClose)                             \
    R(Text, currency)                               \
    O(Text, source, dflt("'manual'"))               \
    O(Bool, isAdjusted, dflt("0"))                  \
    O(OptText, adjustmentNote)                      \
    R(Time, createdAt)                              \
    O(OptTime, updatedAt)                           \
    O(OptTime, deletedAt)

QV_DB_TABLE(QuoteRecordsTable, QuoteRecord, QuoteRecordsCompanion, QV_QUOTE_RECORDS)

}  // namespace qv
