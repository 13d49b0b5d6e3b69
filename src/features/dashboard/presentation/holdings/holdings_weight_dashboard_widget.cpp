/*
 * Shows portfolio weights as a pie in a titled card, fed by providers or by a preview sample.
 * HoldingsWeightDashboardWidget::build() gathers config, accent and data, then either hands one
 * inputs struct to HoldingsWeightView or replaces the view with a loading or error surface. The
 * view's rebuild() derives the shown slices, their targets and the empty message from those
 * inputs, and runs again when "other" is expanded or merged. Taps travel the opposite way, from
 * chart to view to the outer widget, which stores the tap context before notifying its owner.
 */
#include "features/dashboard/presentation/holdings/holdings_weight_dashboard_widget.h"

#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/bare_layout.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "features/dashboard/domain/holdings_kit_models.h"
#include "features/dashboard/holdings_data/dashboard_widget_preview_data.h"
#include "features/dashboard/holdings_data/holdings_data_providers.h"
#include "features/dashboard/holdings_data/holdings_weight_labels.h"
#include "features/dashboard/presentation/dashboard_accent.h"
#include "features/dashboard/presentation/holdings/holdings_weight_chart.h"
#include "features/dashboard/presentation/holdings/holdings_weight_chart_geometry.h"
#include "features/dashboard/presentation/holdings/holdings_weight_preview_data.h"
#include "features/dashboard/presentation/holdings_kit_views.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/message_args.h"
#include "platform/preferences/preference_controllers.h"
#include "portfolio/data/kernel_result_provider.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace qv {

namespace {

QString weightTitle(const AppLocalizations& l, HoldingsWeightGrouping grouping, const QString& currency) {
    return holdingsWeightGroupingLabel(l, grouping) + QStringLiteral(" · ") + currency;
}

}  // namespace

HoldingsWeightView::HoldingsWeightView(HoldingsWeightViewInputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)) {
    setObjectName("holdings_weight_view");
    rebuild();
}

void HoldingsWeightView::setInputs(HoldingsWeightViewInputs inputs) {
    // Compared before the move, while inputs_ still holds the old values. A refresh with the same
    // grouping and size leaves the card expanded.
    if (inputs.config.grouping != inputs_.config.grouping || inputs.size != inputs_.size) expanded_ = false;
    inputs_ = std::move(inputs);
    rebuild();
}

// Derives what is on screen from inputs_ and expanded_, so callers change those first and then
// call this.
void HoldingsWeightView::rebuild() {
    const auto& l = l10nOrEnglish(this);
    const auto& all = inputs_.metrics.slices;
    const bool small = inputs_.size == DashboardWidgetSize::small;
    shown_ = small && !expanded_ ? collapseHoldingsWeightSlices(all) : all;
    // Targets are matched to the shown slices, so a merged "other" carries its members' sum: 0.08
    // + 0.05 + 0.07 gives 0.20 in the sample.
    visibleTargets_ = holdingsWeightVisibleTargets(all, inputs_.targets, shown_);

    const QString currency = QString::fromStdString(inputs_.metrics.displayCurrency);
    // The order decides which message wins: a missing rate or an empty account scope hides the pie
    // even when slices exist. A blank emptyMessage_ is what selects the pie below, so emptyText
    // must not be blank.
    if (inputs_.metrics.fxMissing)
        emptyMessage_ = l.dashboardHoldingsFxMissing(currency);
    else if (inputs_.metrics.accountCount == 0)
        emptyMessage_ = l.dashboardDataOverviewNoAccountsSelected();
    else if (shown_.empty())
        emptyMessage_ = inputs_.emptyText;
    else
        emptyMessage_.clear();

    QWidget* body = nullptr;
    if (emptyMessage_.isEmpty()) {
        HoldingsWeightChartInputs chartInputs{shown_, inputs_.size, inputs_.accent, inputs_.config.grouping,
                                              visibleTargets_, inputs_.showTooltip};
        if (chart_) {
            chart_->setInputs(std::move(chartInputs));
        } else {
            chart_ = new HoldingsWeightChart(std::move(chartInputs));
            // Set once per chart. The handler reads inputs_ and shown_ at the time of the tap, so
            // later setInputs() calls need no rewiring.
            chart_->onSliceTap = [this](const HoldingsWeightSlice& slice) { handleSliceTap(slice); };
        }
        body = chart_;
    } else {
        if (chart_) {
            // The pointer is cleared at once, so chart() returns null while an empty state shows;
            // the object itself is deleted later by the event loop.
            chart_->deleteLater();
            chart_->setParent(nullptr);
            chart_ = nullptr;
        }
        body = holdingsEmptyState(emptyMessage_, inputs_.accent, this);
    }
    // The surface is made anew (its title is fixed at construction); the chart moves over to keep its state.
    auto* surface = new HoldingsSurface(weightTitle(l, inputs_.config.grouping, inputs_.currencyLabel),
                                        inputs_.config.showTitle, inputs_.accent, body, nullptr, {}, this);
    surface->setObjectName("holdings_weight_surface");
    // Released only after the new surface has taken the body, since deleting a surface that still
    // held the chart would delete the chart with it. The deletion is deferred because a tap on the
    // chart inside it may have led here.
    if (surface_) surface_->deleteLater();
    surface_ = surface;
    // No layout manages the surface, so it is sized here and in resizeEvent(). A child added to a
    // visible parent stays hidden until show().
    surface_->setGeometry(rect());
    surface_->show();

    const bool withMerge = small && expanded_ && shouldCollapseHoldingsWeightSlices(all);
    if (withMerge && !merge_) {
        merge_ = createIconButton(QStringLiteral("unfold_less"), l.dashboardHoldingsWeightCollapseSlices(), this);
        merge_->setObjectName("holdings_weight_merge");
        merge_->setAccessibleName(l.dashboardHoldingsWeightCollapseSlices());
        merge_->setIconSize(QSize(14, 14));
        merge_->setFixedSize(24, 24);
        merge_->setCursor(Qt::PointingHandCursor);
        merge_->setProperty(kDashboardGestureExclusion, true);
        connect(merge_, &QToolButton::clicked, this, [this] { collapse(); });
    } else if (!withMerge && merge_) {
        // Deferred because collapse() gets here from this button's own clicked signal.
        merge_->deleteLater();
        merge_ = nullptr;
    }
    // The surface made above is a newer sibling and would cover the button, so the button is
    // raised on each rebuild.
    if (merge_) {
        placeMergeButton();
        merge_->show();
        merge_->raise();
    }
    setAccessibleName(chart_ ? chart_->accessibleName()
                             : weightTitle(l, inputs_.config.grouping, inputs_.currencyLabel) +
                                   QStringLiteral(", ") + emptyMessage_);
}

