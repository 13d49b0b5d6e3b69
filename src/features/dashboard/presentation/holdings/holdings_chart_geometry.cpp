/*
 * Works out where things go in the two holdings charts, the bars of value and cost and the bubbles
 * of profit and loss, without drawing them. A layout function first gives the slot width per
 * entry, holdingsChartWindow then turns the scroll offset into the range of visible entries, and
 * the geometry functions scale their axis to that range. Bars and bubbles are kept for the entire
 * list, so an index into them matches the entry, but labels and target marks are made only near
 * the window. An invalid layout gives back a geometry that was not filled in.
 */
#include "features/dashboard/presentation/holdings/holdings_chart_geometry.h"

#include "features/dashboard/domain/holdings_kit_models.h"
#include "features/dashboard/pnl/pnl_widget_common.h"
#include "features/dashboard/presentation/holdings/holding_chart_entry.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

bool holdingsChartUsable(double v) { return std::isfinite(v) && v > 0; }

// The content of `count` entries in a viewport `viewport` wide.
double holdingsContentWidth(int count, double viewport, HoldingsViewMode mode) {
    // The global view squeezes all entries into the viewport and so has nothing to scroll.
    if (mode == HoldingsViewMode::global) return viewport;
    // k is how many minimum slots fit. When fewer fit than there are entries, the slots are sized
    // so that k and 0.65 of another show, and the cut-off entry hints at more: with k = 6 and 10
    // entries the content is 10 / 6.65 viewports wide. If not even one fits, each entry takes a
    // full viewport.
    const double k = std::floor(viewport / kHoldingsChartMinSlot);
    if (k <= 0) return count * viewport;
    if (k < count) return count * viewport / (k + 0.65);
    return viewport;
}

std::pair<int, int> holdingsClampWindow(int count, int start, int end) {
    // The start is clamped first and then bounds the end, so a reversed range becomes empty
    // instead of running backwards: 3 to 1 of 5 entries gives 3 to 3.
    const int s = std::clamp(start, 0, count);
    return {s, std::clamp(end, s, count)};
}

// NaN or infinity counts as 0, so that one bad figure cannot spoil an axis shared by the other
// entries.
double holdingsFinite(double v) { return std::isfinite(v) ? v : 0; }

double holdingsValueOf(const std::optional<Decimal>& d) { return d ? holdingsFinite(d->toDouble()) : 0; }

// Labels and target marks are made for the window and two entries either side (what a frame can show);
// formatting them for every holding would make each new window cost milliseconds.
std::pair<int, int> holdingsNearWindow(int count, EntryRange window) {
    // An end before the start is read as open and reaches to the last entry. The end is exclusive:
    // a window of 4 to 7 in 10 entries becomes 2 to 9.
    const int end = window.end < window.start ? count : window.end;
    return {std::clamp(window.start - 2, 0, count), std::clamp(end + 2, 0, count)};
}

}  // namespace

HoldingsChartLayout holdingsChartLayout(int count, double width, double height, HoldingsViewMode mode) {
    HoldingsChartLayout l;
    if (count <= 0 || !holdingsChartUsable(width) || !holdingsChartUsable(height)) return l;
    l.valid = true;
    l.viewport = width;
    l.contentWidth = holdingsContentWidth(count, width, mode);
    l.slot = l.contentWidth / count;
    return l;
}

HoldingsChartLayout holdingsPnlChartLayout(int count, double width, double height, HoldingsViewMode mode) {
    HoldingsChartLayout l;
    if (count <= 0 || !holdingsChartUsable(width) || !holdingsChartUsable(height)) return l;
    l.valid = true;
    // The axis labels take a fixed column off the width. If nothing remains, the detail view falls
    // back to minimum slots, because a viewport of 0 would otherwise give slots of 0.
    l.viewport = std::max(width - kHoldingsPnlAxisColumn, 0.0);
    if (l.viewport <= 0)
        l.contentWidth = mode == HoldingsViewMode::detail ? kHoldingsChartMinSlot * count : 0;
    else
        l.contentWidth = holdingsContentWidth(count, l.viewport, mode);
    l.slot = l.contentWidth / count;
    return l;
}

EntryRange holdingsChartWindow(int count, double scrollOffset, const HoldingsChartLayout& layout,
                               HoldingsViewMode mode) {
    // The global view shows each entry whatever the offset, so the offset is not looked at.
    if (mode == HoldingsViewMode::global) return {0, std::max(count, 0)};
    return visibleEntryRange(count, scrollOffset, layout.slot, layout.viewport);
}

