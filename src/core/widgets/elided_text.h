#pragma once

#include <QString>

#include "core/widgets/fitted_label.h"

class QFontMetrics;
class QFontMetricsF;

namespace qv {

// `text` as it fits in `width` pixels: whole when it fits, else cut at the last break between words that
// fits (between characters in scripts written without spaces) with "…" appended, never inside a word.
// Only a first word that is itself wider than the room is cut between its characters, still ending in "…".
// Labels and painters alike elide through this, so that a cut text always reads as one.
QString elideAtWordBoundary(const QString& text, const QFontMetrics& metrics, int width);
QString elideAtWordBoundary(const QString& text, const QFontMetricsF& metrics, qreal width);

// A one-line plain-text label that elides its text with elideAtWordBoundary to the width it gets and then
// shows the whole text in its tooltip. It asks for the whole text's width but accepts less.
class ElidedLabel : public FittedLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return fullText_; }
    bool isElided() const { return text() != fullText_; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

private:
    void relayout() override;

    QString fullText_;
};

}  // namespace qv
