/*
 * Declares the daily account valuation row as one column-list macro. The table macro builds the
 * table, record and companion types from it and the implementation takes the same list, so a
 * column is added or changed in one place. Most amounts are stored in account currency and again
 * with a Base suffix, next to the fxRateToBase of that day.
 */
#pragma once

#include "core/database/table_macros.h"
#include "core/money/decimal.h"
#include "core/time/date_time.h"

namespace qv {

// The value of every account on every day, in its currency and in the base currency.
#define QV_DAILY_ACCOUNT_VALUATION_RECORDS(R, O) \
    R(Text, id)                                  \
    R(Text, accountId)                           \
    R(Time, date)                                \
    R(Text, accountCurrency)                     \
    R(Text, baseCurrency)                        \
    R(Dec, fxRateToBase)                         \
    R(Dec, cashBalance)                          \
    O(Dec, liabilityBalance, dflt("'0'"))        \
    R(Dec, investmentMarketValue)                \
    R(Dec, totalValue)                           \
    R(Dec, costBasis)                            \
    R(Dec, bookBasis)                            \
    R(Dec, netContribution)                      \
    R(Dec, cashBalanceBase)                      \
    O(Dec, liabilityBalanceBase, dflt("'0'"))    \
    R(Dec, investmentMarketValueBase)            \
    R(Dec, totalValueBase)                       \
    R(Dec, costBasisBase)                        \
    R(Dec, bookBasisBase)                        \
    R(Dec, netContributionBase)                  \
    R(Dec, performanceEligibleValueBase)         \
    R(Text, valueStatus)                         \
    R(Text, basisStatus)                         \
    R(Dec, inflowBase)                           \
    R(Dec, outflowBase)                          \
    R(Text, flowSource)                          \
    R(Time, calculatedAt)                        \
    R(Time, updatedAt)

// The liability columns default to the quoted text '0', so an insert may leave them out; the other
// columns carry no default. accountId has no ref, so no foreign key ties a row to its account.
QV_DB_TABLE(DailyAccountValuationRecordsTable, DailyAccountValuationRecord, DailyAccountValuationRecordsCompanion,
            QV_DAILY_ACCOUNT_VALUATION_RECORDS)

}  // namespace qv
