#include "core/widgets/forms/date_tile.h"

#include <QCalendarWidget>
#include <QFutureInterface>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include "core/async/continue_on.h"
#include "core/formatting/finance_formatter.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "l10n/locale.h"

namespace qv {

QFuture<QDate> showDatePickerDialog(QWidget* context, const QDate& initial) {
    auto* content = new QWidget;
    content->setObjectName("datePickerDialog");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
    auto* calendar = new QCalendarWidget(content);
    calendar->setObjectName("datePickerCalendar");
    calendar->setDateRange(kFirstPickableDate, kLastPickableDate);
    QDate start = initial.isValid() ? initial : QDate::currentDate();
    start = std::clamp(start, kFirstPickableDate, kLastPickableDate);
    calendar->setSelectedDate(start);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    column->addWidget(calendar);
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 380});
    QPointer<AppDialog> guard(dialog);
    auto choose = [guard](QDate date) {
        if (guard) guard->done(date);
    };
    QObject::connect(calendar, &QCalendarWidget::activated, dialog, choose);
    QObject::connect(calendar, &QCalendarWidget::clicked, dialog, choose);
    calendar->setFocus(Qt::OtherFocusReason);

    QFutureInterface<QDate> answer;
    answer.reportStarted();
    auto future = answer.future();
    QObject::connect(dialog, &AppDialog::closed, [answer](const QVariant& result) mutable {
        answer.reportResult(result.isValid() ? result.toDate() : QDate());
        answer.reportFinished();
    });
    return future;
}

DateTile::DateTile(const QString& label, const QDate& date, QWidget* parent) : QWidget(parent), date_(date) {
    setObjectName("DateTile");
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(56);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(spacing::md, spacing::sm, spacing::md, spacing::sm);
    row->setSpacing(spacing::md);
    icon_ = new IconLabel(QStringLiteral("calendar_today"), 20, this);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    label_ = new QLabel(label, this);
    label_->setTextFormat(Qt::PlainText);
    setTextStyle(label_, TextStyle::labelMedium);
    setTextColor(label_, TextColor::onSurfaceVariant);
    value_ = new QLabel(this);
    value_->setObjectName("dateTileValue");
    value_->setTextFormat(Qt::PlainText);
    setTextStyle(value_, TextStyle::bodyLarge);
    text->addWidget(label_);
    text->addWidget(value_);
    row->addLayout(text, 1);
    setAccessibleName(label);
    setDate(date);
}

void DateTile::setLabel(const QString& label) {
    label_->setText(label);
    setAccessibleName(label);
}

void DateTile::setDate(const QDate& date) {
    date_ = date;
    const QLocale locale(formattingLocale(this).toString());
    value_->setText(date.isValid() ? locale.toString(date, QLocale::LongFormat) : kMissingValueText);
}

QString DateTile::shownText() const {
    return value_->text();
}

void DateTile::pick() {
    QPointer<DateTile> self(this);
    // The tile may be gone by the time the dialog closes.
    whenFinished(showDatePickerDialog(this, date_), this, [self](const QFuture<QDate>& done) {
        const QDate day = done.result();
        if (!self || !day.isValid()) return;
        self->setDate(day);
        emit self->dateChosen(day);
    });
}

void DateTile::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) pick();
    QWidget::mouseReleaseEvent(event);
}

void DateTile::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        pick();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DateTile::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QWidget::enterEvent(event);
}

void DateTile::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QWidget::leaveEvent(event);
}

void DateTile::paintEvent(QPaintEvent*) {
    const ColorScheme& s = Theme::of(this).colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    QColor fill = withOpacity(s.surfaceContainerHighest, 0.35);
    if (hovered_) fill = lerpColor(fill, withOpacity(s.onSurface, 0.35), 0.15);
    p.fillPath(path, fill);
    if (hasFocus()) p.strokePath(path, QPen(s.primary, 2));
}

}  // namespace qv
