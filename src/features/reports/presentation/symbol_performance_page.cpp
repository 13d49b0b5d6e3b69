/*
 * Shows the price performance of one asset over the shared range, with a picker to change the
 * asset. The base class supplies the kernel result, and buildContent() settles on an asset, hands
 * the measurement to a worker job and is scheduled again when the job reports back. The job is
 * keyed by everything the figures depend on, so rebuilds with unchanged inputs can keep the value.
 * The picker only writes the chosen id to a provider; the watch in buildContent() brings the
 * change to the page.
 */
#include "features/reports/presentation/symbol_performance_page.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "core/async/worker_job.h"
#include "core/database/tables/asset_records.h"
#include "core/localization/l10n_ext.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/progress_spinner.h"
#include "features/reports/presentation/report_cards.h"
#include "features/reports/presentation/symbol_performance_model.h"
#include "kernel/performance_result.h"
#include "kernel/portfolio_kernel.h"
#include "l10n/generated/app_localizations.h"
#include "platform/security/clock_provider.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/valuation_providers.h"
#include "portfolio/ledger/asset_providers.h"

namespace qv {

// Empty until an asset is picked, which lets effectiveSymbolAsset() fall back to the first
// market-priced one. With autoDispose the choice lasts only as long as something listens to it.
const StateProvider<std::optional<std::string>> symbolPerformanceAssetProvider{
    "symbolPerformanceAssetProvider", [](Ref&) { return std::optional<std::string>(); }, Disposal::autoDispose};

// What the measurement of one asset depends on. Outside the unnamed namespace: the page's job type, which
// has external linkage, is built on it.
struct SymbolMeasureKey {
    // Compared by pointer, not by content: a new kernel result makes a new key even if its figures
    // are equal. Holding the pointer also keeps the address from being reused while the key
    // exists.
    std::shared_ptr<const KernelResult> result;
    std::string asset;
    ValuationRange range = ValuationRange::oneYear;
    // The local day and not the instant, which differs on each build and would keep keys from ever
    // matching. The measured window ends with today, so the day is precise enough.
    std::string day;
    bool operator==(const SymbolMeasureKey&) const = default;
};

struct SymbolPerformancePage::Job : WorkerJob<SymbolMeasureKey, std::shared_ptr<const PerformanceResult>> {
    using WorkerJob::WorkerJob;
};

// No widget is available for the language at this point, so the title is provisional until build()
// sets it.
SymbolPerformancePage::SymbolPerformancePage(std::function<void(const std::string&)> openAsset, QWidget* parent)
    : KernelReportPage("SymbolPerformancePage", "symbolPerformanceView", l10nOrEnglish(nullptr).reportsPerformance(),
                       {}, parent),
      openAsset_(std::move(openAsset)) {}

// Defined here because deleting the job needs the complete Job type, which is declared in the
// class but defined above.
SymbolPerformancePage::~SymbolPerformancePage() = default;

void SymbolPerformancePage::selectAsset(const std::string& assetId) {
    container().read(symbolPerformanceAssetProvider.notifier())->set(assetId);
}

void SymbolPerformancePage::build() {
    appPage_->setTitle(l10nOrEnglish(this).reportsPerformance());
    showKernelResult();
}

QWidget* SymbolPerformancePage::buildContent(const Result& result, QWidget* previous) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    // Every asset of the ledger: read where the provider holds them, not copied.
    AsyncValue<std::vector<AssetRecord>> assetsValue;
    // If the assets cannot be read, the list counts as empty and the page is still drawn.
    try {
        assetsValue = watch(assetsProvider);
    } catch (...) {
    }
    // A named object, as a temporary in the conditional below would make it copy the whole vector.
    // The reference may point into assetsValue, which therefore has to stay alive to the end of
    // the method.
    static const std::vector<AssetRecord> kNoAssets;
    const std::vector<AssetRecord>& assets = assetsValue.valueOrNull() ? *assetsValue.valueOrNull() : kNoAssets;
    const ValuationRange range = watch(valuationRangeProvider);
    const std::optional<std::string> asset = effectiveSymbolAsset(watch(symbolPerformanceAssetProvider), assets);
    std::shared_ptr<const PerformanceResult> performance;
    if (result && asset) {
        const DateTime now = read(clockProvider)->now();
        const std::string day = now.toLocal().dayKey();
        if (!job_) job_ = std::make_unique<Job>(this, [this] { scheduleRebuild(); });
        // The lambda holds its own copies, the shared pointer included, because the work can
        // outlast this call.
        job_->ensure({result, *asset, range, day},
                     [result, id = *asset, range, now] { return measureSymbol(*result, id, range, now); });
        if (!job_->ready()) {
            // While a new asset or range is being measured, the earlier list stays on screen; the
            // spinner appears only when there is no list yet.
            if (qobject_cast<ScrollColumn*>(previous)) return previous;
            auto* box = new QWidget;
            box->setObjectName("symbolPerformanceLoading");
            auto* center = new QGridLayout(box);
            center->addWidget(new ProgressSpinner(36, box), 0, 0, Qt::AlignCenter);
            return box;
        }
        try {
            performance = job_->value();
        } catch (...) {
            // Shown as a measurement without figures.
        }
    }

