/*
 * Draws check boxes, radio buttons and small arrows in the kit's look on top of Qt's Fusion style.
 * install() sets it for the application, and Qt then calls the overrides as it measures and paints
 * controls. pixelMetric sets the indicator size that the insets in drawPrimitive are worked out
 * for. Whatever is not handled here goes on to the base style.
 */
#include "core/widgets/kit_style_engine.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

#include "core/widgets/theme.h"

namespace qv {

namespace {

constexpr int kIndicator = 18;

void chevron(QPainter* p, const QRectF& r, const QColor& color, bool up) {
    // The arrow is at most 8 wide and half as high as it is wide, which gives its arms a slope of
    // 45 degrees. A rectangle 10 wide gives an arrow of 6 by 3.
    const qreal w = std::min<qreal>(8, r.width() * 0.6);
    const qreal h = w / 2;
    const QPointF c = r.center();
    QPainterPath path;
    if (up) {
        path.moveTo(c.x() - w / 2, c.y() + h / 2);
        path.lineTo(c.x(), c.y() - h / 2);
        path.lineTo(c.x() + w / 2, c.y() + h / 2);
    } else {
        path.moveTo(c.x() - w / 2, c.y() - h / 2);
        path.lineTo(c.x(), c.y() + h / 2);
        path.lineTo(c.x() + w / 2, c.y() - h / 2);
    }
    p->setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->setBrush(Qt::NoBrush);
    p->drawPath(path);
}

}  // namespace

// The proxy takes ownership of the Fusion style it wraps.
KitStyleEngine::KitStyleEngine() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {
    setObjectName("KitStyleEngine");
}

void KitStyleEngine::install() {
    // A repeated call does nothing while the application's style is already of this type.
    // QApplication takes ownership of the new style.
    if (qobject_cast<KitStyleEngine*>(QApplication::style())) return;
    QApplication::setStyle(new KitStyleEngine);
}

int KitStyleEngine::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    switch (metric) {
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
        return kIndicator;
    case PM_CheckBoxLabelSpacing:
    case PM_RadioButtonLabelSpacing:
        return 10;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int KitStyleEngine::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                              QStyleHintReturn* returnData) const {
    if (hint == SH_ComboBox_Popup) return 0;  // a plain list under the field, not a macOS-like overlay
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void KitStyleEngine::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                   const QWidget* widget) const {
    const QPalette& pal = option->palette;
    const bool enabled = option->state & State_Enabled;
    // Colours from the theme the widget sits under: a palette copied before the widget joined its
    // window would still hold the defaults.
    const ColorScheme& scheme = Theme::of(widget).colors;
    QColor accent = scheme.primary;
    const QColor onAccent = scheme.onPrimary;
    QColor outline = scheme.onSurfaceVariant;
    if (!enabled) {
        // Disabled controls fade the fill and the outline to 38 percent; the tick keeps its full
        // colour.
        accent.setAlphaF(0.38f);
        outline.setAlphaF(0.38f);
    }
    switch (element) {
    case PE_IndicatorCheckBox: {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // An indicator of 18 becomes a box of 16, which leaves a pixel on each side for the
        // smoothed edge.
        const QRectF box = QRectF(option->rect).adjusted(1, 1, -1, -1);
        // A partly checked box counts as on: it gets the same fill, with a dash in place of the
        // tick.
        const bool on = option->state & (State_On | State_NoChange);
        if (on) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(accent);
            painter->drawRoundedRect(box, 4, 4);
            painter->setPen(QPen(onAccent, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            if (option->state & State_NoChange) {
                painter->drawLine(QPointF(box.left() + 4, box.center().y()),
                                  QPointF(box.right() - 4, box.center().y()));
            } else {
                QPainterPath tick;
                // The points are fractions of the box, so the tick scales with it. In a box of 16
                // it starts 3.84 from the left and 8.32 from the top.
                tick.moveTo(box.left() + box.width() * 0.24, box.top() + box.height() * 0.52);
                tick.lineTo(box.left() + box.width() * 0.43, box.top() + box.height() * 0.70);
                tick.lineTo(box.left() + box.width() * 0.77, box.top() + box.height() * 0.32);
                painter->setBrush(Qt::NoBrush);
                painter->drawPath(tick);
            }
        } else {
            painter->setPen(QPen(outline, 2));
            painter->setBrush(Qt::NoBrush);
            // The pen is centred on its path, so insetting by 1 puts the outer edge of the 2-wide
            // outline where the filled box ends. The radius of 3 plus half the pen matches the
            // fill's 4.
            painter->drawRoundedRect(box.adjusted(1, 1, -1, -1), 3, 3);
        }
        painter->restore();
        return;
    }
    case PE_IndicatorRadioButton: {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // An indicator of 18 gives a circle of 14, and the pen brings it to 16 across, as wide as
        // the check box.
        const QRectF box = QRectF(option->rect).adjusted(2, 2, -2, -2);
        const bool on = option->state & State_On;
        painter->setPen(QPen(on ? accent : outline, 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(box);
        if (on) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(accent);
            // The dot is 6 across in a circle of 14, which leaves a gap of 3 inside the ring.
            painter->drawEllipse(box.adjusted(4, 4, -4, -4));
        }
        painter->restore();
        return;
    }
    case PE_IndicatorArrowDown:
    case PE_IndicatorArrowUp:
    case PE_IndicatorSpinDown:
    case PE_IndicatorSpinUp:
    case PE_IndicatorSpinMinus:
    case PE_IndicatorSpinPlus: {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Arrows take the text colour of the control's own palette, not the theme's, so a palette
        // set on a control also colours its arrow.
        QColor color = pal.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Text);
        color.setAlphaF(color.alphaF() * 0.7f);
        // Plus and minus are drawn as arrows too: plus points up and minus points down.
        const bool up =
            element == PE_IndicatorArrowUp || element == PE_IndicatorSpinUp || element == PE_IndicatorSpinPlus;
        chevron(painter, QRectF(option->rect), color, up);
        painter->restore();
        return;
    }
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

}  // namespace qv
