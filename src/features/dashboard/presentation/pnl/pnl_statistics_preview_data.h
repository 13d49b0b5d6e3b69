#pragma once

#include "features/dashboard/pnl/pnl_statistics_models.h"
#include "features/dashboard/pnl/pnl_statistics_series.h"

#include <string>

namespace qv {

// Sample lines for the picker and the editor: consecutive days (daily) or month ends (monthly) from
// January 2026, as many as the range covers, with a benchmark named "S&P 500".
PnlStatisticsData previewPnlStatisticsData(const PnlStatisticsConfig& config, const std::string& previewCurrency,
                                           PnlStatisticsRange range);

}  // namespace qv
