/*
 * Draws portfolio weights as a pie with target bands, labels and a hover card, and lets mouse and
 * keyboard pick a slice. relayout() derives angles, radius and target arcs from the inputs and the
 * widget size; painting and hit testing read those results, so it has to run after either changes.
 * angles_ is indexed like inputs_.slices throughout. progress_ runs from 0 to 1 during the first
 * sweep, and bands, focus ring, labels and hover wait until it reaches 1.
 */
#include "features/dashboard/presentation/holdings/holdings_weight_chart.h"

#include "core/widgets/charts/chart_animation.h"
#include "core/widgets/elided_text.h"

#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/chart_colors.h"
#include "core/widgets/theme.h"
#include "features/dashboard/holdings_data/holdings_weight_labels.h"
#include "features/dashboard/presentation/holdings_kit_format.h"
#include "features/dashboard/presentation/holdings_kit_views.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineF>
#include <QPolygonF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

constexpr double kWeightTapSlop = 18;  // a press that moved further is a drag of the dashboard

// Blends each channel, alpha included: t = 0 gives a, t = 1 gives b. t is not clamped; the callers
// here pass 0.12 to 0.6.
QColor weightLerp(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t),
                            static_cast<float>(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

bool weightIsSmall(DashboardWidgetSize size) { return size == DashboardWidgetSize::small; }

QFont weightLabelFont(const QWidget* w, bool small) {
    QFont f = w->font();
    f.setPointSizeF(small ? 7.5 : 9);
    return f;
}

QPainterPath weightWedge(QPointF c, double r, double start, double sweep) {
    QPainterPath p(c);
    // A full turn is returned as a plain ellipse, because a closed wedge would show a seam from
    // the centre to the rim. The tolerance absorbs rounding in a sweep that was summed or divided.
    if (sweep >= 2 * 3.14159265358979 - 1e-9) {
        QPainterPath circle;
        circle.addEllipse(c, r, r);
        return circle;
    }
    p.lineTo(c.x() + r * std::cos(start), c.y() + r * std::sin(start));
    // arcTo wants degrees growing counter-clockwise, while these angles are radians growing
    // clockwise on a y-down screen. Both are converted and negated, so a sweep of pi/2 becomes
    // -90.
    p.arcTo(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), -start * 180 / 3.14159265358979,
            -sweep * 180 / 3.14159265358979);
    p.closeSubpath();
    return p;
}

}  // namespace

bool holdingsWeightSliceLabelShown(const HoldingsWeightSlice& slice, double share, bool small) {
    // share is a fraction of 1, and exactly 0.04 still counts as large enough.
    if (!small || share >= 0.04) return true;
    return slice.kind == HoldingsWeightSliceKind::cash || slice.kind == HoldingsWeightSliceKind::other;
}

HoldingsWeightChart::HoldingsWeightChart(HoldingsWeightChartInputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)) {
    setObjectName("holdings_weight_chart");
    // Without tracking, Qt sends move events only while a button is held, and hovering would do
    // nothing.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setProperty(kDashboardGestureExclusion, true);
    setMinimumSize(40, 40);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    relayout();
}

HoldingsWeightChart::~HoldingsWeightChart() { tooltip_.hide(); }

void HoldingsWeightChart::setInputs(HoldingsWeightChartInputs inputs) {
    // Compared before inputs_ is overwritten, as the old flag is gone afterwards.
    const bool tooltipOff = inputs_.showTooltip && !inputs.showTooltip;
    inputs_ = std::move(inputs);
    if (tooltipOff) tooltip_.hide();
    // Selections are positions, not slice ids, so they must stay within the new list. A hover past
    // the end is dropped, while focus falls back to the first slice: focus 4 with three slices
    // left becomes 0.
    if (hovered_ && *hovered_ >= static_cast<int>(inputs_.slices.size())) hovered_.reset();
    if (focused_ && *focused_ >= static_cast<int>(inputs_.slices.size()))
        focused_ = inputs_.slices.empty() ? std::nullopt : std::optional<int>(0);
    finishAnimation();
    relayout();
    update();
}

// The order matters: the arcs need the new radius_, and the accessible name reads the shares in
// angles_. Resizing comes through here too, because the radius depends on the widget size.
void HoldingsWeightChart::relayout() {
    angles_ = holdingsWeightSliceAngles(inputs_.slices);
    radius_ = inputs_.slices.empty() ? 0 : holdingsWeightPieRadius(QSizeF(size()), weightIsSmall(inputs_.size));
    arcs_ = buildHoldingsWeightTargetArcs(inputs_.slices, inputs_.targets, radius_);
    updateAccessibility();
}

