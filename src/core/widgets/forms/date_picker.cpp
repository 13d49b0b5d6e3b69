/*
 * Keeps one chosen day in step between a text field and a month calendar. A typed day enters
 * through commitTyped(), a calendar pick through the selectionChanged handler, and a caller's day
 * through setDate(). The typed and the caller's routes store date_ before they touch the calendar,
 * so the selectionChanged that comes back finds the day unchanged and stops. Colours, locale and
 * weekday order are set by applyLook(), which runs when the picker is shown and again when the
 * palette or locale changes while it is visible.
 */
#include "core/widgets/forms/date_picker.h"

#include <QCalendarWidget>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QSignalBlocker>
#include <QTableView>
#include <QTextCharFormat>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/forms/field_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "l10n/toolkit_localizations.h"

namespace qv {

// The month grid with the kit's day cells: a filled circle for the chosen day, a ring for today, muted
// days of the neighbouring months and days outside the range. The stock cells paint a square of the
// style's highlight colour and weekends in red.
class DatePickerCalendar : public QCalendarWidget {
public:
    explicit DatePickerCalendar(QWidget* parent) : QCalendarWidget(parent) {}

protected:
    void paintCell(QPainter* painter, const QRect& rect, QDate date) const override {
        const ColorScheme& s = Theme::of(this).colors;
        const bool chosen = date == selectedDate();
        const bool inMonth = date.month() == monthShown() && date.year() == yearShown();
        const bool pickable = date >= minimumDate() && date <= maximumDate();
        const bool today = date == QDate::currentDate();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Leaves 3 px free on each side of the shorter edge: a 40 x 34 cell gets a circle of 28. A
        // cell smaller than 6 px gives 0 rather than a negative size.
        const int d = std::max(0, std::min(rect.width(), rect.height()) - 6);
        // rect.center() is a whole pixel position; the 0.5 moves the circle to the middle of that
        // pixel.
        const QRectF disc(rect.center().x() - d / 2.0 + 0.5, rect.center().y() - d / 2.0 + 0.5, d, d);
        if (chosen) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(s.primary);
            painter->drawEllipse(disc);
        } else if (today) {
            painter->setPen(QPen(s.primary, 1.5));
            painter->setBrush(Qt::NoBrush);
            // The pen is centred on its path, so half its 1.5 px width is taken off each side and
            // the ring's outer edge matches the filled circle.
            painter->drawEllipse(disc.adjusted(0.75, 0.75, -0.75, -0.75));
        }
        // The first match decides the ink: chosen, then outside the range, then neighbouring
        // month, then today. Today outside the range therefore has faded ink but keeps its ring.
        QColor ink = s.onSurface;
        if (chosen) ink = s.onPrimary;
        else if (!pickable) ink = withOpacity(s.onSurface, 0.3);
        else if (!inMonth) ink = withOpacity(s.onSurfaceVariant, 0.7);
        else if (today) ink = s.primary;
        QFont font = painter->font();
        if (chosen || today) font.setWeight(QFont::DemiBold);
        painter->setFont(font);
        painter->setPen(ink);
        painter->drawText(rect, Qt::AlignCenter, QString::number(date.day()));
        painter->restore();
    }
};

// A last day before the first is raised to the first, which leaves a range of one day. std::clamp
// needs first_ <= last_, here and in setDate().
DatePicker::DatePicker(const QDate& date, const QDate& first, const QDate& last, QWidget* parent)
    : QWidget(parent), first_(first), last_(std::max(first, last)) {
    setObjectName("datePicker");
    auto* column = field_parts::column(this);
    input_ = new QLineEdit(this);
    input_->setObjectName("datePickerInput");
    column->addWidget(input_);
    error_ = field_parts::errorLine("datePickerError", this);
    column->addWidget(error_);
    column->addSpacing(spacing::xs);
    calendar_ = new DatePickerCalendar(this);
    calendar_->setObjectName("datePickerCalendar");
    calendar_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar_->setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
    calendar_->setGridVisible(false);
    calendar_->setDateRange(first_, last_);
    calendar_->setMinimumSize(300, 260);
    column->addWidget(calendar_, 1);
    setFocusProxy(input_);

    // An invalid date starts at today, clamped like any other. The signals are connected only
    // further down, so choosing the starting day emits no dateChanged.
    date_ = std::clamp(date.isValid() ? date : QDate::currentDate(), first_, last_);
    calendar_->setSelectedDate(date_);
    showDay();

    // textEdited comes from the user's typing and not from setText(), so refilling the field from
    // code does not pass through here.
    connect(input_, &QLineEdit::textEdited, this, [this] { setError({}); });
    connect(input_, &QLineEdit::returnPressed, this, [this] {
        if (commitTyped()) emit activated(date_);
    });
    // Leaving the field with a typed day keeps it, as the calendar shows it.
    connect(input_, &QLineEdit::editingFinished, this, [this] {
        // Enter raises this signal too; while the field still has focus, the returnPressed handler
        // above deals with the text.
        if (!input_->hasFocus()) commitTyped();
    });
    connect(calendar_, &QCalendarWidget::selectionChanged, this, [this] {
        const QDate picked = calendar_->selectedDate();
        // Stops the echo of a day that showDay() has just put into the calendar; without it
        // dateChanged would go out twice for one change.
        if (picked == date_) return;
        date_ = picked;
        setError({});
        input_->setText(dayText(date_));
        emit dateChanged(date_);
    });
    connect(calendar_, &QCalendarWidget::clicked, this, [this](QDate day) {
        // Only reports that the user settled; date_ itself is updated by selectionChanged. The
        // range check keeps activated from carrying a day outside the range.
        if (day >= first_ && day <= last_) emit activated(day);
    });
    connect(calendar_, &QCalendarWidget::activated, this, [this](QDate day) {
        if (day >= first_ && day <= last_) emit activated(day);
    });
}

