/*
 * Provides a card that stacks widgets in a column and a row with a title, an optional subtitle and
 * widgets at either end. The row keeps the full texts apart from its labels, which hold only what
 * fits; setting a text or resizing the row runs elide to cut them anew. Being clickable is one
 * flag that the painting, mouse and keyboard handlers all check. The arrow keys move focus between
 * clickable rows by walking the window's focus chain.
 */
#include "core/widgets/forms/list_row.h"

#include "core/widgets/elided_text.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/widgets/kit_style.h"
#include "core/widgets/theme.h"

namespace qv {

AppCard::AppCard(QMargins padding, QWidget* parent) : QFrame(parent) {
    setObjectName("AppCard");
    setKitRole(this, "card");
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(padding);
    // Without spacing the widgets touch each other; gaps must come from the widgets themselves.
    column_->setSpacing(0);
}

void AppCard::addWidget(QWidget* widget) {
    column_->addWidget(widget);
}

ListRow::ListRow(QWidget* parent) : QWidget(parent) {
    setObjectName("ListRow");
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(spacing::lg, spacing::md, spacing::sm, spacing::md);
    row_->setSpacing(spacing::lg);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    title_ = new QLabel(this);
    title_->setObjectName("listRowTitle");
    // Plain text shows characters such as "<" as they are instead of reading them as markup.
    title_->setTextFormat(Qt::PlainText);
    setTextStyle(title_, TextStyle::bodyLarge);
    setTextColor(title_, TextColor::onSurface);
    subtitle_ = new QLabel(this);
    subtitle_->setObjectName("listRowSubtitle");
    subtitle_->setTextFormat(Qt::PlainText);
    setTextStyle(subtitle_, TextStyle::bodyMedium);
    setTextColor(subtitle_, TextColor::onSurfaceVariant);
    subtitle_->hide();
    // An ignored width keeps long texts from widening the row: the labels take what the layout
    // leaves them, and elide cuts the text to that.
    for (QLabel* l : {title_, subtitle_}) l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    text->addWidget(title_);
    text->addWidget(subtitle_);
    row_->addLayout(text, 1);
}

void ListRow::setLeading(QWidget* leading) {
    // The row owns this widget: the former one is deleted at once, so pointers to it must not be
    // used afterwards. Null just removes it.
    delete leading_;
    leading_ = leading;
    if (leading_) row_->insertWidget(0, leading_, 0, Qt::AlignVCenter);
}

void ListRow::setTrailing(QWidget* trailing) {
    delete trailing_;
    trailing_ = trailing;
    if (trailing_) row_->addWidget(trailing_, 0, Qt::AlignVCenter);
}

void ListRow::setTitle(const QString& title) {
    fullTitle_ = title;
    title_->setToolTip(QString());
    elide();
}

void ListRow::setSubtitle(const QString& subtitle) {
    fullSubtitle_ = subtitle;
    // A subtitle with text is always visible; subtitleShown_ matters only for an empty one, whose
    // line it keeps in the layout.
    subtitle_->setVisible(subtitleShown_ || !subtitle.isEmpty());
    elide();
}

void ListRow::setSubtitleShown(bool shown) {
    subtitleShown_ = shown;
    subtitle_->setVisible(shown || !fullSubtitle_.isEmpty());
}

QString ListRow::title() const {
    // Not read from the label, which may hold a shortened text.
    return fullTitle_;
}

QString ListRow::subtitle() const {
    return fullSubtitle_;
}

void ListRow::setTitleMuted(bool muted) {
    setTextColor(title_, muted ? TextColor::onSurfaceVariant : TextColor::onSurface);
}

void ListRow::setClickable(bool clickable) {
    clickable_ = clickable;
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Strong focus lets both Tab and a click focus the row; a row that is not clickable stays out
    // of the Tab order.
    setFocusPolicy(clickable ? Qt::StrongFocus : Qt::NoFocus);
    update();
}

QSize ListRow::minimumSizeHint() const {
    QSize s = QWidget::minimumSizeHint();
    // Lets a row shrink to 160 pixels even when its leading and trailing widgets ask for more.
    s.setWidth(std::min(s.width(), 160));
    return s;
}

void ListRow::elide() {
    // Labels are cut to the width they get, with the whole text in the tool tip.
    const int w = std::max(0, title_->width());
    auto fit = [w](QLabel* label, const QString& full) {
        const QString shown = elideAtWordBoundary(full, label->fontMetrics(), w);
        label->setText(w > 0 ? shown : full);
        label->setToolTip(shown != full && w > 0 ? full : QString());
    };
    fit(title_, fullTitle_);
    fit(subtitle_, fullSubtitle_);
}

void ListRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elide();
}

void ListRow::paintEvent(QPaintEvent*) {
    if (!clickable_ || (!hovered_ && !hasFocus())) return;
    const ColorScheme& s = Theme::of(this).colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The inset of 2 leaves room for the focus outline, which is 2 wide and reaches 1 pixel beyond
    // the path.
    path.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 10, 10);
    if (hovered_) p.fillPath(path, withOpacity(s.onSurface, 0.05));
    if (hasFocus()) p.strokePath(path, QPen(withOpacity(s.primary, 0.7), 2));
}

void ListRow::mouseReleaseEvent(QMouseEvent* event) {
    // The release must fall inside the row, so dragging off it before letting go cancels the
    // click.
    if (clickable_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ListRow::keyPressEvent(QKeyEvent* event) {
    if (clickable_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        emit clicked();
        return;
    }
    // Arrows with one of these modifiers go on to the base class. The keypad modifier is not among
    // them, so keypad arrows move as well.
    if (clickable_ && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier))) {
        // The rows of one page: those inside the same scroll area (or window), in Tab order.
        auto* scroll = [this]() -> QScrollArea* {
            for (QWidget* w = parentWidget(); w; w = w->parentWidget())
                if (auto* area = qobject_cast<QScrollArea*>(w)) return area;
            return nullptr;
        }();
        QWidget* scope = scroll ? scroll->widget() : window();
        const bool down = event->key() == Qt::Key_Down;
        // The focus chain is a ring through the whole window, so the walk ends at the latest when
        // it is back at this row. It passes widgets of every kind; those that are not visible,
        // enabled, clickable rows within the scope are skipped.
        for (QWidget* w = down ? nextInFocusChain() : previousInFocusChain(); w && w != this;
             w = down ? w->nextInFocusChain() : w->previousInFocusChain()) {
            auto* row = qobject_cast<ListRow*>(w);
            if (!row || !row->clickable_ || !row->isVisible() || !row->isEnabled() || !scope ||
                !scope->isAncestorOf(row))
                continue;
            // Wrapping round from the last row to the first is not a move.
            if (down != (row->mapTo(window(), QPoint()).y() > mapTo(window(), QPoint()).y())) break;
            row->setFocus(Qt::OtherFocusReason);
            if (scroll) scroll->ensureWidgetVisible(row);
            return;
        }
        // With no row to go to the key is still used up, so it does not reach the scroll area and
        // scroll the page.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ListRow::enterEvent(QEnterEvent* event) {
    // Tracked for rows that are not clickable too, so one made clickable under the pointer shows
    // its hover layer at once.
    hovered_ = true;
    update();
    QWidget::enterEvent(event);
}

void ListRow::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QWidget::leaveEvent(event);
}

}  // namespace qv
