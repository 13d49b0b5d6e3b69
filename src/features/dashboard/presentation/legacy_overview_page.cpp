/*
 * Builds the dashboard page around one watched portfolio summary. DashboardPage keeps its frame
 * (title, icon buttons, floating button, value view) and hands each new summary state to the view,
 * which calls buildContent() for the column of cards. The sync banner, the performance card and
 * the allocation card watch providers of their own and redraw by themselves. A refresh syncs the
 * quotes first and then invalidates the summary; refreshing_ and awaitingSummary_ carry that state
 * from refresh() to build(), which ends it.
 */
#include "features/dashboard/presentation/legacy_overview_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QKeySequence>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/async/continue_on.h"
#include "core/async/worker_job.h"
#include "core/database/tables/account_records.h"
#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/bare_layout.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/metric_block.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/market_colors.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/state_message.h"
#include "features/dashboard/presentation/legacy_overview_format.h"
#include "features/dashboard/presentation/legacy_overview_parts.h"
#include "features/quotes/data/quote_sync_controller.h"
#include "features/quotes/data/quote_sync_service.h"
#include "features/quotes/data/sync_providers.h"
#include "features/quotes/domain/sync_progress.h"
#include "kernel/aggregate.h"
#include "kernel/analytics.h"
#include "l10n/generated/app_localizations.h"
#include "platform/preferences/preference_controllers.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/valuation_providers.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/presentation/net_worth_chart.h"
#include "portfolio/presentation/portfolio_selector.h"
#include "portfolio/presentation/portfolio_summary_cards.h"
#include "portfolio/presentation/reports_page_parts.h"
#include "portfolio/presentation/widgets/holding_tile.h"
#include "portfolio/presentation/widgets/projection_progress_banner.h"

