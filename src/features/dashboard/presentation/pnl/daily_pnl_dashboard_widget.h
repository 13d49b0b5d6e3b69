#pragma once

#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/pnl/daily_pnl_models.h"
#include "features/dashboard/presentation/dashboard_content_widget.h"
#include "platform/state/consumer_widget.h"

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class QGridLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace qv {

// Sample data for the picker and the editor: 120 days ending today, or no selection without accounts.
DailyPnlCalendarData previewDailyPnlCalendarData(const DailyPnlCalendarConfig& config,
                                                 const std::string& fallbackCurrency, bool hasAccounts,
                                                 const DateTime& today);

// The cells of a month grid: nullopt for the leading and trailing blanks, else the epoch day.
// `firstWeekday` counts 0 = Sunday … 6 = Saturday.
std::vector<std::optional<std::int64_t>> dailyPnlMonthCells(int year, int month, int firstWeekday);

// The calendar: a month grid with navigation in a large widget, the last fourteen days otherwise.
// The shown month survives new data; it is only clamped to the data's range.
class DailyPnlCalendarView : public QWidget {
    Q_OBJECT
public:
    DailyPnlCalendarView(DailyPnlCalendarConfig config, DailyPnlCalendarData data, DashboardWidgetSize size,
                         QColor accent, std::function<void(const DateTime&)> onDayTap, QWidget* parent = nullptr);

    void setData(DailyPnlCalendarConfig config, DailyPnlCalendarData data,
                 std::function<void(const DateTime&)> onDayTap);
    // First day of the shown month (large layout).
    const DateTime& month() const { return month_; }
    void shiftMonth(int delta);
    bool canGoPrevious() const;
    bool canGoNext() const;
    // Today as an epoch day; the local date of now unless set (tests).
    void setToday(std::int64_t epochDay);

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    QString title() const;

    DailyPnlCalendarConfig config_;
    DailyPnlCalendarData data_;
    DashboardWidgetSize size_;
    QColor accent_;
    std::function<void(const DateTime&)> onDayTap_;
    DateTime month_;
    std::optional<std::int64_t> today_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* content_ = nullptr;
};

// What the registry builds for a "daily_pnl" instance: sample data in previews, the live calendar
// otherwise (the previous data stays on screen while a new result computes).
class DailyPnlDashboardWidget : public DashboardContentWidget {
    Q_OBJECT
public:
    explicit DailyPnlDashboardWidget(DashboardWidgetBuildContext context, QWidget* parent = nullptr);

    // Called with the tapped day instead of opening the day detail (tests).
    std::function<void(const DateTime&)> dayTapOverride;

protected:
    void build() override;

private:
    void releaseContent(QWidget* old) override;
    void openDayDetail(const DateTime& date, const DailyPnlCalendarRequest& request);

    DailyPnlCalendarView* calendar_ = nullptr;
};

}  // namespace qv