void DatePicker::setDate(const QDate& date) {
    if (!date.isValid()) return;
    const QDate next = std::clamp(date, first_, last_);
    const bool changed = next != date_;
    // Stored before showDay(), which moves the calendar's selection. The signal waits until the
    // field and the calendar both show the new day.
    date_ = next;
    setError({});
    showDay();
    if (changed) emit dateChanged(date_);
}

void DatePicker::setRange(const QDate& first, const QDate& last) {
    first_ = first;
    last_ = std::max(first, last);
    // This can move the calendar's selection into the new range, and the selectionChanged handler
    // then updates date_. The setDate() call after it refreshes the field, clears any message, and
    // emits nothing more if the day is already right.
    calendar_->setDateRange(first_, last_);
    setDate(date_);
}

QString DatePicker::typedFormat() const {
    const QLocale locale(formattingLocale(this).toString());
    // "M/d/yy" becomes "M/d/yyyy". The test for "yyyy" below is needed because replacing "yy" in a
    // format that already has four would leave eight.
    QString format = locale.dateFormat(QLocale::ShortFormat);
    // A two-digit year would make 1900 and 2000 the same text.
    if (!format.contains(QLatin1String("yyyy"))) format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return format;
}

QString DatePicker::dayText(const QDate& date) const {
    return QLocale(formattingLocale(this).toString()).toString(date, typedFormat());
}

// Tries the shown format first, then one without leading zeros: "dd.MM.yyyy" becomes "d.M.yyyy",
// which reads "1.1.1900". Blank or unreadable text gives an invalid date. The range is not looked
// at here; commitTyped() checks it.
QDate DatePicker::parseDay(const QString& text) const {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return {};
    const QLocale locale(formattingLocale(this).toString());
    const QString format = typedFormat();
    QDate day = locale.toDate(trimmed, format);
    if (!day.isValid()) {
        // Leading zeros are optional when typing: "1.1.1900" as well as "01.01.1900".
        QString loose = format;
        loose.replace(QLatin1String("dd"), QLatin1String("d")).replace(QLatin1String("MM"), QLatin1String("M"));
        day = locale.toDate(trimmed, loose);
    }
    return day;
}

bool DatePicker::commitTyped() {
    const QString text = input_->text().trimmed();
    // Unchanged text counts as accepted without a dateChanged, so Enter on the day already shown
    // still settles on it.
    if (text == dayText(date_)) {
        setError({});
        return true;
    }
    const AppLocalizations& l10n = l10nOrEnglish(this);
    const QDate typed = parseDay(text);
    if (!typed.isValid()) {
        // The chosen day doubles as the example of how to type one. A refusal leaves date_, the
        // typed text and the calendar alone, so the user can correct the text.
        setError(l10n.datePickerInvalid(dayText(date_)));
        return false;
    }
    if (typed < first_ || typed > last_) {
        setError(l10n.datePickerOutOfRange(dayText(first_), dayText(last_)));
        return false;
    }
    date_ = typed;
    setError({});
    // Rewrites the field in the full format, so a typed "1.1.1900" turns into "01.01.1900" in
    // German.
    showDay();
    emit dateChanged(date_);
    return true;
}

QString DatePicker::errorText() const {
    // isHidden() asks whether the line itself was hidden, not whether it is on screen, so a
    // message still counts while the picker's window is not shown.
    return error_->isHidden() ? QString() : error_->text();
}

void DatePicker::setError(const QString& text) {
    error_->setText(text);
    error_->setVisible(!text.isEmpty());
    input_->setProperty("error", !text.isEmpty());
    input_->setAccessibleDescription(text);
}

void DatePicker::showDay() {
    input_->setText(dayText(date_));
    if (calendar_->selectedDate() != date_) calendar_->setSelectedDate(date_);
}

void DatePicker::showEvent(QShowEvent* event) {
    applyLook();
    QWidget::showEvent(event);
}

