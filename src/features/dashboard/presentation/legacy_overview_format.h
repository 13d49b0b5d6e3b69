#pragma once

// The figures of the legacy overview's net-worth card.

#include "core/money/decimal.h"

#include <QString>

#include <optional>

namespace qv {

struct NetWorthHistory;

// Last net worth ÷ first − 1 (exact when the quotient ends, else cut at 8 places); none with fewer than
// two points or a first net worth of zero or less.
std::optional<Decimal> legacyOverviewPeriodReturn(const NetWorthHistory& history);

// 0.0523 → "+5.23%", -0.01 → "-1.00%", 0 → "0.00%", none → "—".
QString legacyOverviewSignedPercent(const std::optional<Decimal>& fraction);

}  // namespace qv
