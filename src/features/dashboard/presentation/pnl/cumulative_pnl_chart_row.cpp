/*
 * Draws one group of the bar list as a single painted widget. The texts are formatted once, when
 * setGroup receives a group, while paintEvent asks the chart at each paint for the scale, the axis
 * maximum, the keyboard row and the group's values, so a new axis maximum needs a repaint but no
 * new text. Bar positions come from cumulativePnlBarGeometry in coordinates of the bar area, and
 * the painter is shifted past the label column to match them.
 */
#include "features/dashboard/presentation/pnl/cumulative_pnl_chart_row.h"

#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/clamped_label.h"
#include "core/widgets/market_colors.h"
#include "core/widgets/portfolio_colors.h"
#include "core/widgets/theme.h"
#include "features/dashboard/presentation/holdings_kit_format.h"
#include "features/dashboard/presentation/pnl/cumulative_pnl_chart.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace qv {

// Rounds to whole pixels, halves upwards: 10.5 gives 11, while 0.3 gives 0, which the lower bound
// lifts to 1 because Qt rejects a pixel size of zero.
QFont cumulativePnlFont(const QWidget* w, double pixels, QFont::Weight weight) {
    QFont f = w->font();
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
    f.setWeight(weight);
    return f;
}

QString cumulativePnlCompact(const QWidget* w, const Decimal& amount) {
    return formatCompactSignedAmount(formattingLocale(w), amount.toDouble());
}

namespace {

// A rectangle whose left (or right) corners are rounded.
QPainterPath cumulativeSideRounded(const QRectF& r, double radius, bool left) {
    QPainterPath path;
    if (radius <= 0) {
        path.addRect(r);
        return path;
    }
    // Qt counts arc angles counter-clockwise from three o'clock. The left shape starts at the
    // square right end, turns from 90 to 180 degrees at the top corner and from 180 to 270 at the
    // bottom one; the right shape mirrors it with negative sweeps.
    const double d = radius * 2;
    if (left) {
        path.moveTo(r.right(), r.top());
        path.lineTo(r.left() + radius, r.top());
        path.arcTo(QRectF(r.left(), r.top(), d, d), 90, 90);
        path.lineTo(r.left(), r.bottom() - radius);
        path.arcTo(QRectF(r.left(), r.bottom() - d, d, d), 180, 90);
        path.lineTo(r.right(), r.bottom());
    } else {
        path.moveTo(r.left(), r.top());
        path.lineTo(r.right() - radius, r.top());
        path.arcTo(QRectF(r.right() - d, r.top(), d, d), 90, -90);
        path.lineTo(r.right(), r.bottom() - radius);
        path.arcTo(QRectF(r.right() - d, r.bottom() - d, d, d), 0, -90);
        path.lineTo(r.left(), r.bottom());
    }
    path.closeSubpath();
    return path;
}

}  // namespace

// The chart must outlive the row and already hold a group at this index, since the constructor
// reads it without a bounds check.
CumulativePnlRowView::CumulativePnlRowView(const CumulativePnlChart* chart, int index, QWidget* parent)
    : QWidget(parent), chart_(chart), index_(index) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGroup(chart->groups()[std::size_t(index)]);
}

// Takes the group now at this row's index (a refresh reuses the rows).
void CumulativePnlRowView::setGroup(const CumulativePnlGroup& g) {
    // The texts come from `g` but the bars from the chart's group at index_, so the caller must
    // pass the group that stands at that index.
    setObjectName(QString::fromStdString("cumulative_pnl_row_" + g.key));
    const auto* context = parentWidget();
    label_ = cumulativePnlGroupLabel(context, g);
    gain_ = cumulativePnlCompact(context, g.profit);
    loss_ = cumulativePnlCompact(context, g.loss);
    net_ = cumulativePnlCompact(context, g.net);
    setAccessibleName(
        l10nOrEnglish(context).dashboardCumulativePnlChartSemantics(label_, gain_, loss_, net_));
    dot_ = g.kind == CumulativePnlGroupKind::risk
               ? holdingRiskColor(context, g.riskTier.value_or(HoldingRiskTier::unknown))
               : QColor();
    update();
}

