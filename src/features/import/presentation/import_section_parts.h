/*
 * Builds small widgets and texts for the views of the import page, with no state of its own. The
 * label, box and labelled-field builders hand back widgets owned by the given parent through Qt's
 * parent-child ownership, so callers lay them out but do not delete them.
 */
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QString>
#include <QVBoxLayout>
#include <QVariant>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/money/decimal.h"
#include "core/money/decimal_text.h"
#include "core/widgets/kit_style.h"

// Small builders the views of the import page share.
namespace qv::import_sections {

inline QString sectionQs(const std::string& s) {
    return QString::fromStdString(s);
}

inline QLabel* importSmallLabel(const QString& text, TextColor color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text keeps file content such as "<b>" visible as typed instead of being rendered as
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setTextStyle(label, TextStyle::bodySmall);
    setTextColor(label, color);
    return label;
}

// A drop-down whose entries stand for values; long texts are cut with an ellipsis.
inline QComboBox* importValueBox(QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // The width hint follows eight characters, not the longest entry, so one long text cannot
    // widen the page.
    box->setMinimumContentsLength(8);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return box;
}

// Replaces the entries and selects `value`, without a signal.
inline void importFillBox(QComboBox* box, const std::vector<std::pair<QString, QVariant>>& entries, const QVariant& value) {
    const QSignalBlocker block(box);
    box->clear();
    for (const auto& [text, data] : entries) box->addItem(text, data);
    // findData gives -1 for a value that is not among the entries, which leaves the box with
    // nothing selected.
    box->setCurrentIndex(box->findData(value));
}

inline QWidget* importLabelled(const QString& label, QWidget* field, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::xs);
    auto* text = new QLabel(label, holder);
    setTextStyle(text, TextStyle::labelMedium);
    setTextColor(text, TextColor::onSurfaceVariant);
    column->addWidget(text);
    // The field moves under the holder, so it is shown, hidden and destroyed together with its
    // label.
    field->setParent(holder);
    column->addWidget(field);
    return holder;
}

inline QString importDecimalText(const std::optional<Decimal>& value) {
    return value ? sectionQs(plainDecimal(*value)) : QStringLiteral("—");
}

}  // namespace qv::import_sections
