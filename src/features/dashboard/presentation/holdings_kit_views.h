#pragma once

// The shared pieces of the holdings widgets: the accent-tinted card frame with its header, the in-card
// toggles, the colour legend, the three body states, the detail dialogs' previous/next button and the
// rounded settings list of the editor pages.

#include "features/dashboard/domain/holdings_display_modes.h"

#include <QColor>
#include <QFrame>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QBoxLayout;
class QLabel;
class QPushButton;

namespace qv {

// Marks a view on which a drag of the dashboard grid must never start (toggles, retry).
inline constexpr const char* kDashboardGestureExclusion = "dashboardGestureExclusion";

// The legend flows: its entries (a dot and a label each) fill as many centred lines as the width needs,
// never cutting a label.
class HoldingsGroupingLegend : public QWidget {
public:
    explicit HoldingsGroupingLegend(HoldingsChartGrouping grouping, QWidget* parent = nullptr);
    // (colour, label) in order.
    const std::vector<std::pair<QColor, QString>>& items() const { return items_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The entries' rects for `width`, line by line, centred; returns the height they take.
    int flow(int width, std::vector<QRect>* rects) const;

    std::vector<std::pair<QColor, QString>> items_;
    std::vector<QWidget*> entries_;
};

class HoldingsChartControls : public QWidget {
public:
    HoldingsChartControls(HoldingsChartGrouping grouping, HoldingsViewMode mode,
                          std::function<void(HoldingsChartGrouping)> onGrouping,
                          std::function<void(HoldingsViewMode)> onMode, bool shortLabels, QWidget* parent = nullptr);
    QPushButton* groupingSegment() const { return grouping_; }
    QPushButton* viewModeSegment() const { return mode_; }

protected:
    // The colours come from the theme of the place the row ends up in.
    void showEvent(QShowEvent* event) override;

private:
    QPushButton* grouping_;
    QPushButton* mode_;
    QString groupingIcon_;
    QString modeIcon_;
};

class HoldingsSurface : public QFrame {
public:
    using ControlsBuilder = std::function<QWidget*(bool wide)>;
    HoldingsSurface(const QString& title, bool showTitle, const QColor& accent, QWidget* body,
                    HoldingsGroupingLegend* legend = nullptr, ControlsBuilder controls = {}, QWidget* parent = nullptr);
    // True from a header width of 360.
    static bool isWideHeader(int width) { return width >= 360; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildHeader();

    QString title_;
    bool showTitle_;
    QColor accent_;
    HoldingsGroupingLegend* legend_;
    ControlsBuilder controls_;
    QWidget* header_ = nullptr;
    QWidget* controlsView_ = nullptr;
    int builtWide_ = -1;
    int builtLegendBelow_ = -1;
};

QWidget* holdingsLoadingState(const QColor& accent, QWidget* parent = nullptr);
QWidget* holdingsErrorState(const QString& message, std::function<void()> retry, QWidget* parent = nullptr);
QWidget* holdingsEmptyState(const QString& message, const QColor& accent, QWidget* parent = nullptr);
// A chevron before the label (previous) or after it (next); without a callback disabled and muted, its
// tooltip still shown.
QPushButton* holdingsDetailNavButton(const QString& label, const QString& tooltip, bool previous,
                                     std::function<void()> pressed, QWidget* parent = nullptr);
// A rounded, outlined card stacking the rows (the caller puts dividers between them).
QFrame* holdingsSettingsList(const std::vector<QWidget*>& rows, QWidget* parent = nullptr);

}  // namespace qv