namespace qv {
namespace {

// Quote-sync progress; takes no space unless a sync is probing or running.
class OverviewSyncBanner : public ConsumerWidget {
public:
    OverviewSyncBanner() {
        setObjectName("overviewSyncBanner");
        column_ = bareColumn(this);
    }

protected:
    void build() override {
        // The card is remade on each build, so the previous one has to go first; this also leaves
        // the column empty when no sync is active.
        overviewClear(column_);
        const std::optional<QuoteSyncProgress> progress = watch(syncProgressProvider);
        const bool active =
            progress && (progress->phase == SyncPhase::probing || progress->phase == SyncPhase::syncing);
        setVisible(active);
        if (!active) return;
        const AppLocalizations& l10n = l10nOrEnglish(this);
        AppCard* card = reportCard("overviewSyncCard");
        auto* head = new QHBoxLayout;
        head->addWidget(new ProgressSpinner(16));
        head->addWidget(reportLabel(l10n.dashboardPnlStatisticsQuotesSyncing(), TextStyle::titleSmall), 1);
        card->column()->addLayout(head);
        auto* bar = new QProgressBar;
        bar->setObjectName("overviewSyncBar");
        bar->setTextVisible(false);
        // Without a known total there is nothing to divide by, and the range 0 to 0 makes Qt show
        // a busy bar instead of a share.
        if (progress->total > 0) {
            bar->setRange(0, 1000);
            // The cast comes before the division, as whole numbers would give 0 until the end.
            // With 3 of 8 done, f is 0.375 and the bar stands at 375 of 1000; the clamp holds it
            // in range if the counts disagree.
            const double f = std::clamp(double(progress->completed) / progress->total, 0.0, 1.0);
            bar->setValue(int(f * 1000));
        } else {
            bar->setRange(0, 0);
        }
        card->addWidget(bar);
        // Symbol and provider are left out while unknown, so the line shrinks from "symbol ·
        // provider · 3/8" to "3/8" with no stray separators.
        QStringList parts;
        if (progress->currentSymbol && !progress->currentSymbol->empty()) parts << overviewQ(*progress->currentSymbol);
        if (progress->currentProvider && !progress->currentProvider->empty())
            parts << overviewQ(*progress->currentProvider);
        parts << QStringLiteral("%1/%2").arg(progress->completed).arg(progress->total);
        QLabel* detail = reportLabel(parts.join(QStringLiteral(" · ")), TextStyle::bodySmall, TextColor::onSurfaceVariant);
        detail->setObjectName("overviewSyncDetail");
        card->addWidget(detail);
        column_->addWidget(card);
    }

private:
    QVBoxLayout* column_;
};

// One row per account, its figures in the account's own currency, so rows of different currencies
// can't be added up by eye. The context supplies language, number format and colours, since the
// new card has no place in the page yet.
QWidget* overviewAccountsCard(const PortfolioSummary& summary, const QWidget* context) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    AppCard* card = reportCard("overviewAccounts", l10n.settingsAccounts());
    const MarketColors colors = MarketColors::of(context);
    for (const AccountPortfolioResult& a : summary.accounts) {
        auto* row = new ListRow;
        row->setObjectName("overviewAccountRow");
        row->setTitle(overviewQ(a.name));
        row->setSubtitle(overviewQ(a.currency));
        const Decimal total = a.totalValue();
        // Gain counts open and closed positions and income together: 120 unrealized, -30 realized
        // and 5 income show as 95.
        const Decimal gain = a.unrealized + a.realized + a.income;
        auto* figures = new QWidget;
        auto* col = bareColumn(figures, 0);
        QLabel* totalLabel = reportLabel(formatMoney(context, total, overviewQ(a.currency)), TextStyle::bodyMedium);
        totalLabel->setAlignment(Qt::AlignRight);
        QLabel* gainLabel = reportLabel(formatMoney(context, gain, overviewQ(a.currency), {.signedValue = true}),
                                        TextStyle::bodySmall, TextColor::onSurfaceVariant);
        gainLabel->setAlignment(Qt::AlignRight);
        // A gain of exactly zero keeps the muted text colour, being neither up nor down.
        if (gain.sign() != 0)
            gainLabel->setStyleSheet(
                QStringLiteral("color: %1;").arg((gain.sign() > 0 ? colors.up : colors.down).name()));
        col->addWidget(totalLabel);
        col->addWidget(gainLabel);
        row->setTrailing(figures);
        card->addWidget(row);
    }
    return card;
}

// Return, income and days of the selected range.
class OverviewPerformanceCard : public ConsumerWidget {
public:
    // The card and its inner layout are made once; build() replaces just what lies inside body_,
    // so the frame stays put while the figures change.
    OverviewPerformanceCard() {
        setObjectName("overviewPerformanceCard");
        auto* l = bareColumn(this);
        card_ = reportCard("overviewPerformance");
        l->addWidget(card_);
        body_ = new QVBoxLayout;
        card_->column()->addLayout(body_);
    }

protected:
    void build() override {
        const AppLocalizations& l10n = l10nOrEnglish(this);
        overviewClear(body_);
        // Starts as loading and is overwritten by the watch. If the watch itself throws, the
        // exception becomes an error state, so the branches below handle both kinds of failure
        // alike.
        AsyncValue<PerformanceMetrics> metrics = AsyncValue<PerformanceMetrics>::loading();
        try {
            metrics = watch(performanceMetricsProvider);
        } catch (...) {
            metrics = AsyncValue<PerformanceMetrics>::error(std::current_exception());
        }
        // The value is tested before the error, so figures that are present are shown even if the
        // state carries an error as well.
        if (metrics.hasValue()) {
            const PerformanceMetrics& m = *metrics.valueOrNull();
            // The value return stands in when there is no twr; with neither, the cell shows a
            // dash. A return of 0 is still a value and gets formatted.
            std::optional<double> ret = m.twr ? m.twr : m.valueReturn;
            QString retText = QStringLiteral("—");
            if (ret) {
                // Through the shortest text form, so 0.1 formats as 0.1 and not its binary neighbour.
                const Decimal d(QString::number(*ret, 'g', QLocale::FloatingPointShortest).toStdString());
                retText = formatPercent(this, d.toDouble(), {.decimalDigits = std::nullopt, .signedValue = true});
            }
            auto* row = new QHBoxLayout;
            const QList<std::pair<QString, QString>> cells = {
                {l10n.reportsPerformance(), retText},
                {l10n.incomeTitle(), formatMoney(this, m.income, overviewQ(m.currency))},
                {l10n.reportsDays(), QString::number(m.days)}};
            for (const auto& [label, value] : cells) {
                auto* block = new MetricBlock(label, value);
                block->setObjectName("overviewMetric");
                // Equal stretch gives the three blocks the same width, whatever the length of
                // their texts.
                row->addWidget(block, 1);
            }
            auto* host = new QWidget;
            row->setContentsMargins(0, 0, 0, 0);
            host->setLayout(row);
            body_->addWidget(host);
        } else if (metrics.hasError()) {
            body_->addWidget(reportLabel(l10n.commonUnexpectedError(), TextStyle::bodyMedium, TextColor::onSurfaceVariant));
        } else {
            auto* bar = new QProgressBar;
            bar->setRange(0, 0);
            bar->setTextVisible(false);
            body_->addWidget(bar);
        }
    }

private:
    AppCard* card_;
    QVBoxLayout* body_;
};

// The six largest asset classes; no space without a kernel result or slices.
class OverviewAllocationCard : public ConsumerWidget {
public:
    // The job's callback asks for another build. That is how a build that returned early, because
    // the job was not ready, gets to draw its result later.
    OverviewAllocationCard() : job_(this, [this] { scheduleRebuild(); }) {
        setObjectName("overviewAllocationCard");
        column_ = bareColumn(this);
    }

protected:
    void build() override {
        std::optional<PortfolioSummary> summary;
        std::shared_ptr<const KernelResult> kernel;
        // A failed watch is swallowed here on purpose: it leaves the summary or the kernel result
        // empty, and the check below then hides the card, just as it does while they load.
        try {
            if (const auto* s = watch(portfolioSummaryProvider).valueOrNull()) summary = *s;
            if (const auto* k = watch(kernelResultProvider).valueOrNull()) kernel = *k;
        } catch (...) {
        }
        if (!summary || !kernel) {
            overviewClear(column_);
            return setVisible(false);
        }
        // The allocation of a large portfolio takes longer than a frame: it is found on a worker for each
        // result and summary, the card shown last staying meanwhile.
        job_.ensure({kernel, &summary->holdings.vector(), &summary->accounts.vector()}, [kernel, s = *summary] {
            // Runs on the worker, so the lambda holds its own copy of the summary and a share of
            // the kernel result; the locals of build() are gone by then.
            return std::make_shared<const AllocationReport>(buildAllocation(*kernel, s));
        });
        // Has to come before the clearing: returning here leaves the column untouched, so the old
        // card stays visible until the new report can replace it.
        if (!job_.ready()) return;
        overviewClear(column_);
        std::shared_ptr<const AllocationReport> found;
        try {
            // A failure on the worker comes out here as an exception. The column is already
            // cleared, so hiding the widget leaves no outdated card behind.
            found = job_.value();
        } catch (...) {
            return setVisible(false);  // left out, as a card whose data failed
        }
        const AllocationReport& report = *found;
        // The report is shared and const, so its slices are copied into a vector that can be
        // sorted.
        std::vector<std::pair<std::string, AllocationSlice>> slices(report.byClass.begin(), report.byClass.end());
        if (slices.empty()) return setVisible(false);
        // Largest value first. The sort is stable, so classes of equal value keep the report's
        // order and don't swap places between builds.
        std::stable_sort(slices.begin(), slices.end(),
                         [](const auto& a, const auto& b) { return a.second.value > b.second.value; });
        // Cut after sorting, so the smallest classes drop out. The weights are not rescaled: with
        // eight classes the six shown may add up to less than 100%.
        if (slices.size() > 6) slices.resize(6);
        // Undoes the hiding of an earlier build that had no data or no slices.
        setVisible(true);
        const AppLocalizations& l10n = l10nOrEnglish(this);
        AppCard* card = reportCard("overviewAllocation", l10n.reportsAllocation());
        for (const auto& [key, slice] : slices) {
            auto* row = new QHBoxLayout;
            row->addWidget(reportLabel(overviewQ(key), TextStyle::bodyMedium), 1);
            QLabel* share = reportLabel(formatPercent(this, slice.weight.toDouble()), TextStyle::bodyMedium,
                                        TextColor::onSurfaceVariant);
            share->setAlignment(Qt::AlignRight);
            // Each row is a layout of its own, so the minimum widths here and below are what lines
            // up the shares and amounts from row to row.
            share->setMinimumWidth(72);
            row->addWidget(share);
            QLabel* value = reportLabel(formatMoney(this, slice.value, overviewQ(summary->baseCurrency)),
                                        TextStyle::bodyMedium);
            value->setAlignment(Qt::AlignRight);
            value->setMinimumWidth(120);
            row->addWidget(value);
            card->column()->addLayout(row);
        }
        column_->addWidget(card);
    }

private:
    // The run and the summary, by its shared lists.
    struct Inputs {
        std::shared_ptr<const KernelResult> kernel;
        const void* holdings = nullptr;
        const void* accounts = nullptr;
        // Compares addresses, not contents: the same kernel result and lists mean the same input
        // and no new run, while a new object with equal figures counts as changed.
        bool operator==(const Inputs&) const = default;
    };