void CumulativePnlRowView::paintEvent(QPaintEvent*) {
    const auto& s = chart_->scale();
    const auto& theme = Theme::of(this);
    const auto market = MarketColors::of(this);
    const auto& g = chart_->groups()[std::size_t(index_)];
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    // Label column.
    double x = 0;
    // With a labelWidth of 80 the text gets 76 pixels, or 68 beside a dot, whose diameter and gap
    // together take 8.
    const double textWidth = std::max(0.0, s.labelWidth - 4 - (dot_.isValid() ? 8 : 0));
    if (dot_.isValid()) {
        p.setPen(Qt::NoPen);
        p.setBrush(dot_);
        p.drawEllipse(QRectF(0, (height() - 5) / 2.0, 5, 5));
        x = 8;
    }
    const QFont labelFont = cumulativePnlFont(this, s.labelFontSize, QFont::DemiBold);
    const QString lines = clampTextToLines(label_, labelFont, static_cast<int>(textWidth), 2);
    p.setFont(labelFont);
    p.setPen(theme.colors.onSurfaceVariant);
    p.drawText(QRectF(x, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, lines);

    // Drawn before the axis check below, so a row without bars still shows the focus. The inset of
    // 1 is half the pen width and keeps the stroke inside the widget.
    if (chart_->keyboardRow() == index_) {
        p.setPen(QPen(theme.colors.focusRing, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }

    // Bar area.
    const double axis = chart_->axisMaximum();
    if (axis <= 0) return;
    const double left = s.labelWidth;
    const double width = std::max(0.0, this->width() - left);
    const auto geo = cumulativePnlBarGeometry(g, s, axis, width);
    p.translate(left, 0);
    const QColor accent = accent_();
    if (geo.lossLength > 0) {
        const QRectF r(geo.centre - geo.lossLength, geo.barTop, geo.lossLength, s.barThickness);
        // Half the thickness keeps the two arcs from overlapping and half the length keeps them
        // inside a short bar: a bar 3 long gets a radius of at most 1.5.
        const double radius = std::min({s.cornerRadius, s.barThickness / 2, geo.lossLength / 2});
        p.fillPath(cumulativeSideRounded(r, radius, true), market.down);
    }
    if (geo.gainLength > 0) {
        const QRectF r(geo.centre, geo.barTop, geo.gainLength, s.barThickness);
        const double radius = std::min({s.cornerRadius, s.barThickness / 2, geo.gainLength / 2});
        p.fillPath(cumulativeSideRounded(r, radius, false), market.up);
    }
    if (!geo.netBar.isEmpty()) {
        const double radius = std::min(s.netBarThickness / 2, geo.netBar.width() / 2);
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawRoundedRect(geo.netBar, radius, radius);
    }
    QColor axisColor = theme.colors.outlineVariant;
    axisColor.setAlphaF(0.7);
    p.setPen(QPen(axisColor, 0.8));
    p.drawLine(QPointF(geo.centre, geo.barTop - 3), QPointF(geo.centre, geo.barTop + s.barThickness + 3));

    const auto drawValue = [&](double boxLeft, double top, const QString& text, const QColor& color, double px,
                               QFont::Weight weight, Qt::Alignment align) {
        const QFont f = cumulativePnlFont(this, px, weight);
        const QFontMetricsF fm(f);
        p.setFont(f);
        p.setPen(color);
        const QRectF box(boxLeft, top, s.valueLabelWidth, fm.height());
        p.save();
        // Text wider than valueLabelWidth is cut at its box instead of running into a neighbour;
        // save and restore confine the clip to this one label.
        p.setClipRect(box);
        p.drawText(box, align | Qt::AlignTop, text);
        p.restore();
    };
    if (geo.gainLabelLeft)
        drawValue(*geo.gainLabelLeft, geo.valueLabelTop, gain_, market.up, s.valueFontSize, QFont::DemiBold,
                  Qt::AlignLeft);
    if (geo.lossLabelLeft)
        drawValue(*geo.lossLabelLeft, geo.valueLabelTop, loss_, market.down, s.valueFontSize, QFont::DemiBold,
                  Qt::AlignRight);
    drawValue(geo.netLabelLeft, geo.netLabelTop, net_, accent, s.netValueFontSize, QFont::Bold, Qt::AlignHCenter);
}

// The colour is looked up by property name, so the chart has to set a property called "accent"; an
// unset one yields an invalid QColor.
QColor CumulativePnlRowView::accent_() const { return chart_->property("accent").value<QColor>(); }

}  // namespace qv
