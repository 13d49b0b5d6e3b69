/*
 * Draws a ring of slices with an icon, label and badge in its centre, and acts as a button when it
 * has a tap action. setOptions() is the single way in, from the constructor as well: it stores the
 * options, then brings size, interaction and animation into line with them. The animation moves
 * rotation_ and asks for a repaint; painting derives slices, arcs and metrics afresh from the
 * options and the current size.
 */
#include "core/widgets/charts/sync_ring.h"

#include "core/widgets/elided_text.h"

#include "core/widgets/charts/sync_ring_colors.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// An annulus sector; angles clockwise from twelve o'clock.
QPainterPath syncRingSectorPath(const QPointF& centre, double outer, double inner, double start, double sweep) {
    QPainterPath path;
    // A full turn would start and end at the same point, so it is built from two circles; the
    // odd-even rule leaves the inner one as a hole.
    if (sweep >= 360) {
        path.setFillRule(Qt::OddEvenFill);
        path.addEllipse(centre, outer, outer);
        path.addEllipse(centre, inner, inner);
        return path;
    }
    const QRectF o(centre.x() - outer, centre.y() - outer, 2 * outer, 2 * outer);
    const QRectF i(centre.x() - inner, centre.y() - inner, 2 * inner, 2 * inner);
    // Qt's angles grow the other way, so a clockwise sweep is negative: start 90 becomes 0, and a
    // sweep of 90 ends at -90, six o'clock.
    const double qtStart = 90 - start;  // counter-clockwise from three o'clock
    path.arcMoveTo(o, qtStart);
    path.arcTo(o, qtStart, -sweep);
    // arcTo() first draws a straight line to the start of the inner arc, which makes the far edge;
    // the inner arc then runs back, and closing the path draws the near edge.
    path.arcTo(i, qtStart - sweep, sweep);
    path.closeSubpath();
    return path;
}

void syncRingDrawLabel(QPainter& p, const QRectF& rect, const SyncRingLabel& label, const QColor& color) {
    p.setFont(label.font);
    p.setPen(color);
    const double lineH = QFontMetricsF(label.font).height();
    for (int i = 0; i < label.lines.size(); ++i)
        p.drawText(QRectF(rect.left(), rect.top() + i * lineH, rect.width(), lineH + 1),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, label.lines[i]);
}

}  // namespace

// Tries one line first, shrinking it if needed, and breaks the text in two when that line would
// still be cut. If there is no place to break, the cut line is returned.
SyncRingLabel syncRingFitLabel(const QString& text, QFont font, double width) {
    SyncRingLabel out{{text}, font};
    if (width <= 0 || text.isEmpty()) return out;
    // pixelSize() is -1 for a font set in points; 12 then serves as the base for scaling.
    const double px = font.pixelSize() > 0 ? font.pixelSize() : 12;
    const double floorPx = px * 2 / 3;
    auto widest = [](const QFont& f, const QStringList& lines) {
        const QFontMetricsF fm(f);
        double w = 0;
        for (const QString& l : lines) w = std::max(w, fm.horizontalAdvance(l));
        return w;
    };
    // Scaled down to no less than two thirds of the size; the lines then fit or are cut with an ellipsis.
    auto fitted = [&](QStringList lines) {
        SyncRingLabel l{std::move(lines), font};
        const double w = widest(font, l.lines);
        if (w <= width) return l;
        // Whole pixels, rounded down so that the text does not outgrow the width: at 12 px, a 75
        // px line in 60 px gives 9.6, so 9. A 120 px line would need 6, stops at 8 and is cut
        // below.
        l.font.setPixelSize(std::max(5, static_cast<int>(std::floor(std::max(floorPx, px * width / w)))));
        const QFontMetricsF fm(l.font);
        for (QString& line : l.lines) line = elideAtWordBoundary(line, fm, width);
        return l;
    };
    const SyncRingLabel one = fitted({text});
    // An unchanged line means that nothing was cut.
    if (one.lines.front() == text) return one;
    // Too long for one line even smaller: two lines, broken at the separator (else the space) nearest
    // the middle, so that "Dead letters · Conflicts" reads whole.
    const QString separator = QStringLiteral(" \u00B7 ");
    int best = -1, bestLength = 0;
    for (const QString& sep : {separator, QStringLiteral(" ")}) {
        for (int at = text.indexOf(sep); at > 0; at = text.indexOf(sep, at + 1)) {
            // The strict comparison keeps the earlier of two equally near breaks. "Dead letters ·
            // Conflicts" has 24 characters and its separator at 12, exactly the middle.
            if (best < 0 || std::abs(at - text.size() / 2) < std::abs(best - text.size() / 2)) {
                best = at;
                bestLength = static_cast<int>(sep.size());
            }
        }
        if (best >= 0) break;
    }
    if (best < 0) return one;
    // Both lines share one font, scaled from the original size by the wider of them.
    return fitted({text.left(best), text.mid(best + bestLength).trimmed()});
}

