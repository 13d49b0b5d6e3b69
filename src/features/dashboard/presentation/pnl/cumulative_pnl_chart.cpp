/*
 * Draws profit and loss groups as a scrollable column of bars growing left and right from a centre
 * line, with a tooltip on hover and selection by click or keyboard. Bar lengths are scaled to the
 * largest component near the visible rows, so scrolling to other rows can change the axis.
 * setInputs replaces the data and rebuildRows fits the row widgets to it; scrolling, resizing and
 * showing lead to updateWindow, which recomputes the axis when the visible window has moved. Input
 * reaches the chart through one event filter on the scroll area, its viewport and the row
 * container.
 */
#include "features/dashboard/presentation/pnl/cumulative_pnl_chart.h"

#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/bare_layout.h"
#include "core/widgets/market_colors.h"
#include "core/widgets/portfolio_colors.h"
#include "features/dashboard/presentation/dashboard_chart_tooltip.h"
#include "features/dashboard/presentation/holdings_kit_format.h"
#include "features/dashboard/presentation/holdings_kit_views.h"
#include "features/dashboard/presentation/pnl/cumulative_pnl_chart_row.h"
#include "l10n/generated/app_localizations.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// The weight is measured against all the groups, so it does not depend on the scroll position.
// When no weight can be given, its row shows the missing-value text instead of a percentage.
QWidget* cumulativeTooltipCard(const QWidget* w, const CumulativePnlGroup& g, const std::vector<CumulativePnlGroup>& all,
                               const std::string& currency, const QColor& accent) {
    const auto& l = l10nOrEnglish(w);
    const auto market = MarketColors::of(w);
    const auto weight = cumulativePnlContributionWeight(g, all);
    std::vector<DashboardChartTooltipRow> rows{
        {l.dashboardCumulativePnlRealizedProfit(), cumulativePnlCompact(w, g.realizedProfit), market.up},
        {l.dashboardCumulativePnlRealizedLoss(), cumulativePnlCompact(w, g.realizedLoss), market.down},
        {l.dashboardCumulativePnlUnrealized(), cumulativePnlCompact(w, g.unrealized), gainColor(w, g.unrealized)},
        {l.dashboardCumulativePnlNet(), cumulativePnlCompact(w, g.net), accent},
        {l.dashboardCumulativePnlContributionWeight(),
         weight ? formatPercent(w, weight->toDouble(), PercentFormat{.decimalDigits = 1}) : kMissingValueText,
         std::nullopt},
    };
    auto* card = new DashboardChartTooltipCard(
        cumulativePnlGroupLabel(w, g) + QStringLiteral(" · ") + QString::fromStdString(currency), std::move(rows));
    card->setObjectName("cumulative_pnl_tooltip");
    return card;
}

}  // namespace

// Risk groups are named from their tier in the current language, with a missing tier read as
// unknown; other kinds show the label stored in the group.
QString cumulativePnlGroupLabel(const QWidget* context, const CumulativePnlGroup& group) {
    if (group.kind == CumulativePnlGroupKind::risk)
        return holdingRiskTierLabel(l10nOrEnglish(context), group.riskTier.value_or(HoldingRiskTier::unknown));
    return QString::fromStdString(group.label);
}

// ---- geometry -----------------------------------------------------------------------------------------

const CumulativePnlScale& CumulativePnlScale::of(DashboardWidgetSize size) {
    // Built once and shared, so callers may hold the reference. Sizes other than large use the
    // compact set.
    static const CumulativePnlScale large{52, 96, 16, 14, 11, 10, 10.5, 82, 8, 9, 3.5};
    static const CumulativePnlScale compact{38, 68, 12, 10, 9, 8, 8.5, 62, 6, 7, 2.5};
    return size == DashboardWidgetSize::large ? large : compact;
}

