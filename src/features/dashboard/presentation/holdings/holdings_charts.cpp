/*
 * Paints the two holdings charts on a shared scrolling base. New data or a new size runs
 * relayout(), which settles the scroll bar, clamps the offset and has the subclass compute
 * geometry for the entries in the window; painting then only reads that geometry. Scrolling by
 * drag, wheel, bar or key ends in setScrollOffset(), which also holds off taps and hides the
 * tooltip. Geometry is in content coordinates, where entry i starts at i times the slot width, and
 * paintEvent() shifts it by the offset. One progress value from 0 to 1 drives the opening
 * animation.
 */
#include "features/dashboard/presentation/holdings/holdings_charts.h"

#include "core/widgets/charts/chart_animation.h"
#include "core/widgets/elided_text.h"

#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/market_colors.h"
#include "core/widgets/portfolio_colors.h"
#include "core/widgets/theme.h"
#include "features/dashboard/pnl/pnl_widget_common.h"
#include "features/dashboard/presentation/holdings_kit_format.h"
#include "features/dashboard/presentation/holdings_kit_views.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStringList>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// A colour scheme may leave this colour unset, and an invalid colour would paint black whatever
// the theme, so the main text colour steps in.
QColor holdingsMutedText(const ColorScheme& c) { return c.onSurfaceVariant.isValid() ? c.onSurfaceVariant : c.onSurface; }
QColor holdingsOutlineVariant(const ColorScheme& c) {
    return c.outlineVariant.isValid() ? c.outlineVariant : c.onSurface;
}

QFont holdingsChartFont(const QWidget* w, double px, QFont::Weight weight) {
    QFont f = w->font();
    // Pixel sizes are whole numbers of at least 1 in Qt, so 7.5 becomes 8 and anything that rounds
    // below 1 becomes 1.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
    f.setWeight(weight);
    return f;
}

// One label box: the text (up to `maxLines` lines) on an optional rounded background with a 2 px / 1 px
// inset, scaled down (never up) to the box width; anchored at its bottom centre or its centre.
void paintHoldingsLabel(QPainter& p, const HoldingsLabelBox& box, const QFont& font, const QColor& color,
                        const std::optional<QColor>& background, bool centred, int maxLines = 1) {
    // Lines beyond the limit are dropped, not squeezed in, so with the default limit a two-line
    // text shows its first line only.
    QStringList lines = box.text.split(u'\n');
    while (lines.size() > maxLines) lines.removeLast();
    const QFontMetricsF fm(font);
    double textW = 0;
    for (const QString& line : lines) textW = std::max(textW, fm.horizontalAdvance(line));
    const double lineH = font.pixelSize() * 1.2;
    const double w = textW + 4, h = lines.size() * lineH + 2;
    // Text 56 px wide needs 60 with its insets; in a box of 30 the scale is 0.5, and the height
    // halves too. A box width of 0 or less means no limit.
    const double scale = box.width > 0 && w > box.width ? box.width / w : 1.0;
    p.save();
    // Moving the origin to the anchor before scaling keeps the anchor point in place, so a
    // shrunken label does not drift off its bar or bubble.
    p.translate(box.anchor);
    p.scale(scale, scale);
    // Relative to the anchor at (0, 0): a centred label spreads half its height to both sides, the
    // other kind sits wholly above.
    const QRectF r(-w / 2, centred ? -h / 2 : -h, w, h);
    if (background) {
        p.setPen(Qt::NoPen);
        p.setBrush(*background);
        p.drawRoundedRect(r, 3, 3);
    }
    p.setFont(font);
    p.setPen(color);
    for (int i = 0; i < lines.size(); ++i)
        p.drawText(QRectF(r.left(), r.top() + 1 + i * lineH, w, lineH), Qt::AlignCenter, lines[i]);
    p.restore();
}

// The bar with its top corners rounded (radius 3) and a square foot.
QPainterPath holdingsBarPath(const QRectF& bar) {
    QPainterPath path;
    // The radius gives way on small bars: a bar 2 px high gets 2, and one 4 px wide gets 2. A
    // fixed 3 would make the corners overlap, notably in the first frames while bars grow from
    // nothing.
    const double r = std::min({3.0, bar.height(), bar.width() / 2});
    path.moveTo(bar.left(), bar.bottom());
    path.lineTo(bar.left(), bar.top() + r);
    path.quadTo(bar.left(), bar.top(), bar.left() + r, bar.top());
    path.lineTo(bar.right() - r, bar.top());
    path.quadTo(bar.right(), bar.top(), bar.right(), bar.top() + r);
    path.lineTo(bar.right(), bar.bottom());
    path.closeSubpath();
    return path;
}

