#pragma once

// The cumulative P&L widget: a card with the total and one diverging bar per group (losses left of the
// centre line, gains right, the net as a thinner accent bar inside), hover card, tap-to-detail.

#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/pnl/cumulative_pnl_models.h"
#include "features/dashboard/presentation/dashboard_content_widget.h"
#include "features/dashboard/presentation/pnl/cumulative_pnl_chart.h"
#include "platform/state/consumer_widget.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace qv {

// Fixed sample events (as of 1 December 2026) grouped like live data; amounts are not converted.
CumulativePnlSnapshot cumulativePnlPreviewSnapshot(const std::string& currency);
CumulativePnlMetrics cumulativePnlPreviewMetrics(const std::string& previewCurrency, const std::string& displayCurrency,
                                                 CumulativePnlGrouping grouping,
                                                 const HoldingRiskThresholds& thresholds);

// Title line, total and the chart or a message, in the accent-tinted card; one accessibility node.
class CumulativePnlView : public QWidget {
    Q_OBJECT
public:
    CumulativePnlView(CumulativePnlConfig config, CumulativePnlMetrics metrics, DashboardWidgetSize size, QColor accent,
                      QString emptyMessage, bool interactive, QWidget* parent = nullptr);

    // Keeps the chart (and its scroll position) when it stays on screen.
    void setInputs(CumulativePnlConfig config, CumulativePnlMetrics metrics, bool interactive);
    CumulativePnlChart* chart() const { return chart_; }
    // Opens the detail dialog of a group unless set (tests).
    std::function<void(const CumulativePnlGroup&)> groupTapOverride;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();

    CumulativePnlConfig config_;
    CumulativePnlMetrics metrics_;
    DashboardWidgetSize size_;
    QColor accent_;
    QString emptyMessage_;
    bool interactive_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* header_ = nullptr;
    QWidget* content_ = nullptr;
    CumulativePnlChart* chart_ = nullptr;
};

// What the registry builds for a "cumulative_pnl" instance: sample data in previews, else the provider's
// result (the previous result stays on screen while a new one computes).
class CumulativePnlDashboardWidget : public DashboardContentWidget {
    Q_OBJECT
public:
    explicit CumulativePnlDashboardWidget(DashboardWidgetBuildContext context, QWidget* parent = nullptr);
    CumulativePnlView* view() const { return view_; }

protected:
    void build() override;

private:
    void releaseContent(QWidget* old) override;

    CumulativePnlView* view_ = nullptr;
};

// The modal detail of one group: realized profit and loss, unrealized, net and contribution weight.
void showCumulativePnlDetailDialog(const QColor& accent, QWidget* context, const std::string& currency,
                                   const CumulativePnlGroup& group, const std::vector<CumulativePnlGroup>& groups);

}  // namespace qv
