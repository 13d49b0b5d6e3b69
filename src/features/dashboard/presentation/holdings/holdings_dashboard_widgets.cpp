/*
 * Builds the content of two dashboard cards, one that charts holdings in detail and one that
 * charts their P&L. Each run of the dashboard widget reads its settings from the instance props,
 * then shows either a loading, error or missing-rate state or a card view fed with one input
 * bundle. The view turns that input into chart entries and puts the chart, legend and toggles into
 * a fresh surface, while the chart itself is carried over from surface to surface. Taps travel the
 * other way: the chart reports an index, the view resolves it to an entry, and the widget passes
 * it to its callbacks.
 */
#include "features/dashboard/presentation/holdings/holdings_dashboard_widgets.h"

#include "core/localization/l10n_ext.h"
#include "core/widgets/bare_layout.h"
#include "features/dashboard/holdings_data/dashboard_widget_preview_data.h"
#include "features/dashboard/holdings_data/holdings_data_providers.h"
#include "features/dashboard/pnl/pnl_provider_support.h"
#include "features/dashboard/presentation/dashboard_accent.h"
#include "features/dashboard/presentation/holdings/holdings_charts.h"
#include "features/dashboard/presentation/holdings_kit_views.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/message_args.h"
#include "platform/fx/fx_providers.h"
#include "platform/preferences/preference_controllers.h"
#include "portfolio/data/kernel_result_provider.h"

#include <QVBoxLayout>

#include <algorithm>

