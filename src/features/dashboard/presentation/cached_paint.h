#pragma once

#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace qv {

// A widget's look that depends only on a few values (size, colours, state), kept as a pixmap and blitted
// on each frame; drawn again when the key changes. A grid full of widgets then repaints without
// rasterising antialiased shapes every frame.
class CachedPaint {
public:
    template <class Draw>
    void paint(QWidget* widget, const QString& key, Draw&& draw) {
        const qreal dpr = widget->devicePixelRatioF();
        const QString full = key + QStringLiteral("|%1x%2@%3").arg(widget->width()).arg(widget->height()).arg(dpr);
        if (full != key_) {
            pixmap_ = QPixmap(widget->size() * dpr);
            pixmap_.setDevicePixelRatio(dpr);
            pixmap_.fill(Qt::transparent);
            QPainter p(&pixmap_);
            p.setRenderHint(QPainter::Antialiasing);
            draw(p);
            key_ = full;
        }
        QPainter p(widget);
        p.drawPixmap(0, 0, pixmap_);
    }

private:
    QPixmap pixmap_;
    QString key_;
};

}  // namespace qv