    QVBoxLayout* column_;
    WorkerJob<Inputs, std::shared_ptr<const AllocationReport>> job_;
};

}  // namespace

// Makes the widgets that last as long as the page. What changes with state or language, such as
// the title, tooltips, privacy icon and summary, is set again in build().
DashboardPage::DashboardPage(Navigation navigation, QWidget* parent)
    : ConsumerWidget(parent), navigation_(std::move(navigation)) {
    setObjectName("DashboardPage");
    // There is no widget to take the language from yet, so these texts are provisional until the
    // first build() replaces them.
    const AppLocalizations& l10n = l10nOrEnglish(nullptr);
    privacy_ = createIconButton(QStringLiteral("visibility"), l10n.dashboardPrivacyOff());
    privacy_->setObjectName("overviewPrivacy");
    connect(privacy_, &QToolButton::clicked, this, [this] {
        // Passes the state that build() last stored, so the toggle starts from what the icon
        // shows.
        container().read(privacyModeControllerProvider)->toggle(privacyOn_);
    });
    manage_ = createIconButton(QStringLiteral("account_balance_wallet"), l10n.dashboardManageAccounts());
    manage_->setObjectName("overviewManageAccounts");
    connect(manage_, &QToolButton::clicked, this, [this] {
        // The navigation callbacks are optional; the page checks each before calling it, and
        // without one the button does nothing.
        if (navigation_.go) navigation_.go("/settings/accounts");
    });
    refresh_ = createIconButton(QStringLiteral("refresh"), l10n.cloudSyncRefresh());
    refresh_->setObjectName("overviewRefresh");
    connect(refresh_, &QToolButton::clicked, this, &DashboardPage::refresh);
    for (const QKeySequence& keys : {QKeySequence(QKeySequence::Refresh), QKeySequence(Qt::CTRL | Qt::Key_R)}) {
        auto* shortcut = new QShortcut(keys, this);
        // The keys work while the focus is on the page or one of its children, so they don't fire
        // from other parts of the window.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &DashboardPage::refresh);
    }
    QPushButton* fab = createExtendedFab(l10n.transactionsAdd(), QStringLiteral("add"));
    fab->setObjectName("overviewAddActivity");
    connect(fab, &QPushButton::clicked, this, [this] {
        if (navigation_.push) navigation_.push("/transactions/new");
    });
    // The view decides when to call this, on the values that build() hands it. The lambda may hold
    // the bare page pointer because the view is a descendant of the page.
    view_ = new AsyncValueView<PortfolioSummary>(
        [this](const PortfolioSummary& s, QWidget*) { return buildContent(s); });
    view_->setObjectName("overviewSummaryView");
    // Retry goes through the provider and not the view: build() watches it and passes the new
    // state on.
    view_->setOnRetry([this] { container().invalidate(portfolioSummaryProvider); });
    auto* body = new QWidget;
    auto* column = bareColumn(body, 0);
    // Sits above the view and not inside it, so it stays in place while the view shows loading or
    // an error. The stretch gives the view the remaining height.
    column->addWidget(new ProjectionProgressBanner);
    column->addWidget(view_, 1);
    appPage_ = new AppPage(l10n.dashboardTitle(), body, {refresh_, privacy_, manage_}, fab, this);
    auto* root = bareColumn(this);
    root->addWidget(appPage_);
}

void DashboardPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.dashboardTitle());
    if (auto* fab = qobject_cast<QPushButton*>(appPage_->floatingActionButton())) fab->setText(l10n.transactionsAdd());
    // Falls back to off while the setting loads or when reading it fails. The member is kept for
    // the click handler, which needs the current state.
    privacyOn_ = false;
    try {
        if (const bool* on = watch(privacyModeProvider).valueOrNull()) privacyOn_ = *on;
    } catch (...) {
    }
    // The icon shows the present state and not the action: crossed out while privacy is on.
    privacy_->setIcon(material_icons::icon(privacyOn_ ? QStringLiteral("visibility_off") : QStringLiteral("visibility"),
                                           palette().color(QPalette::ButtonText)));
    privacy_->setToolTip(privacyOn_ ? l10n.dashboardPrivacyOn() : l10n.dashboardPrivacyOff());
    manage_->setToolTip(l10n.dashboardManageAccounts());
    refresh_->setToolTip(l10n.cloudSyncRefresh());
    refresh_->setAccessibleName(l10n.cloudSyncRefresh());
    try {
        const auto summary = watch(portfolioSummaryProvider);
        view_->setValue(summary);
        // build() also runs for other reasons, such as a privacy change during the sync. Without
        // awaitingSummary_ such a run would see the old, loaded summary and end the refresh too
        // early.
        if (awaitingSummary_ && !summary.isLoading()) {
            awaitingSummary_ = false;
            refreshing_ = false;
        }
    } catch (...) {
        view_->setValue(AsyncValue<PortfolioSummary>::error(std::current_exception()));
        // A failed summary ends the refresh too; otherwise the button would stay disabled and
        // refresh() would go on returning at its first line.
        awaitingSummary_ = refreshing_ = false;
    }
    refresh_->setEnabled(!refreshing_);
}

