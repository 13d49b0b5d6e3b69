#pragma once

// How a holdings chart colours its entries and how wide it draws them. (The portfolio page has its own,
// unrelated `HoldingsGrouping`.)

namespace qv {

enum class HoldingsChartGrouping { risk, pnl };
enum class HoldingsViewMode { global, detail };

}  // namespace qv
