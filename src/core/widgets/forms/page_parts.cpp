/*
 * Builds the scrolling frames of pages and dialogs, and the floating button. Both scroll areas
 * stretch their content to the viewport and show no horizontal bar, so the content has to fit the
 * width.
 */
#include "core/widgets/forms/page_parts.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"

namespace qv {

ScrollColumn::ScrollColumn(int maxWidth, int bottomRoom, QWidget* parent) : QScrollArea(parent) {
    setObjectName("ScrollColumn");
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* outer = new QWidget;
    setKitRole(outer, "page");
    auto* centre = new QHBoxLayout(outer);
    centre->setContentsMargins(spacing::xl, spacing::sm, spacing::xl, bottomRoom);
    inner_ = new QWidget(outer);
    inner_->setMaximumWidth(maxWidth);
    column_ = new QVBoxLayout(inner_);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(spacing::sm);
    // This stretch stays last and takes the spare height, which keeps a short list at the top;
    // setRows inserts from index 0, ahead of it.
    column_->addStretch(1);
    centre->addStretch(0);
    // Only the middle item has a stretch factor, so it grows to its maximum first and the sides
    // share the rest. In a viewport 1000 wide the margins leave 952: 880 for the rows and 36 on
    // each side.
    centre->addWidget(inner_, 1);
    centre->addStretch(0);
    setWidget(outer);
}

void ScrollColumn::setRows(const QList<QWidget*>& rows) {
    const int position = verticalScrollBar()->value();
    // The old rows are deleted before the new ones go in, so a row from the previous list must not
    // be passed again.
    for (QWidget* row : rows_) delete row;
    rows_ = rows;
    int index = 0;
    for (QWidget* row : rows_) column_->insertWidget(index++, row);
    verticalScrollBar()->setValue(position);
}

DialogScrollArea::DialogScrollArea(QWidget* content, QWidget* parent) : QScrollArea(parent) {
    setObjectName("DialogScrollArea");
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidget(content);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QSize DialogScrollArea::sizeHint() const {
    const QWidget* content = widget();
    if (!content) return QScrollArea::sizeHint();
    const QSize hint = content->sizeHint();
    // Room for the vertical bar is added so that it does not squeeze the content when it appears.
    return QSize(hint.width() + verticalScrollBar()->sizeHint().width(), hint.height());
}

QSize DialogScrollArea::minimumSizeHint() const {
    return QSize(QScrollArea::minimumSizeHint().width(), 120);
}

QPushButton* createExtendedFab(const QString& label, const QString& iconLigature, QWidget* parent) {
    auto* fab = new QPushButton(label, parent);
    setKitRole(fab, "fab");
    fab->setIcon(material_icons::icon(iconLigature, fab));
    fab->setIconSize(QSize(22, 22));
    fab->setCursor(Qt::PointingHandCursor);
    fab->setToolTip(label);
    return fab;
}

}  // namespace qv