// A target line broken where a point is missing, with a round marker on each point.
void paintHoldingsTargetLine(QPainter& p, const std::vector<std::optional<QPointF>>& points, int first, int last,
                             const QColor& color, std::vector<double> dashes) {
    QPen pen(color, 1.6);
    if (!dashes.empty()) {
        // A pattern of 4 and 3 px becomes 2.5 and 1.875 pen widths at this pen.
        for (double& d : dashes) d /= 1.6;  // a pen's dashes count in pen widths
        pen.setDashPattern(QList<qreal>(dashes.begin(), dashes.end()));
    }
    // Qt's default square cap would lengthen each dash by half a pen width at both ends and narrow
    // the gaps.
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const int n = static_cast<int>(points.size());
    // Each step draws the segment that ends at i, so the loop runs one past the last entry to
    // reach a neighbour just outside the range. Both ends must exist; a point without neighbours
    // gets a marker and no line.
    for (int i = std::max(first, 1); i < std::min(last + 1, n); ++i)
        if (points[i - 1] && points[i]) p.drawLine(*points[i - 1], *points[i]);
    // A fresh solid pen, because the dash pattern would otherwise break up the outline of the
    // markers.
    p.setPen(QPen(color, 2));
    p.setBrush(color);
    for (int i = std::max(first, 0); i < std::min(last, n); ++i)
        if (points[i]) p.drawEllipse(*points[i], 1.75, 1.75);
}

// The category labels under the bars (or along the zero line): all of them in `detail` mode, only those
// that keep clear of their left neighbour in `global` mode.
void paintHoldingsAxisLabels(QPainter& p, const QWidget* w, const std::vector<HoldingChartEntry>& entries, int first,
                             int last, double slot, double top, double fontSize, HoldingsViewMode mode,
                             const QColor& color, const std::optional<QColor>& background) {
    const QFont font = holdingsChartFont(w, fontSize, QFont::Normal);
    const QFontMetricsF fm(font);
    const double lineH = font.pixelSize() * 1.15;
    // Starts far to the left, so the first label has no neighbour to collide with.
    double lastRight = -1e9;
    p.setFont(font);
    for (int i = first; i < last; ++i) {
        const double x = (i + 0.5) * slot;
        // A name gets two lines at most; what wrapping puts on further lines is left out.
        QStringList lines = wrapAxisLabel(QString::fromStdString(entries[i].item.displayName())).split(u'\n');
        while (lines.size() > 2) lines.removeLast();
        double textW = 0;
        for (QString& line : lines) {
            // Each line is cut to the slot less 2 px, but not below 8 px, so neighbouring names
            // stay apart while very narrow slots still get some text.
            if (mode == HoldingsViewMode::detail) line = elideAtWordBoundary(line, fm, std::max(slot - 2, 8.0));
            textW = std::max(textW, fm.horizontalAdvance(line));
        }
        if (mode == HoldingsViewMode::global) {
            // With the last label ending at 50, one centred at 60 and 20 px wide would start at
            // 50, which is short of the 52 needed, and is skipped. A skipped label does not move
            // the limit, so the next one is measured against the last one painted.
            if (x - textW / 2 < lastRight + 2) continue;
            lastRight = x + textW / 2;
        }
        const QRectF box(x - textW / 2 - 2, top, textW + 4, lines.size() * lineH + 1);
        if (background) {
            p.setPen(Qt::NoPen);
            p.setBrush(*background);
            p.drawRoundedRect(box, 3, 3);
        }
        p.setPen(color);
        for (int k = 0; k < lines.size(); ++k)
            p.drawText(QRectF(box.left(), top + k * lineH, box.width(), lineH), Qt::AlignCenter, lines[k]);
    }
}

QString holdingsTooltipTitle(const HoldingDetailItem& item) {
    return QString::fromStdString(item.displayName()) + QStringLiteral(" · ") + QString::fromStdString(item.symbol);
}

// Keeps a missing amount missing, so that the formatters can tell it from a real 0.
std::optional<double> holdingsDouble(const std::optional<Decimal>& d) {
    if (!d) return std::nullopt;
    return d->toDouble();
}

}  // namespace

// ---- shared ----

