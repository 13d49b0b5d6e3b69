/*
 * Lays out a title, an optional subtitle and a switch in one row, and reports changes through
 * toggled(). The switch holds the value and the row keeps no copy. A click on the row is handed on
 * as a click on the switch, so the switch's callback is the one place here that emits the signal.
 */
#include "core/widgets/forms/switch_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "core/widgets/compact_switch.h"
#include "core/widgets/kit_style.h"

namespace qv {

SwitchRow::SwitchRow(const QString& title, const QString& subtitle, bool value, QWidget* parent) : QWidget(parent) {
    setObjectName("SwitchRow");
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, spacing::xs, 0, spacing::xs);
    row->setSpacing(spacing::md);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    title_ = new QLabel(title, this);
    title_->setObjectName("switchRowTitle");
    title_->setTextFormat(Qt::PlainText);
    setTextStyle(title_, TextStyle::bodyLarge);
    subtitle_ = new QLabel(subtitle, this);
    subtitle_->setObjectName("switchRowSubtitle");
    subtitle_->setTextFormat(Qt::PlainText);
    subtitle_->setWordWrap(true);
    setTextStyle(subtitle_, TextStyle::bodySmall);
    setTextColor(subtitle_, TextColor::onSurfaceVariant);
    subtitle_->setVisible(!subtitle.isEmpty());
    text->addWidget(title_);
    text->addWidget(subtitle_);
    row->addLayout(text, 1);
    switch_ = new CompactSwitch(
        value,
        [this](bool next) {
            // The value is set before the signal goes out, so a slot that reads value() sees the
            // new state.
            switch_->setValue(next);
            emit toggled(next);
        },
        title, this);
    row->addWidget(switch_, 0, Qt::AlignVCenter);
    // Focus given to the row goes to the switch, which then gets the keys.
    setFocusProxy(switch_);
}

void SwitchRow::setTitle(const QString& title) {
    title_->setText(title);
    // The switch was given the title when it was built, so its tooltip and accessible name have to
    // follow a new one.
    switch_->setToolTip(title);
    switch_->setAccessibleName(title);
}

void SwitchRow::setSubtitle(const QString& subtitle) {
    subtitle_->setText(subtitle);
    subtitle_->setVisible(!subtitle.isEmpty());
}

QString SwitchRow::title() const {
    return title_->text();
}

bool SwitchRow::value() const {
    return switch_->value();
}

void SwitchRow::setValue(bool value) {
    switch_->setValue(value);
}

void SwitchRow::mouseReleaseEvent(QMouseEvent* event) {
    // The release comes to the widget that took the press even when the pointer has left it, so a
    // press dragged off the row is dropped here.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && isEnabled())
        switch_->click();
    QWidget::mouseReleaseEvent(event);
}

}  // namespace qv
