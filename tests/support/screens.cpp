/*
 * Renders a widget to a PNG in a directory fixed at compile time, showing it first if hidden.
 */
#include "support/screens.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace qv::test {

QString saveScreen(QWidget* widget, const QString& name) {
    if (!widget) return {};
    if (!widget->isVisible()) widget->show();
    // Handling events can post new ones, such as a repaint after a layout, hence several rounds.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    const QString dir = QStringLiteral(QV_SCREENS_DIR);
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    const QPixmap pixmap = widget->grab();
    return pixmap.save(path, "PNG") ? path : QString();
}

}  // namespace qv::test