void HoldingsWeightChart::updateAccessibility() {
    const auto& l = l10nOrEnglish(this);
    // The spoken name lists every slice with its share, including those whose drawn label is
    // hidden.
    QStringList parts{holdingsWeightGroupingLabel(l, inputs_.grouping)};
    for (std::size_t i = 0; i < inputs_.slices.size(); ++i)
        parts << holdingsWeightSliceLabel(l, inputs_.slices[i]) + u' ' +
                     formatHoldingsWeightPercent(this, i < angles_.size() ? angles_[i].share : 0.0);
    setAccessibleName(parts.join(QStringLiteral(", ")));
    setAccessibleDescription(weightIsSmall(inputs_.size) ? l.dashboardHoldingsWeightChartHintSmall()
                                                         : l.dashboardHoldingsWeightChartHintMedium());
}

// Maps slice ids to colours. Only asset and account slices draw from the palette and advance i, so
// a cash or "other" slice between them does not use up a palette colour.
std::map<std::string, QColor> HoldingsWeightChart::sliceColors() const {
    const auto& theme = Theme::of(this);
    const auto palette = ChartColors::of(this).series;
    const QColor fallback = theme.colors.onSurface;
    std::map<std::string, QColor> colors;
    int i = 0;
    for (const auto& s : inputs_.slices) {
        switch (s.kind) {
            case HoldingsWeightSliceKind::risk:
                colors[s.id] = holdingRiskColor(this, s.riskTier.value_or(HoldingRiskTier::unknown));
                break;
            case HoldingsWeightSliceKind::cash:
                colors[s.id] = theme.colors.outline.isValid() ? theme.colors.outline : fallback;
                break;
            case HoldingsWeightSliceKind::other:
                colors[s.id] = theme.colors.outlineVariant.isValid() ? theme.colors.outlineVariant : fallback;
                break;
            case HoldingsWeightSliceKind::asset:
            case HoldingsWeightSliceKind::account: {
                // At least 1, so an empty palette does not divide by zero. Once the palette is
                // used up it repeats, blended towards the surface: with 8 colours, i = 9 takes
                // colour 1 at 18 %. The blend stops at 60 %, which the fourth repeat reaches (4 *
                // 0.18 = 0.72), so slices never fade out entirely.
                const int n = std::max<int>(1, static_cast<int>(palette.size()));
                QColor c = palette.isEmpty() ? fallback : palette[i % n];
                if (const int round = i / n; round >= 1)
                    c = weightLerp(c, theme.colors.surface, std::min(round * 0.18, 0.6));
                colors[s.id] = c;
                ++i;
                break;
            }
        }
    }
    return colors;
}

// Halfway from the centre to the rim along the slice's middle angle; an index out of range gives
// the centre itself.
QPointF HoldingsWeightChart::slicePoint(int index) const {
    if (index < 0 || index >= static_cast<int>(angles_.size())) return centre();
    const double a = angles_[static_cast<std::size_t>(index)].mid();
    return centre() + QPointF(std::cos(a), std::sin(a)) * radius_ * 0.5;
}

// Returns the name and the percentage separated by a newline, which paintEvent splits on again. An
// empty string means no label. The index is not checked, so callers must pass a valid one.
QString HoldingsWeightChart::labelText(int index) const {
    const auto& slice = inputs_.slices[static_cast<std::size_t>(index)];
    const double share = angles_[static_cast<std::size_t>(index)].share;
    const bool small = weightIsSmall(inputs_.size);
    if (!holdingsWeightSliceLabelShown(slice, share, small)) return {};
    return holdingsWeightSliceLabel(l10nOrEnglish(this), slice) + u'\n' + formatHoldingsWeightPercent(this, share);
}

std::vector<QString> HoldingsWeightChart::labelTexts() const {
    std::vector<QString> out;
    for (int i = 0; i < static_cast<int>(inputs_.slices.size()); ++i) out.push_back(labelText(i));
    return out;
}

// Jumps to the full pie, with or without a running animation. It also handles the animation's own
// finished signal, so the object is released with deleteLater rather than deleted while it is
// still emitting.
void HoldingsWeightChart::finishAnimation() {
    if (animation_) {
        animation_->stop();
        animation_->deleteLater();
        animation_ = nullptr;
    }
    progress_ = 1;
    update();
}