void DatePicker::changeEvent(QEvent* event) {
    // Changes that arrive while the picker is hidden can wait, as showEvent() applies the look in
    // any case.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::LocaleChange) && isVisible()) applyLook();
    QWidget::changeEvent(event);
}

void DatePicker::applyLook() {
    // Ends a nested call, should the calls below lead back here through changeEvent().
    if (styling_) return;
    styling_ = true;
    const ColorScheme& s = Theme::of(this).colors;
    const QLocale locale(formattingLocale(this).toString());
    calendar_->setLocale(locale);
    calendar_->setFirstDayOfWeek(locale.firstDayOfWeek());
    {
        // A new first weekday moves the days, but the grid's keyboard cursor keeps its old cell (the arrow
        // keys would start from another day) until the selection is set again.
        const QSignalBlocker quiet(calendar_);
        // Selecting the day that is already selected would do nothing, so the selection steps one
        // day away and back. On the last day it steps backwards, as the next day would be outside
        // the range. The blocked signals keep the handler from taking the detour for a pick.
        calendar_->setSelectedDate(date_ < last_ ? date_.addDays(1) : date_.addDays(-1));
        calendar_->setSelectedDate(date_);
    }
    input_->setPlaceholderText(dayText(date_));
    // A refused text stays in the field, next to the message that explains it.
    if (errorText().isEmpty()) input_->setText(dayText(date_));  // the locale may have changed
    // HexArgb keeps the alpha channel; the plain form would turn the 8 % hover tint into a solid
    // colour.
    const auto css = [](const QColor& c) { return c.name(QColor::HexArgb); };
    const QString hover = css(withOpacity(s.onSurface, 0.08));
    // The # names are those Qt gives the calendar's inner widgets. The selection background is
    // transparent so that the circle from paintCell() is the only mark on the chosen day.
    calendar_->setStyleSheet(
        QStringLiteral(
            "QCalendarWidget { background: transparent; }"
            "QWidget#qt_calendar_navigationbar { background: transparent; border: none; }"
            "QToolButton#qt_calendar_monthbutton, QToolButton#qt_calendar_yearbutton { color: %1; background: "
            "transparent; border: none; border-radius: 8px; padding: 4px 8px; font-size: 15px; font-weight: 600; }"
            "QToolButton#qt_calendar_monthbutton:hover, QToolButton#qt_calendar_yearbutton:hover { background: %2; }"
            "QToolButton#qt_calendar_monthbutton::menu-indicator { image: none; width: 0px; }"
            "QToolButton#qt_calendar_prevmonth, QToolButton#qt_calendar_nextmonth { background: transparent; border: "
            "none; border-radius: 16px; min-width: 32px; min-height: 32px; }"
            "QToolButton#qt_calendar_prevmonth:hover, QToolButton#qt_calendar_nextmonth:hover { background: %2; }"
            "QCalendarWidget QAbstractItemView, QCalendarWidget QAbstractItemView > QWidget { background: transparent; color: %1; border: none; outline: 0; "
            "selection-background-color: transparent; selection-color: %1; font-size: 14px; }"
            "QCalendarWidget QMenu { background: %3; color: %1; }"
            "QCalendarWidget QMenu::item:selected { background: %4; color: %5; }")
            .arg(css(s.onSurface), hover, css(s.surface), css(s.primaryContainer), css(s.onPrimaryContainer)));
    // Weekday names muted, weekends like every other day (the stock grid shows them in red).
    QTextCharFormat header;
    header.setForeground(s.onSurfaceVariant);
    header.setBackground(Qt::transparent);
    header.setFontWeight(QFont::Medium);
    calendar_->setHeaderTextFormat(header);
    // The weekday formats also reach the header cells; the day cells are painted by the grid above.
    for (int w = Qt::Monday; w <= Qt::Sunday; ++w) calendar_->setWeekdayTextFormat(Qt::DayOfWeek(w), header);
    const l10n::ToolkitLocalizations* toolkit = nullptr;
    try {
        toolkit = &l10n::ToolkitLocalizations::of(this);
    } catch (...) {
        // No localizations scope above the picker: the tooltips stay unset.
    }
    for (auto [name, ligature] : {std::pair{"qt_calendar_prevmonth", "chevron_left"},
                                  std::pair{"qt_calendar_nextmonth", "chevron_right"}}) {
        // The buttons are looked up by Qt's inner names; if one is not found, it is skipped.
        if (auto* button = calendar_->findChild<QToolButton*>(QString::fromLatin1(name))) {
            button->setIcon(material_icons::icon(QString::fromLatin1(ligature), s.onSurfaceVariant));
            button->setIconSize(QSize(22, 22));
            button->setCursor(Qt::PointingHandCursor);
            // string_view compares the characters, where == on the bare name would compare
            // pointers.
            if (toolkit)
                button->setToolTip(std::string_view(name) == "qt_calendar_prevmonth" ? toolkit->previousMonthTooltip()
                                                                                   : toolkit->nextMonthTooltip());
        }
    }
    styling_ = false;
}

}  // namespace qv
