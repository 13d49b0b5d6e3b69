#pragma once

#include <QDate>
#include <QWidget>

class QCalendarWidget;
class QLabel;
class QLineEdit;

namespace qv {

// A day picker in the kit's colours and type: a field that takes a typed date in the locale's short
// format (with a four-digit year) above a month calendar. A typed text that is no date, or a day outside
// the range, is refused with a message under the field and the chosen day stays as it was.
class DatePicker : public QWidget {
    Q_OBJECT
public:
    DatePicker(const QDate& date, const QDate& first, const QDate& last, QWidget* parent = nullptr);

    // The chosen day; always inside the range.
    QDate date() const { return date_; }
    // Chooses a day (clamped into the range) and shows it in the field and the calendar.
    void setDate(const QDate& date);
    QDate firstDate() const { return first_; }
    QDate lastDate() const { return last_; }
    void setRange(const QDate& first, const QDate& last);

    // Reads the field when its text differs from the chosen day: true when the field now shows the chosen
    // day, false (with the message shown) when the text was refused.
    bool commitTyped();
    // The message under the field; empty when none shows.
    QString errorText() const;
    // The text a day is typed and shown with, in the picker's locale.
    QString dayText(const QDate& date) const;
    QDate parseDay(const QString& text) const;

    QLineEdit* input() const { return input_; }
    QCalendarWidget* calendar() const { return calendar_; }

signals:
    // Any change of the chosen day, by the calendar or by typing.
    void dateChanged(const QDate& date);
    // The user settled on a day: Enter in the field with a good date, or a day clicked or activated.
    void activated(const QDate& date);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyLook();
    void showDay();
    void setError(const QString& text);
    QString typedFormat() const;

    QDate date_;
    QDate first_;
    QDate last_;
    QLineEdit* input_;
    QLabel* error_;
    QCalendarWidget* calendar_;
    bool styling_ = false;
};

}  // namespace qv
