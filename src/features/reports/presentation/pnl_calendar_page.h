#pragma once

#include <memory>
#include <optional>

#include "core/widgets/charts/month_calendar_layout.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider.h"

namespace qv {

class AppPage;
class KernelResult;
template <class T>
class AsyncValueView;

// The month the daily P&L page shows; none until it opens, and dropped with the page, so that
// opening it again starts at the current month.
extern const StateProvider<std::optional<CalendarMonth>> dailyPnlMonthProvider;

// One month of the whole portfolio's daily profit and loss as a calendar, Sunday first, with the
// months before and after in the app bar. Opens on the month of the clock's local today.
class DailyPnlPage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit DailyPnlPage(QWidget* parent = nullptr);
    AppPage* appPage() const { return appPage_; }
    CalendarMonth month() const { return month_; }
    void showMonth(const CalendarMonth& month);

protected:
    void build() override;

private:
    using Result = std::shared_ptr<const KernelResult>;
    QWidget* buildContent(const Result& result, QWidget* previous);

    CalendarMonth month_;
    AppPage* appPage_ = nullptr;
    AsyncValueView<Result>* view_ = nullptr;
};

}  // namespace qv