// Turns amounts into pixels. With a width of 204 the centre is 102 and the half span 100; an axis
// of 200 gives 0.5 pixels per unit, so profit 80, loss -30 and net 50 become lengths 40, 15 and
// 25. With a net inset of 2 the net bar runs from 104 to 125.
CumulativePnlBarGeometry cumulativePnlBarGeometry(const CumulativePnlGroup& group, const CumulativePnlScale& s,
                                                  double axisMaximum, double width) {
    CumulativePnlBarGeometry g;
    g.centre = width / 2;
    const double halfSpan = std::max(g.centre - 2, 0.0);
    // An axis of 0 means there is nothing to scale by; the ratio then stays 0 and the bars get no
    // length, which avoids a division by zero.
    const double ratio = axisMaximum > 0 ? halfSpan / axisMaximum : 0.0;
    const double profit = group.profit.toDouble();
    const double loss = group.loss.toDouble();
    const double net = group.net.toDouble();
    // The cap matters for rows outside the window the axis was taken from: their amounts can
    // exceed the axis and would otherwise run past the edge.
    g.gainLength = std::min(halfSpan, std::max(0.0, profit * ratio));
    g.lossLength = std::min(halfSpan, std::abs(loss) * ratio);
    g.netPositive = net > 0;
    // The net bar lies within the bar of its own sign, so it is cut to that bar's length.
    if (net > 0) g.netLength = std::min(std::abs(net) * ratio, g.gainLength);
    else if (net < 0) g.netLength = std::min(std::abs(net) * ratio, g.lossLength);
    g.barTop = (s.rowExtent - s.barThickness) / 2;
    // At most a quarter is trimmed from each end, so at least half of a short net bar remains: a
    // length of 4 loses 1 on each side and keeps 2.
    const double inset = std::min(s.netInset, g.netLength / 4);
    g.netEnd = net == 0 ? 0.0 : (net > 0 ? 1 : -1) * (g.netLength - inset);
    if (g.netLength > 0 && s.netBarThickness > 0) {
        const double c = inset;
        const double from = net > 0 ? g.centre + c : g.centre - g.netLength + c;
        const double to = net > 0 ? g.centre + g.netLength - c : g.centre - c;
        if (to > from)
            g.netBar = QRectF(from, g.barTop + (s.barThickness - s.netBarThickness) / 2, to - from, s.netBarThickness);
    }
    // Labels are kept inside the row by limiting their left edge. In a row narrower than a label
    // the room is 0, which keeps the clamp's bounds in order and puts the label at the left edge.
    const double room = std::max(width - s.valueLabelWidth, 0.0);
    const auto clampLeft = [room](double v) { return std::clamp(v, 0.0, room); };
    g.valueLabelTop = g.barTop + s.barThickness + 1;
    g.netLabelTop = g.barTop - s.netLabelHeight - 3;
    if (group.profit.sign() > 0) g.gainLabelLeft = clampLeft(g.centre + g.gainLength);
    if (group.loss.sign() < 0) g.lossLabelLeft = clampLeft(g.centre - g.lossLength - s.valueLabelWidth);
    g.netLabelLeft = clampLeft(g.centre + g.netEnd - s.valueLabelWidth / 2);
    return g;
}

// Widens the visible range by one row on both sides, within the list: rows 3 to 8 of 20 become 2
// to 9. Without a usable viewport height or row extent the whole list counts as visible.
std::pair<int, int> cumulativePnlVisibleWindow(int count, double offset, double rowExtent, double viewport) {
    if (count <= 0 || viewport <= 0 || rowExtent <= 0) return {0, std::max(count, 0)};
    const auto range = visibleEntryRange(count, offset, rowExtent, viewport);
    return {std::max(range.start - 1, 0), std::min(range.end + 1, count)};
}

// ---- chart --------------------------------------------------------------------------------------------

