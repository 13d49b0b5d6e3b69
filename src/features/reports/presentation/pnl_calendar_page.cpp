/*
 * Shows one month of daily profit and loss as a calendar, or a short text when the month has no
 * points. The chosen month lives in a provider: the arrow buttons write it through showMonth(),
 * which makes build() run again. build() copies the month into month_ and only then calls
 * showKernelResult(), because buildContent() takes its title and date range from month_.
 */
#include "features/reports/presentation/pnl_calendar_page.h"

#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <map>

#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/charts/month_calendar_chart.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/plain_text_label.h"
#include "core/widgets/portfolio_colors.h"
#include "kernel/analytics.h"
#include "kernel/portfolio_kernel.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "platform/security/clock_provider.h"
#include "portfolio/data/kernel_result_provider.h"

namespace qv {

// Stays empty until a month is chosen, so an untouched page works out the current month anew at
// each build.
const StateProvider<std::optional<CalendarMonth>> dailyPnlMonthProvider{
    "dailyPnlMonthProvider", [](Ref&) { return std::optional<CalendarMonth>(); }, Disposal::autoDispose};

namespace {

QToolButton* monthStepButton(const char* icon, const QString& tooltip, const char* objectName) {
    QToolButton* button = createIconButton(QString::fromLatin1(icon), tooltip);
    button->setObjectName(objectName);
    return button;
}

}  // namespace

// The base class needs its title before this widget exists, so the texts are looked up without a
// context here. build() sets the title again from the page itself.
DailyPnlPage::DailyPnlPage(QWidget* parent)
    : KernelReportPage("DailyPnlPage", "dailyPnlView", l10nOrEnglish(nullptr).dailyPnlTitle(),
                       {monthStepButton("chevron_left", l10nOrEnglish(nullptr).dailyPnlPrevMonth(), "dailyPnlPrevious"),
                        monthStepButton("chevron_right", l10nOrEnglish(nullptr).dailyPnlNextMonth(), "dailyPnlNext")},
                       parent) {
    // The buttons were handed to the base class and are found again by object name, so the names
    // here must match those given above.
    connect(findChild<QToolButton*>("dailyPnlPrevious"), &QToolButton::clicked, this,
            [this] { showMonth(month().plus(-1)); });
    connect(findChild<QToolButton*>("dailyPnlNext"), &QToolButton::clicked, this,
            [this] { showMonth(month().plus(1)); });
}

// Only writes the provider; month() still returns the old month until build() has run.
void DailyPnlPage::showMonth(const CalendarMonth& month) {
    container().read(dailyPnlMonthProvider.notifier())->set(month);
}

void DailyPnlPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.dailyPnlTitle());
    if (const auto chosen = watch(dailyPnlMonthProvider)) {
        month_ = *chosen;
    } else {
        // The local date decides the month: at 23:30 UTC on 31 January, a zone eight hours ahead
        // is already in February. The clock is read, not watched, so passing time alone causes no
        // rebuild.
        const CivilDate today = read(clockProvider)->now().toLocal().date();
        month_ = CalendarMonth{static_cast<int>(today.year), today.month};
    }
    showKernelResult();
}

QWidget* DailyPnlPage::buildContent(const Result& result, QWidget* previous) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    // The list of the last build is filled again; the cast gives null when there was none or it
    // was another kind of widget.
    auto* list = qobject_cast<ScrollColumn*>(previous);
    if (!list) {
        list = new ScrollColumn;
        list->setObjectName("dailyPnlList");
    }
    QList<QWidget*> rows;
    auto* title = new QLabel(monthYearTitle(formattingLocale(this), month()));
    title->setObjectName("dailyPnlMonth");
    setTextStyle(title, TextStyle::titleMedium);
    rows << title;

    const CalendarMonth shown = month();
    // The range covers whole days from the first to the last of the month, so the day number alone
    // can serve as key below.
    const LocalDate first = LocalDate::fromYmd(shown.year, shown.month, 1);
    const LocalDate last = LocalDate::fromYmd(shown.year, shown.month, shown.dayCount());
    // A later point of the same day replaces an earlier one; absent: the day is not completely priced.
    std::map<int, std::optional<Decimal>> amounts;
    if (result)
        for (const DailyPnlPoint& p : buildDailyPnl(*result, first, last)) amounts[p.date.day()] = p.amount;
    // Also the way out when there is no result. The calendar is left out altogether, not drawn
    // with empty cells.
    if (amounts.empty()) {
        auto* empty = new QLabel(l10n.dailyPnlEmpty());
        empty->setObjectName("dailyPnlEmpty");
        empty->setAlignment(Qt::AlignCenter);
        empty->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::xl);
        setTextColor(empty, TextColor::onSurfaceVariant);
        rows << empty;
        list->setRows(rows);
        return list;
    }
    const QString base = result ? QString::fromStdString(result->facts().policy.baseCurrency) : QString();
    std::map<int, MonthCalendarChart::Day> days;
    bool unpriced = false;
    // One day without an amount is enough for the note. Such a day still gets its cell, with tone
    // 0, so it counts neither as a gain nor as a loss.
    for (const auto& [day, amount] : amounts) {
        unpriced = unpriced || !amount;
        // formatMoney reads "—" for an absent amount.
        days[day] = {formatMoney(this, amount, base, {.signedValue = true}),
                     amount ? shownSign(*amount, 2) : 0};
    }
    if (unpriced) {
        auto* note = plainTextLabel(QStringLiteral("ⓘ ") + l10n.dashboardDailyPnlPartialNote(), TextStyle::bodySmall,
                                    TextColor::tertiary);
        note->setObjectName("dailyPnlPartialNote");
        note->setWordWrap(true);
        rows << note;
    }
    auto* calendar = new MonthCalendarChart;
    calendar->setObjectName("dailyPnlCalendar");
    calendar->setMonth(shown, std::move(days));
    rows << calendar;
    list->setRows(rows);
    return list;
}

}  // namespace qv
