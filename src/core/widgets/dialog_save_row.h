#pragma once

#include "core/widgets/dialog_save.h"

class QBoxLayout;
class QPushButton;
class QString;
class QWidget;

namespace qv {

class BusyButton;

// Where a form dialog puts its action row: below its fields after a small gap, or as the inset foot of
// the whole dialog (below a scrolling form).
enum class DialogSaveRowPlace { belowFields, insetFoot };

// Creates the action row of a form dialog (see createDialogSaveButtons), keeps its buttons in `cancel`
// and `save`, and adds it at the end of `column`.
void addDialogSaveRow(QBoxLayout* column, DialogSaveRowPlace place, QWidget* owner, const QString& cancelLabel,
                      const QString& saveLabel, const QString& prefix, QPushButton*& cancel, BusyButton*& save);

}  // namespace qv