CumulativePnlChart::CumulativePnlChart(std::vector<CumulativePnlGroup> groups, DashboardWidgetSize size, QColor accent,
                                       std::string currency, bool interactive, GroupTap onTap, QWidget* parent)
    : QWidget(parent), groups_(std::move(groups)), size_(size), accent_(accent), currency_(std::move(currency)),
      interactive_(interactive), onTap_(std::move(onTap)), tooltip_(std::make_unique<DashboardChartTooltipOverlay>()) {
    setObjectName("cumulative_pnl_chart_area");
    setProperty("accent", accent_);
    auto* layout = bareColumn(this);
    list_ = new QScrollArea(this);
    list_->setObjectName("cumulative_pnl_chart");
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setFocusPolicy(interactive_ ? Qt::StrongFocus : Qt::NoFocus);
    list_->installEventFilter(this);
    list_->viewport()->setAutoFillBackground(false);
    // Without tracking, Qt sends mouse moves only while a button is held, and hovering needs them
    // with none held.
    list_->viewport()->setMouseTracking(true);
    list_->viewport()->installEventFilter(this);
    rows_ = new QWidget;
    rows_->setAutoFillBackground(false);
    // Lets mouse events pass through the rows to the viewport, where the event filter handles
    // them.
    rows_->setAttribute(Qt::WA_TransparentForMouseEvents);
    rows_->installEventFilter(this);
    list_->setWidget(rows_);
    layout->addWidget(list_);
    // Scrolling moves another row under a resting pointer, so the open tooltip would describe the
    // wrong group.
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        hideTooltip();
        updateWindow();
    });
    rebuildRows();
}

CumulativePnlChart::~CumulativePnlChart() { hideTooltip(); }

QWidget* CumulativePnlChart::viewport() const { return list_->viewport(); }

void CumulativePnlChart::hideTooltip() {
    tooltip_->hide();
    tooltipKey_.reset();
}

void CumulativePnlChart::setInputs(std::vector<CumulativePnlGroup> groups, DashboardWidgetSize size, QColor accent,
                                   std::string currency, bool interactive, GroupTap onTap) {
    // Has to be worked out before the members are overwritten below, as does the tooltip check,
    // since both compare the old groups with the new ones.
    const bool sameShape = groups.size() == groups_.size() && size == size_;
    if (!interactive || groups.empty()) hideTooltip();
    if (tooltip_->isShown() && tooltipKey_) {
        const bool stillThere = std::any_of(groups.begin(), groups.end(),
                                            [&](const CumulativePnlGroup& g) { return g.key == *tooltipKey_; });
        // The open card was built from the old groups, and its weight depends on the other groups
        // too, so a change in one of them closes it.
        if (groups != groups_ || !stillThere) hideTooltip();
    }
    groups_ = std::move(groups);
    size_ = size;
    accent_ = accent;
    setProperty("accent", accent_);
    currency_ = std::move(currency);
    interactive_ = interactive;
    onTap_ = std::move(onTap);
    list_->setFocusPolicy(interactive_ ? Qt::StrongFocus : Qt::NoFocus);
    // Keeps the selected row a valid index into groups_, which handleKey relies on. With row 4
    // selected and 3 groups left the selection is dropped, and the next arrow key starts at row 0.
    if (keyboardRow_ && *keyboardRow_ >= static_cast<int>(groups_.size())) keyboardRow_.reset();
    if (!sameShape) {
        hideTooltip();
        // An end of -1 marks the window as not yet computed; rebuildRows sees it and queues
        // updateWindow.
        windowStart_ = 0;
        windowEnd_ = -1;
        QPointer<CumulativePnlChart> self(this);
        // Scrolling back to the top waits for the event loop, after rebuildRows below has set the
        // new content height.
        QTimer::singleShot(0, this, [self] {
            if (self && self->isVisible()) self->list_->verticalScrollBar()->setValue(0);
        });
    }
    rebuildRows();
}

