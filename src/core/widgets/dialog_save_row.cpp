/*
 * Appends the Cancel and Save row to a dialog's column, spaced according to its place, and hands
 * both buttons back through the reference parameters.
 */
#include "core/widgets/dialog_save_row.h"

#include "core/widgets/forms/busy_button.h"
#include "core/widgets/kit_style.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QPushButton>

namespace qv {

void addDialogSaveRow(QBoxLayout* column, DialogSaveRowPlace place, QWidget* owner, const QString& cancelLabel,
                      const QString& saveLabel, const QString& prefix, QPushButton*& cancel, BusyButton*& save) {
    const DialogSaveButtons buttons = createDialogSaveButtons(owner, cancelLabel, saveLabel, prefix);
    cancel = buttons.cancel;
    save = buttons.save;
    // The foot gets side margins only. Below fields, the gap must be added before the row, since
    // both append to the column.
    if (place == DialogSaveRowPlace::insetFoot)
        buttons.row->setContentsMargins(spacing::xl, 0, spacing::xl, 0);
    else
        column->addSpacing(spacing::xs);
    column->addLayout(buttons.row);
}

}  // namespace qv
