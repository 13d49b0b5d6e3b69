#pragma once

#include <optional>

class QColor;
class QWidget;

namespace qv {

class Decimal;
struct MarketColors;

// The colour of a profit, loss or change: up above zero, down below, neutral for zero (by value,
// whatever its decimals) and for no value. It follows the user's market colour convention.
QColor gainColor(const MarketColors& colors, const std::optional<Decimal>& value);
QColor gainColor(const QWidget* context, const std::optional<Decimal>& value);

}  // namespace qv
