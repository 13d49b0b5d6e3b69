#pragma once

class QHBoxLayout;
class QVBoxLayout;
class QWidget;

namespace qv {

// The layout of `box` without margins, its parts `spacing` apart (the style's own spacing when negative):
// the inner rows and columns that a card or section already frames.
QVBoxLayout* bareColumn(QWidget* box, int spacing = -1);
QHBoxLayout* bareRow(QWidget* box, int spacing = -1);

}  // namespace qv