HoldingsScrollChart::HoldingsScrollChart(QWidget* parent) : QWidget(parent) {
    setProperty(kDashboardGestureExclusion, true);
    // Without tracking, Qt reports moves only while a button is down, and hovering could not open
    // a tooltip.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(40, 40);
    setAccessibleDescription(l10nOrEnglish(parent).dashboardHoldingsChartHint());
    bar_ = new QScrollBar(Qt::Horizontal, this);
    bar_->setObjectName("holdings_chart_scrollbar");
    // Keyboard focus stays with the chart itself, whose arrow keys move between entries.
    bar_->setFocusPolicy(Qt::NoFocus);
    bar_->hide();
    // Only changes made by the user should come through here; the code that sets the bar from the
    // offset blocks its signals.
    connect(bar_, &QScrollBar::valueChanged, this, [this](int value) { setScrollOffset(value); });
}

HoldingsScrollChart::~HoldingsScrollChart() = default;

// Subclass constructors call this, not the base one, because it relies on the subclass's layout,
// geometry and label. An update with the same mode and the same number of entries keeps the scroll
// position and the focused entry, so refreshed prices do not throw the user back to the start.
void HoldingsScrollChart::setData(Data data) {
    const bool reset = data.mode != data_.mode || data.entries.size() != data_.entries.size();
    data_ = std::move(data);
    if (!tooltipsAllowed()) tooltip_.hide();
    if (reset) {
        offset_ = 0;
        // An end before the start marks an empty window, the same value that an invalid layout
        // gives.
        window_ = {0, -1};
        focus_ = -1;
    }
    setAccessibleName(semanticsLabel());
    relayout();
}

double HoldingsScrollChart::plotHeight() const { return height() - (bar_->isVisible() ? bar_->height() : 0); }

// 0 means there is nothing to scroll; dragging and the wheel both test for it, and an invalid
// layout counts as such.
double HoldingsScrollChart::maxScrollOffset() const {
    return layout_.valid ? std::max(0.0, layout_.contentWidth - layout_.viewport) : 0.0;
}

// Works in two passes: the first layout decides whether the scroll bar is needed, the second uses
// the height left beside it. Then the offset is brought back into range before the window is
// computed from it.
void HoldingsScrollChart::relayout() {
    const int n = static_cast<int>(data_.entries.size());
    layout_ = computeLayout(n, width(), height());
    // Half a pixel of tolerance keeps rounding in the layout from bringing up a bar with nowhere
    // to go.
    const bool scrolls = layout_.valid && layout_.contentWidth > layout_.viewport + 0.5;
    if (scrolls) {
        constexpr int barH = 6;
        bar_->setGeometry(static_cast<int>(plotLeft()), height() - barH, width() - static_cast<int>(plotLeft()), barH);
        const QSignalBlocker block(bar_);
        // The bar counts whole pixels while the offset does not. A maximum of 120.4 gives a range
        // up to 121, so the very end can be reached, and setScrollOffset() clamps 121 back to
        // 120.4.
        bar_->setRange(0, static_cast<int>(std::ceil(maxScrollOffset())));
        bar_->setPageStep(std::max(1, static_cast<int>(layout_.viewport)));
        bar_->setSingleStep(std::max(1, static_cast<int>(layout_.slot / 2)));
        bar_->show();
    } else {
        bar_->hide();
    }
    // The content width follows the width alone; the height is what the scroll bar leaves.
    layout_ = computeLayout(n, width(), plotHeight());
    // A wider widget or fewer entries can leave the old offset beyond the new end.
    offset_ = std::clamp(offset_, 0.0, maxScrollOffset());
    {
        // With signals on, this would come back through setScrollOffset(), round the offset to a
        // whole pixel and hold off taps although nobody scrolled.
        const QSignalBlocker block(bar_);
        bar_->setValue(static_cast<int>(std::lround(offset_)));
    }
    // Forced, because a new size or new data changes the geometry even when the same entries are
    // in the window.
    updateVisibleRange(true);
    update();
}

// The one way to move the content once laid out. The offset is clamped first, so a push against
// either end changes nothing and returns before taps are held off or the tooltip is hidden.
void HoldingsScrollChart::setScrollOffset(double offset) {
    offset = std::clamp(offset, 0.0, maxScrollOffset());
    if (std::abs(offset - offset_) < 1e-9) return;
    offset_ = offset;
    // Brings the bar along when the move came from a drag, the wheel or a key; the blocked signals
    // stop the bar from calling back with a rounded value.
    if (bar_->isVisible() && bar_->value() != static_cast<int>(std::lround(offset_))) {
        const QSignalBlocker block(bar_);
        bar_->setValue(static_cast<int>(std::lround(offset_)));
    }
    guard_.suppress();
    // The entry under the pointer has changed, so an open tooltip would describe the wrong one.
    tooltip_.hide();
    updateVisibleRange(false);
    update();
}

