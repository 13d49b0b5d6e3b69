#pragma once

// The pie of the holdings weight card: one slice per weight slice, the target arcs around and into it,
// a label per slice, a hover card and a tap (or Enter on the keyboard-selected slice) per slice.

#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/holdings_data/holdings_weight_models.h"
#include "features/dashboard/presentation/dashboard_chart_tooltip.h"
#include "features/dashboard/presentation/holdings/holdings_weight_chart_geometry.h"

#include <QColor>
#include <QPointF>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QVariantAnimation;

namespace qv {

struct HoldingsWeightChartInputs {
    std::vector<HoldingsWeightSlice> slices;  // in display order
    DashboardWidgetSize size = DashboardWidgetSize::small;
    QColor accent;
    HoldingsWeightGrouping grouping = HoldingsWeightGrouping::asset;
    HoldingsWeightTargetMap targets;  // the visible ones
    bool showTooltip = true;
};

// Small labels sit inside; a slice under 4 % gets none there unless it is cash or "other".
bool holdingsWeightSliceLabelShown(const HoldingsWeightSlice& slice, double share, bool small);

class HoldingsWeightChart : public QWidget {
    Q_OBJECT
public:
    explicit HoldingsWeightChart(HoldingsWeightChartInputs inputs, QWidget* parent = nullptr);
    ~HoldingsWeightChart() override;

    // New data draws at once: only the first build sweeps in.
    void setInputs(HoldingsWeightChartInputs inputs);
    const HoldingsWeightChartInputs& inputs() const { return inputs_; }

    // Called with the tapped slice (after the hover card is hidden).
    std::function<void(const HoldingsWeightSlice&)> onSliceTap;

    double pieRadius() const { return radius_; }
    QPointF centre() const { return QPointF(width() / 2.0, height() / 2.0); }
    const std::vector<HoldingsWeightTargetArc>& arcs() const { return arcs_; }
    const std::vector<HoldingsWeightSliceAngle>& angles() const { return angles_; }
    std::map<std::string, QColor> sliceColors() const;
    // A point well inside the slice (taps in tests).
    QPointF slicePoint(int index) const;
    std::optional<int> hoveredSlice() const { return hovered_; }
    std::optional<int> focusedSlice() const { return focused_; }
    const DashboardChartTooltipOverlay& tooltip() const { return tooltip_; }
    bool animating() const { return progress_ < 1; }
    void finishAnimation();
    // The label texts as drawn, by slice index (empty when hidden).
    std::vector<QString> labelTexts() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void relayout();
    void updateAccessibility();
    void hover(std::optional<int> index, QPoint globalPosition);
    void tap(int index);
    QWidget* tooltipCard(int index) const;
    QString labelText(int index) const;

    HoldingsWeightChartInputs inputs_;
    std::vector<HoldingsWeightSliceAngle> angles_;
    std::vector<HoldingsWeightTargetArc> arcs_;
    double radius_ = 0;
    std::optional<int> hovered_;
    std::optional<int> focused_;
    bool focusVisible_ = false;
    std::optional<QPointF> pressAt_;
    bool dragged_ = false;
    DashboardChartTooltipOverlay tooltip_;
    bool animateFirstBuild_ = true;
    double progress_ = 1;
    QVariantAnimation* animation_ = nullptr;
};

}  // namespace qv
