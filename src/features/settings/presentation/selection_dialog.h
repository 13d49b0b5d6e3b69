#pragma once

#include <QFuture>
#include <QString>

#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace qv {

struct SelectionOption {
    QString label;
    bool selected = false;
};

// A simple picker in an in-window dialog: the title, then one row per option (a check mark after
// the selected one). Gives the index of the chosen row, or nothing when the dialog was dismissed.
QFuture<std::optional<int>> showSelectionDialog(QWidget* context, const QString& title,
                                                const std::vector<SelectionOption>& options,
                                                const QString& objectName = {});

// The time-zone picker: a lazily built list of every zone with the current one ticked, and Cancel.
QFuture<std::optional<std::string>> showTimeZonePicker(QWidget* context, const std::string& current);

}  // namespace qv
