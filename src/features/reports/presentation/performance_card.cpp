/*
 * Builds the performance part of the reports: a card of metric blocks with quality notes, and a
 * benchmark comparison below it. build() watches the metrics and hands them to the async view,
 * which calls buildContent() when it has data to show. That call swaps in a new metrics card,
 * keeps the benchmark card that is already there, and feeds it whatever inputs have arrived. A
 * benchmark picked in the card is only written to the key-value store; it shows once the watched
 * provider brings it back.
 */
#include "features/reports/presentation/performance_card.h"

#include <QLabel>
#include <QVBoxLayout>

#include "core/config/app_kv_store.h"
#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/metric_block.h"
#include "features/reports/data/benchmark_quote_counts.h"
#include "features/reports/domain/benchmark_candidates.h"
#include "features/reports/domain/performance_lines.h"
#include "features/reports/presentation/benchmark_card.h"
#include "kernel/aggregate.h"
#include "kernel/performance_result.h"
#include "l10n/generated/app_localizations.h"
#include "platform/preferences/preference_controllers.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/valuation_providers.h"
#include "portfolio/ledger/asset_providers.h"
#include "portfolio/presentation/reports_page_parts.h"

namespace qv {

namespace {

constexpr int kPerformanceMetricWidth = 130;

// There is no default case, so a compiler that warns about unhandled enum values can point out a
// new figure here. Until it has a case, such a figure gets an empty label.
QString figureLabel(const AppLocalizations& l10n, PerformanceFigure figure) {
    switch (figure) {
    case PerformanceFigure::twr:
        return l10n.reportsTwr();
    case PerformanceFigure::xirr:
        return l10n.reportsXirr();
    case PerformanceFigure::annualized:
        return l10n.reportsAnnualized();
    case PerformanceFigure::volatility:
        return l10n.reportsVolatility();
    case PerformanceFigure::maxDrawdown:
        return l10n.reportsMaxDrawdown();
    case PerformanceFigure::bookReturn:
        return l10n.reportsBookReturn();
    case PerformanceFigure::income:
        return l10n.incomeTitle();
    case PerformanceFigure::days:
        return l10n.reportsDays();
    }
    return {};
}

// Loading, an error, or nothing yet all count as "not there": the sections that need it wait.
template <class T>
const T* performanceInput(const AsyncValue<T>& v) {
    // The error is tested first, so a value held beside a failure is not used. Callers keep the
    // AsyncValue in a local for as long as they use the pointer.
    return v.hasError() ? nullptr : v.valueOrNull();
}

}  // namespace

QWidget* createPerformanceCard(const PerformanceMetrics& metrics, MeasureProfile profile, const QWidget* context) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    AppCard* card = reportCard("PerformanceCard", l10n.reportsPerformance());
    QList<QWidget*> blocks;
    for (const PerformanceLine& line : performanceLines(metrics, profile)) {
        // Income is formatted here as money in the metrics' currency; the other figures come with
        // their text already made.
        const QString value = line.figure == PerformanceFigure::income
                                  ? formatMoney(context, metrics.income, QString::fromStdString(metrics.currency))
                                  : QString::fromStdString(line.text);
        MetricBlock* block = reportMetric(figureLabel(l10n, line.figure), value, kPerformanceMetricWidth, context, line.up);
        // Lets a block be found by its figure, whatever language its label is in.
        block->setProperty("figure", static_cast<int>(line.figure));
        blocks << block;
    }
    card->addWidget(metricRow(blocks));
    const PerformanceNotes notes = performanceNotes(metrics);
    const auto note = [&](const QString& text, TextColor color, const char* name) {
        QLabel* label = reportLabel(text, TextStyle::bodySmall, color);
        label->setObjectName(name);
        label->setWordWrap(true);
        card->addWidget(label);
    };
    // The gated message takes the place of the quality notes, while the missing-quotes note stands
    // apart from both. The card thus ends with none, one or two notes.
    if (notes.summaryGated)
        note(l10n.reportsSummaryGated(), TextColor::error, "performanceSummaryGated");
    else if (!notes.qualityNotes.empty())
        note(QString::fromStdString(notes.qualityNotes), TextColor::tertiary, "performanceQualityNotes");
    if (notes.missingQuotes) note(l10n.reportsMissingQuotes(), TextColor::tertiary, "performanceMissingQuotes");
    return card;
}

// Null until the first figures are shown, and again once the card has been deleted, because the
// QPointer clears itself.
BenchmarkCard* PerformanceBlock::benchmarkCard() const {
    return benchmark_.data();
}

