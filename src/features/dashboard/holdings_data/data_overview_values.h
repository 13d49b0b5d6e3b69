#pragma once

// Reading each metric of the data overview out of one computed record, and the catalogue's sign rule.

#include "core/money/decimal.h"
#include "features/dashboard/holdings_data/data_overview_models.h"

#include <optional>

namespace qv {

// Signed metrics get a "+" before positive values and the gain colour.
bool dataOverviewIsSigned(DataOverviewMetric metric);

// Absent when the denominator is not above zero; else the exact quotient, or, when it does not end, the
// quotient cut toward zero at 8 places.
std::optional<Decimal> dataOverviewRatio(const Decimal& numerator, const Decimal& denominator);

// The stored base-currency amount (absent for the percent metrics).
std::optional<Decimal> dataOverviewAmountFor(const DataOverviewMetrics& m, DataOverviewMetric metric);
// The fraction of the four percent metrics (absent for the others).
std::optional<Decimal> dataOverviewPercentFor(const DataOverviewMetrics& m, DataOverviewMetric metric);
// The amount in the display currency; absent when it needs a rate that does not exist.
std::optional<Decimal> dataOverviewDisplayAmountFor(const DataOverviewMetrics& m, DataOverviewMetric metric);
std::optional<Decimal> dataOverviewValueFor(const DataOverviewMetrics& m, DataOverviewMetric metric, bool asPercent);
bool dataOverviewHasDisplayRate(const DataOverviewMetrics& m);

// The fixed figures of previews (amounts shown unconverted, also in another display currency).
DataOverviewMetrics previewDataOverviewMetrics(const std::string& baseCurrency, const std::string& displayCurrency);

}  // namespace qv
