#pragma once

#include <optional>

class QColor;
class QWidget;

namespace qv {

class Decimal;
struct MarketColors;

// The colour of a profit, loss or change as it is shown, with `shownDecimals` fraction digits: up above
// zero, down below, neutral for no value and for a value that rounds to zero there (a loss of 0.001
// reads "0.00" and must not look like a loss). It follows the user's market colour convention.
QColor gainColor(const MarketColors& colors, const std::optional<Decimal>& value, int shownDecimals = 2);
QColor gainColor(const QWidget* context, const std::optional<Decimal>& value, int shownDecimals = 2);

// The same for a fraction shown as a percentage with `percentDecimals` decimals (0.0001 reads 0.01 %).
QColor percentGainColor(const MarketColors& colors, const std::optional<Decimal>& fraction, int percentDecimals = 2);
QColor percentGainColor(const QWidget* context, const std::optional<Decimal>& fraction, int percentDecimals = 2);

// The sign of the value rounded half away from zero to `decimals` fraction digits.
int shownSign(const Decimal& value, int decimals);

}  // namespace qv