PerformanceBlock::PerformanceBlock(QWidget* parent) : ConsumerWidget(parent) {
    setObjectName("PerformanceBlock");
    // Both callbacks hold a bare this. Adding the view to the layout makes it a child of the
    // block, so the two are destroyed together.
    view_ = new AsyncValueView<PerformanceMetrics>(
        [this](const PerformanceMetrics& m, QWidget* previous) { return buildContent(m, previous); });
    view_->setObjectName("performanceView");
    view_->setOnRetry([this] { container().invalidate(performanceMetricsProvider); });
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(view_);
}

void PerformanceBlock::build() {
    AsyncValue<PerformanceMetrics> metrics = AsyncValue<PerformanceMetrics>::loading();
    // An exception from watch becomes an error value, so the view shows it like a load that
    // failed.
    try {
        metrics = watch(performanceMetricsProvider);
    } catch (...) {
        metrics = AsyncValue<PerformanceMetrics>::error(std::current_exception());
    }
    // New figures on their way: the old ones stay until they come, rather than a spinner in their place.
    if (metrics.isLoading() && metrics.hasValue() && !metrics.hasError() && cardHost_) {
        // Wrapped again as plain data, so the view does not see the loading state. With cardHost_
        // null there is no old content to keep, and the loading state goes through below.
        view_->setValue(AsyncValue<PerformanceMetrics>::data(*metrics.valueOrNull()));
        return;
    }
    view_->setValue(metrics);
}

QWidget* PerformanceBlock::buildContent(const PerformanceMetrics& metrics, QWidget* previous) {
    // The column is new on the first data and after an error state has deleted the old one.
    // benchmark_ is cleared with it, since its card sat in the old column.
    if (!previous || previous != cardHost_) {
        auto* column = sectionHost("performanceColumn");
        cardHost_ = column;
        benchmark_ = nullptr;
    }
    const MeasureProfile profile = watch(performanceProfileProvider);
    QWidget* card = createPerformanceCard(metrics, profile, this);
    if (!benchmark_) {
        // Turns null when the block is destroyed, so a choice that arrives late is dropped instead
        // of using a dead container.
        QPointer<PerformanceBlock> self(this);
        benchmark_ = new BenchmarkCard([self](const std::optional<std::string>& id) {
            if (!self) return;
            // Started, not awaited: the page follows when the stored value comes back.
            try {
                storeBenchmarkAssetId(*self->container().read(appKvStoreProvider), id);
            } catch (...) {
            }
        });
        replaceContents(cardHost_, {card, benchmark_.data()});
    } else {
        // Item 0 is the metrics card and item 1 the benchmark card, the order set by
        // replaceContents above. Only item 0 is exchanged. takeAt gives up the layout item but not
        // its widget, so both are deleted.
        auto* layout = static_cast<QVBoxLayout*>(cardHost_->layout());
        QLayoutItem* old = layout->takeAt(0);
        if (old) {
            delete old->widget();
            delete old;
        }
        layout->insertWidget(0, card);
    }

    // Benchmark inputs; what is not there yet counts as empty.
    std::shared_ptr<const KernelResult> kernel;
    QuoteCounts counts;
    std::optional<std::string> stored;
    // Each input is taken on its own: one that throws, failed or is still loading leaves its
    // variable empty and does not hold up the others.
    const auto take = [this](const auto& provider, auto& into) {
        try {
            const auto value = watch(provider);
            if (const auto* v = performanceInput(value)) into = *v;
        } catch (...) {
        }
    };
    take(kernelResultProvider, kernel);
    take(benchmarkQuoteCountsProvider, counts);
    take(benchmarkAssetIdProvider, stored);
    // Every asset of a large ledger: read where the provider holds them, not copied.
    AsyncValue<std::vector<AssetRecord>> assets;
    try {
        assets = watch(assetsProvider);
    } catch (...) {
    }
    // Points into assets, which therefore has to stay in scope until the candidates are built.
    const std::vector<AssetRecord>* assetRows = performanceInput(assets);
    std::vector<AssetRecord> candidates = assetRows ? benchmarkCandidates(*assetRows, counts) : std::vector<AssetRecord>();
    // Chosen before the list is moved from in the next call. The id is passed as a string of its
    // own.
    const auto selected = selectedBenchmark(candidates, stored);
    benchmark_->setInputs(std::move(candidates), selected ? std::optional<std::string>(selected->id) : std::nullopt,
                          kernel, metrics.points);
    return cardHost_.data();
}

}  // namespace qv
