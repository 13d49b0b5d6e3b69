#pragma once

// Texts of the data overview: each metric's label and description, and how its values read.

#include "core/money/decimal.h"
#include "features/dashboard/holdings_data/data_overview_models.h"

#include <QString>

#include <optional>

namespace qv {

class AppLocalizations;
namespace l10n {
class Locale;
}

QString dataOverviewMetricLabel(const AppLocalizations& l10n, DataOverviewMetric metric);
// Four metrics word their description differently when the historical P&L is included.
QString dataOverviewMetricDescription(const AppLocalizations& l10n, DataOverviewMetric metric,
                                      bool includeHistoricalPnl);

// "—" when absent, the mask in privacy mode; else grouped with up to 2 fraction digits (none from 1,000
// on), "+" before a positive signed value. No currency: the tile shows it on its top line.
QString formatDataOverviewAmount(const l10n::Locale& locale, const std::optional<Decimal>& value, bool isSigned);
// The same for a fraction, as a percentage with exactly 2 fraction digits.
QString formatDataOverviewPercent(const l10n::Locale& locale, const std::optional<Decimal>& value, bool isSigned);

}  // namespace qv