void HoldingsScrollChart::updateVisibleRange(bool force) {
    const int n = static_cast<int>(data_.entries.size());
    const EntryRange w = layout_.valid ? holdingsChartWindow(n, offset_, layout_, data_.mode) : EntryRange{0, -1};
    // Small scroll steps within the same window only repaint; geometry is rebuilt, and the build
    // counter raised, when the window changes or the caller forces it.
    if (!force && w == window_) return;
    window_ = w;
    rebuildGeometry();
    ++builds_;
    update();
}

// Jumps to the final picture. Marking the animation as done also keeps a later first show from
// starting it, and progress is set after the stop so that no earlier step remains.
void HoldingsScrollChart::finishAnimation() {
    animated_ = true;
    if (animation_) animation_->stop();
    progress_ = 1;
    update();
}

void HoldingsScrollChart::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A thin, quiet bar: the chart shows that it scrolls by the entry cut at its right edge.
    const auto& c = Theme::of(this).colors;
    // Set at each show rather than in the constructor, so the handle takes the theme colours in
    // force at that time.
    bar_->setStyleSheet(QStringLiteral("QScrollBar:horizontal { height: 6px; background: transparent; border: none; margin: 0; }"
                                       "QScrollBar::handle:horizontal { background: %1; border-radius: 3px; min-width: 24px; }"
                                       "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"
                                       "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }")
                            .arg(cssColor(withOpacity(holdingsMutedText(c), 0.35))));
    // The opening animation runs on the first show only; hiding and showing the chart again paints
    // the finished state at once.
    if (animated_) return;
    animated_ = true;
    animation_ = progressAnimation(this, &progress_, 300, QEasingCurve::OutCubic);
    animation_->start();
}

void HoldingsScrollChart::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void HoldingsScrollChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (!layout_.valid) return;
    // Painted before the clip and the shift, in widget coordinates, so that this part stays put
    // while the plot scrolls.
    paintFixed(p);
    const double left = plotLeft();
    p.save();
    // Keeps scrolled content out of the fixed column on the left and off the scroll bar below.
    p.setClipRect(QRectF(left, 0, width() - left, plotHeight()));
    // From here on painting uses content coordinates: with the plot starting at 30 and an offset
    // of 150, content x 200 lands at widget x 80.
    p.translate(left - offset_, 0);
    paintPlot(p, offset_, offset_ + std::max(layout_.viewport, width() - left));
    // The index is checked again here because the focused entry is remembered between data
    // updates.
    if (hasFocus() && keyboardFocus_ && focus_ >= 0 && focus_ < static_cast<int>(data_.entries.size())) {
        const auto& c = Theme::of(this).colors;
        p.setPen(QPen(c.focusRing.isValid() ? c.focusRing : c.primary, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(focus_ * layout_.slot + 1.5, 1.5, layout_.slot - 3, plotHeight() - 3), 6, 6);
    }
    p.restore();
}

// Turns a widget position back into an entry index, the reverse of the shift in paintEvent(): x 80
// with the plot at 30, offset 150 and slot 40 gives 200 / 40, entry 5. Returns -1 beside the plot,
// on the scroll bar or past the last entry.
int HoldingsScrollChart::entryAt(QPointF position) const {
    if (!layout_.valid || !(layout_.slot > 0)) return -1;
    if (position.x() < plotLeft() || position.y() < 0 || position.y() > plotHeight()) return -1;
    const int i = static_cast<int>(std::floor((position.x() - plotLeft() + offset_) / layout_.slot));
    return i >= 0 && i < static_cast<int>(data_.entries.size()) ? i : -1;
}

bool HoldingsScrollChart::tooltipsAllowed() const {
    return data_.tooltips && !data_.editing && dashboardChartHoverEnabled();
}

void HoldingsScrollChart::showTooltipAt(QPoint position) {
    const int i = entryAt(position);
    if (i < 0) {
        hovered_ = -1;
        tooltip_.hide();
        return;
    }
    // While the pointer stays on one entry the card is not rebuilt for each move. If something hid
    // it meanwhile, such as a scroll, the next move shows it again.
    if (i == hovered_ && tooltip_.isShown()) return;
    hovered_ = i;
    tooltip_.show(this, tooltipCard(data_.entries[i]), mapToGlobal(position));
}

void HoldingsScrollChart::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    guard_.onPointerDown(event->position());
    keyboardFocus_ = false;
    pressed_ = true;
    // Offset and pointer position at the press are the base of the whole drag, so panning is
    // computed afresh on each move and no rounding error adds up.
    pressOffset_ = offset_;
    pressX_ = event->position().x();
    tooltip_.hide();
    event->accept();
}

