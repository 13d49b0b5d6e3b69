#pragma once

// The "holdings_detail" and "holdings_pnl" cards: the card view (title, colour legend, grouping and
// view-mode toggles, the chart or the empty message) and the widgets the registry builds, on sample
// data in previews and on the holdings of the widget's accounts otherwise.

#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/holdings_data/holdings_widget_config.h"
#include "features/dashboard/presentation/dashboard_content_widget.h"
#include "features/dashboard/presentation/holdings/holding_chart_entry.h"
#include "platform/state/consumer_widget.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace qv {

class HoldingsScrollChart;

enum class HoldingsCardKind { detail, pnl };

// What opening the holding dialog from a tap needs.
struct HoldingTapContext {
    HoldingChartEntry tapped;
    std::vector<HoldingChartEntry> entries;  // the chart's, in display order (the dialog steps through them)
    std::string targetGroupId;               // the instance's effective logical id
    std::string displayCurrency;
    QColor accent;
    // The entry target on the detail card, take-profit and stop-loss on the P&L card; in a preview every
    // kind of the sample, read-only.
    std::vector<HoldingTargetKind> editableKinds;
    bool readOnly = false;
};

// The settings both cards read from their configs.
struct HoldingsCardSettings {
    bool showTitle = true;
    HoldingsGrouping defaultGrouping = HoldingsGrouping::risk;
    HoldingRiskThresholds riskThresholds;
    HoldingsViewMode defaultViewMode = HoldingsViewMode::detail;
    std::vector<HoldingTargetKind> targetLines;  // the P&L chart's, in kind order

    static HoldingsCardSettings of(const HoldingsDetailConfig& config);
    static HoldingsCardSettings of(const HoldingsPnlConfig& config);
};

HoldingsChartGrouping holdingsChartGroupingOf(HoldingsGrouping grouping);

// The card of either kind. It keeps the grouping and view mode the user toggled until the configured
// defaults themselves change.
class HoldingsCardView : public QWidget {
public:
    struct Input {
        HoldingsCardSettings settings;
        std::vector<HoldingDetailItem> items;
        HoldingTargetValues targets;
        HoldingVolatilityIndex volatility;
        std::string currency;
        QColor accent;
        QString emptyMessage;
        bool editing = false;
        bool tooltips = true;
    };

    HoldingsCardView(HoldingsCardKind kind, Input input, QWidget* parent = nullptr);
    void setInput(Input input);

    // Called after the exit-edit callback with the tapped entry and the chart's entries.
    std::function<void(const HoldingChartEntry&, const std::vector<HoldingChartEntry>&)> onOpenDetail;
    std::function<void()> exitEditing;

    HoldingsChartGrouping grouping() const { return grouping_; }
    HoldingsViewMode viewMode() const { return viewMode_; }
    void setGrouping(HoldingsChartGrouping grouping);
    void setViewMode(HoldingsViewMode mode);
    const std::vector<HoldingChartEntry>& entries() const { return entries_; }
    HoldingsScrollChart* chart() const;
    QString title() const;

private:
    void rebuild();

    HoldingsCardKind kind_;
    Input input_;
    HoldingsChartGrouping grouping_;
    HoldingsViewMode viewMode_;
    std::vector<HoldingChartEntry> entries_;
    QVBoxLayout* layout_ = nullptr;
    QPointer<QWidget> surface_;
    QPointer<HoldingsScrollChart> chart_;
};

// What the registry builds for a "holdings_detail" or "holdings_pnl" instance.
class HoldingsDashboardWidget : public DashboardContentWidget {
public:
    HoldingsDashboardWidget(HoldingsCardKind kind, DashboardWidgetBuildContext context, QWidget* parent = nullptr);

    // Set by whoever builds the widget; a tap on a bar or bubble (not the end of a drag) calls both.
    std::function<void(const HoldingDetailItem&)> onHoldingTapped;
    std::function<void(const HoldingTapContext&)> onHoldingTap;

    HoldingsCardView* view() const { return view_; }
    // Ends the chart's first-build animation (screens and tests).
    void finishAnimations();

protected:
    void build() override;

private:
    void releaseContent(QWidget* old) override;
    void showState(const QString& title, bool showTitle, const QColor& accent, QWidget* body);
    void showView(HoldingsCardView::Input input, bool readOnly, std::vector<HoldingTargetKind> editableKinds);

    HoldingsCardKind kind_;
    QPointer<HoldingsCardView> view_;
};

class HoldingsDetailDashboardWidget : public HoldingsDashboardWidget {
public:
    explicit HoldingsDetailDashboardWidget(DashboardWidgetBuildContext context, QWidget* parent = nullptr)
        : HoldingsDashboardWidget(HoldingsCardKind::detail, std::move(context), parent) {}
};

class HoldingsPnlDashboardWidget : public HoldingsDashboardWidget {
public:
    explicit HoldingsPnlDashboardWidget(DashboardWidgetBuildContext context, QWidget* parent = nullptr)
        : HoldingsDashboardWidget(HoldingsCardKind::pnl, std::move(context), parent) {}
};

}  // namespace qv