// Syncs the quotes, then reloads the summary, whether or not the sync succeeded. The button stays
// disabled from here until build() sees a summary that is no longer loading.
void DashboardPage::refresh() {
    // The shortcuts call this directly and pass by the disabled button, so the flag itself has to
    // stop a second run.
    if (refreshing_) return;
    refreshing_ = true;
    refresh_->setEnabled(false);
    // The sync may finish after the page is gone; the guarded pointer turns null then, and the
    // later steps give up.
    QPointer<DashboardPage> self(this);
    auto summaryNext = [self] {
        if (!self) return;
        // Set before invalidating, so that a build set off by the invalidation already finds the
        // flag.
        self->awaitingSummary_ = true;
        self->container().invalidate(portfolioSummaryProvider);
    };
    QFuture<SyncSummary> run;
    try {
        // Covers a sync that fails to start, as opposed to one that fails while running. No future
        // exists then, so the summary step is called directly.
        run = read(quoteSyncControllerProvider)->sync();
    } catch (...) {
        AppSnackbar::show(this, l10nOrEnglish(this).dashboardPnlStatisticsQuotesSyncFailed(), true);
        summaryNext();
        return;
    }
    whenFinished(run, this, [self, summaryNext](const QFuture<SyncSummary>& done) {
        if (!self) return;
        try {
            // The result itself is not needed; asking for it rethrows an exception stored in the
            // future, which is how a failed run is noticed.
            done.result();
        } catch (...) {
            // The figures are refreshed all the same, from the quotes at hand.
            AppSnackbar::show(self, l10nOrEnglish(self).dashboardPnlStatisticsQuotesSyncFailed(), true);
        }
        summaryNext();
    });
}