void HoldingsScrollChart::mouseMoveEvent(QMouseEvent* event) {
    if (pressed_) {
        guard_.onPointerMove(event->position());
        // moved() stays true until the release, so a drag that returns to within the slop goes on
        // panning instead of stopping.
        if (guard_.moved() && maxScrollOffset() > 0) {
            // The guard's slop is already behind: pan by the full distance since the press.
            const double dx = event->position().x() - pressX_;
            // The content follows the pointer: pressed at 200 with offset 100 and now at 160, the
            // distance is -40 and the offset becomes 140.
            setScrollOffset(pressOffset_ - dx);
        }
        event->accept();
        return;
    }
    if (tooltipsAllowed() && event->buttons() == Qt::NoButton) showTooltipAt(event->position().toPoint());
    QWidget::mouseMoveEvent(event);
}

void HoldingsScrollChart::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressed_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    pressed_ = false;
    // The guard must hear of the release before tap() asks it, since the release after a drag
    // renews the deadline that blocks the tap.
    guard_.onPointerUp();
    tap(entryAt(event->position()));
    event->accept();
}

// Also takes the -1 that entryAt() gives for a release beside the entries, which then does
// nothing. A tap moves the focused entry as well, so the arrow keys go on from there.
void HoldingsScrollChart::tap(int index) {
    if (guard_.shouldSuppress()) return;
    if (index < 0 || index >= static_cast<int>(data_.entries.size())) return;
    tooltip_.hide();
    focus_ = index;
    if (onEntryTapped) onEntryTapped(index);
}

void HoldingsScrollChart::leaveEvent(QEvent* event) {
    hovered_ = -1;
    tooltip_.hide();
    QWidget::leaveEvent(event);
}

void HoldingsScrollChart::wheelEvent(QWheelEvent* event) {
    double dx = event->angleDelta().x();
    // With Shift held, a plain vertical wheel scrolls sideways. Without it a purely vertical turn
    // goes to the base class, which leaves it to the surrounding page.
    if (dx == 0 && (event->modifiers() & Qt::ShiftModifier)) dx = event->angleDelta().y();
    if (dx == 0 || maxScrollOffset() <= 0) return QWidget::wheelEvent(event);
    // One usual wheel notch is 120 units and moves by one slot, but by at least 24 px: with a slot
    // of 40, a delta of -120 raises the offset by 40, and with a slot of 10 by 24.
    setScrollOffset(offset_ - dx / 120.0 * std::max(layout_.slot, 24.0));
    event->accept();
}

// Scrolls just far enough: with slots of 50 and a viewport of 200 at offset 0, entry 5 ends at
// 300, so the offset becomes 100. An entry already in full view moves nothing.
void HoldingsScrollChart::ensureVisible(int index) {
    const double left = index * layout_.slot, right = left + layout_.slot;
    if (left < offset_) setScrollOffset(left);
    else if (right > offset_ + layout_.viewport) setScrollOffset(right - layout_.viewport);
}

void HoldingsScrollChart::keyPressEvent(QKeyEvent* event) {
    const int n = static_cast<int>(data_.entries.size());
    if (n == 0 || !layout_.valid) return QWidget::keyPressEvent(event);
    int next = focus_;
    switch (event->key()) {
        // With no entry focused yet the index is -1, and both Left and Right then land on entry 0.
        // At either end the index stays where it is.
        case Qt::Key_Left: next = std::max(0, focus_ - 1); break;
        case Qt::Key_Right: next = std::min(n - 1, focus_ + 1); break;
        case Qt::Key_Home: next = 0; break;
        case Qt::Key_End: next = n - 1; break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // A key is never the end of a drag: the guard does not apply.
            if (focus_ >= 0 && onEntryTapped) onEntryTapped(focus_);
            event->accept();
            return;
        // Other keys go to the base class, so that they can still reach the parent widgets.
        default: return QWidget::keyPressEvent(event);
    }
    focus_ = next;
    keyboardFocus_ = true;
    ensureVisible(focus_);
    update();
    event->accept();
}

void HoldingsScrollChart::focusInEvent(QFocusEvent* event) {
    // The ring marks keyboard focus only, not the click that focused the chart.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason ||
                     event->reason() == Qt::ShortcutFocusReason;
    // The first focus starts at the first entry of the window rather than at entry 0, so a chart
    // that was scrolled does not jump back.
    if (focus_ < 0 && !data_.entries.empty()) focus_ = std::max(0, window_.start);
    update();
    QWidget::focusInEvent(event);
}

