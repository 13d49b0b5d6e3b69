#pragma once

// The dialog of the holdings weight editor that chooses how cash counts in one grouping.

#include "features/dashboard/holdings_data/holdings_weight_models.h"

#include <QFuture>

#include <optional>
#include <vector>

class QWidget;

namespace qv {

// The cash modes a grouping offers, in the order the dialog lists them.
std::vector<HoldingsWeightCashMode> holdingsWeightOfferedCashModes(HoldingsWeightGrouping grouping);
// The dialog's first choice: the current mode when the grouping offers it, else the grouping's default.
HoldingsWeightCashMode holdingsWeightInitialCashMode(HoldingsWeightGrouping grouping, HoldingsWeightCashMode current);

// Completes with the chosen mode on Save, with nothing on Cancel or dismissal. Writes nothing.
QFuture<std::optional<HoldingsWeightCashMode>> showHoldingsWeightCashModeDialog(QWidget* context,
                                                                                HoldingsWeightGrouping grouping,
                                                                                HoldingsWeightCashMode current);

}  // namespace qv