SyncRing::SyncRing(SyncRingOptions options, QWidget* parent) : QAbstractButton(parent) {
    setObjectName("sync_ring");
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The action is read at the time of the click, so setOptions() can replace it without
    // connecting again.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (options_.onTap) options_.onTap();
    });
    setOptions(std::move(options));
}

void SyncRing::setOptions(SyncRingOptions options) {
    // Read before the options are overwritten: only a change starts or stops the turn, so a
    // refresh while spinning does not throw the arc back to twelve o'clock.
    const bool wasSpinning = options_.spinning;
    options_ = std::move(options);
    if (options_.size) {
        const int side = static_cast<int>(std::ceil(std::max(0.0, *options_.size)));
        setFixedSize(side, side);
    }
    applyInteraction();
    if (options_.spinning && !wasSpinning) startSpin();
    if (!options_.spinning && wasSpinning) stopSpin();
    updateGeometry();
    update();
}

// Without an action the ring stays enabled but takes no focus and lets mouse events through to its
// parent.
void SyncRing::applyInteraction() {
    const bool tappable = static_cast<bool>(options_.onTap);
    setEnabled(true);
    setFocusPolicy(tappable ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setAttribute(Qt::WA_TransparentForMouseEvents, !tappable);
    setAccessibleName(options_.label);
}

void SyncRing::startSpin() {
    if (!rotation_anim_) {
        // Owned by the ring as its child and kept for later spins; a loop count of -1 repeats
        // until stopSpin().
        rotation_anim_ = new QVariantAnimation(this);
        rotation_anim_->setStartValue(0.0);
        rotation_anim_->setEndValue(1.0);
        rotation_anim_->setDuration(kSyncRingSpinMs);
        rotation_anim_->setLoopCount(-1);
        connect(rotation_anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            rotation_ = v.toDouble();
            update();
        });
    }
    rotation_anim_->stop();
    rotation_ = 0;
    rotation_anim_->start();
}

// Does not repaint by itself; setOptions() asks for that afterwards.
void SyncRing::stopSpin() {
    if (rotation_anim_) rotation_anim_->stop();
    rotation_ = 0;
}

bool SyncRing::isSpinning() const {
    return rotation_anim_ && rotation_anim_->state() == QAbstractAnimation::Running;
}

std::vector<SyncRingSlice> SyncRing::slices() const {
    return syncRingSlices(options_.segments, syncRingTrackColor(this));
}

SyncRingMetrics SyncRing::metrics() const {
    return syncRingMetrics(syncRingSide(options_.size, QSizeF(size())), options_.iconScale);
}

QSize SyncRing::sizeHint() const {
    const int side = static_cast<int>(std::ceil(options_.size ? std::max(0.0, *options_.size) : 72.0));
    return {side, side};
}

