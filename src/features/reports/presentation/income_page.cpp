/*
 * Reports the income in a kernel result, in three cards: totals, months and currencies. A build
 * hands the kernel result to the base page, whose view calls buildContent(); that asks a worker
 * job for the summary and, until it is ready, returns a stand-by widget. The finished job
 * schedules another build, which passes through the same code and this time finds the value, or
 * the exception, to show.
 */
#include "features/reports/presentation/income_page.h"

#include <QGridLayout>
#include <QLabel>

#include "core/async/worker_job.h"
#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_page.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/metric_block.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/state_message.h"
#include "features/reports/domain/income_rows.h"
#include "features/reports/domain/performance_texts.h"
#include "kernel/analytics.h"
#include "kernel/portfolio_kernel.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/presentation/reports_page_parts.h"

namespace qv {

namespace {

constexpr int kIncomeMetricWidth = 150;

QString inQ(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

// Keyed by the kernel result and yielding a shared, immutable summary, which can pass from the
// worker to the UI thread without being copied.
struct IncomePage::Job : WorkerJob<Result, std::shared_ptr<const IncomeSummary>> {
    using WorkerJob::WorkerJob;
};

IncomePage::IncomePage(QWidget* parent)
    : KernelReportPage("IncomePage", "incomeView", l10nOrEnglish(nullptr).incomeTitle(), {}, parent) {}

// Defined here because the unique_ptr needs the complete Job to delete it.
IncomePage::~IncomePage() = default;

// The title is set on every build so that it follows the language the page shows in.
void IncomePage::build() {
    appPage_->setTitle(l10nOrEnglish(this).incomeTitle());
    showKernelResult();
}

// Runs at least twice for a result whose figures are not ready: once to start the job and once
// more after it finishes.
QWidget* IncomePage::buildContent(const Result& result, QWidget* previous) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    if (!job_) job_ = std::make_unique<Job>(this, [this] { scheduleRebuild(); });
    // The closure holds its own reference to the result, which keeps the kernel data alive for the
    // worker even if the page moves on to a newer one.
    job_->ensure(result, [result] { return std::make_shared<const IncomeSummary>(buildIncomeSummary(*result)); });
    if (!job_->ready()) {
        // Only a view with real content is kept while new figures are worked out. An earlier error
        // is not, so a retry visibly goes back to the spinner.
        if (previous && (previous->objectName() == "incomeList" || previous->objectName() == "incomeEmpty"))
            return previous;
        auto* box = new QWidget;
        box->setObjectName("incomeLoading");
        auto* center = new QGridLayout(box);
        center->addWidget(new ProgressSpinner(36, box), 0, 0, Qt::AlignCenter);
        return box;
    }
    std::shared_ptr<const IncomeSummary> found;
    try {
        // A failure on the worker surfaces here and is turned into a widget, so it does not escape
        // into the view.
        found = job_->value();
    } catch (...) {
        auto* error = new ErrorState(AsyncValueViewBase::errorMessage(std::current_exception(), this),
                                     [this] { container().invalidate(kernelResultProvider); });
        error->setObjectName("incomeError");
        return error;
    }
    const IncomeSummary& income = *found;
    if (incomeIsEmpty(income)) {
        auto* empty = new EmptyState(l10n.incomeNoData(), QString(), QStringLiteral("savings"));
        empty->setObjectName("incomeEmpty");
        return empty;
    }
    const QString base = inQ(result->facts().policy.baseCurrency);
    const auto money = [&](const Decimal& amount) { return formatMoney(this, amount, base); };

    AppCard* totals = reportCard("incomeTotals");
    // The growth is a signed percentage; the other six figures are amounts in the base currency.
    totals->addWidget(metricRow({
        reportMetric(l10n.incomeTitle(), money(income.total), kIncomeMetricWidth, this, {}, 600),
        reportMetric(l10n.incomeYtd(), money(income.yearToDate), kIncomeMetricWidth, this, {}, 600),
        reportMetric(l10n.incomeLastYear(), money(income.lastYear), kIncomeMetricWidth, this, {}, 600),
        reportMetric(l10n.incomeTwoYearsAgo(), money(income.twoYearsAgo), kIncomeMetricWidth, this, {}, 600),
        reportMetric(l10n.incomeMonthlyAverage(), money(income.monthlyAverage), kIncomeMetricWidth, this, {}, 600),
        reportMetric(l10n.incomeYoy(), formatPercent(this, income.yoyGrowth, {.decimalDigits = std::nullopt, .signedValue = true}), kIncomeMetricWidth, this,
                     {}, 600),
        reportMetric(l10n.incomeDividend(), money(income.dividends), kIncomeMetricWidth, this, {}, 600),
    }));

    AppCard* monthly = reportCard("incomeMonthlyCard", l10n.incomeMonthly());
    monthly->column()->setSpacing(0);
    // Rows keep the order of byMonth; nothing is sorted here.
    for (const auto& [key, amount] : income.byMonth)
        monthly->addWidget(amountRow(inQ(monthKeyText(key)), money(amount), "incomeMonthRow"));

    AppCard* currencies = reportCard("incomeCurrencyCard", l10n.incomeByCurrency());
    currencies->column()->setSpacing(0);
    // These amounts are formatted in the currency they were received in, so the rows cannot be
    // added up against the totals above.
    for (const auto& [code, amount] : incomeCurrencyRows(income))
        currencies->addWidget(amountRow(inQ(code), formatMoney(this, amount, inQ(code)), "incomeCurrencyRow"));

    auto* list = new ScrollColumn;
    list->setObjectName("incomeList");
    list->column()->setSpacing(spacing::lg);
    list->setRows({totals, monthly, currencies});
    return list;
}

}  // namespace qv
