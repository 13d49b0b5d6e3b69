#pragma once

// The two fields of a holding target row (a value and a percentage of its base) and the hint under it:
// what one field shows when the other is typed, and the delta or distance text.

#include "core/money/decimal.h"

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace qv {

class AppLocalizations;
struct HoldingDetailItem;
enum class HoldingTargetKind;
namespace l10n {
class Locale;
}

// An entry target with exactly two decimals, a price as typed back from storage; empty for none.
std::string holdingTargetValueText(HoldingTargetKind kind, const std::optional<Decimal>& value);
// Whole percentages without decimals, others with one; empty for none.
std::string holdingTargetPercentText(const std::optional<Decimal>& percent);

// The percent field needs a base above 0: the market value for an entry target, the cost per unit
// for a price target.
bool holdingTargetPercentEnabled(HoldingTargetKind kind, const HoldingDetailItem& item);
std::optional<Decimal> holdingTargetPercentOf(HoldingTargetKind kind, const HoldingDetailItem& item,
                                              const Decimal& value);
std::optional<Decimal> holdingTargetValueOf(HoldingTargetKind kind, const HoldingDetailItem& item,
                                            const Decimal& percent);

// What the other field becomes when one is typed; empty when the text or its base gives nothing.
std::string holdingTargetPercentFieldFor(HoldingTargetKind kind, const HoldingDetailItem& item,
                                         std::string_view valueText);
std::string holdingTargetValueFieldFor(HoldingTargetKind kind, const HoldingDetailItem& item,
                                       std::string_view percentText);

// |delta| ÷ price (truncated at 8 places when it does not terminate), to the nearest whole unit.
Decimal holdingApproxUnits(const Decimal& delta, const Decimal& price);

// The hint under a row for the value field's text: how much to add or reduce (with the approximate
// units at the item's price) for an entry target, the distance from the current price for a price
// target; empty when the text gives none.
QString holdingTargetHintText(const AppLocalizations& l10n, const l10n::Locale& locale, HoldingTargetKind kind,
                              const HoldingDetailItem& item, std::string_view valueText, const QString& currency);

}  // namespace qv
