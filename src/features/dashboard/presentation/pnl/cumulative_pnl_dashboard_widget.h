#pragma once

// The cumulative P&L widget: a card with the total and one diverging bar per group (losses left of the
// centre line, gains right, the net as a thinner accent bar inside), hover card, tap-to-detail.

#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/pnl/cumulative_pnl_models.h"
#include "platform/state/consumer_widget.h"

#include <QColor>
#include <QRectF>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QKeyEvent;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace qv {

class DashboardChartTooltipOverlay;

// Fixed sample events (as of 1 December 2026) grouped like live data; amounts are not converted.
CumulativePnlSnapshot cumulativePnlPreviewSnapshot(const std::string& currency);
CumulativePnlMetrics cumulativePnlPreviewMetrics(const std::string& previewCurrency, const std::string& displayCurrency,
                                                 CumulativePnlGrouping grouping,
                                                 const HoldingRiskThresholds& thresholds);

// The localized tier of a risk group (absent tier as unknown), else the group's label.
QString cumulativePnlGroupLabel(const QWidget* context, const CumulativePnlGroup& group);

// The metrics of one chart size: large for large widgets, compact for every other size.
struct CumulativePnlScale {
    double rowExtent;
    double labelWidth;
    double barThickness;
    double netLabelHeight;
    double labelFontSize;
    double valueFontSize;
    double netValueFontSize;
    double valueLabelWidth;
    double cornerRadius;
    double netBarThickness;
    double netInset;

    static const CumulativePnlScale& of(DashboardWidgetSize size);
};

// Where one bar and its three value labels go in a bar area `width` wide, against the axis maximum.
struct CumulativePnlBarGeometry {
    double centre = 0;
    double gainLength = 0;
    double lossLength = 0;
    double netLength = 0;
    bool netPositive = false;
    double barTop = 0;
    double netEnd = 0;  // signed, from the centre
    QRectF netBar;      // empty when no net bar is drawn
    std::optional<double> gainLabelLeft;
    std::optional<double> lossLabelLeft;
    double netLabelLeft = 0;
    double valueLabelTop = 0;
    double netLabelTop = 0;
};
CumulativePnlBarGeometry cumulativePnlBarGeometry(const CumulativePnlGroup& group, const CumulativePnlScale& scale,
                                                  double axisMaximum, double width);

// The half-open row window the list shows at `offset`, widened by one row on each side.
std::pair<int, int> cumulativePnlVisibleWindow(int count, double offset, double rowExtent, double viewport);

// The scrolling bar list. Rows are laid out at a fixed extent; only the rows in view (plus one above and
// below) set the axis maximum, so the bars rescale as the list scrolls.
class CumulativePnlChart : public QWidget {
    Q_OBJECT
public:
    using GroupTap = std::function<void(const CumulativePnlGroup&)>;
    CumulativePnlChart(std::vector<CumulativePnlGroup> groups, DashboardWidgetSize size, QColor accent,
                       std::string currency, bool interactive, GroupTap onTap, QWidget* parent = nullptr);
    ~CumulativePnlChart() override;

    // New inputs: the tooltip goes when its group is gone; a new group count or size scrolls back to the top.
    void setInputs(std::vector<CumulativePnlGroup> groups, DashboardWidgetSize size, QColor accent,
                   std::string currency, bool interactive, GroupTap onTap);

    const std::vector<CumulativePnlGroup>& groups() const { return groups_; }
    const CumulativePnlScale& scale() const { return CumulativePnlScale::of(size_); }
    // The row index under a point of the list's viewport; none outside the rows.
    std::optional<int> rowAt(QPointF viewportPosition) const;
    // The longest visible bar component with head-room; 0 when nothing is drawn.
    double axisMaximum() const { return axisMaximum_; }
    std::pair<int, int> rememberedWindow() const { return {windowStart_, windowEnd_}; }
    QScrollArea* list() const { return list_; }
    // The spoken summary of every row, in order.
    QStringList rowSummaries() const;
    QWidget* viewport() const;
    const DashboardChartTooltipOverlay& tooltip() const { return *tooltip_; }
    const std::optional<std::string>& tooltipKey() const { return tooltipKey_; }
    void hideTooltip();
    // The row the arrow keys have reached (Enter opens it), while the list has the focus.
    std::optional<int> keyboardRow() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuildRows();
    void layoutRows();
    void recomputeAxis();
    void updateWindow();
    void hover(QPointF position, QPoint globalPosition);
    void tap(QPointF position);
    bool handleKey(QKeyEvent* event);

    std::vector<CumulativePnlGroup> groups_;
    DashboardWidgetSize size_;
    QColor accent_;
    std::string currency_;
    bool interactive_;
    GroupTap onTap_;
    QScrollArea* list_ = nullptr;
    QWidget* rows_ = nullptr;
    std::vector<QWidget*> rowViews_;
    std::unique_ptr<DashboardChartTooltipOverlay> tooltip_;
    std::optional<std::string> tooltipKey_;
    std::optional<int> keyboardRow_;
    int windowStart_ = 0;
    int windowEnd_ = -1;
    double axisMaximum_ = 0;
};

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
class CumulativePnlDashboardWidget : public ConsumerWidget {
    Q_OBJECT
public:
    explicit CumulativePnlDashboardWidget(DashboardWidgetBuildContext context, QWidget* parent = nullptr);
    CumulativePnlView* view() const { return view_; }

protected:
    void build() override;

private:
    void show(QWidget* content);

    DashboardWidgetBuildContext context_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* shown_ = nullptr;
    CumulativePnlView* view_ = nullptr;
};

// The modal detail of one group: realized profit and loss, unrealized, net and contribution weight.
void showCumulativePnlDetailDialog(const QColor& accent, QWidget* context, const std::string& currency,
                                   const CumulativePnlGroup& group, const std::vector<CumulativePnlGroup>& groups);

}  // namespace qv
