#pragma once

#include <QString>

class QWidget;

namespace qv::test {

// Renders the widget as it is now and saves it as build/screens/<name>.png; returns the path
// (empty when it could not be written). Give the widget its size first.
QString saveScreen(QWidget* widget, const QString& name);

}  // namespace qv::test