void HoldingsWeightView::placeMergeButton() {
    // Keeps 8 px from the top and right edges: on a 200 px wide card the 24 px button starts at x
    // = 168.
    if (merge_) merge_->move(width() - 8 - merge_->width(), 8);
}

void HoldingsWeightView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (surface_) surface_->setGeometry(rect());
    placeMergeButton();
}

// Editing ends before the tap is acted on. A tap on "other" stays inside the view and expands it;
// other slices are passed on with the list shown.
void HoldingsWeightView::handleSliceTap(const HoldingsWeightSlice& slice) {
    if (inputs_.onExitEditing) inputs_.onExitEditing();
    if (slice.kind == HoldingsWeightSliceKind::other) {
        expanded_ = true;
        rebuild();
        return;
    }
    if (inputs_.onSliceTap) inputs_.onSliceTap(slice, shown_);
}

void HoldingsWeightView::collapse() {
    if (inputs_.onExitEditing) inputs_.onExitEditing();
    expanded_ = false;
    // Read before rebuild(), which drops the button and nulls merge_. Focus then moves to the
    // chart, so keyboard users keep their place.
    const bool hadFocus = merge_ && merge_->hasFocus();
    rebuild();
    if (hadFocus && chart_) chart_->setFocus(Qt::OtherFocusReason);
}

HoldingsWeightDashboardWidget::HoldingsWeightDashboardWidget(DashboardWidgetBuildContext context, QWidget* parent)
    : ConsumerWidget(parent), context_(std::move(context)) {
    setObjectName("holdings_weight_widget");
    layout_ = bareColumn(this);
}

void HoldingsWeightDashboardWidget::finishAnimations() {
    if (view_ && view_->chart()) view_->chart()->finishAnimation();
}

// Makes the given widget the card's sole content. view_ is cleared whatever is shown, so
// showView() has to set it after this call.
void HoldingsWeightDashboardWidget::showState(QWidget* surface) {
    if (shown_) {
        layout_->removeWidget(shown_);
        shown_->deleteLater();
    }
    view_ = nullptr;
    shown_ = surface;
    layout_->addWidget(surface);
}

// Reusing the view keeps its expanded state and its chart across data updates. Passing through a
// loading or error surface drops the view, and the next one starts merged.
void HoldingsWeightDashboardWidget::showView(HoldingsWeightViewInputs inputs) {
    if (view_) {
        view_->setInputs(std::move(inputs));
        return;
    }
    auto* view = new HoldingsWeightView(std::move(inputs));
    showState(view);
    view_ = view;
}

