/*
 * Lets the user choose a day in a dialog and shows it on a clickable form row. A click or key on
 * the tile leads to pick(), which opens the dialog at the stored date and waits on a QFuture.
 * Inside the dialog, a picked day, Confirm and Cancel all end in AppDialog::done(), and the
 * dialog's closed signal fills the future. A valid answer passes through setDate() and is then
 * announced by dateChosen; an invalid one stands for a dismissal and changes nothing.
 */
#include "core/widgets/forms/date_tile.h"

#include <QCalendarWidget>
#include <QFutureInterface>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/async/continue_on.h"
#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/forms/date_picker.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"

namespace qv {

QFuture<QDate> showDatePickerDialog(QWidget* context, const QDate& initial) {
    return showDatePickerDialog(context, initial, kFirstPickableDate, kLastPickableDate);
}

QFuture<QDate> showDatePickerDialog(QWidget* context, const QDate& initial, const QDate& first, const QDate& last,
                                    const char* calendarName) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    auto* content = new QWidget;
    content->setObjectName("datePickerDialog");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    column->setSpacing(spacing::md);
    auto* picker = new DatePicker(initial, first, last, content);
    picker->calendar()->setObjectName(QString::fromLatin1(calendarName));
    column->addWidget(picker);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    QPushButton* cancel = createButton(l10n.commonCancel(), ButtonVariant::text, {}, content);
    cancel->setObjectName("datePickerCancel");
    QPushButton* confirm = createButton(l10n.commonConfirm(), ButtonVariant::filled, {}, content);
    confirm->setObjectName("datePickerConfirm");
    actions->addWidget(cancel);
    actions->addWidget(confirm);
    column->addLayout(actions);
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 400});
    dialog->setObjectName("DatePickerDialog");
    dialog->setAcceptButton(confirm);
    // The guard turns null once the dialog is destroyed, so the handlers below can check it before
    // they call done().
    QPointer<AppDialog> guard(dialog);
    auto choose = [guard](QDate date) {
        if (guard) guard->done(date);
    };
    QObject::connect(picker, &DatePicker::activated, dialog, choose);
    // Enter anywhere else presses Confirm: a typed day is read first and, when refused, keeps the dialog open.
    QObject::connect(confirm, &QPushButton::clicked, dialog, [guard, picker] {
        if (guard && picker->commitTyped()) guard->done(picker->date());
    });
    QObject::connect(cancel, &QPushButton::clicked, dialog, [guard] {
        if (guard) guard->done();
    });
    // With the starting day selected, the first typed character replaces the whole text.
    picker->input()->setFocus(Qt::OtherFocusReason);
    picker->input()->selectAll();

    // A QFutureInterface is a handle to shared state: the copy held by the lambda below and the
    // returned future refer to the same answer, so it outlives this local variable.
    QFutureInterface<QDate> answer;
    answer.reportStarted();
    auto future = answer.future();
    // A close without a value arrives as an invalid QVariant and becomes an invalid QDate. A
    // result is reported in both cases, and before the finish, so the waiting code can call
    // result() without checking for one.
    QObject::connect(dialog, &AppDialog::closed, [answer](const QVariant& result) mutable {
        answer.reportResult(result.isValid() ? result.toDate() : QDate());
        answer.reportFinished();
    });
    return future;
}

DateTile::DateTile(const QString& label, const QDate& date, QWidget* parent) : HoverTracked(parent), date_(date) {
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
    // Comes last because it writes to value_, which must exist by then.
    setDate(date);
}

void DateTile::setLabel(const QString& label) {
    label_->setText(label);
    // The accessible name repeats the label, so both have to change together.
    setAccessibleName(label);
}

void DateTile::setDate(const QDate& date) {
    date_ = date;
    const QLocale locale(formattingLocale(this).toString());
    // QLocale gives an empty string for an invalid date; the placeholder is shown instead, while
    // date() still returns the invalid date.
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
        // The tile is updated before the signal, so a slot that reads date() already sees the new
        // day. Choosing the day that was already shown is announced too.
        self->setDate(day);
        emit self->dateChosen(day);
    });
}

void DateTile::mouseReleaseEvent(QMouseEvent* event) {
    // The release must still be inside the tile, so pressing and then dragging off it opens
    // nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) pick();
    QWidget::mouseReleaseEvent(event);
}

void DateTile::keyPressEvent(QKeyEvent* event) {
    // Return and the keypad's Enter are separate key codes. Leaving without the base call keeps
    // the event accepted, so it does not travel on to the parent widget.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        pick();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DateTile::paintEvent(QPaintEvent*) {
    const ColorScheme& s = Theme::of(this).colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The 2 px focus pen is centred on this path, so half of it falls outside. With the 1 px
    // inset, a tile 56 high has its path from 1 to 55 and the ring from 0 to 56, just within the
    // widget.
    path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    QColor fill = withOpacity(s.surfaceContainerHighest, 0.35);
    if (hovered()) fill = lerpColor(fill, withOpacity(s.onSurface, 0.35), 0.15);
    p.fillPath(path, fill);
    if (hasFocus()) p.strokePath(path, QPen(s.primary, 2));
}

}  // namespace qv
