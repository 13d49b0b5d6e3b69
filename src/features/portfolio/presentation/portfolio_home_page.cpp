/*
 * Shows the holdings of a portfolio with a filter bar, totals, treemap, allocation and grouped
 * rows. build() hands the watched summary to view_, whose builder, buildContent(), gathers the
 * other inputs and gives them to a job that computes the figures, inline or on a worker. When a
 * worker finishes, a rebuild is scheduled and buildContent() runs again, now turning the result
 * into widgets. The filter controls only write to providers; buildContent() watches those, so a
 * choice comes back as new inputs. parts_ holds the lasting widgets and the figures on show, which
 * a quick edit reads by entry index.
 */
#include "features/portfolio/presentation/portfolio_home_page.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <map>

#include "core/async/continue_on.h"
#include "core/async/worker_job.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/domain/instrument_type.h"
#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/charts/chart_text.h"
#include "core/widgets/charts/treemap_chart.h"
#include "core/widgets/data_table.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/market_colors.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/plain_text_label.h"
#include "core/widgets/portfolio_colors.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/stacked_figure.h"
#include "core/widgets/state_message.h"
#include "core/widgets/theme.h"
#include "features/portfolio/presentation/holding_quick_edit.h"
#include "features/portfolio/presentation/holding_quick_edit_dialog.h"
#include "features/portfolio/presentation/holdings_table.h"
#include "features/portfolio/presentation/holdings_view_providers.h"
#include "kernel/analytics.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/data/holdings_service.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/valuation_providers.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/asset_providers.h"
#include "portfolio/presentation/asset_labels.h"
#include "portfolio/presentation/portfolio_selector.h"
#include "portfolio/presentation/portfolio_summary_cards.h"
#include "portfolio/presentation/widgets/holding_tile.h"
#include "portfolio/presentation/widgets/projection_issues_banner.h"

namespace qv {
namespace {

QString homeQ(const std::string& s) {
    return QString::fromStdString(s);
}

QLabel* homeMutedLabel(const QString& text, TextStyle style = TextStyle::bodySmall) {
    auto* l = plainTextLabel(text, style, TextColor::onSurfaceVariant);
    return l;
}

// One figure of the summary bar: a muted label over the value, in a box 120 wide.
QWidget* barMetric(const QString& label, const QString& value, std::optional<QColor> color, const char* name) {
    // Every value label has the same object name, "metricValue"; the figures are told apart by the
    // name given to the surrounding box. Without a colour the style sheet sets only the weight,
    // and the text keeps its theme colour.
    auto* caption = homeMutedLabel(label);
    auto* v = new QLabel(value);
    v->setObjectName("metricValue");
    v->setTextFormat(Qt::PlainText);
    setTextStyle(v, TextStyle::titleSmall);
    QString css = QStringLiteral("font-weight: 600;");
    if (color) css += QStringLiteral(" color: %1;").arg(color->name());
    v->setStyleSheet(css);
    return stackedFigure(name, caption, v, 120);
}

}  // namespace

// What the page shows below the filter bar: found from the summary and the page's choices, on a worker
// when the portfolio is large.
struct PortfolioHomeFigures {
    std::shared_ptr<const std::vector<AssetRecord>> assets;  // the entries point into it
    std::shared_ptr<const KernelResult> kernel;              // the alternative lines point into it
    HoldingsView view;
    HoldingsSummaryFigures figures;
    std::vector<HoldingResult> treemap;
    std::optional<AllocationReport> allocation;  // with a kernel result
    std::vector<AlternativeAssetLine> alternatives;
};

// These are plain pointers to widgets that live in the page's content. They hold only as long as
// the scroll area is that content, so whenever buildContent() returns something else it resets the
// whole struct, and the next full build makes a new frame.
struct PortfolioHomePage::Parts {
    QScrollArea* scroll = nullptr;
    QWidget* inner = nullptr;
    QVBoxLayout* column = nullptr;
    // Kept across builds, so the search field keeps its focus while typing.
    QWidget* filterBar = nullptr;
    QLineEdit* search = nullptr;
    LabelledDropdown* type = nullptr;
    LabelledDropdown* account = nullptr;
    LabelledDropdown* grouping = nullptr;
    LabelledDropdown* sort = nullptr;
    QToolButton* direction = nullptr;
    Chip* onlyOpen = nullptr;
    // Replaced on every build.
    QWidget* summaryHost = nullptr;
    QWidget* rest = nullptr;