double holdingsDetailBarWidth(double slot, HoldingsViewMode mode) {
    // Written as a negation so that NaN is caught as well as zero and negative slots.
    if (!(slot > 0)) return 0;
    // The bar takes a share of its slot up to a cap: in the detail view a slot of 40 gives 22, and
    // one of 80 would give 44 but stays at 32.
    return mode == HoldingsViewMode::detail ? std::min(0.55 * slot, 32.0) : std::min(0.5 * slot, 24.0);
}

// Top of the value axis: the largest market value or build target in the window, plus 18 %
// headroom. A value of 10,000 with a target of 12,000 gives 14,160. With nothing above zero it
// returns 1, so that callers can divide by it.
double holdingsDetailAxisMax(const std::vector<HoldingChartEntry>& entries, int start, int end) {
    const auto [s, e] = holdingsClampWindow(static_cast<int>(entries.size()), start, end);
    double a = 0;
    for (int i = s; i < e; ++i) {
        a = std::max(a, holdingsValueOf(entries[i].item.marketValue));
        a = std::max(a, holdingsValueOf(entries[i].target(HoldingTargetKind::build)));
    }
    return a > 0 ? a * 1.18 : 1;
}

HoldingsDetailGeometry holdingsDetailGeometry(const std::vector<HoldingChartEntry>& entries,
                                              const HoldingsChartLayout& layout, EntryRange window, double height,
                                              bool namesFlag, HoldingsViewMode mode,
                                              const HoldingsDetailLabelTexts& texts) {
    HoldingsDetailGeometry g;
    if (!layout.valid) return g;
    g.height = height;
    g.plotBottom = height - kHoldingsDetailLabelBand;
    g.plotHeight = std::max(height - kHoldingsDetailLabelBand - kHoldingsDetailTopMargin, 0.0);
    g.axisMax = holdingsDetailAxisMax(entries, window.start, window.end);
    g.slot = layout.slot;
    g.barWidth = holdingsDetailBarWidth(layout.slot, mode);
    g.fontSize = height >= 90 ? 8 : 6;
    g.axisFontSize = height >= 90 ? 7.5 : 6;
    g.names = namesFlag && mode == HoldingsViewMode::detail;
    const double P = g.plotHeight, A = g.axisMax, s = g.slot, b = g.barWidth;
    // Scales a value to pixels and keeps it within the plot. The clamp is needed because the axis
    // fits only the window, and a holding outside it may be larger than the axis.
    auto heightOf = [&](double v) {
        if (!(A > 0)) return 0.0;
        const double h = P * v / A;
        return std::isfinite(h) ? std::clamp(h, 0.0, P) : 0.0;
    };
    auto named = [&](const QString& name, const QString& sep, const QString& text) {
        return g.names ? name + sep + text : text;
    };
    g.bars.reserve(entries.size());
    const auto [near0, near1] = holdingsNearWindow(static_cast<int>(entries.size()), window);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const HoldingChartEntry& e = entries[i];
        HoldingsDetailBar bar;
        bar.centerX = (static_cast<double>(i) + 0.5) * s;
        const double x = bar.centerX;
        const double h = heightOf(holdingsValueOf(e.item.marketValue));
        bar.bar = QRectF(x - b / 2, g.plotBottom - h, b, h);
        // Far from the window the bar alone is enough. It must still be added, or later bars would
        // move to the wrong index.
        if (static_cast<int>(i) < near0 || static_cast<int>(i) >= near1) {
            g.bars.push_back(std::move(bar));
            continue;
        }
        if (const auto t = e.target(HoldingTargetKind::build)) {
            // Outside the window a target may exceed the scale; it then runs off the top.
            const double th = A > 0 ? P * holdingsFinite(t->toDouble()) / A : 0;
            bar.entryTarget = QPointF(x, g.plotBottom - std::clamp(th, 0.0, g.plotBottom));
        }
        if (e.item.marketValue)
            bar.value = HoldingsLabelBox{QPointF(x, g.plotBottom - h), std::clamp(s - 4, 24.0, 66.0),
                                         named(texts.valueName, QStringLiteral(" "),
                                               texts.amount(e.item.marketValue->toDouble()))};
        // The gain label takes the middle of the bar above the cost label at its foot, so the two never meet.
        double gainY = g.plotBottom - h / 2;
        // costTop lies one text line above the cost label's anchor. When the bar reaches higher,
        // the gain label is centred between the bar's top and that line: with height 200 and font
        // size 8 it is 164, so a bar top at 60 puts the label at 112.
        const double costTop = height - 26 - (g.fontSize + 2);
        if (e.item.costBasis.sign() > 0 && g.plotBottom - h < costTop) gainY = (g.plotBottom - h + costTop) / 2;
        // Short bars go without a gain label. With names on, the text has two lines and needs 24
        // instead of 14.
        if (e.item.unrealizedRatio && h >= (g.names ? 24 : 14))
            bar.gain = HoldingsLabelBox{QPointF(x, gainY), std::max(b - 2, 20.0),
                                        named(texts.gainName, QStringLiteral("\n"),
                                              texts.percent(e.item.unrealizedRatio->toDouble()))};
        if (e.item.costBasis.sign() > 0)
            bar.cost = HoldingsLabelBox{QPointF(x, height - 26), std::max(s - 4, 24.0),
                                        named(texts.costName, QStringLiteral(" "),
                                              texts.amount(e.item.costBasis.toDouble()))};
        g.bars.push_back(std::move(bar));
    }
    return g;
}