void HoldingsScrollChart::focusOutEvent(QFocusEvent* event) {
    // The ring is painted only while the widget has focus, so losing it needs a repaint.
    update();
    QWidget::focusOutEvent(event);
}

// ---- detail ----

HoldingsDetailChart::HoldingsDetailChart(Data data, bool names, QWidget* parent)
    : HoldingsScrollChart(parent), names_(names) {
    setObjectName("holdings_detail_chart");
    // Comes after the base and names_ are set up, because it already builds the geometry, which
    // reads names_.
    setData(std::move(data));
}

HoldingsChartLayout HoldingsDetailChart::computeLayout(int count, double width, double height) const {
    return holdingsChartLayout(count, width, height, data_.mode);
}

void HoldingsDetailChart::rebuildGeometry() {
    const auto& l = l10nOrEnglish(this);
    const auto locale = formattingLocale(this);
    HoldingsDetailLabelTexts texts;
    texts.valueName = l.dashboardHoldingsMarketValueLabel();
    texts.gainName = l.dashboardHoldingsGainLabel();
    texts.costName = l.portfolioCost();
    // These functions hold the local locale by reference, so the texts must not be kept beyond
    // this call.
    texts.amount = [&locale](double v) { return formatCompactAmount(locale, v); };
    texts.percent = [&locale](double v) { return formatCompactPercent(locale, v); };
    geometry_ = holdingsDetailGeometry(data_.entries, layout_, window_, plotHeight(), names_, data_.mode, texts);
}

void HoldingsDetailChart::paintPlot(QPainter& p, double from, double to) {
    const auto& c = Theme::of(this).colors;
    const auto& g = geometry_;
    const int n = static_cast<int>(g.bars.size());
    if (n == 0 || !(g.slot > 0)) return;
    // With slot 40 and a view from 100 to 300 this gives entries 1 to 8: one more on each side
    // than the view touches, so that labels and lines reaching over a slot's edge are still
    // painted.
    const int first = std::clamp(static_cast<int>(std::floor(from / g.slot)) - 1, 0, n);
    const int last = std::clamp(static_cast<int>(std::ceil(to / g.slot)) + 1, first, n);
    const double t = progress();

    p.setPen(QPen(withOpacity(holdingsOutlineVariant(c), 0.6), 0.5));
    p.drawLine(QPointF(from, g.plotBottom), QPointF(to, g.plotBottom));

    p.setPen(Qt::NoPen);
    for (int i = first; i < last; ++i) {
        QRectF bar = g.bars[i].bar;
        if (bar.height() <= 0) continue;
        // The foot stays on the base line and the top rises: at half progress a bar of 80 px shows
        // its lower 40.
        bar.setTop(bar.bottom() - bar.height() * t);
        p.setBrush(data_.entries[i].color);
        p.drawPath(holdingsBarPath(bar));
    }

    // As long as the entry list, so that indexes match; entries without a target stay empty and
    // break the line.
    std::vector<std::optional<QPointF>> targets(n);
    bool anyTarget = false;
    for (int i = first; i < last; ++i) {
        if (const auto& pt = g.bars[i].entryTarget) {
            // The height above the base line is scaled like that of the bars, so points and bars
            // rise together.
            targets[i] = QPointF(pt->x(), g.plotBottom - (g.plotBottom - pt->y()) * t);
            anyTarget = true;
        }
    }
    if (anyTarget) paintHoldingsTargetLine(p, targets, first, last, data_.accent, {4, 3});

    // The figures sit at their final places from the start and fade in while the bars grow towards
    // them.
    p.setOpacity(t);
    const QFont labelFont = holdingsChartFont(this, g.fontSize, QFont::DemiBold);
    for (int i = first; i < last; ++i) {
        const auto& bar = g.bars[i];
        if (bar.cost)
            paintHoldingsLabel(p, *bar.cost, labelFont, holdingsMutedText(c), withOpacity(c.surface, 0.8), false);
        // Text on the bar itself, hence the contrast with the bar's own colour and no background.
        // Two lines are allowed here, and the value label comes after it so that it ends up on
        // top.
        if (bar.gain) paintHoldingsLabel(p, *bar.gain, labelFont, contrastColor(data_.entries[i].color), {}, true, 2);
        if (bar.value) paintHoldingsLabel(p, *bar.value, labelFont, c.onSurface, withOpacity(c.surface, 0.86), false);
    }
    // Back to full opacity, so the names are readable from the first frame.
    p.setOpacity(1);
    paintHoldingsAxisLabels(p, this, data_.entries, first, last, g.slot, g.plotBottom + 2, g.axisFontSize, data_.mode,
                            holdingsMutedText(c), std::nullopt);
}

