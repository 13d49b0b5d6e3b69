#pragma once

#include <QStringList>

class QWidget;

namespace qv::test {

// Every visible label and button text under root whose text needs more room than it has (one line wider
// than its contents, or wrapped text taller than its height). A text elided with "…" that carries its whole
// text in the tooltip fits; one elided without it (a "…" at the end of a text that fills its line) does not. Each entry names the widget's class, object name and text, for a test message.
QStringList clippedTexts(QWidget* root);

}  // namespace qv::test
