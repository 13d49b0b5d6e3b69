#pragma once

// The arithmetic of the holdings detail (bars) and holdings P&L (bubbles) charts: content and slot width
// for a viewport, the window of entries in view, the scale of that window, and where every bar, bubble,
// target mark and label goes. The chart paints its shapes and its label layer from one of these, so the
// labels always sit on their bars.

#include "features/dashboard/domain/holdings_display_modes.h"
#include "features/dashboard/presentation/holdings_kit_format.h"

#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace qv {

struct HoldingChartEntry;
enum class HoldingTargetKind;

// Below this width a scrolling chart shows no whole slot.
inline constexpr double kHoldingsChartMinSlot = 72;
// The P&L chart's percent column on the left.
inline constexpr double kHoldingsPnlAxisColumn = 38;
// The category label band under the bars.
inline constexpr double kHoldingsDetailLabelBand = 24;
inline constexpr double kHoldingsDetailTopMargin = 10;
inline constexpr double kHoldingsPnlTopMargin = 8;

struct HoldingsChartLayout {
    bool valid = false;        // something to draw: entries and a finite, positive size
    double viewport = 0;       // the width one screen of the scroll shows
    double contentWidth = 0;   // the scrolled content
    double slot = 0;           // the extent of one entry
};

// `detail`: slots of at least 72 with 65 % of the next one showing when the row continues; `global`: every
// entry in the viewport.
HoldingsChartLayout holdingsChartLayout(int count, double width, double height, HoldingsViewMode mode);
// The same for the plot beside the percent column; with no room left a scrolling chart keeps 72 px slots.
HoldingsChartLayout holdingsPnlChartLayout(int count, double width, double height, HoldingsViewMode mode);

// The entries in view: all of them in `global` mode.
EntryRange holdingsChartWindow(int count, double scrollOffset, const HoldingsChartLayout& layout,
                               HoldingsViewMode mode);

double holdingsDetailBarWidth(double slot, HoldingsViewMode mode);
// 1.18 × the largest market value or entry target of the window; 1 when there is none above 0.
double holdingsDetailAxisMax(const std::vector<HoldingChartEntry>& entries, int start, int end);

struct HoldingsLabelBox {
    QPointF anchor;      // the box's bottom centre (value, cost) or centre (gain)
    double width = 0;    // the text is scaled down to fit it
    QString text;
};

struct HoldingsDetailBar {
    double centerX = 0;
    QRectF bar;                          // zero height for a missing or zero value
    std::optional<QPointF> entryTarget;  // the dashed line's point
    std::optional<HoldingsLabelBox> value, gain, cost;
};

struct HoldingsDetailGeometry {
    double height = 0;
    double plotBottom = 0;  // above the label band
    double plotHeight = 0;
    double axisMax = 1;
    double barWidth = 0;
    double slot = 0;
    double fontSize = 8;      // labels on the bars
    double axisFontSize = 7.5;
    bool names = false;       // labels carry their names
    // One per entry; labels and the entry-target mark only within two entries of the window.
    std::vector<HoldingsDetailBar> bars;
};

// The texts of the labels, taken as given (formatted by the caller).
struct HoldingsDetailLabelTexts {
    QString valueName, gainName, costName;  // used when labels carry names
    std::function<QString(double)> amount;  // compact amount
    std::function<QString(double)> percent; // compact percent of a fraction
};

HoldingsDetailGeometry holdingsDetailGeometry(const std::vector<HoldingChartEntry>& entries,
                                              const HoldingsChartLayout& layout, EntryRange window, double height,
                                              bool namesFlag, HoldingsViewMode mode, const HoldingsDetailLabelTexts& texts);

// ---- P&L ----

struct HoldingsPnlRange {
    double minimum = -0.1;
    double maximum = 0.1;
    bool operator==(const HoldingsPnlRange&) const = default;
};

// target ÷ cost per unit − 1; none without the target or a cost per unit.
std::optional<double> holdingsTargetPercent(const HoldingChartEntry& entry, HoldingTargetKind kind);
// Always holds 0, rounded outward to whole 5 % steps, at least 10 % wide.
HoldingsPnlRange holdingsPnlRange(const std::vector<HoldingChartEntry>& entries,
                                  const std::vector<HoldingTargetKind>& kinds, int start, int end);
double holdingsMaxAbsGain(const std::vector<HoldingChartEntry>& entries);
// Radius 5–14 (`detail`) or 4–10 (`global`) by |P&L| ÷ the largest |P&L|.
double holdingsBubbleRadius(std::optional<double> gain, double maxAbsGain, HoldingsViewMode mode);

struct HoldingsPnlBubble {
    QPointF center;
    double radius = 0;
    std::optional<HoldingsLabelBox> label;  // the P&L amount on the bubble
};

struct HoldingsPnlAxisLabel {
    QString text;
    double top = 0;
    bool zero = false;  // drawn bold
};

struct HoldingsPnlGeometry {
    double height = 0;
    double plotHeight = 0;  // from y = 8 to the bottom
    double slot = 0;
    double zeroY = 0;
    double fontSize = 8;
    double axisFontSize = 7.5;
    HoldingsPnlRange range;
    // One per entry; as with the bars, labels and target points only within two entries of the window.
    std::vector<HoldingsPnlBubble> bubbles;
    // Per kind drawn, one point per entry (none where the line breaks).
    std::vector<std::pair<HoldingTargetKind, std::vector<std::optional<QPointF>>>> targetLines;
    std::vector<HoldingsPnlAxisLabel> axisLabels;  // bottom to top
};

HoldingsPnlGeometry holdingsPnlGeometry(const std::vector<HoldingChartEntry>& entries,
                                        const HoldingsChartLayout& layout, EntryRange window, double height,
                                        const std::vector<HoldingTargetKind>& targetLines, HoldingsViewMode mode,
                                        const std::function<QString(double)>& signedAmount);
// "-17.5%", "10%": one decimal only when there is a fraction.
QString holdingsPnlAxisText(double fraction);

}  // namespace qv