// Makes a new widget tree for one summary and hands it to the view. Without accounts the cards
// would have nothing to show, so the tree is a single message with a button to the account
// settings.
QWidget* DashboardPage::buildContent(const PortfolioSummary& summary) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    if (summary.accounts.empty()) {
        auto* empty = new EmptyState(l10n.dashboardNoAccountsTitle(), l10n.dashboardNoAccountsMessage(),
                                     QStringLiteral("account_balance_wallet"));
        empty->setObjectName("overviewNoAccounts");
        QPushButton* add = createButton(l10n.accountsAdd(), ButtonVariant::tonal, QStringLiteral("add"));
        add->setObjectName("overviewAddAccount");
        connect(add, &QPushButton::clicked, this, [this] {
            if (navigation_.go) navigation_.go("/settings/accounts");
        });
        empty->setAction(add);
        return empty;
    }
    QList<QWidget*> rows;
    // The order here is the order on the page. The summary and accounts cards draw the summary
    // passed in, while the banner, performance and allocation cards watch their own data and may
    // hide themselves without a rebuild of this list.
    rows << new OverviewSyncBanner << new PortfolioSelector << new PortfolioSummaryCard(summary, this)
         << createOverviewNetWorthCard() << overviewAccountsCard(summary, this) << new OverviewPerformanceCard
         << new OverviewAllocationCard;

    auto* actions = new QWidget;
    auto* actionRow = bareRow(actions);
    QPushButton* add = createButton(l10n.transactionsAdd(), ButtonVariant::tonal, QStringLiteral("add"));
    add->setObjectName("overviewAddActivityButton");
    connect(add, &QPushButton::clicked, this, [this] {
        if (navigation_.push) navigation_.push("/transactions/new");
    });
    QPushButton* manage =
        createButton(l10n.dashboardManageAccounts(), ButtonVariant::outlined, QStringLiteral("account_balance_wallet"));
    manage->setObjectName("overviewManageAccountsButton");
    connect(manage, &QPushButton::clicked, this, [this] {
        if (navigation_.go) navigation_.go("/settings/accounts");
    });
    actionRow->addWidget(add, 1);
    actionRow->addWidget(manage, 1);
    rows << actions;

    const std::vector<HoldingResult>& holdings = summary.holdings;
    // Accounts may exist without holdings; the card is then left out altogether, heading included.
    if (!holdings.empty()) {
        AppCard* top = reportCard("overviewTopHoldings");
        auto* head = new QHBoxLayout;
        head->addWidget(reportLabel(l10n.dashboardTopHoldings(), TextStyle::titleMedium), 1);
        QPushButton* all = createButton(l10n.commonAll(), ButtonVariant::text);
        all->setObjectName("overviewAllHoldings");
        connect(all, &QPushButton::clicked, this, [this] {
            if (navigation_.go) navigation_.go("/portfolio");
        });
        head->addWidget(all);
        top->column()->addLayout(head);
        // Takes the first five in the order the summary gives; nothing is sorted here, so which
        // holdings appear depends on that order. With three holdings the loop stops at three.
        for (std::size_t i = 0; i < holdings.size() && i < 5; ++i) {
            // The tile passes back the asset id, so the handler keeps no reference to the summary,
            // which may be replaced while the tile is on screen.
            auto* tile = new HoldingTile(holdings[i], [this](const std::string& assetId) {
                if (navigation_.openAsset) navigation_.openAsset(assetId);
            });
            top->addWidget(tile);
        }
        rows << top;
    }
    auto* scroll = new ScrollColumn;
    scroll->setObjectName("overviewList");
    scroll->setRows(rows);
    return scroll;
}

}  // namespace qv
