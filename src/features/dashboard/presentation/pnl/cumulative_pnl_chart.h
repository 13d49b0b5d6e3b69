#pragma once

// The scrolling bar list of the cumulative P&L widget: losses left of the centre line, gains right, the
// net as a thinner accent bar inside; hover card and tap on a row.

// Qt first: moc cannot parse the standard concepts header unless a Qt header came before it.
#include <QColor>
#include <QRectF>
#include <QStringList>
#include <QWidget>

#include "features/dashboard/domain/dashboard_workspace.h"
#include "features/dashboard/pnl/cumulative_pnl_models.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QKeyEvent;
class QScrollArea;

namespace qv {

class DashboardChartTooltipOverlay;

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

}  // namespace qv
