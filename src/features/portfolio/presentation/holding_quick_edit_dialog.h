#pragma once

#include <QFuture>

#include <string>

#include "core/money/decimal.h"

class QWidget;

namespace qv {

// Shows the quick edit of one holding of a holdings-tracked account; completes with true when a
// save went through, false when the user cancelled or dismissed it. The save writes today's
// snapshot (see saveHoldingQuickEdit).
QFuture<bool> showHoldingQuickEdit(QWidget* context, const std::string& accountId, const std::string& assetId,
                                   const Decimal& averageCost, const std::string& quoteCurrency,
                                   const Decimal& quantity);

}  // namespace qv
