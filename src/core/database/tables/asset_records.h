/*
 * Describes the asset table, where one wide row serves every kind of asset. Columns that suit only
 * some kinds, such as couponRate or strike, are nullable, so an insert has to give just id,
 * symbol, name, quoteCurrency and the first two stamps. The length bounds are checked on write: a
 * quoteCurrency of "USD" passes and "US" fails.
 */
#pragma once

#include "core/database/table_macros.h"
#include "core/money/decimal.h"
#include "core/time/date_time.h"

namespace qv {

// Rows are edited in place and deleted softly (deleted_at set, the row kept), so the columns end
// with the edit stamps.
#define QV_ASSET_RECORDS(R, O)                \
    R(Text, id)                               \
    R(Text, symbol, len(1, 32))               \
    R(Text, name, len(1, 128))                \
    O(Text, kind, dflt("'investment'"))       \
    O(Text, instrumentType, dflt("'equity'")) \
    R(Text, quoteCurrency, len(3, 3))         \
    O(OptText, exchangeMic)                   \
    O(OptText, preferredProvider)             \
    O(OptText, providerSymbol)                \
    O(Text, quoteMode, dflt("'manual'"))      \
    O(OptText, isin)                          \
    O(OptText, cusip)                         \
    O(OptText, figi)                          \
    O(OptText, occSymbol)                     \
    O(OptDec, couponRate)                     \
    O(OptTime, maturityDate)                  \
    O(OptDec, faceValue)                      \
    O(Dec, contractMultiplier, dflt("'1'"))   \
    O(OptText, optionType)                    \
    O(OptDec, strike)                         \
    O(OptTime, expiry)                        \
    O(OptText, underlyingAssetId)             \
    O(OptText, assetClass)                    \
    O(Bool, isAlternative, dflt("0"))         \
    O(OptDec, purchasePrice)                  \
    O(OptTime, purchaseDate)                  \
    O(OptText, subType)                       \
    O(OptText, linkedLiabilityId)             \
    O(OptText, sector)                        \
    O(OptText, country)                       \
    O(OptText, riskCategory)                  \
    O(OptText, customGroup)                   \
    O(Bool, isActive, dflt("1"))              \
    QV_DB_EDIT_STAMPS(R, O)

// The default of contractMultiplier is quoted, '1' and not 1, because decimals are stored as text.
// underlyingAssetId and linkedLiabilityId carry no ref, so the database neither checks that their
// target exists nor clears them when it goes.
QV_DB_TABLE(AssetRecordsTable, AssetRecord, AssetRecordsCompanion, QV_ASSET_RECORDS)

}  // namespace qv
