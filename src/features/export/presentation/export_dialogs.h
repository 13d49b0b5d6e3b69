#pragma once

#include "core/time/day_key.h"

#include <QFuture>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

class QWidget;

namespace qv {

// Asks for a backup password: hidden characters with an eye button to show them, Continue only with
// at least 8 UTF-16 units (a shorter text keeps the dialog open). Cancel or a dismissal give nothing.
QFuture<std::optional<QString>> showBackupPasswordDialog(QWidget* context, const QString& title);

using DayRange = std::pair<CivilDate, CivilDate>;
// Two month calendars, the first day and the last, from 1 January 1900 to `today`. Confirm is offered
// only while the first day is not after the last. Cancel or a dismissal give nothing.
QFuture<std::optional<DayRange>> showDateRangeDialog(QWidget* context, const DayRange& initial, const CivilDate& today);

// The question before encryption is turned on: Enable stays disabled until the risk is acknowledged.
QFuture<bool> showEncryptionRiskDialog(QWidget* context);

// A dialog with a title, lines of text (the last may be small) and one Done button.
QFuture<void> showExportResultDialog(QWidget* context, const QString& title, const QStringList& lines,
                                     const QString& smallNote = {});

}  // namespace qv