// ---- P&L ----

std::optional<double> holdingsTargetPercent(const HoldingChartEntry& entry, HoldingTargetKind kind) {
    const auto t = entry.target(kind);
    const auto u = costPerUnitFor(entry.item);
    // Without a target or a usable unit cost there is no percentage, and the zero check also
    // guards the division below. A target of 620 on a cost of 400 gives 0.55.
    if (!t || !u || u->isZero()) return std::nullopt;
    const double v = pnlQuotient(*t, *u, 8).toDouble() - 1;
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

HoldingsPnlRange holdingsPnlRange(const std::vector<HoldingChartEntry>& entries,
                                  const std::vector<HoldingTargetKind>& kinds, int start, int end) {
    const auto [s, e] = holdingsClampWindow(static_cast<int>(entries.size()), start, end);
    // Both bounds start at 0, so the zero line is in the range even if all holdings are in profit
    // or all in loss.
    double lo = 0, hi = 0;
    auto add = [&](double v) {
        if (!std::isfinite(v)) return;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    };
    for (int i = s; i < e; ++i) {
        if (const auto& r = entries[i].item.unrealizedRatio) add(r->toDouble());
        for (HoldingTargetKind kind : kinds)
            if (const auto p = holdingsTargetPercent(entries[i], kind)) add(*p);
    }
    // Flat data, or none, is opened up by 5 points each way so that the span cannot be zero.
    if (hi - lo < 0.05) {
        hi += 0.05;
        lo -= 0.05;
    }
    // A margin of 15 % is added, then both bounds move outwards to whole steps of 5 points. From
    // −0.10 to 0.55 the margin is 0.0975, and −0.1975 to 0.6475 becomes −0.20 to 0.65.
    const double m = (hi - lo) * 0.15;
    // A hair of tolerance, so that a bound landing on a step by arithmetic noise stays on it.
    constexpr double step = 0.05, eps = 1e-9;
    double minimum = std::floor((lo - m) / step + eps) * step;
    double maximum = std::ceil((hi + m) / step - eps) * step;
    if (maximum - minimum < 0.1 - eps) {
        maximum += step;
        minimum -= step;
    }
    // Whole steps, without the noise of the multiplication.
    return {std::round(minimum * 1e10) / 1e10, std::round(maximum * 1e10) / 1e10};
}

// Looks at the whole list rather than the window, so that bubbles keep their size while the chart
// scrolls.
double holdingsMaxAbsGain(const std::vector<HoldingChartEntry>& entries) {
    double g = 0;
    for (const auto& e : entries) g = std::max(g, std::abs(holdingsValueOf(e.item.unrealizedPnl)));
    return g;
}

double holdingsBubbleRadius(std::optional<double> gain, double maxAbsGain, HoldingsViewMode mode) {
    const double lo = mode == HoldingsViewMode::detail ? 5 : 4;
    const double hi = mode == HoldingsViewMode::detail ? 14 : 10;
    double size = 0;
    // The size grows linearly with the absolute gain: −500 against a largest of 2,000 is a quarter
    // of the way, 5 + 0.25 × 9 = 7.25 in the detail view. Without a gain the smallest radius is
    // used.
    if (maxAbsGain > 0 && gain && std::isfinite(*gain)) size = std::clamp(std::abs(*gain) / maxAbsGain, 0.0, 1.0);
    return lo + size * (hi - lo);
}

QString holdingsPnlAxisText(double fraction) {
    const double tenths = std::round(fraction * 1000);  // percent × 10
    const double percent = tenths / 10;
    // Whole percentages drop the decimal: 0.1 gives \"10%\", 0.125 gives \"12.5%\". The cast to an
    // integer also keeps a tiny negative from being written as \"-0%\".
    if (std::fmod(tenths, 10) == 0) return QString::number(static_cast<long long>(percent)) + u'%';
    return QString::number(percent, 'f', 1) + u'%';
}

HoldingsPnlGeometry holdingsPnlGeometry(const std::vector<HoldingChartEntry>& entries,
                                        const HoldingsChartLayout& layout, EntryRange window, double height,
                                        const std::vector<HoldingTargetKind>& targetLines, HoldingsViewMode mode,
                                        const std::function<QString(double)>& signedAmount) {
    HoldingsPnlGeometry g;
    if (!layout.valid) return g;
    g.height = height;
    g.plotHeight = std::max(height - kHoldingsPnlTopMargin, 0.0);
    g.slot = layout.slot;
    g.fontSize = height >= 90 ? 8 : 6;
    g.axisFontSize = height >= 90 ? 7.5 : 6;
    g.range = holdingsPnlRange(entries, targetLines, window.start, window.end);
    const double span = g.range.maximum - g.range.minimum;
    const double P = g.plotHeight;
    // Turns a fraction into a height, larger values higher up. With clamp the point is held inside
    // the plot, as bubbles need; without it a target may lie outside, so its line keeps its true
    // slope. A value that is not finite lands in the middle.
    auto yOf = [&](double v, bool clamp) {
        double q = span > 0 ? (v - g.range.minimum) / span : 0.5;
        if (clamp || !std::isfinite(q)) q = std::isfinite(q) ? std::clamp(q, 0.0, 1.0) : 0.5;
        return P * (1 - q) + kHoldingsPnlTopMargin;
    };
    g.zeroY = yOf(0, true);
    const double maxGain = holdingsMaxAbsGain(entries);
    const auto [near0, near1] = holdingsNearWindow(static_cast<int>(entries.size()), window);
    g.bubbles.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const HoldingChartEntry& e = entries[i];
        const double x = (static_cast<double>(i) + 0.5) * g.slot;
        HoldingsPnlBubble b;
        // A missing ratio counts as 0, which puts the bubble on the zero line.
        b.center = QPointF(x, yOf(holdingsValueOf(e.item.unrealizedRatio), true));
        std::optional<double> gain;
        if (e.item.unrealizedPnl) gain = e.item.unrealizedPnl->toDouble();
        b.radius = holdingsBubbleRadius(gain, maxGain, mode);
        if (static_cast<int>(i) < near0 || static_cast<int>(i) >= near1) {
            g.bubbles.push_back(std::move(b));
            continue;
        }
        // The amount sits beside its bubble so that it does not hide it: above a gain, below a loss (away from
        // the names along the zero line); where the plot ends, below a gain and on a loss's bubble.
        if (gain) {
            // Half a text line. With the centre at 50, a radius of 10 and font size 8, the label
            // of a gain is centred at 50 − 10 − 2 − 5 = 33.
            const double half = (g.fontSize + 2) / 2;
            const double above = b.center.y() - b.radius - 2 - half, below = b.center.y() + b.radius + 2 + half;
            const bool loss = holdingsValueOf(e.item.unrealizedRatio) < 0;
            double y = loss ? below : above;
            if (!loss && y - half < 0) y = below;
            if (loss && y + half > height) y = b.center.y();  // above would meet the names: on the bubble
            b.label = HoldingsLabelBox{QPointF(x, y), 0, signedAmount(*gain)};
        }
        g.bubbles.push_back(std::move(b));
    }
    // The lines come out in this fixed order whatever the order of targetLines, and a kind listed
    // twice there still gives one line.
    for (HoldingTargetKind kind : {HoldingTargetKind::build, HoldingTargetKind::takeProfit, HoldingTargetKind::stopLoss}) {
        if (std::find(targetLines.begin(), targetLines.end(), kind) == targetLines.end()) continue;
        std::vector<std::optional<QPointF>> points;
        points.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (static_cast<int>(i) < near0 || static_cast<int>(i) >= near1) {
                // An empty point keeps the positions in step with the entries.
                points.emplace_back(std::nullopt);
                continue;
            }
            const auto pct = holdingsTargetPercent(entries[i], kind);
            if (pct) points.emplace_back(QPointF((static_cast<double>(i) + 0.5) * g.slot, yOf(*pct, false)));
            else points.emplace_back(std::nullopt);
        }
        g.targetLines.emplace_back(kind, std::move(points));
    }
    const double L = std::max(height - 10, 0.0);
    // Five labels at quarters of the range, from the minimum at the bottom upwards: the middle one
    // of −0.20 to 0.65 is 22.5%. The clamp keeps the lowest from slipping under the chart's edge,
    // and the last field marks the zero label with a small tolerance for rounding.
    for (int i = 0; i <= 4; ++i) {
        const double v = g.range.minimum + span * i / 4;
        g.axisLabels.push_back({holdingsPnlAxisText(v), std::clamp(P * (1 - i / 4.0) + 3, 0.0, L), std::abs(v) < 0.0001});
    }
    return g;
}

}  // namespace qv