    // The list widget is reused from build to build, and only its rows are made anew.
    auto* list = qobject_cast<ScrollColumn*>(previous);
    if (!list) {
        list = new ScrollColumn;
        list->setObjectName("symbolPerformanceList");
    }
    QList<QWidget*> rows;
    auto* picker = new LabelledDropdown(l10n.commonAsset());
    picker->setObjectName("symbolPerformanceAsset");
    std::vector<LabelledDropdown::Entry> entries;
    for (const AssetRecord& a : assets)
        entries.emplace_back(QString::fromStdString(a.symbol + " · " + a.name), QString::fromStdString(a.id));
    picker->setEntries(entries, QString::fromStdString(asset.value_or("")));
    connect(picker, &LabelledDropdown::chosen, this, [this](const QString& id) {
        if (!id.isEmpty()) selectAsset(id.toStdString());
    });
    rows << picker;
    if (asset) {
        auto* open = createButton(l10n.assetDetailOpen(), ButtonVariant::text, QStringLiteral("open_in_new"));
        open->setObjectName("symbolPerformanceOpenAsset");
        // Copied for the click handler, which runs long after the local optional is gone.
        const std::string id = *asset;
        connect(open, &QPushButton::clicked, this, [this, id] {
            if (openAsset_) openAsset_(id);
        });
        auto* line = new QWidget;
        auto* hl = new QHBoxLayout(line);
        hl->setContentsMargins(0, 0, 0, 0);
        hl->addStretch(1);
        hl->addWidget(open);
        rows << line;
    }
    // Reached without a kernel result, without an asset, or when the measurement threw or gave
    // null. The picker is already among the rows, so another asset can still be chosen.
    if (!performance) {
        auto* none = new QLabel(l10n.reportsNoData());
        none->setObjectName("symbolPerformanceNoData");
        setTextColor(none, TextColor::onSurfaceVariant);
        rows << none;
        list->setRows(rows);
        return list;
    }
    const std::vector<std::string> texts = symbolPerformanceTexts(performance.get());
    // In the order of symbolPerformanceTexts(). The loop below runs to the size of texts, so this
    // array needs a label for each of them.
    const QString labels[] = {l10n.reportsTwr(), l10n.reportsXirr(), l10n.reportsAnnualized(), l10n.reportsVolatility(),
                              l10n.reportsMaxDrawdown()};
    auto* card = new AppCard(QMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg));
    card->setObjectName("symbolPerformanceCard");
    auto* metrics = new QWidget;
    auto* flow = new FlowLayout(metrics, spacing::xl, spacing::md);
    for (std::size_t i = 0; i < texts.size(); ++i)
        flow->addWidget(createReportMetric(labels[i], QString::fromStdString(texts[i]), std::nullopt, this));
    card->addWidget(metrics);
    rows << card;
    list->setRows(rows);
    return list;
}

}  // namespace qv
