/*
 * Stacks three plain-text labels, a caption, a value and a note, and lets the owner change their
 * texts, the value's colour and the alignment they share. The labels are children of the block, so
 * their pointers stay good for as long as it lives. The note takes up room only while it has text.
 */
#include "core/widgets/forms/metric_block.h"

#include <QLabel>
#include <QVBoxLayout>

#include "core/widgets/kit_style.h"
#include "core/widgets/theme.h"

namespace qv {

MetricBlock::MetricBlock(const QString& label, const QString& value, QWidget* parent) : QWidget(parent) {
    setObjectName("MetricBlock");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    label_ = new QLabel(label, this);
    label_->setObjectName("metricLabel");
    setTextStyle(label_, TextStyle::labelMedium);
    setTextColor(label_, TextColor::onSurfaceVariant);
    value_ = new QLabel(value, this);
    value_->setObjectName("metricValue");
    setTextStyle(value_, TextStyle::titleMedium);
    note_ = new QLabel(this);
    note_->setObjectName("metricNote");
    setTextStyle(note_, TextStyle::bodySmall);
    setTextColor(note_, TextColor::onSurfaceVariant);
    note_->hide();
    for (QLabel* l : {label_, value_, note_}) {
        l->setTextFormat(Qt::PlainText);
        column->addWidget(l);
    }
}

void MetricBlock::setLabel(const QString& label) {
    label_->setText(label);
}

void MetricBlock::setValue(const QString& value) {
    value_->setText(value);
}

QString MetricBlock::value() const {
    return value_->text();
}

void MetricBlock::setValueColor(const QColor& color) {
    // An invalid colour clears the label's own style sheet, so the colour set from above applies
    // again.
    value_->setStyleSheet(color.isValid() ? QStringLiteral("color: %1;").arg(cssColor(color)) : QString());
}

void MetricBlock::setNote(const QString& note) {
    note_->setText(note);
    note_->setVisible(!note.isEmpty());
}

void MetricBlock::setAlignment(Qt::Alignment alignment) {
    // QLabel replaces both directions at once, so passing only Qt::AlignRight would drop the
    // vertical centring if it were not added here.
    for (QLabel* l : {label_, value_, note_}) l->setAlignment(alignment | Qt::AlignVCenter);
}

}  // namespace qv