void CumulativePnlChart::rebuildRows() {
    // Rows are reused: a refresh only re-reads their groups; a new count adds or drops rows at the end.
    const auto& s = scale();
    const int count = static_cast<int>(groups_.size());
    const int extent = static_cast<int>(s.rowExtent);
    for (int i = 0; i < count; ++i) {
        CumulativePnlRowView* row = nullptr;
        if (std::size_t(i) < rowViews_.size()) {
            row = static_cast<CumulativePnlRowView*>(rowViews_[std::size_t(i)]);
            row->setGroup(groups_[std::size_t(i)]);
        } else {
            row = new CumulativePnlRowView(this, i, rows_);
            row->show();
            rowViews_.push_back(row);
        }
        // Row i stays bound to groups_[i] by its position, so a changed order needs no moving of
        // widgets.
        row->setGeometry(0, i * extent, rows_->width(), extent);
    }
    while (rowViews_.size() > std::size_t(count)) {
        delete rowViews_.back();
        rowViews_.pop_back();
    }
    rows_->setFixedHeight(extent * count);
    // Called directly because the amounts can change while the visible window stays the same, a
    // case in which updateWindow would return early.
    recomputeAxis();
    if (windowEnd_ < 0) {
        QPointer<CumulativePnlChart> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && self->isVisible()) self->updateWindow();
        });
    }
}

// The scroll area sets the container's width after rows may have been placed, so rows follow its
// resize. The y position set by rebuildRows is kept.
void CumulativePnlChart::layoutRows() {
    const int extent = static_cast<int>(scale().rowExtent);
    for (auto* row : rowViews_) row->setGeometry(0, row->y(), rows_->width(), extent);
}

// Chooses the amount that fills half the width. The factor 1.18 leaves space beyond the longest
// bar: a maximum of 100 gives an axis of 118, so that bar takes about 85% of its half.
void CumulativePnlChart::recomputeAxis() {
    const auto& s = scale();
    const int count = static_cast<int>(groups_.size());
    const auto [start, end] = cumulativePnlVisibleWindow(count, list_->verticalScrollBar()->value(), s.rowExtent,
                                                         list_->viewport()->height());
    Decimal axis = cumulativePnlVisibleMaxComponent(groups_, start, end);
    // When the rows in the window have no amount to scale by, the whole list is used; if that has
    // none either, the axis is 0.
    if (axis.sign() <= 0) axis = cumulativePnlMaxComponent(groups_);
    axisMaximum_ = axis.sign() <= 0 ? 0.0 : (axis * *Decimal::parse("1.18")).toDouble();
    rows_->update();
}

void CumulativePnlChart::updateWindow() {
    const auto& s = scale();
    const double viewportHeight = list_->viewport()->height();
    if (viewportHeight <= 0 || s.rowExtent <= 0) return;
    const auto [start, end] = cumulativePnlVisibleWindow(static_cast<int>(groups_.size()),
                                                         list_->verticalScrollBar()->value(), s.rowExtent,
                                                         viewportHeight);
    // Scrolling within the same rows ends here, so the axis changes when a row enters or leaves
    // the window and not with each pixel.
    if (start == windowStart_ && end == windowEnd_) return;
    windowStart_ = start;
    windowEnd_ = end;
    recomputeAxis();
}

QStringList CumulativePnlChart::rowSummaries() const {
    QStringList out;
    out.reserve(static_cast<qsizetype>(rowViews_.size()));
    for (const auto* row : rowViews_) out << row->accessibleName();
    return out;
}

// Maps a viewport position to a row by adding the scroll offset. With an extent of 50, an offset
// of 100 and y 30 give 130 / 50 = 2.6, so row 2.
std::optional<int> CumulativePnlChart::rowAt(QPointF position) const {
    const double extent = scale().rowExtent;
    if (extent <= 0) return std::nullopt;
    // Rounding down, not toward zero, keeps a position just above the first row at -1, which is
    // rejected instead of becoming row 0.
    const double index = std::floor((list_->verticalScrollBar()->value() + position.y()) / extent);
    if (index < 0 || index >= static_cast<double>(groups_.size())) return std::nullopt;
    return static_cast<int>(index);
}

