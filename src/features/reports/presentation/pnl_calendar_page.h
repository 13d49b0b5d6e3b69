#pragma once

#include <memory>
#include <optional>

#include "core/widgets/charts/month_calendar_layout.h"
#include "features/reports/presentation/kernel_report_page.h"
#include "platform/state/provider.h"

namespace qv {

// The month the daily P&L page shows; none until it opens, and dropped with the page, so that
// opening it again starts at the current month.
extern const StateProvider<std::optional<CalendarMonth>> dailyPnlMonthProvider;

// One month of the whole portfolio's daily profit and loss as a calendar, Sunday first, with the
// months before and after in the app bar. Opens on the month of the clock's local today.
class DailyPnlPage : public KernelReportPage {
    Q_OBJECT
public:
    explicit DailyPnlPage(QWidget* parent = nullptr);
    CalendarMonth month() const { return month_; }
    void showMonth(const CalendarMonth& month);

protected:
    void build() override;

private:
    QWidget* buildContent(const Result& result, QWidget* previous) override;

    CalendarMonth month_;
};

}  // namespace qv