namespace qv {

namespace {

QString holdingsCardTitle(const AppLocalizations& l, HoldingsCardKind kind) {
    return kind == HoldingsCardKind::detail ? l.dashboardHoldingsDetailWidgetTitle() : l.dashboardHoldingsPnlWidgetTitle();
}

QString holdingsCardTitleWith(const AppLocalizations& l, HoldingsCardKind kind, const std::string& currency) {
    return holdingsCardTitle(l, kind) + QStringLiteral(" · ") + QString::fromStdString(currency);
}

HoldingsCardSettings holdingsCardSettingsFromProps(HoldingsCardKind kind, const DashboardJson& props) {
    return kind == HoldingsCardKind::detail ? HoldingsCardSettings::of(HoldingsDetailConfig::fromProps(props))
                                            : HoldingsCardSettings::of(HoldingsPnlConfig::fromProps(props));
}

std::optional<std::string> holdingsCardCurrencyFromProps(HoldingsCardKind kind, const DashboardJson& props) {
    return kind == HoldingsCardKind::detail ? HoldingsDetailConfig::fromProps(props).displayCurrency
                                            : HoldingsPnlConfig::fromProps(props).displayCurrency;
}

// Every kind that occurs in the targets, in order of first occurrence along the holdings.
std::vector<HoldingTargetKind> holdingsKindsIn(const std::vector<HoldingDetailItem>& items,
                                               const HoldingTargetValues& targets) {
    // With build and takeProfit listed on the first holding and takeProfit and stopLoss on the
    // second, the result is build, takeProfit, stopLoss. Holdings without an entry in the targets
    // add nothing.
    std::vector<HoldingTargetKind> kinds;
    for (const auto& item : items) {
        const auto it = targets.find(item.assetId);
        if (it == targets.end()) continue;
        for (const auto& [kind, value] : it->second)
            if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
    }
    return kinds;
}

}  // namespace

// The detail config has no target lines to hand over, so that list stays empty; the chart made for
// this kind doesn't read it.
HoldingsCardSettings HoldingsCardSettings::of(const HoldingsDetailConfig& config) {
    return {config.showTitle, config.defaultGrouping, config.riskThresholds, config.defaultViewMode, {}};
}

HoldingsCardSettings HoldingsCardSettings::of(const HoldingsPnlConfig& config) {
    return {config.showTitle, config.defaultGrouping, config.riskThresholds, config.defaultViewMode,
            std::vector<HoldingTargetKind>(config.targetLines.begin(), config.targetLines.end())};
}

// Anything other than pnl is charted by risk, so a grouping added later lands there until it gets
// its own case.
HoldingsChartGrouping holdingsChartGroupingOf(HoldingsGrouping grouping) {
    return grouping == HoldingsGrouping::pnl ? HoldingsChartGrouping::pnl : HoldingsChartGrouping::risk;
}

// ---- card view ----

HoldingsCardView::HoldingsCardView(HoldingsCardKind kind, Input input, QWidget* parent)
    : QWidget(parent), kind_(kind), input_(std::move(input)),
      grouping_(holdingsChartGroupingOf(input_.settings.defaultGrouping)), viewMode_(input_.settings.defaultViewMode) {
    // The toggles were initialised from input_ because the parameter had already been moved from;
    // input_ must therefore stay declared ahead of grouping_ and viewMode_.
    setObjectName(kind == HoldingsCardKind::detail ? "holdings_detail_view" : "holdings_pnl_view");
    // The layout has to exist before rebuild(), which adds the surface to it.
    layout_ = bareColumn(this);
    rebuild();
}

// Takes new data without losing what the user toggled. If the default is pnl and the user switched
// to risk, a data refresh that still says pnl keeps risk; only a changed default replaces the
// choice. Both comparisons need the old settings, so they come before input_ is overwritten.
void HoldingsCardView::setInput(Input input) {
    // The toggles hold until the configured default itself changes.
    if (input.settings.defaultGrouping != input_.settings.defaultGrouping)
        grouping_ = holdingsChartGroupingOf(input.settings.defaultGrouping);
    if (input.settings.defaultViewMode != input_.settings.defaultViewMode) viewMode_ = input.settings.defaultViewMode;
    input_ = std::move(input);
    rebuild();
}

// The choice is stored before rebuild() because the entries are built from grouping_, so another
// grouping means new entries and not just a redraw.
void HoldingsCardView::setGrouping(HoldingsChartGrouping grouping) {
    if (exitEditing) exitEditing();
    grouping_ = grouping;
    rebuild();
}

// The existing chart is kept and receives the new mode through its data.
void HoldingsCardView::setViewMode(HoldingsViewMode mode) {
    if (exitEditing) exitEditing();
    viewMode_ = mode;
    rebuild();
}

HoldingsScrollChart* HoldingsCardView::chart() const { return chart_; }

QString HoldingsCardView::title() const { return holdingsCardTitleWith(l10nOrEnglish(this), kind_, input_.currency); }

// Recomputes the entries and replaces the surface, for new input as well as for a toggle. The
// chart is reused as long as there are entries, which preserves its own state such as the scroll;
// with no entries it is dropped, and the next non-empty input creates a new one.
void HoldingsCardView::rebuild() {
    entries_ = buildHoldingEntries(this, grouping_, input_.items, input_.targets, input_.settings.riskThresholds,
                                   input_.volatility);
    QWidget* body = nullptr;
    HoldingsGroupingLegend* legend = nullptr;
    HoldingsSurface::ControlsBuilder controls;
    if (entries_.empty()) {
        // The chart is still a child of the old surface here, and deletion waits for the event
        // loop because a handler further up the stack may belong to it.
        if (chart_) chart_->deleteLater();
        chart_ = nullptr;
        body = holdingsEmptyState(input_.emptyMessage, input_.accent, this);
    } else {
        // The entries are copied, not moved, since the tap handler below looks them up in entries_
        // later.
        HoldingsScrollChart::Data data{entries_, input_.currency, input_.accent, viewMode_, input_.editing, input_.tooltips};
        if (chart_) {
            // Without this the chart would be destroyed together with the old surface.
            chart_->setParent(nullptr);  // moves into the new surface below
            chart_->setData(std::move(data));
        } else if (kind_ == HoldingsCardKind::detail) {
            chart_ = new HoldingsDetailChart(std::move(data), input_.settings.showTitle, this);
        } else {
            chart_ = new HoldingsPnlChart(std::move(data), input_.settings.targetLines, this);
        }
        // The handler reads entries_ at the time of the tap, so the index is checked against the
        // current list and not the one present when the handler was set.
        chart_->onEntryTapped = [this](int index) {
            if (index < 0 || index >= static_cast<int>(entries_.size())) return;
            if (exitEditing) exitEditing();
            if (onOpenDetail) onOpenDetail(entries_[index], entries_);
        };
        body = chart_;
        legend = new HoldingsGroupingLegend(grouping_, this);
        const bool showTitle = input_.settings.showTitle;
        // The surface calls this builder with its own width decision. The title flag is captured
        // by value, while grouping_ and viewMode_ are read when the controls are made.
        controls = [this, showTitle](bool wide) -> QWidget* {
            return new HoldingsChartControls(
                grouping_, viewMode_, [this](HoldingsChartGrouping g) { setGrouping(g); },
                [this](HoldingsViewMode m) { setViewMode(m); }, !(wide && showTitle), this);
        };
    }
    auto* surface = new HoldingsSurface(title(), input_.settings.showTitle, input_.accent, body, legend,
                                        std::move(controls), this);
    surface->setObjectName(kind_ == HoldingsCardKind::detail ? "holdings_detail_surface" : "holdings_pnl_surface");
    // Deletion is deferred, so the old surface is hidden at once; otherwise both would take up
    // room in the layout until it is gone.
    if (surface_) {
        surface_->hide();
        surface_->deleteLater();  // a toggle inside it may be the caller
    }
    surface_ = surface;
    layout_->addWidget(surface);
    // Qt hides a widget whenever its parent changes, so a reused chart has to be shown again
    // explicitly.
    if (chart_ && body == chart_) chart_->show();
}

// ---- dashboard widget ----

HoldingsDashboardWidget::HoldingsDashboardWidget(HoldingsCardKind kind, DashboardWidgetBuildContext context,
                                                 QWidget* parent)
    : DashboardContentWidget(std::move(context),
                             kind == HoldingsCardKind::detail ? "holdings_detail_widget" : "holdings_pnl_widget", parent),
      kind_(kind) {}

// There is no view while a state is displayed, and no chart while the view has no entries; both
// cases do nothing.
void HoldingsDashboardWidget::finishAnimations() {
    // The chart classes carry no meta-object of their own: reach the chart through the view.
    if (view_ && view_->chart()) view_->chart()->finishAnimation();
}

void HoldingsDashboardWidget::releaseContent(QWidget* old) {
    if (old) old->hide();
}

void HoldingsDashboardWidget::showState(const QString& title, bool showTitle, const QColor& accent, QWidget* body) {
    // Forgetting the view makes the next showView() create a new one, which starts from the
    // configured grouping and view mode rather than from earlier toggles.
    view_ = nullptr;
    auto* surface = new HoldingsSurface(title, showTitle, accent, body);
    surface->setObjectName(kind_ == HoldingsCardKind::detail ? "holdings_detail_surface" : "holdings_pnl_surface");
    show(surface);
}

void HoldingsDashboardWidget::showView(HoldingsCardView::Input input, bool readOnly,
                                       std::vector<HoldingTargetKind> editableKinds) {
    // Copied now because input is moved away below, while the tap handler still needs both values.
    const std::string currency = input.currency;
    const QColor accent = input.accent;
    if (view_) {
        view_->setInput(std::move(input));
    } else {
        // Parented before it builds: its colours come from the theme it is shown in.
        view_ = new HoldingsCardView(kind_, std::move(input), this);
        show(view_);
    }
    if (!context_.isPreview) view_->exitEditing = context_.exitEditing;  // a preview never ends edit mode
    // Set again on every call, also for a reused view, so that the captured currency, accent and
    // editable kinds match the latest input.
    view_->onOpenDetail = [this, currency, accent, readOnly, editableKinds](
                              const HoldingChartEntry& tapped, const std::vector<HoldingChartEntry>& entries) {
        if (onHoldingTapped) onHoldingTapped(tapped.item);
        if (onHoldingTap)
            onHoldingTap(HoldingTapContext{tapped, entries, context_.instance.effectiveLogicalId(), currency, accent,
                                           editableKinds, readOnly});
    };
}

void HoldingsDashboardWidget::build() {
    const auto& l = l10nOrEnglish(this);
    const DashboardJson& props = context_.instance.props;
    const HoldingsCardSettings settings = holdingsCardSettingsFromProps(kind_, props);
    const std::optional<std::string> displayCurrency = holdingsCardCurrencyFromProps(kind_, props);
    const QColor accent = dashboardAccentColor(this, context_.instance.accentColor);

    // A preview returns before any provider is watched. It uses the supplied sample holdings or
    // the built-in ones, with tooltips and editing off, and its taps are marked read-only.
    if (context_.isPreview) {
        const HoldingsPreviewData& data = context_.previewData && context_.previewData->holdings
                                              ? *context_.previewData->holdings
                                              : holdingsPreviewData();
        HoldingsCardView::Input input{settings,        data.items, data.targets, data.volatility,
                                      displayCurrency.value_or(context_.previewCurrency),
                                      accent,          l.dashboardHoldingsEmpty(), false, false};
        showView(std::move(input), true, holdingsKindsIn(data.items, data.targets));
        return;
    }

    const auto scope = resolveHoldingsDataSource(context_.instance.dataSource.value_or(DashboardJson()));
    HoldingsRequest request;
    // When the scope covers all accounts, the request keeps its default account list.
    if (!scope.all) request.accountIds = scope.accountIds;
    request.displayCurrency = displayCurrency;
    const auto metricsValue = watch(holdingsMetricsProvider(request));
    const auto targetRecords = watch(holdingsTargetsProvider(context_.instance.effectiveLogicalId()));
    const auto fxValue = watch(fxServiceProvider);
    const auto volatilityValue = watch(symbolVolatilityIndexProvider);
    const auto baseValue = watch(baseCurrencyProvider);
    // The loading and error titles use the base currency, or USD until one is available, because
    // the metrics that carry the display currency aren't there yet.
    const std::string base = baseValue.valueOrNull() ? *baseValue.valueOrNull() : std::string("USD");
    const QString stateTitle = holdingsCardTitleWith(l, kind_, base);

    // Only a first load shows this state; during a reload that still holds a value, the chart
    // stays up with that value.
    if (metricsValue.isLoading() && !metricsValue.hasValue()) {
        showState(stateTitle, settings.showTitle, accent, holdingsLoadingState(accent));
        return;
    }
    // An error being retried doesn't count here, so an older value can remain on display
    // meanwhile.
    if (metricsValue.hasError() && !metricsValue.isLoading()) {
        showState(stateTitle, settings.showTitle, accent,
                  holdingsErrorState(l.dashboardHoldingsError(), [this] {
                      container().invalidate(kernelResultProvider);
                      container().invalidate(holdingsMetricsProvider);
                  }, this));
        return;
    }
    const HoldingsMetrics* metrics = metricsValue.valueOrNull();
    if (!metrics) return;
    // A missing rate replaces the whole chart with a message, titled with the currency the metrics
    // were requested in.
    if (metrics->fxMissing) {
        const QString currency = QString::fromStdString(metrics->displayCurrency);
        showState(holdingsCardTitleWith(l, kind_, metrics->displayCurrency), settings.showTitle, accent,
                  holdingsEmptyState(l.dashboardHoldingsFxMissing(currency), accent));
        return;
    }
    std::map<std::string, Decimal> quantities;
    for (const auto& item : metrics->items) quantities[item.assetId] = item.quantity;
    // A missing FX service doesn't hold back the card; the targets are then resolved with a
    // default-constructed lookup.
    const std::shared_ptr<FxService> fx = fxValue.valueOrNull() ? *fxValue.valueOrNull() : nullptr;
    const PnlRateLookup rate = fx ? pnlRateLookupOf(fx) : PnlRateLookup();
    HoldingsCardView::Input input;
    input.settings = settings;
    input.items = metrics->items;
    input.targets = resolveHoldingTargetValues(targetRecords, metrics->asOf, metrics->baseCurrency,
                                               metrics->displayCurrency, rate, quantities);
    // Until volatility arrives the input keeps its default, and the card is shown regardless.
    if (const auto* volatility = volatilityValue.valueOrNull()) input.volatility = *volatility;
    input.currency = metrics->displayCurrency;
    input.accent = accent;
    // The view displays this only when there are no entries; it tells a selection without accounts
    // apart from accounts without holdings.
    input.emptyMessage = metrics->accountCount == 0 ? l.dashboardWidgetNoAccountsSelected() : l.dashboardHoldingsEmpty();
    input.editing = context_.editing;
    input.tooltips = !context_.editing;
    std::vector<HoldingTargetKind> editable;
    // The kinds offered for editing depend on the card alone, not on which targets already exist,
    // so a holding without targets gets the same list.
    if (kind_ == HoldingsCardKind::detail) editable = {HoldingTargetKind::build};
    else editable = {HoldingTargetKind::takeProfit, HoldingTargetKind::stopLoss};
    showView(std::move(input), false, std::move(editable));
}

}  // namespace qv
