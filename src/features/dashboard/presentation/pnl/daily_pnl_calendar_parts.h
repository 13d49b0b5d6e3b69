#pragma once

// The pieces the daily P&L calendar and its widget share: a day's key, the title line and the day cells.

#include "features/dashboard/domain/dashboard_workspace.h"
#include "features/dashboard/pnl/daily_pnl_models.h"

#include <QColor>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QAbstractButton;
class QLabel;
class QWidget;

namespace qv {

// The calendar's key of a day (yyyymmdd), as the points are keyed.
std::int64_t dailyPnlCalendarKey(std::int64_t epochDay);
inline bool dailyPnlIsLarge(DashboardWidgetSize size) { return size == DashboardWidgetSize::large; }
// The kind's title and the display currency.
QString dailyPnlCalendarTitle(const QWidget* w, const std::string& currency);
// The bold title line, in the accent when there is one.
QLabel* dailyPnlTitleLabel(const QString& text, QColor accent, DashboardWidgetSize size);
// One day of the calendar, painted; a button (keyboard and pointer) only when `onTap` is set.
QAbstractButton* createDailyPnlDayCell(std::int64_t epochDay, std::optional<DailyPnlCalendarPoint> point,
                                       std::string currency, DashboardWidgetSize size,
                                       const DailyPnlCalendarConfig& config, bool compact, bool today,
                                       std::function<void()> onTap, QWidget* parent);

}  // namespace qv
