/*
 * Puts a label above a combo box and deals with its owner in values rather than indexes. Each
 * entry's value lies in the item's user role, where setEntries writes it and where setValue, value
 * and the chosen signal look it up. Changes made through the setters run under a signal blocker,
 * while a choice by the user comes out as chosen.
 */
#include "core/widgets/forms/labelled_dropdown.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "core/widgets/forms/field_parts.h"
#include "core/widgets/kit_style.h"

namespace qv {

LabelledDropdown::LabelledDropdown(const QString& label, QWidget* parent) : QWidget(parent) {
    setObjectName("LabelledDropdown");
    auto* column = field_parts::column(this);
    label_ = field_parts::label(label, "dropdownLabel", this);
    column->addWidget(label_);
    combo_ = new QComboBox(this);
    combo_->setObjectName("dropdownCombo");
    // The width hint comes from the minimum length of 8 characters, not from the longest entry, so
    // long entries do not widen the form.
    combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo_->setMinimumContentsLength(8);
    combo_->setCursor(Qt::PointingHandCursor);
    label_->setBuddy(combo_);
    column->addWidget(combo_);
    setFocusProxy(combo_);
    // This signal comes from user choices only, also when the entry already shown is picked again.
    connect(combo_, &QComboBox::activated, this,
            [this](int index) { emit chosen(combo_->itemData(index).toString()); });
}

void LabelledDropdown::setLabel(const QString& label) {
    label_->setText(label);
}

QString LabelledDropdown::label() const {
    return label_->text();
}

void LabelledDropdown::setEntries(const std::vector<Entry>& entries, const QString& value) {
    const QSignalBlocker block(combo_);
    // Filled before the box sees it: added one by one, each entry would make the box measure itself again,
    // which for every asset of a large ledger takes longer than a frame. The box frees its old model.
    auto* model = new QStandardItemModel(0, 1, combo_);
    for (const auto& [text, v] : entries) {
        auto* item = new QStandardItem(text);
        item->setData(v, Qt::UserRole);
        model->appendRow(item);
    }
    combo_->setModel(model);
    // A new model makes the box select its first enabled entry, so the wanted one is set
    // afterwards.
    setValue(value);
}

void LabelledDropdown::setValue(const QString& value) {
    const QSignalBlocker block(combo_);
    // With equal values the first entry wins; without a match findData gives -1, which clears the
    // selection.
    combo_->setCurrentIndex(combo_->findData(value));
}

QString LabelledDropdown::value() const {
    return combo_->currentIndex() < 0 ? QString() : combo_->currentData().toString();
}

int LabelledDropdown::count() const {
    return combo_->count();
}

QString LabelledDropdown::textAt(int index) const {
    return combo_->itemText(index);
}

QString LabelledDropdown::valueAt(int index) const {
    return combo_->itemData(index).toString();
}

}  // namespace qv