    // What the page shows now; the quick edit finds its row here.
    std::shared_ptr<const PortfolioHomeFigures> shown;
};

// The inputs of the figures: a build with the same ones keeps them. Shared with the worker, not copied.
// Outside the unnamed namespace: the page's job type, which has external linkage, is built on them.
struct HomeInputs {
    const void* holdings = nullptr;  // the summary, by its shared lists
    const void* accounts = nullptr;
    std::string baseCurrency;
    std::shared_ptr<const std::vector<AssetRecord>> assets;
    TrackingModes modes;
    std::shared_ptr<const KernelResult> kernel;
    HoldingsViewState state;
    std::map<std::string, std::string> typeLabels;
    std::string fallback;
};

// Decides whether a finished result can be kept. The summary's lists and the kernel result are
// compared by address, so equal values in new lists count as a change. The assets are compared by
// content, because each build copies them into a new vector and their address would differ every
// time. That is the costliest test, so it stands last and runs only when everything before it
// matches.
struct SameHomeInputs {
    bool operator()(const std::shared_ptr<const HomeInputs>& a, const std::shared_ptr<const HomeInputs>& b) const {
        return a->holdings == b->holdings && a->accounts == b->accounts && a->baseCurrency == b->baseCurrency &&
               a->kernel == b->kernel && a->state == b->state && a->fallback == b->fallback &&
               a->typeLabels == b->typeLabels && a->modes == b->modes && *a->assets == *b->assets;
    }
};

struct PortfolioHomePage::HomeJob
    : WorkerJob<std::shared_ptr<const HomeInputs>, std::shared_ptr<const PortfolioHomeFigures>, SameHomeInputs> {
    using WorkerJob::WorkerJob;
};

namespace {

// Takes all it needs as arguments and touches no widget, catalog or provider, which is what lets
// it run on a worker as well as inline.
std::shared_ptr<const PortfolioHomeFigures> computeHomeFigures(
    const PortfolioSummary& summary, std::shared_ptr<const std::vector<AssetRecord>> assets, const TrackingModes& modes,
    std::shared_ptr<const KernelResult> kernel, const HoldingsViewState& state,
    const std::map<std::string, std::string>& typeLabels, const std::string& fallback) {
    auto f = std::make_shared<PortfolioHomeFigures>();
    // Stored in the result before the view is built: the entries must point into the vector the
    // result itself owns, so that they stay valid for as long as anyone holds the result.
    f->assets = std::move(assets);
    f->kernel = std::move(kernel);
    // A type missing from the map is shown as its stored text, so an unknown type still gets a
    // name.
    const auto typeLabel = [&typeLabels](const std::string& stored) {
        const auto it = typeLabels.find(stored);
        return it == typeLabels.end() ? stored : it->second;
    };
    f->view = buildHoldingsView(summary, *f->assets, modes, state, typeLabel, fallback);
    f->figures = summarizeHoldings(f->view.collected.entries, f->view.collected.visibleCash);
    if (!f->view.collected.entries.empty()) f->treemap = treemapHoldings(f->view.collected.entries);
    // Without a kernel result the allocation stays unset and the alternatives stay empty, and the
    // page leaves both cards out.
    if (f->kernel) {
        f->allocation = buildAllocation(*f->kernel, summary);
        f->alternatives = alternativeAssetLines(*f->kernel);
    }
    return f;
}

}  // namespace

PortfolioHomePage::PortfolioHomePage(Navigation navigation, QWidget* parent)
    : ConsumerWidget(parent), navigation_(std::move(navigation)), parts_(std::make_shared<Parts>()) {
    setObjectName("PortfolioHomePage");
    // The title and button text chosen here are provisional; build() sets both again from the
    // page's own catalog.
    const AppLocalizations& l10n = l10nOrEnglish(nullptr);
    view_ = new AsyncValueView<PortfolioSummary>(
        [this](const PortfolioSummary& s, QWidget* previous) { return buildContent(s, previous); });
    view_->setObjectName("portfolioSummaryView");
    view_->setOnRetry([this] { container().invalidate(portfolioSummaryProvider); });
    QPushButton* fab = createExtendedFab(l10n.transactionsAdd(), QStringLiteral("add"));
    fab->setObjectName("portfolioAddTransaction");
    connect(fab, &QPushButton::clicked, this, [this] {
        // Either navigation callback may be empty, so each is tested before it is called; calling
        // an empty std::function throws.
        if (navigation_.push) navigation_.push("/transactions/new");
    });
    appPage_ = AppPage::fill(this, l10n.portfolioTitle(), view_, {}, fab);
}

// Measures the window, falling back to the page's own width when there is none, so a side panel
// that narrows the page does not by itself switch the layout.
bool PortfolioHomePage::isWide() const {
    const QWidget* w = window();
    return (w ? w->width() : width()) >= kWideFrom;
}

void PortfolioHomePage::resizeEvent(QResizeEvent* event) {
    ConsumerWidget::resizeEvent(event);
    // Rebuilds only when the width crosses the threshold, not on each resize step. buildContent()
    // records the layout it chose in builtWide_. Before the frame exists there is nothing to lay
    // out again, so the resize is ignored.
    if (isWide() != builtWide_ && parts_->scroll) build();
}

void PortfolioHomePage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.portfolioTitle());
    if (auto* fab = qobject_cast<QPushButton*>(appPage_->floatingActionButton())) fab->setText(l10n.transactionsAdd());
    // watch() may throw as well as return an error value. Both end up in the view as an error,
    // where the retry action invalidates the summary.
    try {
        view_->setValue(watch(portfolioSummaryProvider));
    } catch (...) {
        view_->setValue(AsyncValue<PortfolioSummary>::error(std::current_exception()));
    }
}

