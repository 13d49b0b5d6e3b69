#pragma once

#include <QString>
#include <QWidget>

#include <utility>
#include <vector>

class QComboBox;
class QLabel;

namespace qv {

// A drop-down of a form with its label above it. Entries are (shown text, value) pairs; the value is
// what the form keeps (an id, a stored name), so an entry is found by value.
class LabelledDropdown : public QWidget {
    Q_OBJECT
public:
    using Entry = std::pair<QString, QString>;  // text, value

    explicit LabelledDropdown(const QString& label, QWidget* parent = nullptr);

    void setLabel(const QString& label);
    QString label() const;
    // Replaces the entries and shows `value` (no entry when none has it); sends no signal.
    void setEntries(const std::vector<Entry>& entries, const QString& value);
    // Shows the entry with this value, or no entry when none has it; sends no signal.
    void setValue(const QString& value);
    // The value of the entry shown; empty when none is.
    QString value() const;
    int count() const;
    QString textAt(int index) const;
    QString valueAt(int index) const;
    QComboBox* combo() const { return combo_; }

signals:
    // The user chose an entry.
    void chosen(const QString& value);

private:
    QLabel* label_;
    QComboBox* combo_;
};

}  // namespace qv
