#pragma once

class QWidget;

namespace qv {

// One figure of a row of figures: `caption` above `value` in a box named `name`, `width` wide (at least
// that wide with `atLeast`), 2 px apart.
QWidget* stackedFigure(const char* name, QWidget* caption, QWidget* value, int width, bool atLeast = false);

}  // namespace qv
