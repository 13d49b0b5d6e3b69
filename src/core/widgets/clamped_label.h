#pragma once

#include <QString>

#include "core/widgets/fitted_label.h"

class QFont;

namespace qv {

// `text` wrapped at word boundaries to `width` pixels and cut after `maxLines` lines, the last line
// ending in "…" when anything was left out. Line breaks in the text count as breaks; the lines of the
// result are joined by "\n".
QString clampTextToLines(const QString& text, const QFont& font, int width, int maxLines);

// A plain-text label that wraps to its width and shows at most a given number of lines, ending the
// last in an ellipsis when the text is longer; the whole text then shows in its tooltip.
class ClampedLabel : public FittedLabel {
    Q_OBJECT
public:
    explicit ClampedLabel(int maxLines, QWidget* parent = nullptr);

    // The whole text; text() is what is shown.
    void setFullText(const QString& text);
    const QString& fullText() const { return fullText_; }
    int maxLines() const { return maxLines_; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

private:
    void relayout() override;

    QString fullText_;
    QString ownTip_;
    int maxLines_;
};

}  // namespace qv
