#pragma once

#include <QDate>
#include <QFuture>
#include <QWidget>

#include "core/widgets/hover_repaint.h"

class QLabel;

namespace qv {

class IconLabel;

// The days a date dialog offers.
inline const QDate kFirstPickableDate(1900, 1, 1);
inline const QDate kLastPickableDate(2100, 12, 31);

// Asks for a day in an in-window dialog with the kit's date picker (a typed day or the calendar) from 1900
// to 2100, starting at `initial` (clamped into that range). A day clicked in the calendar, or Enter with a
// good day, chooses it; Escape or Cancel closes with nothing. The future has the chosen day, or an invalid
// date when the dialog was dismissed.
QFuture<QDate> showDatePickerDialog(QWidget* context, const QDate& initial);
// The same over the days from `first` to `last`; `calendarName` names the calendar for tests.
QFuture<QDate> showDatePickerDialog(QWidget* context, const QDate& initial, const QDate& first, const QDate& last,
                                    const char* calendarName = "datePickerCalendar");

// A form row that shows a labelled date and opens the date dialog when clicked (or on Enter/Space).
class DateTile : public HoverTracked<QWidget> {
    Q_OBJECT
public:
    DateTile(const QString& label, const QDate& date, QWidget* parent = nullptr);

    void setLabel(const QString& label);
    QDate date() const { return date_; }
    // Shows the date; sends no signal.
    void setDate(const QDate& date);
    QString shownText() const;
    // Opens the date dialog; a chosen day is shown and announced.
    void pick();

signals:
    void dateChosen(const QDate& date);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QDate date_;
    QLabel* label_;
    QLabel* value_;
    IconLabel* icon_;
};

}  // namespace qv
