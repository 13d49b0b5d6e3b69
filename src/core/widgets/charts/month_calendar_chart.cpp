/*
 * Paints one month as a grid whose height follows from its width. setMonth() stores the month, its
 * computed layout and the entries by day number; painting walks the layout's cells and looks up
 * each day's entry. Row count times cell height gives the widget's height, so the layout must be
 * replaced whenever the month is.
 */
#include "core/widgets/charts/month_calendar_chart.h"

#include "core/widgets/elided_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "core/widgets/charts/chart_text.h"
#include "core/widgets/market_colors.h"
#include "core/widgets/theme.h"

namespace qv {

MonthCalendarChart::MonthCalendarChart(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The default month gets a layout too, so the height is right before setMonth() is called:
    // January 1970 has 5 rows.
    layout_ = monthCalendarLayout(month_);
}

void MonthCalendarChart::setMonth(const CalendarMonth& month, std::map<int, Day> days) {
    month_ = month;
    layout_ = monthCalendarLayout(month);
    days_ = std::move(days);
    setMinimumHeight(heightForWidth(std::max(width(), 280)));
    updateGeometry();
    update();
}

int MonthCalendarChart::cellHeight(int width) {
    // Cells are square from 392 to 672 px of width; narrower grids keep 56 px rows, wider ones 96
    // px.
    return std::clamp(width / 7, 56, 96);
}

int MonthCalendarChart::heightForWidth(int width) const {
    return layout_.rows * cellHeight(width);
}

QSize MonthCalendarChart::sizeHint() const {
    return {560, heightForWidth(560)};
}

void MonthCalendarChart::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int wanted = heightForWidth(width());
    // A new minimum can make the parent layout resize the widget again; at an unchanged width the
    // wanted height is the same and the chain ends here.
    if (minimumHeight() != wanted) setMinimumHeight(wanted);
}

void MonthCalendarChart::paintEvent(QPaintEvent*) {
    const Theme& theme = Theme::of(this);
    const MarketColors market = MarketColors::of(this);
    const double cellWidth = width() / 7.0;
    const double cellH = cellHeight(width());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont dayFont = font();
    scaleFont(dayFont, 0.85);
    QFont amountFont = font();
    scaleFont(amountFont, 0.8);
    amountFont.setWeight(QFont::DemiBold);
    const QFontMetricsF amountMetrics(amountFont);
    for (const CalendarCell& c : layout_.cells) {
        // A 2 px margin round each cell and 4 px padding inside it.
        const QRectF box = QRectF(c.column * cellWidth, c.row * cellH, cellWidth, cellH).adjusted(2, 2, -2, -2);
        // Entries are looked up from the month's own days, so a key outside the month is not
        // drawn.
        const auto it = days_.find(c.day);
        const Day* day = it == days_.end() ? nullptr : &it->second;
        if (day && day->tone != 0) {
            QPainterPath path;
            path.addRoundedRect(box, 8, 8);
            p.fillPath(path, withOpacity(day->tone > 0 ? market.up : market.down, 0.18));
        }
        const QRectF inner = box.adjusted(4, 4, -4, -4);
        p.setFont(dayFont);
        p.setPen(theme.colors.onSurface);
        p.drawText(inner, Qt::AlignLeft | Qt::AlignTop, QString::number(c.day));
        if (!day) continue;
        p.setFont(amountFont);
        p.setPen(day->tone < 0 ? market.down : day->tone > 0 ? market.up : market.neutral);
        p.drawText(inner, Qt::AlignLeft | Qt::AlignBottom,
                   elideAtWordBoundary(day->text, amountMetrics, inner.width()));
    }
}

}  // namespace qv