void HoldingsWeightDashboardWidget::sliceTapped(const HoldingsWeightSlice& slice,
                                                const std::vector<HoldingsWeightSlice>& shown) {
    if (!view_) return;
    const auto& in = view_->inputs();
    // Copied before the callback runs, so the owner can read sliceTapContext() from inside
    // onSliceTapped and later rebuilds don't alter it.
    tapContext_ = {shown,
                   in.metrics,
                   in.targets,
                   in.config.grouping,
                   in.accent,
                   context_.instance.effectiveLogicalId(),
                   context_.isPreview};
    if (onSliceTapped) onSliceTapped(slice);
}

void HoldingsWeightDashboardWidget::build() {
    const auto& l = l10nOrEnglish(this);
    const auto config = HoldingsWeightConfig::fromProps(context_.instance.props);
    const QColor accent = dashboardAccentColor(this, context_.instance.accentColor);
    auto onTap = [this](const HoldingsWeightSlice& slice, const std::vector<HoldingsWeightSlice>& shown) {
        sliceTapped(slice, shown);
    };

    // Returns before the first watch(), so a preview never subscribes to live data.
    if (context_.isPreview) {
        const auto* sample = context_.previewData && context_.previewData->weight ? &*context_.previewData->weight
                                                                                 : nullptr;
        // A supplied sample brings its own currency, which beats the configured one; without a
        // sample the configured currency comes first, then the preview currency.
        const std::string currency = sample ? sample->currency
                                            : config.displayCurrency.value_or(context_.previewCurrency);
        HoldingsWeightViewInputs inputs;
        inputs.config = config;
        inputs.metrics = sample ? sample->metrics
                                : holdingsWeightPreviewMetrics(context_.previewCurrency, config.cashMode(), currency,
                                                               config.grouping, config.riskThresholds);
        inputs.targets = sample ? sample->targets : holdingsWeightPreviewTargets(config.grouping);
        inputs.currencyLabel = QString::fromStdString(currency);
        inputs.size = context_.size;
        inputs.accent = accent;
        inputs.emptyText = l.dashboardHoldingsWeightEmpty();
        inputs.onSliceTap = onTap;
        inputs.showTooltip = false;
        showView(std::move(inputs));
        return;
    }

    const auto source = resolveHoldingsDataSource(context_.instance.dataSource.value_or(DashboardJson()));
    HoldingsWeightRequest request;
    // Left unset, accountIds stands for all accounts.
    if (!source.all) request.accountIds = source.accountIds;
    request.displayCurrency = config.displayCurrency;
    request.grouping = config.grouping;
    request.cashMode = config.cashMode();
    request.riskThresholds = config.riskThresholds;
    const auto value = watch(holdingsWeightMetricsProvider(request));
    const auto targets = watch(holdingsWeightTargetsProvider(context_.instance.effectiveLogicalId()));
    std::string base = "USD";
    try {
        if (const auto* code = watch(baseCurrencyProvider).valueOrNull()) base = *code;
    } catch (const std::exception&) {
        // No preferences in this container: the fallback code.
    }
    // Loading and error titles have no metrics to read a currency from, so they use the configured
    // or base currency. Once loaded, the title follows the metrics and may change, say from EUR to
    // CHF.
    const QString statusTitle =
        weightTitle(l, config.grouping, QString::fromStdString(config.displayCurrency.value_or(base)));

    // Checked ahead of the value, so an error replaces the pie.
    if (value.isError()) {
        auto* error = holdingsErrorState(l.dashboardHoldingsWeightError(), [this] {
            container().invalidate(kernelResultProvider);
            container().invalidate(holdingsWeightMetricsProvider);
        }, this);
        auto* surface = new HoldingsSurface(statusTitle, config.showTitle, accent, error);
        surface->setObjectName("holdings_weight_surface");
        showState(surface);
        setAccessibleName(statusTitle + QStringLiteral(", ") + l.dashboardHoldingsWeightError());
        return;
    }
    const auto* metrics = value.valueOrNull();
    if (!metrics) {
        auto* surface = new HoldingsSurface(statusTitle, config.showTitle, accent, holdingsLoadingState(accent, this));
        surface->setObjectName("holdings_weight_surface");
        showState(surface);
        setAccessibleName(statusTitle);
        return;
    }
    HoldingsWeightViewInputs inputs;
    inputs.config = config;
    inputs.metrics = *metrics;
    inputs.targets = targets;
    inputs.currencyLabel = QString::fromStdString(metrics->displayCurrency);
    inputs.size = context_.size;
    inputs.accent = accent;
    inputs.emptyText = metrics->accountCount != 0 ? l.dashboardHoldingsWeightEmpty()
                                                  : l.dashboardDataOverviewNoAccountsSelected();
    inputs.onSliceTap = onTap;
    inputs.onExitEditing = context_.exitEditing;
    inputs.showTooltip = !context_.editing;
    showView(std::move(inputs));
    // Read after showView(), because the view's rebuild() composes the name and view_ is certain
    // to be set by then.
    setAccessibleName(view_->accessibleName());
}

}  // namespace qv
