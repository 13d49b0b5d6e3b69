/*
 * Shows daily results as a month grid with previous and next buttons in a large widget, and as two
 * rows of seven days ending at the data's as-of date otherwise. New data, a month step, a language
 * change and a set today all end in `rebuild()`, which replaces the content widget with one made
 * from the stored config, data and month. The shown month is kept apart from the data, so it
 * outlives a refresh and is only pulled back into range. Cells find their point through the
 * yyyymmdd key, while all day arithmetic runs on epoch days.
 */
#include "features/dashboard/presentation/pnl/daily_pnl_calendar_parts.h"
#include "features/dashboard/presentation/pnl/daily_pnl_dashboard_widget.h"

#include "core/async/continue_on.h"
#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/text/number_text.h"
#include "core/time/clock.h"
#include "core/time/day_key.h"
#include "core/widgets/bare_layout.h"
#include "core/widgets/charts/line_chart_dates.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/market_colors.h"
#include "core/widgets/theme.h"
#include "features/dashboard/pnl/pnl_widget_providers.h"
#include "features/dashboard/presentation/dashboard_accent.h"
#include "features/dashboard/presentation/pnl/daily_pnl_day_detail_dialog.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "platform/security/clock_provider.h"
#include "portfolio/data/kernel_result_provider.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// Folds a month outside 1 to 12 into the neighbouring years: month 0 of 2024 is December 2023, and
// month 13 is January 2025. The loops also cope with steps of more than a year.
DateTime firstOfMonth(std::int64_t year, int month) {
    while (month < 1) {
        month += 12;
        --year;
    }
    while (month > 12) {
        month -= 12;
        ++year;
    }
    return DateTime::local(year, month, 1);
}

DateTime monthOf(const DateTime& date) { return firstOfMonth(date.year(), date.month()); }

// Numbers months in one unbroken sequence so they compare across years: December 2023 is 24287 and
// January 2024 is 24288.
std::int64_t monthIndex(const DateTime& d) { return d.year() * 12 + (d.month() - 1); }

// The glyph says nothing to a screen reader, so the tooltip text doubles as the accessible name.
// The button has no parent until a layout takes it.
QToolButton* dailyNavButton(const char* objectName, const QString& tooltip, const QString& glyph, bool enabled) {
    auto* b = new QToolButton;
    b->setObjectName(objectName);
    b->setToolTip(tooltip);
    b->setAccessibleName(tooltip);
    b->setText(glyph);
    b->setFixedSize(22, 22);
    b->setAutoRaise(true);
    b->setEnabled(enabled);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

// `firstWeekday` must lie in 0 to 6. The length of the result is a multiple of seven, which lets
// the caller get rows and columns by division.
std::vector<std::optional<std::int64_t>> dailyPnlMonthCells(int year, int month, int firstWeekday) {
    const auto first = epochDayFromCivil(year, month, 1);
    const auto next = month == 12 ? epochDayFromCivil(year + 1, 1, 1) : epochDayFromCivil(year, month + 1, 1);
    const int days = static_cast<int>(next - first);
    // 1970-01-01 was a Thursday (4 counting from Sunday = 0).
    const int weekday = static_cast<int>(((first % 7) + 7 + 4) % 7);
    // February 2024 begins on a Thursday (4): a week starting on Sunday needs 4 leading blanks,
    // one starting on Monday needs 3. Adding 7 keeps the remainder from going negative.
    const int lead = (weekday - firstWeekday + 7) % 7;
    // Rounds up to whole weeks: 4 blanks and 29 days make 33, which becomes 35 cells.
    const int count = (lead + days + 6) / 7 * 7;
    std::vector<std::optional<std::int64_t>> cells(count);
    for (int i = lead; i < lead + days; ++i) cells[i] = first + (i - lead);
    return cells;
}

// `month_` is taken from `data_`, not from the moved-from parameter, so `data_` must stay declared
// before `month_` in the class.
DailyPnlCalendarView::DailyPnlCalendarView(DailyPnlCalendarConfig config, DailyPnlCalendarData data,
                                           DashboardWidgetSize size, QColor accent,
                                           std::function<void(const DateTime&)> onDayTap, QWidget* parent)
    : QWidget(parent), config_(std::move(config)), data_(std::move(data)), size_(size), accent_(accent),
      onDayTap_(std::move(onDayTap)), month_(monthOf(data_.asOf)) {
    setObjectName("daily_pnl_calendar");
    layout_ = bareColumn(this);
    rebuild();
}

void DailyPnlCalendarView::setData(DailyPnlCalendarConfig config, DailyPnlCalendarData data,
                                   std::function<void(const DateTime&)> onDayTap) {
    config_ = std::move(config);
    data_ = std::move(data);
    onDayTap_ = std::move(onDayTap);
    // If the data now starts in May while March is shown, the view moves to May; a month after the
    // as-of date moves back to that month. Without a first month there is no range, and the shown
    // month stays.
    if (const auto first = data_.firstMonth()) {
        const auto firstMonth = monthOf(*first);
        const auto last = monthOf(data_.asOf);
        if (monthIndex(month_) < monthIndex(firstMonth)) month_ = firstMonth;
        if (monthIndex(month_) > monthIndex(last)) month_ = last;
    }
    rebuild();
}

// Both navigation checks are false when the data has no first month, which disables the two
// buttons.
bool DailyPnlCalendarView::canGoPrevious() const {
    const auto first = data_.firstMonth();
    return first && monthIndex(month_) > monthIndex(monthOf(*first));
}

bool DailyPnlCalendarView::canGoNext() const {
    return data_.firstMonth() && monthIndex(month_) < monthIndex(monthOf(data_.asOf));
}

// The sum may be 0 or 13, which `firstOfMonth` folds into the next year. The range is not checked
// here; the buttons are disabled at its ends instead.
void DailyPnlCalendarView::shiftMonth(int delta) {
    month_ = firstOfMonth(month_.year(), month_.month() + delta);
    rebuild();
}

void DailyPnlCalendarView::setToday(std::int64_t epochDay) {
    today_ = epochDay;
    rebuild();
}

// Texts are fixed when labels and cells are created, so a new language needs new widgets.
void DailyPnlCalendarView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) rebuild();
}