void HoldingsWeightChart::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void HoldingsWeightChart::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!animateFirstBuild_) return;
    // Used up by the first show even when no sweep follows, so a chart first shown empty does not
    // animate later.
    animateFirstBuild_ = false;
    // Bands never lag behind a moving pie: with targets the pie is drawn at once.
    if (!arcs_.empty() || inputs_.slices.empty()) return;
    animation_ = progressAnimation(this, &progress_, 350, QEasingCurve::OutCubic);
    connect(animation_, &QVariantAnimation::finished, this, [this] { finishAnimation(); });
    // The animation was given the address of progress_ and drives it from here; 0 hides the pie
    // until the first step.
    progress_ = 0;
    animation_->start();
}

void HoldingsWeightChart::paintEvent(QPaintEvent*) {
    // Written as a negated comparison so that a NaN radius is rejected as well.
    if (inputs_.slices.empty() || !(radius_ > 0)) return;
    const auto& theme = Theme::of(this);
    const bool dark = theme.brightness == Brightness::dark;
    // White on dark themes and black on light ones: blending a slice colour towards it sets edges
    // off from the fill. It also stands in for an id without a colour.
    const QColor base = dark ? QColor(Qt::white) : QColor(Qt::black);
    const auto colors = sliceColors();
    auto colorOf = [&](const std::string& id) {
        const auto it = colors.find(id);
        return it == colors.end() ? base : it->second;
    };
    const QPointF c = centre();
    const bool small = weightIsSmall(inputs_.size);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    auto strokeArc = [&](double radius, double width, const QColor& color, double start, double sweep) {
        QPen pen(color, width);
        // Qt's default square cap would extend the stroke by half its width past both ends, into
        // the neighbouring slices.
        pen.setCapStyle(Qt::FlatCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(holdingsWeightArcPath(c, radius, start, sweep));
    };

    // Outside layer, below the pie: bands to grow into and rings of met targets.
    if (progress_ >= 1)
        for (const auto& arc : arcs_) {
            const QColor color = colorOf(arc.sliceId);
            // A band is one thick stroke along its middle radius: from 50 to 60 it is drawn at 55
            // with width 10. The halo goes first and is 1.6 wider, so 0.8 shows on each side.
            const double mid = (arc.innerRadius + arc.outerRadius) / 2;
            const double width = arc.outerRadius - arc.innerRadius;
            if (arc.kind == HoldingsWeightTargetArcKind::increase) {
                QColor halo = base;
                halo.setAlphaF(0.2);
                strokeArc(mid, width + 1.6, halo, arc.startAngle, arc.sweepAngle);
                strokeArc(mid, width, color, arc.startAngle, arc.sweepAngle);
            } else if (arc.kind == HoldingsWeightTargetArcKind::equal) {
                strokeArc(mid, 2.0, weightLerp(color, base, 0.35), arc.startAngle, arc.sweepAngle);
            }
        }

    // The pie, notched where a slice must shrink.
    p.save();
    const bool anyReduce = std::any_of(arcs_.begin(), arcs_.end(), [](const auto& a) {
        return a.kind == HoldingsWeightTargetArcKind::reduce;
    });
    if (anyReduce && progress_ >= 1) p.setClipPath(holdingsWeightPieClipPath(QSizeF(size()), arcs_, radius_));
    QPen separator(theme.colors.surface, angles_.size() > 1 ? 1.0 : 0.0);
    for (std::size_t i = 0; i < inputs_.slices.size(); ++i) {
        const auto& a = angles_[i];
        // A slice without a sweep would otherwise leave a bare separator line from the centre to
        // the rim.
        if (!(a.sweep > 0)) continue;
        // Offset and sweep shrink by the same factor, so neighbours stay joined while the pie fans
        // out from its start angle. A slice 2 rad in with sweep 1 sits 1 rad in with sweep 0.5 at
        // half progress.
        const double start = kHoldingsWeightPieStart + (a.start - kHoldingsWeightPieStart) * progress_;
        QColor fill = colorOf(inputs_.slices[i].id);
        if (hovered_ == static_cast<int>(i)) fill = weightLerp(fill, dark ? QColor(Qt::white) : QColor(Qt::black), 0.12);
        p.setBrush(fill);
        // A pen of width 0 still draws a one-pixel line in Qt, so a lone slice needs NoPen.
        p.setPen(angles_.size() > 1 ? separator : QPen(Qt::NoPen));
        p.drawPath(weightWedge(c, radius_, start, a.sweep * progress_));
    }
    // Lifts the clip, since the notch edges, focus ring and labels must not be cut by it.
    p.restore();

    // Inside layer, over the clipped pie: the target edge of each notch.
    if (progress_ >= 1)
        for (const auto& arc : arcs_)
            if (arc.kind == HoldingsWeightTargetArcKind::reduce)
                strokeArc(arc.innerRadius, 1.5, weightLerp(colorOf(arc.sliceId), base, 0.3), arc.startAngle,
                          arc.sweepAngle);

    // Keyboard selection.
    if (hasFocus() && focusVisible_ && focused_ && *focused_ < static_cast<int>(angles_.size()) && progress_ >= 1) {
        const auto& a = angles_[static_cast<std::size_t>(*focused_)];
        QPen ring(theme.colors.focusRing, 2);
        ring.setJoinStyle(Qt::RoundJoin);
        p.setPen(ring);
        p.setBrush(Qt::NoBrush);
        p.drawPath(weightWedge(c, radius_ + 1, a.start, a.sweep));
    }

    // Labels are placed from the final angles, which a half-swept pie does not match yet.
    if (progress_ < 1) return;
    // Labels.
    const QFont font = weightLabelFont(this, small);
    const QFontMetricsF metrics(font);
    const double maxWidth = small ? 64 : 110;
    // Slices without a label get an entry too, so the index of a placed label fits inputs, lines
    // and slices alike.
    std::vector<HoldingsWeightLabelInput> inputs;
    std::vector<QStringList> lines;
    for (int i = 0; i < static_cast<int>(inputs_.slices.size()); ++i) {
        const QString text = labelText(i);
        QStringList parts = text.isEmpty() ? QStringList() : text.split(u'\n');
        double width = 0;
        for (auto& part : parts) {
            // Elided before measuring, so placement reserves the width that is really drawn.
            part = elideAtWordBoundary(part, metrics, maxWidth);
            width = std::max(width, metrics.horizontalAdvance(part));
        }
        inputs.push_back({angles_[static_cast<std::size_t>(i)].mid(),
                          QSizeF(std::ceil(width), metrics.lineSpacing() * parts.size()), !parts.isEmpty(),
                          angles_[static_cast<std::size_t>(i)].share});
        lines.push_back(parts);
    }
    const QRectF area = QRectF(rect()).adjusted(2, 2, -2, -2);
    // Outside labels clear the target bands.
    double connector = radius_ * 0.3;
    for (const auto& arc : arcs_) connector = std::max(connector, arc.outerRadius - radius_ + 6);
    const auto placed = placeHoldingsWeightLabels(inputs, area, c, radius_, small, connector);
    p.setFont(font);
    QColor surface = theme.colors.surface;
    surface.setAlphaF(0.82);
    for (const auto& pl : placed) {
        const auto index = static_cast<std::size_t>(pl.index);
        const QColor color = colorOf(inputs_.slices[index].id);
        const auto& parts = lines[index];
        if (pl.outside) {
            QPen line(color, 1);
            p.setPen(line);
            p.setBrush(Qt::NoBrush);
            p.drawPolyline(QPolygonF{pl.anchor, pl.elbow, pl.end});
            p.setPen(Qt::NoPen);
            p.setBrush(surface);
            p.drawRoundedRect(pl.rect.adjusted(-3, -1, 3, 1), 4, 4);
        }
        // Text inside sits on the slice's own colour and must contrast with it; text outside sits
        // on the surface patch painted above.
        const QColor textColor = pl.outside ? theme.colors.onSurface : contrastColor(color);
        // Outside text starts at the connector's end: labels right of the centre are left-aligned,
        // those on the left right-aligned.
        const bool right = !pl.outside || pl.end.x() >= c.x();
        const Qt::Alignment align = pl.outside ? (right ? Qt::AlignLeft : Qt::AlignRight) : Qt::AlignHCenter;
        for (int k = 0; k < parts.size(); ++k) {
            // The second line is the percentage, muted only outside the pie.
            p.setPen(k == 1 && pl.outside ? theme.colors.onSurfaceVariant : textColor);
            const QRectF lineRect(pl.rect.left(), pl.rect.top() + k * metrics.lineSpacing(), pl.rect.width(),
                                  metrics.lineSpacing());
            // Elides again in case the placed rectangle is narrower than the measured text; the
            // extra pixel keeps rounding from cutting text that fits.
            p.drawText(lineRect, align | Qt::AlignVCenter,
                       elideAtWordBoundary(parts[k], metrics, pl.rect.width() + 1));
        }
    }
}

// Builds a card without a parent, which hover() hands straight to the overlay. The target row
// appears only when targets has an entry for the slice's id. The index must be valid.
QWidget* HoldingsWeightChart::tooltipCard(int index) const {
    const auto& l = l10nOrEnglish(this);
    const auto locale = formattingLocale(this);
    const auto& slice = inputs_.slices[static_cast<std::size_t>(index)];
    std::vector<DashboardChartTooltipRow> rows;
    auto row = [](QString label, QString value) {
        DashboardChartTooltipRow r;
        r.label = std::move(label);
        r.value = std::move(value);
        return r;
    };
    rows.push_back(row(l.commonAmount(), formatCompactAmount(locale, slice.value.toDouble())));
    rows.push_back(row(l.dashboardHoldingsWeightDetailShare(),
                       formatHoldingsWeightPercent(this, angles_[static_cast<std::size_t>(index)].share)));
    if (const auto it = inputs_.targets.find(slice.id); it != inputs_.targets.end())
        rows.push_back(row(l.dashboardHoldingsWeightTarget(), formatHoldingsWeightPercent(this, it->second.toDouble())));
    return new DashboardChartTooltipCard(holdingsWeightSliceLabel(l, slice), std::move(rows));
}

// Runs for each mouse move after the sweep. It repaints only when the slice under the pointer
// changes, but passes on the position every time so that the card can follow.
void HoldingsWeightChart::hover(std::optional<int> index, QPoint globalPosition) {
    if (hovered_ != index) {
        hovered_ = index;
        update();
    }
    setCursor(index ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (index && inputs_.showTooltip && dashboardChartHoverEnabled())
        tooltip_.show(this, tooltipCard(*index), globalPosition);
    else
        tooltip_.hide();
}

void HoldingsWeightChart::tap(int index) {
    if (index < 0 || index >= static_cast<int>(inputs_.slices.size())) return;
    tooltip_.hide();
    focused_ = index;
    // The callback gets a reference into inputs_, valid only until setInputs replaces the slices.
    if (onSliceTap) onSliceTap(inputs_.slices[static_cast<std::size_t>(index)]);
}

void HoldingsWeightChart::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    pressAt_ = event->position();
    dragged_ = false;
}

void HoldingsWeightChart::mouseMoveEvent(QMouseEvent* event) {
    // Once past the slop the press stays a drag, even if the pointer returns to where it began.
    // Exactly 18 still counts as a tap.
    if (pressAt_ && QLineF(*pressAt_, event->position()).length() > kWeightTapSlop) dragged_ = true;
    // Hit testing uses the final angles, so hovering waits for the sweep; the drag check above
    // must not.
    if (progress_ < 1) return;
    hover(holdingsWeightSliceAt(angles_, centre(), radius_, event->position()), event->globalPosition().toPoint());
}

void HoldingsWeightChart::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressAt_) return QWidget::mouseReleaseEvent(event);
    // Copied first because the press state is reset before any return, ready for the next press.
    const bool wasDrag = dragged_;
    pressAt_.reset();
    dragged_ = false;
    if (wasDrag) return;
    // The release position decides, so a short slide onto a neighbouring slice taps that
    // neighbour.
    if (const auto index = holdingsWeightSliceAt(angles_, centre(), radius_, event->position())) tap(*index);
}

