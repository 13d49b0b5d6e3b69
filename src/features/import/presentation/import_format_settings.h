/*
 * Declares a widget that edits a CSV import configuration without holding one. Values come in
 * through display() and user edits leave through the public callbacks, so the owner has to apply
 * an edit itself.
 */
#pragma once

#include "features/import/domain/csv_import_config.h"

#include <QWidget>

#include <functional>

class QComboBox;
class QLineEdit;

namespace qv {

class ExpandableRow;
class SwitchRow;

class ImportFormatSettings : public QWidget {
    Q_OBJECT
public:
    explicit ImportFormatSettings(QWidget* parent = nullptr);
    // Shows the configuration; the skip fields are written only when `syncSkipFields` says so, so a
    // keystroke is never overwritten.
    void display(const CsvImportConfig& config, bool syncSkipFields);
    QComboBox* presetBox() const { return preset_; }
    ExpandableRow* group() const { return group_; }

    // The callbacks are looked up when an edit happens, so they can be set or replaced after
    // construction, and an empty one is ignored.
    std::function<void(CsvFormatPreset)> onPreset;
    std::function<void(bool)> onHeader;
    std::function<void(const QString&)> onSkipTop;
    std::function<void(const QString&)> onSkipBottom;
    std::function<void(CsvDelimiter)> onDelimiter;
    std::function<void(CsvDateFormat)> onDateFormat;
    std::function<void(CsvDecimalSeparator)> onDecimalSeparator;

private:
    // Assigned in the constructor and owned by the Qt widget tree, so nothing here deletes them.
    QComboBox* preset_;
    ExpandableRow* group_;
    SwitchRow* header_;
    QLineEdit* skipTop_;
    QLineEdit* skipBottom_;
    QComboBox* delimiter_;
    QComboBox* dateFormat_;
    QComboBox* decimal_;
};

}  // namespace qv