QString DailyPnlCalendarView::title() const { return dailyPnlCalendarTitle(this, data_.displayCurrency); }

void DailyPnlCalendarView::rebuild() {
    // Deletion is deferred because a navigation button inside the old content may be the sender of
    // the click that led here; deleting it at once would destroy it during its own signal.
    if (content_) content_->deleteLater();
    content_ = new QWidget(this);
    layout_->addWidget(content_);
    auto* v = bareColumn(content_, 4);
    const auto& l = l10nOrEnglish(this);
    const bool large = dailyPnlIsLarge(size_);
    const QString t = title();
    const QString monthText = formatDaySkeleton(this, month_.epochDay(), "yMMM");
    setAccessibleName(large ? t + QStringLiteral(", ") + monthText : t);

    if (large) {
        auto* header = new QHBoxLayout;
        header->setSpacing(4);
        // Title or stretch, the first item takes the spare width, so the navigation stays at the
        // right edge.
        if (config_.showTitle) header->addWidget(dailyPnlTitleLabel(t, accent_, size_), 1);
        else header->addStretch(1);
        auto* prev = dailyNavButton("daily_pnl_prev_month", l.dailyPnlPrevMonth(), QStringLiteral("‹"), canGoPrevious());
        auto* label = new QLabel(monthText);
        label->setObjectName("daily_pnl_month_label");
        setTextStyle(label, TextStyle::bodySmall);
        setTextColor(label, TextColor::onSurfaceVariant);
        auto* next = dailyNavButton("daily_pnl_next_month", l.dailyPnlNextMonth(), QStringLiteral("›"), canGoNext());
        connect(prev, &QToolButton::clicked, this, [this] { shiftMonth(-1); });
        connect(next, &QToolButton::clicked, this, [this] { shiftMonth(1); });
        header->addWidget(prev);
        header->addWidget(label);
        header->addWidget(next);
        v->addLayout(header);
    } else if (config_.showTitle) {
        v->addWidget(dailyPnlTitleLabel(t, accent_, size_));
    }
    if (data_.fxMissing) {
        auto* note = new QLabel(QStringLiteral("ⓘ ") +
                                l.dashboardDailyPnlFxMissing(QString::fromStdString(data_.displayCurrency)));
        note->setObjectName("daily_pnl_fx_note");
        note->setTextFormat(Qt::PlainText);
        setTextStyle(note, TextStyle::bodySmall);
        setTextColor(note, TextColor::tertiary);
        // The ignored width keeps a long note from widening the calendar.
        note->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        v->addWidget(note);
    }
    if (data_.unpricedDays) {
        auto* note = new QLabel(QStringLiteral("ⓘ ") + l.dashboardDailyPnlPartialNote());
        note->setObjectName("daily_pnl_partial_note");
        note->setTextFormat(Qt::PlainText);
        setTextStyle(note, TextStyle::bodySmall);
        setTextColor(note, TextColor::tertiary);
        note->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        note->setToolTip(note->text());
        v->addWidget(note);
    }

    const auto points = data_.pointsByDate();
    // Today comes from the clock and not from the as-of date, so older data does not mark its last
    // day as today.
    const auto todayDay = today_.value_or(systemClock().now().epochDay());
    auto* grid = new QGridLayout;
    grid->setSpacing(3);
    auto cellFor = [&](std::int64_t epochDay, bool compact) {
        const auto it = points.find(dailyPnlCalendarKey(epochDay));
        std::optional<DailyPnlCalendarPoint> point;
        if (it != points.end()) point = it->second;
        std::function<void()> tap;
        // Only days that have a point get a callback, so empty days stay out of the keyboard focus
        // order.
        if (point && onDayTap_)
            tap = [this, epochDay] {
                // The member is read at the moment of the tap, hence the second check.
                if (onDayTap_) onDayTap_(DateTime::fromEpochDay(epochDay));
            };
        return createDailyPnlDayCell(epochDay, point, data_.displayCurrency, size_, config_, compact,
                                   epochDay == todayDay, std::move(tap), this);
    };
    int row = 0;
    if (large) {
        // Qt counts Monday as 1 up to Sunday as 7; the remainder turns Sunday into the 0 that
        // `dailyPnlMonthCells` expects.
        const int w = QLocale().firstDayOfWeek() % 7;
        for (int k = 0; k < 7; ++k) {
            // 7 January 2024 was a Sunday, so the 7th to the 13th supply the weekday names. With
            // Monday first, the columns run from the 8th to the 13th and end with the 7th.
            auto* wd = new QLabel(formatDaySkeleton(this, epochDayFromCivil(2024, 1, ((w + k) % 7) + 7), "E"));
            wd->setAlignment(Qt::AlignCenter);
            wd->setFixedHeight(14);
            setTextStyle(wd, TextStyle::bodySmall);
            setTextColor(wd, TextColor::onSurfaceVariant);
            grid->addWidget(wd, 0, k);
        }
        row = 1;
        const auto cells = dailyPnlMonthCells(static_cast<int>(month_.year()), month_.month(), w);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            // Blank slots get an empty widget with the same policy as a day, so weeks with gaps
            // are laid out like full ones.
            QWidget* cell = cells[i] ? static_cast<QWidget*>(cellFor(*cells[i], false)) : new QWidget;
            cell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            // Row 0 holds the weekday names, so cell 9 lands in row 2, column 2.
            grid->addWidget(cell, row + static_cast<int>(i / 7), static_cast<int>(i % 7));
        }
        for (std::size_t r = 0; r < cells.size() / 7; ++r) grid->setRowStretch(row + static_cast<int>(r), 1);
    } else {
        const auto last = data_.asOf.epochDay();
        // The oldest day is at the top left and the as-of day at the bottom right. Columns do not
        // follow weekdays here, so there is no weekday header.
        for (int i = 0; i < 14; ++i) {
            grid->addWidget(cellFor(last - 13 + i, true), i / 7, i % 7);
        }
        grid->setRowStretch(0, 1);
        grid->setRowStretch(1, 1);
    }
    for (int k = 0; k < 7; ++k) grid->setColumnStretch(k, 1);
    // Adding the grid moves the cells, created as children of the view, under the content widget,
    // so they go away with it on the next rebuild.
    v->addLayout(grid, 1);
}

}  // namespace qv
