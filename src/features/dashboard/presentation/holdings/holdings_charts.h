#pragma once

// The bodies of the holdings detail card (one bar per holding against its entry target) and the holdings
// P&L card (one bubble per holding against its take-profit and stop-loss). Both scroll sideways through
// many holdings in the `detail` view mode, rescale to the holdings in view, show a hover card, and report
// a tap on an entry (never the lift of a drag, nor a click right after a scroll).

#include "features/dashboard/domain/holdings_display_modes.h"
#include "features/dashboard/presentation/dashboard_chart_tooltip.h"
#include "features/dashboard/presentation/holdings/holding_chart_entry.h"
#include "features/dashboard/presentation/holdings/holdings_chart_geometry.h"
#include "features/dashboard/presentation/holdings/holdings_chart_gesture_guard.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QScrollBar;
class QVariantAnimation;

namespace qv {

// What both charts share: the entries, the scroll, the visible window, hover, taps and keys.
class HoldingsScrollChart : public QWidget {
public:
    struct Data {
        std::vector<HoldingChartEntry> entries;
        std::string currency;
        QColor accent;
        HoldingsViewMode mode = HoldingsViewMode::detail;
        bool editing = false;
        bool tooltips = true;
    };

    // Called with the index of the tapped entry.
    std::function<void(int index)> onEntryTapped;

    // A new mode or a new number of entries starts again at the left end; anything else keeps the scroll.
    void setData(Data data);
    const Data& data() const { return data_; }

    double scrollOffset() const { return offset_; }
    void setScrollOffset(double offset);
    double maxScrollOffset() const;
    EntryRange visibleWindow() const { return window_; }
    const HoldingsChartLayout& chartLayout() const { return layout_; }
    // How often the geometry was computed again (on a window change, a resize or new data).
    int geometryBuilds() const { return builds_; }
    // Ends the first-build animation (screens and tests).
    void finishAnimation();
    bool tooltipShown() const { return tooltip_.isShown(); }
    QScrollBar* scrollBar() const { return bar_; }
    HoldingsChartGestureGuard& gestureGuard() { return guard_; }
    // The entry under a point of the widget; -1 for none.
    int entryAt(QPointF position) const;
    int focusedEntry() const { return focus_; }

protected:
    HoldingsScrollChart(QWidget* parent);
    ~HoldingsScrollChart() override;

    virtual HoldingsChartLayout computeLayout(int count, double width, double height) const = 0;
    // Recomputes the shapes for the current layout and window.
    virtual void rebuildGeometry() = 0;
    virtual void paintPlot(QPainter& p, double from, double to) = 0;  // content coordinates [from, to)
    virtual void paintFixed(QPainter&) {}
    virtual double plotLeft() const { return 0; }
    virtual QWidget* tooltipCard(const HoldingChartEntry& entry) const = 0;
    virtual QString semanticsLabel() const = 0;

    double plotHeight() const;  // the height left above the scroll bar
    double progress() const { return progress_; }

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

    Data data_;
    HoldingsChartLayout layout_;
    EntryRange window_{0, -1};

private:
    void relayout();
    void updateVisibleRange(bool force);
    void tap(int index);
    bool tooltipsAllowed() const;
    void showTooltipAt(QPoint position);
    void ensureVisible(int index);

    QScrollBar* bar_ = nullptr;
    HoldingsChartGestureGuard guard_;
    DashboardChartTooltipOverlay tooltip_;
    double offset_ = 0;
    double pressOffset_ = 0;
    double pressX_ = 0;
    bool pressed_ = false;
    int builds_ = 0;
    int hovered_ = -1;
    int focus_ = -1;
    bool keyboardFocus_ = false;
    double progress_ = 0;
    bool animated_ = false;  // the first build's animation ran (or was skipped)
    QVariantAnimation* animation_ = nullptr;
};

class HoldingsDetailChart : public HoldingsScrollChart {
public:
    // `names`: the bar labels say what they show (the card's show-title setting; `detail` mode only).
    HoldingsDetailChart(Data data, bool names, QWidget* parent = nullptr);
    const HoldingsDetailGeometry& geometry() const { return geometry_; }
    QWidget* tooltipCard(const HoldingChartEntry& entry) const override;
    QString semanticsLabel() const override;

protected:
    HoldingsChartLayout computeLayout(int count, double width, double height) const override;
    void rebuildGeometry() override;
    void paintPlot(QPainter& p, double from, double to) override;

private:
    bool names_;
    HoldingsDetailGeometry geometry_;
};

class HoldingsPnlChart : public HoldingsScrollChart {
public:
    // `targetLines`: which of the take-profit and stop-loss lines to draw.
    HoldingsPnlChart(Data data, std::vector<HoldingTargetKind> targetLines, QWidget* parent = nullptr);
    const HoldingsPnlGeometry& geometry() const { return geometry_; }
    QWidget* tooltipCard(const HoldingChartEntry& entry) const override;
    QString semanticsLabel() const override;

protected:
    HoldingsChartLayout computeLayout(int count, double width, double height) const override;
    void rebuildGeometry() override;
    void paintPlot(QPainter& p, double from, double to) override;
    void paintFixed(QPainter& p) override;
    double plotLeft() const override { return kHoldingsPnlAxisColumn; }

private:
    std::vector<HoldingTargetKind> targetLines_;
    HoldingsPnlGeometry geometry_;
};

}  // namespace qv