QWidget* HoldingsDetailChart::tooltipCard(const HoldingChartEntry& entry) const {
    const auto& l = l10nOrEnglish(this);
    const auto locale = formattingLocale(this);
    const auto& item = entry.item;
    std::vector<DashboardChartTooltipRow> rows;
    rows.push_back({l.dashboardHoldingsMarketValueLabel(), formatCompactAmount(locale, holdingsDouble(item.marketValue))});
    // A cost marked as missing is passed on as no figure; the number stored in costBasis must not
    // be shown then.
    rows.push_back({l.portfolioCost(), formatCompactAmount(locale, item.costMissing ? std::nullopt
                                                                                    : std::optional(item.costBasis.toDouble()))});
    rows.push_back({l.dashboardHoldingsGainLabel(), formatCompactSignedAmount(locale, holdingsDouble(item.unrealizedPnl)),
                    gainColor(this, item.unrealizedPnl)});
    rows.push_back({l.dashboardHoldingsTargetGainPercent(), formatCompactPercent(locale, holdingsDouble(item.unrealizedRatio))});
    if (const auto build = entry.target(HoldingTargetKind::build))
        rows.push_back({l.dashboardHoldingsTargetBuild(), formatCompactAmount(locale, build->toDouble())});
    return new DashboardChartTooltipCard(holdingsTooltipTitle(item), std::move(rows));
}

// The text for screen readers: title, currency, number of entries and total market value. An entry
// without a market value is counted but adds nothing to the total.
QString HoldingsDetailChart::semanticsLabel() const {
    const auto& l = l10nOrEnglish(this);
    Decimal total;
    for (const auto& e : data_.entries)
        if (e.item.marketValue) total = total + *e.item.marketValue;
    const QString currency = QString::fromStdString(data_.currency);
    return l.dashboardHoldingsDetailWidgetTitle() + QStringLiteral(" · ") + currency + QStringLiteral(", ") +
           QString::number(data_.entries.size()) + QStringLiteral(", ") + l.dashboardHoldingsMarketValueLabel() + u' ' +
           formatMoney(formattingLocale(this), total, currency);
}

// ---- P&L ----

HoldingsPnlChart::HoldingsPnlChart(Data data, std::vector<HoldingTargetKind> targetLines, QWidget* parent)
    : HoldingsScrollChart(parent), targetLines_(std::move(targetLines)) {
    setObjectName("holdings_pnl_chart");
    // Last for the same reason as in the detail chart: the geometry built here needs targetLines_.
    setData(std::move(data));
}

HoldingsChartLayout HoldingsPnlChart::computeLayout(int count, double width, double height) const {
    return holdingsPnlChartLayout(count, width, height, data_.mode);
}

void HoldingsPnlChart::rebuildGeometry() {
    const auto locale = formattingLocale(this);
    // The formatter refers to the local locale and is meant for this call only. Just the
    // configured target kinds are passed on, so the others get no line.
    geometry_ = holdingsPnlGeometry(data_.entries, layout_, window_, plotHeight(), targetLines_, data_.mode,
                                    [&locale](double v) { return formatCompactSignedAmount(locale, v); });
}

void HoldingsPnlChart::paintFixed(QPainter& p) {
    const auto& c = Theme::of(this).colors;
    for (const auto& label : geometry_.axisLabels) {
        const QFont font = holdingsChartFont(this, 7.5, label.zero ? QFont::Bold : QFont::Normal);
        p.setFont(font);
        p.setPen(label.zero ? c.onSurface : holdingsMutedText(c));
        // Right-aligned 4 px before the end of the column, so figures of different lengths end on
        // one edge beside the plot.
        p.drawText(QRectF(0, label.top, kHoldingsPnlAxisColumn - 4, QFontMetricsF(font).height()),
                   Qt::AlignRight | Qt::AlignTop, label.text);
    }
}