QWidget* PortfolioHomePage::buildContent(const PortfolioSummary& summary, QWidget* previous) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    Parts& p = *parts_;
    builtWide_ = isWide();

    if (summary.accounts.empty()) {
        auto* empty = new EmptyState(l10n.portfolioEmptyTitle(), l10n.dashboardNoAccountsMessage(),
                                     QStringLiteral("pie_chart"));
        empty->setObjectName("portfolioNoAccounts");
        QPushButton* add = createButton(l10n.accountsAdd(), ButtonVariant::tonal, QStringLiteral("add"));
        connect(add, &QPushButton::clicked, this, [this] {
            if (navigation_.go) navigation_.go("/settings/accounts");
        });
        empty->setAction(add);
        // The frame is no longer the content, so its pointers are dropped. This clears shown too,
        // which makes editHolding() return early.
        p = Parts{};
        return empty;
    }

    // Inputs; assets and accounts not yet there count as empty.
    auto inputs = std::make_shared<HomeInputs>();
    // The addresses serve only as identity for SameHomeInputs. The worker reads the holdings from
    // its own captured copy of the summary, not through these pointers.
    inputs->holdings = &summary.holdings.vector();
    inputs->accounts = &summary.accounts.vector();
    inputs->baseCurrency = summary.baseCurrency;
    // Assets, accounts and the kernel result are each read in a try block of their own, so a
    // failure in one leaves that input empty without costing the page the others. The summary is
    // enough to show holdings.
    std::vector<AssetRecord> assets;
    try {
        if (const auto* rows = watch(assetsProvider).valueOrNull()) assets = *rows;
    } catch (...) {
    }
    inputs->assets = std::make_shared<const std::vector<AssetRecord>>(std::move(assets));
    try {
        if (const auto* rows = watch(allAccountsProvider).valueOrNull())
            for (const auto& a : *rows) inputs->modes[a.id] = a.trackingMode;
    } catch (...) {
    }
    try {
        if (const auto* r = watch(kernelResultProvider).valueOrNull()) inputs->kernel = *r;
    } catch (...) {
    }
    // A reference into the shared inputs. It is still used for the filter bar far below, after the
    // pointer has been moved into in: the move passes on ownership but leaves the object where it
    // is.
    HoldingsViewState& state = inputs->state;
    // Each choice is watched, not merely read, so a control that writes its provider brings about
    // another build with the new value.
    state.sort = watch(holdingsSortProvider);
    state.ascending = watch(holdingsSortAscendingProvider);
    state.grouping = watch(holdingsGroupingProvider);
    state.onlyOpen = watch(holdingsOnlyOpenProvider);
    state.accountFilter = watch(holdingsAccountFilterProvider);
    state.typeFilter = watch(holdingsTypeFilterProvider);
    state.search = watch(holdingsSearchProvider);
    // Labels come from the page's catalog, which a worker does not read.
    for (const AssetRecord& a : *inputs->assets)
        if (!inputs->typeLabels.contains(a.instrumentType))
            inputs->typeLabels.emplace(a.instrumentType,
                                       instrumentTypeLabel(l10n, instrumentTypeFromStorage(a.instrumentType)).toStdString());
    inputs->fallback = l10n.portfolioUnclassified().toStdString();

    // The figures of a large portfolio take longer than a frame: they are found on a worker for each
    // change of inputs, the holdings shown last (or a spinner) staying meanwhile. A small one shows in
    // the first frame.
    std::size_t positions = 0;
    // Counts the holdings of every account before any filter, so narrowing the filters does not
    // change whether the work runs inline or on a worker.
    for (const AccountPortfolioResult& a : summary.accounts) positions += a.holdings.size();
    // Created once and kept, since it remembers the last inputs and result. Its callback schedules
    // a rebuild, and that build finds the job ready and takes the value.
    if (!job_) job_ = std::make_shared<HomeJob>(this, [this] { scheduleRebuild(); });
    std::shared_ptr<const HomeInputs> in = std::move(inputs);
    // The task captures the summary by value and shares the inputs, so it does not depend on this
    // build's locals. The clamp guards the conversion to an unsigned type: a limit of -1 would
    // otherwise become a huge number and make every portfolio compute inline, whereas as 0 it
    // leaves only an empty one inline.
    job_->ensure(
        in,
        [summary, in] {
            return computeHomeFigures(summary, in->assets, in->modes, in->kernel, in->state, in->typeLabels,
                                      in->fallback);
        },
        positions <= static_cast<std::size_t>(std::max(0, inlineHoldings_)));
    if (!job_->ready()) {
        // Returning the same scroll area keeps the old rows, and the search field with its focus,
        // on screen while the worker runs. Nothing in it is updated until the result is in, so
        // rows and shown still belong together.
        if (p.scroll && previous == p.scroll) return p.scroll;
        auto* box = new QWidget;
        box->setObjectName("portfolioHomeLoading");
        auto* center = new QGridLayout(box);
        center->addWidget(new ProgressSpinner(36, box), 0, 0, Qt::AlignCenter);
        p = Parts{};
        return box;
    }
    std::shared_ptr<const PortfolioHomeFigures> found;
    // An exception from the computation surfaces here, on the UI thread, and becomes an error
    // message in place of the content.
    try {
        found = job_->value();
    } catch (...) {
        auto* error = new ErrorState(AsyncValueViewBase::errorMessage(std::current_exception(), this),
                                     [this] { container().invalidate(portfolioSummaryProvider); });
        p = Parts{};
        return error;
    }
    const QString base = homeQ(summary.baseCurrency);

    // The frame, made once.
    if (!p.scroll || previous != p.scroll) {
        p = Parts{};
        p.scroll = new QScrollArea;
        p.scroll->setObjectName("portfolioHomeScroll");
        p.scroll->setWidgetResizable(true);
        p.scroll->setFrameShape(QFrame::NoFrame);
        p.inner = new QWidget;
        p.column = new QVBoxLayout(p.inner);
        p.column->setContentsMargins(spacing::lg, spacing::md, spacing::lg, 88);
        p.column->setSpacing(spacing::md);
        p.scroll->setWidget(p.inner);
        p.column->addWidget(new ProjectionIssuesBanner);
        p.column->addWidget(new PortfolioSelector);
        p.summaryHost = new QWidget;
        auto* sh = new QVBoxLayout(p.summaryHost);
        sh->setContentsMargins(0, 0, 0, 0);
        p.column->addWidget(p.summaryHost);

        auto* bar = new AppCard(QMargins(spacing::lg, spacing::md, spacing::lg, spacing::md));
        bar->setObjectName("HoldingsFilterBar");
        p.filterBar = bar;
        p.search = new QLineEdit;
        p.search->setObjectName("holdingsSearch");
        p.search->setClearButtonEnabled(true);
        p.search->addAction(material_icons::icon(QStringLiteral("search"), p.search), QLineEdit::LeadingPosition);
        bar->addWidget(p.search);
        auto* controls = new QWidget;
        auto* flow = new FlowLayout(controls, spacing::sm, spacing::sm);
        p.type = new LabelledDropdown(QString());
        p.type->setObjectName("holdingsTypeFilter");
        p.account = new LabelledDropdown(QString());
        p.account->setObjectName("holdingsAccountFilter");
        p.grouping = new LabelledDropdown(QString());
        p.grouping->setObjectName("holdingsGrouping");
        p.sort = new LabelledDropdown(QString());
        p.sort->setObjectName("holdingsSort");
        p.direction = createIconButton(QStringLiteral("arrow_downward"), l10n.holdingsSortAscending());
        p.direction->setObjectName("holdingsSortDirection");
        p.onlyOpen = new Chip(l10n.holdingsOnlyOpen());
        p.onlyOpen->setObjectName("holdingsOnlyOpen");
        p.onlyOpen->setCheckable(true);
        for (LabelledDropdown* d : {p.type, p.account, p.grouping, p.sort})
            d->combo()->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        for (QWidget* w : std::initializer_list<QWidget*>{p.type, p.account, p.grouping, p.sort, p.direction, p.onlyOpen})
            flow->addWidget(w);
        bar->addWidget(controls);
        p.column->addWidget(bar);

        // textEdited is emitted for the user's typing only, not for setText(), so putting the
        // provider's text back into the field below does not write to the provider again.
        connect(p.search, &QLineEdit::textEdited, this,
                [this](const QString& t) { container().read(holdingsSearchProvider.notifier())->set(t.toStdString()); });
        // An empty value is the "all" entry. It is stored as nullopt, not as an empty string,
        // which would be a filter on a type with no name; the account filter follows the same
        // rule.
        connect(p.type, &LabelledDropdown::chosen, this, [this](const QString& v) {
            container().read(holdingsTypeFilterProvider.notifier())
                ->set(v.isEmpty() ? std::nullopt : std::optional<std::string>(v.toStdString()));
        });
        connect(p.account, &LabelledDropdown::chosen, this, [this](const QString& v) {
            container().read(holdingsAccountFilterProvider.notifier())
                ->set(v.isEmpty() ? std::nullopt : std::optional<std::string>(v.toStdString()));
        });
        // The entry's value is the enum's number as text, so "2" becomes
        // static_cast<HoldingsGrouping>(2). The entries set further down must keep to the order of
        // the enumerators, here and for the sort field; reordering either enum without its list
        // would make a label select the wrong choice.
        connect(p.grouping, &LabelledDropdown::chosen, this, [this](const QString& v) {
            container().read(holdingsGroupingProvider.notifier())->set(static_cast<HoldingsGrouping>(v.toInt()));
        });
        connect(p.sort, &LabelledDropdown::chosen, this, [this](const QString& v) {
            container().read(holdingsSortProvider.notifier())->set(static_cast<HoldingsSort>(v.toInt()));
        });
        connect(p.direction, &QToolButton::clicked, this, [this] {
            // The current direction is read at the moment of the click rather than captured, as
            // this connection outlives many builds.
            auto n = container().read(holdingsSortAscendingProvider.notifier());
            n->set(!n->state());
        });
        connect(p.onlyOpen, &Chip::toggled, this,
                [this](bool on) { container().read(holdingsOnlyOpenProvider.notifier())->set(on); });
        p.rest = nullptr;
    }

    // Replaced in the same pass as the rows below. The indices those rows capture are positions in
    // this result's entries, so the two must change together.
    p.shown = found;
    const HoldingsView& view = found->view;

    // Summary card.
    for (QWidget* old : p.summaryHost->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) old->deleteLater();
    p.summaryHost->layout()->addWidget(new PortfolioSummaryCard(summary, this));

    // Filter bar values.
    if (p.search->text().toStdString() != state.search) p.search->setText(homeQ(state.search));
    p.search->setPlaceholderText(l10n.holdingsSearchHint());
    std::vector<LabelledDropdown::Entry> types = {{l10n.holdingsAllTypes(), QString()}};
    for (const auto& t : view.collected.types)
        types.emplace_back(instrumentTypeLabel(l10n, instrumentTypeFromStorage(t)), homeQ(t));
    // No filter gives an empty value, which matches the first entry, the one for all types.
    p.type->setEntries(types, homeQ(state.typeFilter.value_or("")));
    std::vector<LabelledDropdown::Entry> accounts = {{l10n.portfolioAllAccounts(), QString()}};
    for (const auto& a : summary.accounts) accounts.emplace_back(homeQ(a.name), homeQ(a.accountId));
    p.account->setEntries(accounts, homeQ(state.accountFilter.value_or("")));
    // With a single account there is nothing to choose between, so the field is hidden; from two
    // accounts on it shows.
    p.account->setVisible(summary.accounts.size() >= 2);
    p.grouping->setEntries({{l10n.holdingsGroupAccount(), "0"},
                            {l10n.holdingsGroupType(), "1"},
                            {l10n.holdingsGroupSector(), "2"},
                            {l10n.holdingsGroupCountry(), "3"}},
                           QString::number(static_cast<int>(state.grouping)));
    p.sort->setEntries({{l10n.portfolioMarketValue(), "0"},
                        {l10n.portfolioUnrealized(), "1"},
                        {l10n.holdingsToday(), "2"},
                        {l10n.importFieldSymbol(), "3"}},
                       QString::number(static_cast<int>(state.sort)));
    p.direction->setIcon(material_icons::icon(state.ascending ? QStringLiteral("arrow_upward")
                                                              : QStringLiteral("arrow_downward"),
                                              p.direction));
    p.direction->setToolTip(l10n.holdingsSortAscending());
    p.onlyOpen->setText(l10n.holdingsOnlyOpen());
    {
        // setChecked() would otherwise emit toggled, and its handler would write to the provider
        // in the middle of a build.
        const QSignalBlocker block(p.onlyOpen);
        p.onlyOpen->setChecked(state.onlyOpen);
    }

    // Everything below the filter bar.
    if (p.rest) p.rest->deleteLater();
    p.rest = new QWidget;
    p.rest->setObjectName("portfolioHomeRest");
    auto* rest = new QVBoxLayout(p.rest);
    rest->setContentsMargins(0, 0, 0, 0);
    rest->setSpacing(spacing::md);
    p.column->addWidget(p.rest);

    const auto& entries = view.collected.entries;
    const HoldingsSummaryFigures& f = found->figures;
    auto* bar = new AppCard(QMargins(spacing::lg, spacing::md, spacing::lg, spacing::md));
    bar->setObjectName("HoldingsSummaryBar");
    auto* figures = new QWidget;
    auto* flow = new FlowLayout(figures, spacing::xl, spacing::sm);
    flow->addWidget(barMetric(l10n.portfolioMarketValue(), formatMoney(this, f.marketValue, base), {}, "barMarketValue"));
    flow->addWidget(barMetric(l10n.portfolioCost(), formatMoney(this, f.cost, base), {}, "barCost"));
    flow->addWidget(barMetric(l10n.portfolioUnrealized(), formatMoney(this, f.unrealized, base, {.signedValue = true}),
                              gainColor(this, f.unrealized), "barUnrealized"));
    flow->addWidget(barMetric(l10n.holdingsToday(), formatMoney(this, f.dayChange, base, {.signedValue = true}),
                              gainColor(this, f.dayChange), "barDayChange"));
    flow->addWidget(barMetric(l10n.commonCash(), formatMoney(this, f.cash, base), {}, "barCash"));
    flow->addWidget(barMetric(l10n.holdingsCoverage(), homeQ(f.coverageText()), {}, "barCoverage"));
    bar->addWidget(figures);
    rest->addWidget(bar);

    if (!entries.empty()) {
        const auto& top = found->treemap;
        if (!top.empty()) {
            auto* card = new AppCard(QMargins(spacing::lg, spacing::md, spacing::lg, spacing::md));
            card->setObjectName("TreemapCard");
            auto* title = new QLabel(l10n.holdingsTreemap());
            setTextStyle(title, TextStyle::titleSmall);
            card->addWidget(title);
            auto* chart = new TreemapChart(200);
            chart->setObjectName("HoldingsTreemap");
            std::vector<TreemapChart::Item> items;
            // The market value is dereferenced without a check, so the treemap list must contain
            // only holdings that have one.
            for (const auto& h : top) items.push_back({homeQ(h.symbol), formatMoney(this, h.marketValue, base), *h.marketValue});
            chart->setItems(std::move(items));
            card->addWidget(chart);
            rest->addWidget(card);
        }
    }
    if (found->allocation) {
        // Both factories may return null when they have nothing to show; then no card is added and
        // no gap is left.
        if (QWidget* allocation = createAllocationOverview(*found->allocation, summary.baseCurrency,
                                                           [this](const std::string& location) {
                                                               if (navigation_.push) navigation_.push(location);
                                                           },
                                                           this))
            rest->addWidget(allocation);
        if (QWidget* alternative = createAlternativeAssetsCard(
                found->alternatives, [this](const std::string& id) { openAsset(id); }, this))
            rest->addWidget(alternative);
    }

    if (entries.empty()) {
        auto* empty = new EmptyState(l10n.portfolioEmptyTitle(), l10n.holdingsFilterEmpty(), QStringLiteral("filter_alt_off"));
        empty->setObjectName("holdingsFilterEmpty");
        rest->addWidget(empty);
    }
    const MarketColors market = MarketColors::of(this);
    // A group holds indices into entries, not copies. With g.entries = {4, 7}, its second row is
    // entries[7].
    for (const HoldingGroup& g : view.groups) {
        auto* header = new QWidget;
        header->setObjectName("holdingsGroupHeader");
        auto* hl = new QHBoxLayout(header);
        hl->setContentsMargins(spacing::xs, spacing::sm, spacing::xs, 0);
        auto* name = new QLabel(homeQ(g.name));
        name->setObjectName("groupName");
        name->setTextFormat(Qt::PlainText);
        setTextStyle(name, TextStyle::titleSmall);
        hl->addWidget(name, 1);
        hl->addWidget(homeMutedLabel(formatMoney(this, g.marketValue, base), TextStyle::bodyMedium));
        auto* gain = new QLabel(formatMoney(this, g.unrealized, base, {.signedValue = true}));
        gain->setStyleSheet(QStringLiteral("color: %1;").arg(gainColor(market, g.unrealized).name()));
        hl->addWidget(gain);
        rest->addWidget(header);

        auto* card = new AppCard;
        card->setObjectName("holdingsGroupCard");
        if (builtWide_) {
            auto* table = new HoldingsTable;
            auto* model = new HoldingsTableModel(base, this);
            // The table becomes the model's parent, so each rebuild deletes the old model with its
            // table. Left to the page, a model would remain for every build until the page closed.
            model->setParent(table);
            // An aliasing shared_ptr: it points at the entries but shares ownership of the whole
            // result. The table thus keeps the entries, and the assets they point into, alive
            // without copying the list.
            table->present(model, std::shared_ptr<const std::vector<HoldingEntry>>(found, &entries), g.entries);
            const std::vector<std::size_t> indices = g.entries;
            connect(table, &QTableView::clicked, this, [this, table, model, indices](const QModelIndex& index) {
                // The table can be sorted, so the clicked row is first mapped to the model's row,
                // and a negative one is ignored. For an edit, that row is mapped again through the
                // group's indices: row 1 of {4, 7} calls editHolding(7).
                const int row = table->sourceRow(index.row());
                if (row < 0) return;
                const HoldingEntry& e = model->entry(row);
                // A click in the action column ends here even when the holding cannot be edited,
                // so it never opens the asset by accident.
                if (index.column() == HoldingsTableModel::action) {
                    if (e.editable) editHolding(indices[static_cast<std::size_t>(row)]);
                    return;
                }
                openAsset(e.holding.assetId);
            });
            connect(table, &DataTable::rowActivated, this, [this, model](int row) {
                if (row >= 0) openAsset(model->entry(row).holding.assetId);
            });
            card->addWidget(table);
        } else {
            for (std::size_t k = 0; k < g.entries.size(); ++k) {
                const std::size_t i = g.entries[k];
                const HoldingEntry& e = entries[i];
                // Stays empty for a holding that cannot be edited, so the tile is given no edit
                // callback.
                std::function<void()> onEdit;
                if (e.editable) onEdit = [this, i] { editHolding(i); };
                // Lines go between tiles only: three holdings get two lines, a single one gets
                // none.
                if (k > 0) {
                    auto* line = new QFrame;
                    line->setObjectName("holdingDivider");
                    line->setFixedHeight(1);
                    line->setStyleSheet(QStringLiteral("background: rgba(128, 128, 128, 0.25); border: none;"));
                    card->addWidget(line);
                }
                card->addWidget(new HoldingTile(e.holding, [this](const std::string& id) { openAsset(id); }, onEdit));
            }
        }
        rest->addWidget(card);
    }
    // Takes up the spare height, so a short list stays at the top instead of being spread over the
    // page.
    rest->addStretch(1);
    return p.scroll;
}