void CumulativePnlChart::hover(QPointF position, QPoint globalPosition) {
    const auto row = rowAt(position);
    if (!row) {
        hideTooltip();
        return;
    }
    const auto& group = groups_[std::size_t(*row)];
    // Moving within one row keeps the open card, so it is not rebuilt at each mouse move.
    if (tooltipKey_ == group.key && tooltip_->isShown()) return;
    tooltipKey_ = group.key;
    tooltip_->show(this, cumulativeTooltipCard(this, group, groups_, currency_, accent_), globalPosition);
}

void CumulativePnlChart::tap(QPointF position) {
    const auto row = rowAt(position);
    if (!row) return;
    hideTooltip();
    if (onTap_) {
        const auto group = groups_[std::size_t(*row)];  // the callback may replace the list
        onTap_(group);
    }
}

// The selected row is reported only while the list has focus but is kept without it, so it returns
// with the focus.
std::optional<int> CumulativePnlChart::keyboardRow() const {
    return list_->hasFocus() ? keyboardRow_ : std::nullopt;
}

// Returns true for a key it used, which stops the scroll area from handling that key as well. An
// inactive or empty chart leaves its keys alone.
bool CumulativePnlChart::handleKey(QKeyEvent* e) {
    const int count = static_cast<int>(groups_.size());
    if (!interactive_ || count == 0) return false;
    const int key = e->key();
    if (key == Qt::Key_Down || key == Qt::Key_Up) {
        const int step = key == Qt::Key_Down ? 1 : -1;
        // The first arrow press, up or down, selects row 0; later ones stop at the ends without
        // wrapping.
        keyboardRow_ = keyboardRow_ ? std::clamp(*keyboardRow_ + step, 0, count - 1) : 0;
        hideTooltip();
        const int extent = static_cast<int>(scale().rowExtent);
        // Aims at the middle of the row with a margin of half a row plus 1. With an extent of 50,
        // row 2 has its middle at 125 and a margin of 26, so 99 to 151 covers the row's 100 to
        // 150.
        list_->ensureVisible(0, *keyboardRow_ * extent + extent / 2, 0, extent / 2 + 1);
        rows_->update();
        return true;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && keyboardRow_ && onTap_) {
        // Copied because the callback may call setInputs and replace the list the reference would
        // point into.
        const auto group = groups_[std::size_t(*keyboardRow_)];
        hideTooltip();
        onTap_(group);
        return true;
    }
    return false;
}

bool CumulativePnlChart::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_) {
        if (event->type() == QEvent::KeyPress && handleKey(static_cast<QKeyEvent*>(event))) return true;
        // keyboardRow() changes its answer with the focus, so the rows are repainted.
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) rows_->update();
    }
    if (watched == rows_ && event->type() == QEvent::Resize) layoutRows();
    if (watched == list_->viewport()) {
        switch (event->type()) {
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            // A held button means a press or drag, during which no tooltip is opened.
            if (interactive_ && dashboardChartHoverEnabled() && e->buttons() == Qt::NoButton)
                hover(e->position(), e->globalPosition().toPoint());
            break;
        }
        case QEvent::MouseButtonRelease: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (interactive_ && e->button() == Qt::LeftButton) tap(e->position());
            break;
        }
        case QEvent::Leave:
            hideTooltip();
            break;
        case QEvent::Resize:
            // Deferred so that the window is computed after the viewport's resize has been
            // handled; the guard covers a chart destroyed in between.
            QTimer::singleShot(0, this, [self = QPointer<CumulativePnlChart>(this)] {
                if (self) self->updateWindow();
            });
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CumulativePnlChart::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    hideTooltip();
}

// The timers skip a hidden chart, so a window left uncomputed while hidden is caught up here.
void CumulativePnlChart::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateWindow();
}

}  // namespace qv
