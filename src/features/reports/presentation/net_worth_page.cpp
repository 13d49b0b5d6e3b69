/*
 * Draws net worth from two sources that arrive separately: the kernel result gives the figures and
 * accounts, and a history provider gives the chart. The widgets are made once and then refilled on
 * later results, so the chart survives an update. They are held by guarded pointers, because the
 * view may delete them when it switches to an error or to loading.
 */
#include "features/reports/presentation/net_worth_page.h"

#include <QLabel>

#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_page.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/metric_block.h"
#include "core/widgets/forms/page_parts.h"
#include "kernel/analytics.h"
#include "kernel/portfolio_kernel.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/valuation_providers.h"
#include "portfolio/presentation/net_worth_chart.h"
#include "portfolio/presentation/reports_page_parts.h"

namespace qv {

namespace {

QString nwQ(const std::string& s) {
    return QString::fromStdString(s);
}

// Amounts are shown without their sign, as the card's title already says which side they are on.
// The context widget is only used for formatting.
AppCard* accountSection(const char* name, const QString& title, const std::vector<const NetWorthLine*>& lines,
                        const QString& currency, const QWidget* context) {
    AppCard* card = reportCard(name, title);
    card->column()->setSpacing(0);
    for (const NetWorthLine* line : lines)
        card->addWidget(amountRow(nwQ(line->name), formatMoney(context, line->value.abs(), currency), "netWorthLine"));
    return card;
}

}  // namespace

// Null until the first data view is built, and again after that view is deleted.
NetWorthChart* NetWorthPage::chart() const {
    return chart_.data();
}

NetWorthPage::NetWorthPage(QWidget* parent)
    : KernelReportPage("NetWorthPage", "netWorthView", l10nOrEnglish(nullptr).netWorthTitle(), {}, parent) {}

// The order matters: handing over the kernel result can create the chart card through
// buildContent(), and showHistory() does nothing without that card.
void NetWorthPage::build() {
    appPage_->setTitle(l10nOrEnglish(this).netWorthTitle());
    showKernelResult();
    showHistory();
}

// The history is not watched while there is no card; a later build, once the data view exists,
// picks it up.
void NetWorthPage::showHistory() {
    if (!chartCard_) return;
    // Only a history that is there is drawn; while it loads or when it failed the card stays away.
    const NetWorthHistory* history = nullptr;
    // Declared outside the try block because history points into it and is read after the block
    // ends.
    AsyncValue<NetWorthHistory> value = AsyncValue<NetWorthHistory>::loading();
    try {
        value = watch(netWorthHistoryProvider);
        history = value.valueOrNull();
    } catch (...) {
    }
    if (history) chart_->setHistory(*history);
    chartCard_->setVisible(history != nullptr);
}

// Returns the previous list when there is one, with new contents in its metrics and sections, and
// leaves the chart to showHistory().
QWidget* NetWorthPage::buildContent(const Result& result, QWidget* previous) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    // Gives null both for no previous view and for one of another type, and in either case a new
    // list is built.
    auto* list = qobject_cast<ScrollColumn*>(previous);
    if (!list) {
        list = new ScrollColumn;
        list->setObjectName("netWorthList");
        list->column()->setSpacing(spacing::lg);
        metrics_ = sectionHost("netWorthMetrics");
        chartCard_ = reportCard("netWorthChartCard");
        chart_ = new NetWorthChart(220);
        static_cast<AppCard*>(chartCard_.data())->addWidget(chart_);
        // Stays hidden until showHistory() has something to draw.
        chartCard_->hide();
        sections_ = sectionHost("netWorthSections");
        list->setRows({metrics_.data(), chartCard_.data(), sections_.data()});
    }
    const NetWorthBreakdown breakdown = buildNetWorth(*result);
    const QString base = nwQ(result->facts().policy.baseCurrency);

    AppCard* card = reportCard("netWorthMetricsCard");
    card->addWidget(metricRow({
        reportMetric(l10n.netWorthTitle(), formatMoney(this, breakdown.netWorth(), base), 150, this, {}, 600),
        reportMetric(l10n.reportsAssets(), formatMoney(this, breakdown.assets, base), 150, this, {}, 600),
        reportMetric(l10n.reportsLiabilities(), formatMoney(this, breakdown.liabilities, base), 150, this, {}, 600),
    }));
    replaceContents(metrics_, {card});

    std::vector<const NetWorthLine*> assets;
    std::vector<const NetWorthLine*> liabilities;
    // The pointers refer to elements of breakdown.lines, so breakdown must stay unchanged and in
    // scope until the sections are built.
    for (const NetWorthLine& line : breakdown.lines) (line.isLiability ? liabilities : assets).push_back(&line);
    QList<QWidget*> sections;
    // A side without accounts gets no card, not an empty one.
    if (!assets.empty())
        sections << accountSection("netWorthAssets", l10n.reportsAssets(), assets, base, this);
    if (!liabilities.empty())
        sections << accountSection("netWorthLiabilities", l10n.reportsLiabilities(), liabilities, base, this);
    replaceContents(sections_, sections);
    return list;
}

}  // namespace qv
