#pragma once

#include <QString>
#include <QWidget>

#include <map>

#include "core/widgets/charts/month_calendar_layout.h"

namespace qv {

// One month as a grid of day cells, Sunday first, without a row of weekday names. A day with an
// entry shows its text under the day number, in the market up colour above 0, down below 0 and
// neutral at 0, over a tint of that colour when `tone` is not 0.
class MonthCalendarChart : public QWidget {
    Q_OBJECT
public:
    struct Day {
        QString text;
        int tone = 0;  // above 0 a gain, below 0 a loss, 0 neither
    };

    explicit MonthCalendarChart(QWidget* parent = nullptr);
    void setMonth(const CalendarMonth& month, std::map<int, Day> days);
    const CalendarMonth& month() const { return month_; }
    const MonthCalendarLayout& layout() const { return layout_; }
    const std::map<int, Day>& days() const { return days_; }

    // Close to square cells in the width given, within bounds that keep a month readable.
    static int cellHeight(int width);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    CalendarMonth month_;
    MonthCalendarLayout layout_;
    std::map<int, Day> days_;
};

}  // namespace qv
