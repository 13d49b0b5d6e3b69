#pragma once

#include <QFuture>
#include <QPointer>
#include <QString>

#include "core/async/continue_on.h"

#include <cstddef>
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

// Offers `values` in the selection dialog, each labelled by `label` and the one equal to `current` ticked, and
// hands the chosen value to `onChosen(self, value)` unless the dialog was dismissed or `context` is gone.
template <class Context, class Values, class Label, class OnChosen>
void pickOneOf(Context* context, const QString& title, const Values& values, const typename Values::value_type& current,
               const Label& label, const QString& objectName, OnChosen onChosen) {
    std::vector<SelectionOption> options;
    for (const auto& value : values) options.push_back({label(value), value == current});
    QPointer<Context> self(context);
    whenFinished(showSelectionDialog(context, title, options, objectName), context,
                 [self, values, onChosen = std::move(onChosen)](const QFuture<std::optional<int>>& chosen) {
                     if (!self || !chosen.result()) return;
                     onChosen(self, values[std::size_t(*chosen.result())]);
                 });
}

// The time-zone picker: a lazily built list of every zone with the current one ticked, and Cancel.
QFuture<std::optional<std::string>> showTimeZonePicker(QWidget* context, const std::string& current);

}  // namespace qv
