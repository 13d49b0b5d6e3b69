/*
 * Shows how the portfolio did against one chosen asset, recalculating only when the choice, the
 * kernel result or the points change. New inputs start a job on a worker, and its answer comes
 * back to the UI thread, where present() rewrites the texts, the dropdown, the three figures and
 * the chart together. A generation number ties each answer to the request that caused it, so a
 * slow answer to an old choice is dropped. A missing comparison is an ordinary state with its own
 * look, used at the start, without a choice and after a failed calculation.
 */
#include "features/reports/presentation/benchmark_card.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/charts/line_chart.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/metric_block.h"
#include "features/reports/domain/benchmark_candidates.h"
#include "features/reports/domain/performance_texts.h"
#include "kernel/performance_result.h"
#include "kernel/portfolio_kernel.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/presentation/reports_page_parts.h"

namespace qv {

// What a comparison was last asked for. setInputs() checks new arguments against it to tell a
// repeated call from a new request.
struct BenchmarkCard::Inputs {
    std::optional<std::string> selectedId;
    std::shared_ptr<const KernelResult> kernel;
    std::vector<PerformancePoint> points;

    // The kernel is compared by pointer and the points by value, so a new result object starts a
    // new comparison even when its contents are the same.
    bool operator==(const Inputs&) const = default;
};

namespace {

constexpr int kBenchmarkMetricWidth = 130;

QString bmQ(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

// The texts set here are provisional, as the card has no parent window to take a language from
// yet; present() sets them again on every call. The closing present() puts the card in its state
// without a comparison, so it is complete before the first setInputs().
BenchmarkCard::BenchmarkCard(std::function<void(const std::optional<std::string>&)> onChange, QWidget* parent)
    : AppCard(QMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg), parent), onChange_(std::move(onChange)) {
    setObjectName("BenchmarkCard");
    column()->setSpacing(spacing::md);
    const AppLocalizations& l10n = l10nOrEnglish(nullptr);
    title_ = reportLabel(l10n.reportsBenchmark(), TextStyle::titleMedium);
    title_->setObjectName("cardTitle");
    addWidget(title_);
    dropdown_ = new LabelledDropdown(l10n.reportsBenchmarkAdd());
    dropdown_->setObjectName("benchmarkChoice");
    // The "No benchmark" entry carries an empty string as its value, which becomes an empty
    // optional here. An asset id therefore must not be empty.
    connect(dropdown_, &LabelledDropdown::chosen, this, [this](const QString& v) {
        if (onChange_) onChange_(v.isEmpty() ? std::nullopt : std::optional<std::string>(v.toStdString()));
    });
    addWidget(dropdown_);
    noData_ = reportLabel(l10n.reportsBenchmarkNoData(), TextStyle::bodySmall, TextColor::onSurfaceVariant);
    noData_->setObjectName("benchmarkNoData");
    noData_->setWordWrap(true);
    addWidget(noData_);
    figures_ = sectionHost("benchmarkFigures");
    addWidget(figures_);
    chart_ = new LineChart(220);
    chart_->setObjectName("BenchmarkChart");
    addWidget(chart_);
    present(std::nullopt);
}

BenchmarkCard::~BenchmarkCard() = default;

// Candidates are stored at once but only reach the dropdown with the next present(), which for new
// inputs means when the worker is done.
void BenchmarkCard::setInputs(std::vector<AssetRecord> candidates, std::optional<std::string> selectedId,
                              std::shared_ptr<const KernelResult> kernel, std::vector<PerformancePoint> points) {
    candidates_ = std::move(candidates);
    Inputs next{std::move(selectedId), std::move(kernel), std::move(points)};
    if (inputs_ && *inputs_ == next) {
        present(comparison_);  // the candidates or the language may have changed
        return;
    }
    // Copied rather than moved, because next is still read below.
    inputs_ = std::make_unique<Inputs>(next);
    // Raised before the early return too: if asset A is asked for as generation 1 and then the
    // choice is cleared as generation 2, A's late answer carries 1 and is ignored.
    const unsigned generation = ++generation_;
    if (!next.selectedId || !next.kernel) {
        pending_ = 0;
        present(std::nullopt);
        return;
    }
    ++pending_;
    // Scanning the quotes of a large ledger and dividing every shared day's price takes milliseconds to
    // tens of them: off the UI thread, so that switching ranges never stalls it.
    auto work = QtConcurrent::run([id = *next.selectedId, kernel = next.kernel, points = next.points] {
        return buildBenchmarkComparison(id, benchmarkPortfolioPoints(points), *kernel);
    });
    // The card can be deleted while the worker runs, so the callback checks this pointer before it
    // uses a member.
    QPointer<BenchmarkCard> self(this);
    whenFinished(work, this, [self, generation](const QFuture<std::optional<BenchmarkComparison>>& done) {
        if (!self) return;
        --self->pending_;
        if (generation != self->generation_) return;  // a newer choice is on its way
        std::optional<BenchmarkComparison> comparison;
        // result() rethrows what the worker threw. The optional then stays empty and the card
        // shows its no-data text.
        try {
            comparison = done.result();
        } catch (...) {
        }
        self->present(comparison);
    });
}

void BenchmarkCard::present(const std::optional<BenchmarkComparison>& comparison) {
    // When the inputs did not change, the argument is comparison_ itself, and this assigns it to
    // itself.
    comparison_ = comparison;
    // Made before it had a place in the window: the texts follow the language it shows in now.
    const AppLocalizations& l10n = l10nOrEnglish(this);
    title_->setText(l10n.reportsBenchmark());
    dropdown_->setLabel(l10n.reportsBenchmarkAdd());
    noData_->setText(l10n.reportsBenchmarkNoData());
    // The entry for no benchmark comes first, and its empty value is also what selects it below.
    std::vector<LabelledDropdown::Entry> entries = {{l10n.reportsBenchmarkNone(), QString()}};
    for (const AssetRecord& a : candidates_)
        entries.emplace_back(bmQ(a.symbol) + QStringLiteral(" \u00b7 ") + bmQ(a.name), bmQ(a.id));
    // The field shows the compared asset: with no comparison, "No benchmark", even when one is stored.
    dropdown_->setEntries(entries, comparison ? bmQ(comparison->benchmarkAssetId) : QString());
    noData_->setVisible(!comparison);
    chart_->setVisible(comparison.has_value());
    if (!comparison) {
        replaceContents(figures_, {});
        return;
    }
    // Returns are fractions: 0.12 for the portfolio against 0.08 for the benchmark gives an excess
    // of 0.04.
    const double excess = comparison->portfolioReturn - comparison->benchmarkReturn;
    const auto figure = [this](const QString& label, double value, const char* name) {
        // Zero counts as a gain for the flag passed last.
        MetricBlock* block =
            reportMetric(label, bmQ(comparisonPercentText(value)), kBenchmarkMetricWidth, this, value >= 0);
        block->setObjectName(name);
        return static_cast<QWidget*>(block);
    };
    replaceContents(figures_, {metricRow({figure(l10n.reportsPortfolioReturn(), comparison->portfolioReturn,
                                                 "benchmarkPortfolioReturn"),
                                          figure(l10n.reportsBenchmarkReturn(), comparison->benchmarkReturn,
                                                 "benchmarkBenchmarkReturn"),
                                          figure(l10n.reportsExcessReturn(), excess, "benchmarkExcessReturn")})});
    LineChart::Series portfolio;
    LineChart::Series benchmark;
    portfolio.width = benchmark.width = 2;
    benchmark.color = LineChart::Color::tertiary;
    // Each point adds one value to both series, so the curves stay the same length and aligned.
    // Fractions become percent here, 0.12 being drawn as 12.
    for (const BenchmarkComparisonPoint& p : comparison->points) {
        portfolio.values.push_back(p.portfolioReturn * 100);
        benchmark.values.push_back(p.benchmarkReturn * 100);
    }
    chart_->setSeries({std::move(portfolio), std::move(benchmark)}, {});
}

}  // namespace qv