// Needs both callbacks: one turns the id into a route and the other opens it. With either missing,
// the click does nothing.
void PortfolioHomePage::openAsset(const std::string& assetId) {
    if (navigation_.push && navigation_.assetRoute) navigation_.push(navigation_.assetRoute(assetId));
}

// The index refers to the entries now in shown. It is checked against the list because the figures
// may have been cleared or replaced since the row was made.
void PortfolioHomePage::editHolding(std::size_t entryIndex) {
    if (!parts_->shown) return;
    const auto& entries = parts_->shown->view.collected.entries;
    if (entryIndex >= entries.size()) return;
    const HoldingEntry& e = entries[entryIndex];
    // The asset's quote currency takes precedence over the holding's own; the latter remains when
    // there is no asset record or its quote currency is empty.
    std::string currency = e.holding.currency;
    if (e.asset && !e.asset->quoteCurrency.empty()) currency = e.asset->quoteCurrency;
    const HoldingQuickEditStart start = holdingQuickEditStart(e.holding, parts_->shown->kernel.get(), currency);
    // The dialog finishes later, and the page may be gone by then; the QPointer turns null in that
    // case. The callback captures nothing of the entry, whose storage a later build may release.
    QPointer<PortfolioHomePage> self(this);
    whenFinished(showHoldingQuickEdit(this, e.accountId, e.holding.assetId, start.averageCost, start.currency,
                                      start.quantity),
                 this, [self](const QFuture<bool>& done) {
                     // The order of the tests matters: result() may be read only once the future
                     // is known not to be cancelled. A false result means nothing was saved, so
                     // nothing is reloaded.
                     if (!self || done.isCanceled() || !done.result()) return;
                     // A saved edit affects the holdings, the summary and the kernel result alike,
                     // so all three are dropped together; otherwise the page could combine new
                     // figures with old ones.
                     self->container().invalidate(holdingsDataProvider);
                     self->container().invalidate(portfolioSummaryProvider);
                     self->container().invalidate(kernelResultProvider);
                     AppSnackbar::show(self, l10nOrEnglish(self).commonSaveSuccess());
                 });
}

}  // namespace qv
