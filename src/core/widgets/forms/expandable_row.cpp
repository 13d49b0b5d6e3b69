/*
 * Folds a body widget in and out below a header. The header is a plain child widget, so the row
 * watches its mouse and key events through an event filter. Those events and outside callers meet
 * in setExpanded(), which changes the flag, the body and the chevron together before it emits
 * expandedChanged.
 */
#include "core/widgets/forms/expandable_row.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"

namespace qv {

ExpandableRow::ExpandableRow(const QString& title, QWidget* body, QWidget* parent) : QWidget(parent), body_(body) {
    setObjectName("ExpandableRow");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::xs);
    header_ = new QWidget(this);
    header_->setObjectName("expandableRowHeader");
    header_->setCursor(Qt::PointingHandCursor);
    header_->setFocusPolicy(Qt::StrongFocus);
    header_->installEventFilter(this);
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(0, spacing::sm, 0, spacing::sm);
    row->setSpacing(spacing::md);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    title_ = new QLabel(title, header_);
    title_->setTextFormat(Qt::PlainText);
    setTextStyle(title_, TextStyle::titleSmall);
    subtitle_ = new QLabel(header_);
    subtitle_->setTextFormat(Qt::PlainText);
    setTextStyle(subtitle_, TextStyle::bodySmall);
    setTextColor(subtitle_, TextColor::onSurfaceVariant);
    subtitle_->hide();
    text->addWidget(title_);
    text->addWidget(subtitle_);
    row->addLayout(text, 1);
    chevron_ = new IconLabel(QStringLiteral("expand_more"), 22, header_);
    row->addWidget(chevron_, 0, Qt::AlignVCenter);
    column->addWidget(header_);
    // The body may be null; the row then still toggles and signals. A given body starts hidden to
    // match expanded_, which starts as false, and the chevron's expand_more.
    if (body_) {
        body_->setParent(this);
        column->addWidget(body_);
        body_->hide();
    }
}

void ExpandableRow::setTitle(const QString& title) {
    title_->setText(title);
}

void ExpandableRow::setSubtitle(const QString& subtitle) {
    subtitle_->setText(subtitle);
    subtitle_->setVisible(!subtitle.isEmpty());
}

void ExpandableRow::setExpanded(bool expanded) {
    // A call that changes nothing stops here without a signal, so a slot that passes the same
    // state back cannot start a loop.
    if (expanded == expanded_) return;
    expanded_ = expanded;
    if (body_) body_->setVisible(expanded);
    chevron_->setLigature(expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"));
    emit expandedChanged(expanded);
}

bool ExpandableRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == header_) {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* e = static_cast<QMouseEvent*>(event);
            // Only a left release that ends inside the header counts; dragging off it before
            // letting go leaves the row as it was.
            if (e->button() == Qt::LeftButton && header_->rect().contains(e->position().toPoint())) {
                setExpanded(!expanded_);
                // Returning true keeps the handled event from the header itself; other events go
                // on to it through the base call.
                return true;
            }
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                setExpanded(!expanded_);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace qv