void HoldingsWeightChart::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    tooltip_.hide();
    if (hovered_) {
        hovered_.reset();
        update();
    }
}

void HoldingsWeightChart::keyPressEvent(QKeyEvent* event) {
    const int count = static_cast<int>(inputs_.slices.size());
    if (count == 0) return QWidget::keyPressEvent(event);
    // A key press makes the ring visible even if the focus came from a click.
    focusVisible_ = true;
    switch (event->key()) {
        case Qt::Key_Right:
        case Qt::Key_Down:
            // Wraps around: with 5 slices, right from 4 gives 0. Going left adds count - 1 instead
            // of subtracting 1, so 0 gives 4 and not a negative remainder.
            focused_ = focused_ ? (*focused_ + 1) % count : 0;
            update();
            return;
        case Qt::Key_Left:
        case Qt::Key_Up:
            focused_ = focused_ ? (*focused_ + count - 1) % count : count - 1;
            update();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            tap(focused_.value_or(0));
            return;
        default: break;
    }
    // Other keys go to the base class, which leaves them to the parent widget.
    QWidget::keyPressEvent(event);
}

void HoldingsWeightChart::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The ring shows for keyboard focus only, not after a click or when the window activates.
    focusVisible_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    // A click also selects the first slice, though without a ring, so a following right arrow
    // moves to the second.
    if (!focused_ && !inputs_.slices.empty()) focused_ = 0;
    update();
}

// Only the ring goes away; focused_ is kept, so returning focus resumes at the same slice.
void HoldingsWeightChart::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    focusVisible_ = false;
    update();
}

}  // namespace qv