void HoldingsPnlChart::paintPlot(QPainter& p, double from, double to) {
    const auto& c = Theme::of(this).colors;
    const auto& g = geometry_;
    const int n = static_cast<int>(g.bubbles.size());
    if (n == 0 || !(g.slot > 0)) return;
    const int first = std::clamp(static_cast<int>(std::floor(from / g.slot)) - 1, 0, n);
    const int last = std::clamp(static_cast<int>(std::ceil(to / g.slot)) + 1, first, n);
    const double t = progress();

    p.setPen(QPen(withOpacity(holdingsOutlineVariant(c), 0.75), 0.8));
    p.drawLine(QPointF(from, g.zeroY), QPointF(to, g.zeroY));

    const MarketColors market = MarketColors::of(this);
    p.setOpacity(t);
    // These lines fade in at their final height, unlike the detail chart's target line, which
    // rises. They come before the bubbles and so lie behind them.
    for (const auto& [kind, points] : g.targetLines) {
        switch (kind) {
            case HoldingTargetKind::build: paintHoldingsTargetLine(p, points, first, last, data_.accent, {4, 3}); break;
            case HoldingTargetKind::takeProfit: paintHoldingsTargetLine(p, points, first, last, market.up, {}); break;
            case HoldingTargetKind::stopLoss: paintHoldingsTargetLine(p, points, first, last, market.down, {5, 3}); break;
        }
    }
    p.setOpacity(1);

    // An outline in the surface colour keeps overlapping bubbles apart.
    p.setPen(QPen(c.surface, 1));
    for (int i = first; i < last; ++i) {
        const auto& b = g.bubbles[i];
        p.setBrush(withOpacity(data_.entries[i].color, 0.85));
        // Bubbles grow around a fixed centre, so their position is right from the first frame; one
        // without a radius is left out.
        const double r = b.radius * t;
        if (r > 0) p.drawEllipse(b.center, r, r);
    }

    // Names sit 3 px under the zero line, so a line at 100 puts them at 103. When the zero line is
    // near the foot, as with gains only, they are held back so that the label band still fits.
    // They cross the plot, hence the background behind them.
    const double axisTop = std::min(g.zeroY + 3, g.height - kHoldingsDetailLabelBand);
    paintHoldingsAxisLabels(p, this, data_.entries, first, last, g.slot, axisTop, g.axisFontSize, data_.mode,
                            holdingsMutedText(c), withOpacity(c.surface, 0.82));

    // Painted last, so the figures stay on top of bubbles and names.
    p.setOpacity(t);
    const QFont labelFont = holdingsChartFont(this, g.fontSize, QFont::Bold);
    for (int i = first; i < last; ++i)
        if (const auto& label = g.bubbles[i].label)
            paintHoldingsLabel(p, *label, labelFont, c.onSurface, withOpacity(c.surface, 0.8), true);
    p.setOpacity(1);
}

QWidget* HoldingsPnlChart::tooltipCard(const HoldingChartEntry& entry) const {
    const auto& l = l10nOrEnglish(this);
    const auto locale = formattingLocale(this);
    const auto& item = entry.item;
    const MarketColors market = MarketColors::of(this);
    std::vector<DashboardChartTooltipRow> rows;
    rows.push_back({l.dashboardHoldingsGainLabel(), formatCompactSignedAmount(locale, holdingsDouble(item.unrealizedPnl)),
                    gainColor(this, item.unrealizedPnl)});
    rows.push_back({l.dashboardHoldingsTargetGainPercent(), formatCompactPercent(locale, holdingsDouble(item.unrealizedRatio))});
    for (HoldingTargetKind kind : {HoldingTargetKind::takeProfit, HoldingTargetKind::stopLoss}) {
        // The tooltip lists only targets whose line the chart was told to draw, and of those only
        // the ones this entry has a percentage for.
        if (std::find(targetLines_.begin(), targetLines_.end(), kind) == targetLines_.end()) continue;
        const auto pct = holdingsTargetPercent(entry, kind);
        if (!pct) continue;
        // Through the double's shortest text, so the row reads the figure the line is drawn at.
        const auto decimal = pnlDecimalFromDouble(*pct);
        const bool tp = kind == HoldingTargetKind::takeProfit;
        rows.push_back({tp ? l.dashboardHoldingsTargetTakeProfit() : l.dashboardHoldingsTargetStopLoss(),
                        formatCompactPercent(locale, holdingsDouble(decimal)), tp ? market.up : market.down});
    }
    return new DashboardChartTooltipCard(holdingsTooltipTitle(item), std::move(rows));
}

// Since the picture cannot be heard, the label also says what the size and the position of a
// bubble stand for, after the currency and the number of entries.
QString HoldingsPnlChart::semanticsLabel() const {
    const auto& l = l10nOrEnglish(this);
    return l.dashboardHoldingsPnlWidgetTitle() + QStringLiteral(" · ") + QString::fromStdString(data_.currency) +
           QStringLiteral(", ") + QString::number(data_.entries.size()) + QStringLiteral(", ") +
           l.dashboardHoldingsBubbleSizeLegend() + QStringLiteral(", ") + l.dashboardHoldingsBubblePositionLegend();
}

}  // namespace qv
