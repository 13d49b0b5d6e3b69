#pragma once

#include <QProxyStyle>

namespace qv {

// The application style under the kit's style sheet: Fusion metrics with the kit's own check boxes,
// radio buttons and chevrons, drawn in the colours of the widget's palette (which the theme sets).
class KitStyleEngine : public QProxyStyle {
    Q_OBJECT
public:
    KitStyleEngine();

    // Makes it the application style once; later calls do nothing.
    static void install();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

}  // namespace qv
