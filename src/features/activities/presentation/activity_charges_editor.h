#pragma once

#include "portfolio/domain/activity_charge_line.h"

#include <QFuture>

#include <optional>
#include <vector>

class QWidget;

namespace qv {

// Edits the fee and tax lines of one activity in an in-window dialog. The future has the edited lines
// on save (empty when every row was removed), or none when the dialog was cancelled or dismissed.
QFuture<std::optional<std::vector<ActivityChargeLine>>> showActivityChargesEditor(
    QWidget* context, const std::vector<ActivityChargeLine>& lines);

}  // namespace qv