void SyncRing::paintEvent(QPaintEvent*) {
    const auto m = metrics();
    // Written as a negation so that a NaN side is turned away as well.
    if (!(m.side > 0)) return;
    const auto& theme = Theme::of(this);
    const QColor accent = options_.color.isValid() ? options_.color : theme.colors.primary;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF square((width() - m.side) / 2, (height() - m.side) / 2, m.side, m.side);
    const QPointF c = square.center();
    const double outer = m.side / 2, inner = outer * kSyncRingInnerFraction;

    // Painted first, so the slices lie over the hover or press tint.
    if (options_.onTap && (underMouse() || isDown())) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(theme.colors.onSurface, isDown() ? 0.10 : 0.05));
        p.drawEllipse(c, outer, outer);
    }
    const auto sl = slices();
    // Arcs and slices are matched by index, so both must keep the same order.
    const auto arcs = syncRingArcs(sl);
    p.setPen(Qt::NoPen);
    for (std::size_t i = 0; i < sl.size(); ++i) {
        if (arcs[i].sweep <= 0) continue;
        p.fillPath(syncRingSectorPath(c, outer, inner, arcs[i].start, arcs[i].sweep), sl[i].color);
    }
    if (options_.spinning) {
        // The 25 to 75 split is there for the arc's geometry; the second part is not drawn. A
        // rotation_ of 0.5 moves the start on by 180 degrees.
        const auto spin = syncRingArcs({{0, 25, accent}, {1, 75, Qt::transparent}});
        p.fillPath(syncRingSectorPath(c, outer, inner, spin[0].start + rotation_ * 360, spin[0].sweep), accent);
    }
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(theme.colors.focusRing.isValid() ? theme.colors.focusRing : theme.colors.primary, 2));
        // Half of the 2 px pen falls outside the circle's line, so a radius 1 px smaller keeps the
        // focus ring within the square.
        p.drawEllipse(c, outer - 1, outer - 1);
    }

    // Centre: the icon, then (optionally) the label, as one block centred in the inset square.
    const QRectF content = square.adjusted(m.inset, m.inset, -m.inset, -m.inset);
    QFont labelFont = font();
    // Qt needs a whole pixel size above 0, hence the rounding and the minimum of 1.
    labelFont.setPixelSize(std::max(1, static_cast<int>(std::lround(m.labelFontSize))));
    labelFont.setWeight(QFont::DemiBold);
    const SyncRingLabel label =
        options_.showLabel ? syncRingFitLabel(options_.label, labelFont, content.width()) : SyncRingLabel{};
    // One line takes its height from the metrics, even if the font was shrunk; two lines take the
    // real height of the fitted font.
    const double labelH = options_.showLabel
                              ? (label.lines.size() > 1 ? label.lines.size() * QFontMetricsF(label.font).height()
                                                        : m.labelFontSize * 1.05 + 1)
                              : 0;
    const double blockH = m.iconSize + (options_.showLabel ? m.labelGap + labelH : 0);
    const double top = content.center().y() - blockH / 2;
    const QRectF iconBox(c.x() - m.iconSize / 2, top, m.iconSize, m.iconSize);
    QFont iconFont(material_icons::family());
    iconFont.setPixelSize(std::max(1, static_cast<int>(std::lround(m.iconSize))));
    p.setFont(iconFont);
    p.setPen(accent);
    p.drawText(iconBox, Qt::AlignCenter, options_.icon);
    if (options_.showLabel)
        syncRingDrawLabel(p, QRectF(content.left(), iconBox.bottom() + m.labelGap, content.width(), labelH + 2),
                          label, accent);

    const QString badge = syncRingBadgeText(options_.badgeCount);
    if (!badge.isEmpty()) {
        QFont badgeFont = font();
        badgeFont.setPixelSize(8);  // 7.5 rounded: pixel sizes are whole
        badgeFont.setWeight(QFont::Bold);
        const QFontMetricsF fm(badgeFont);
        const double h = std::max(14.0, fm.height());
        // The badge is at least 14 px wide. Longer text widens it to the left, as its right edge
        // is tied to the icon: 12 px of text gives 20 px.
        const double w = std::max(14.0, fm.horizontalAdvance(badge) + 8);
        const QPointF off = syncRingBadgeOffset(m.iconSize);
        const QRectF box(iconBox.right() + off.x() - w, iconBox.top() + off.y(), w, h);
        p.setPen(QPen(theme.colors.surface, 1));
        p.setBrush(theme.colors.error);
        p.drawRoundedRect(box, std::min(8.0, h / 2), std::min(8.0, h / 2));
        p.setFont(badgeFont);
        p.setPen(theme.colors.onError);
        p.drawText(box, Qt::AlignCenter, badge);
    }
}

void SyncRing::keyPressEvent(QKeyEvent* e) {
    if (options_.onTap && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
        // click() goes through the same signal as the mouse, and returning here keeps the key from
        // being handled a second time by the base class.
        click();
        return;
    }
    QAbstractButton::keyPressEvent(e);
}

// Painting reads underMouse(), so entering and leaving each need a repaint for the tint to appear
// and go.
void SyncRing::enterEvent(QEnterEvent* e) {
    update();
    QAbstractButton::enterEvent(e);
}

void SyncRing::leaveEvent(QEvent* e) {
    update();
    QAbstractButton::leaveEvent(e);
}

void SyncRing::changeEvent(QEvent* e) {
    // Colours are looked up while painting, so a repaint is enough to pick up a new theme.
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange) update();
    QAbstractButton::changeEvent(e);
}

}  // namespace qv
