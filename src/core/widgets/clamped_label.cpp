#include "core/widgets/clamped_label.h"

#include "core/widgets/elided_text.h"

#include <QEvent>
#include <QFontMetrics>
#include <QResizeEvent>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

namespace qv {

QString clampTextToLines(const QString& text, const QFont& font, int width, int maxLines) {
    if (text.isEmpty() || maxLines <= 0) return {};
    width = std::max(width, 1);
    QString flowing = text;
    flowing.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    flowing.replace(QLatin1Char('\n'), QChar::LineSeparator);

    QTextLayout layout(flowing, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    const QFontMetrics metrics(font);

    QStringList lines;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // A word wider than the line ends the text there, elided, rather than being split across lines.
        const bool overlong = line.naturalTextWidth() > width;
        if (static_cast<int>(lines.size()) == maxLines - 1 || overlong) {
            // The last line allowed takes the rest, cut to the width; a later line break means more
            // follows even when this line would fit.
            const int from = line.textStart();
            const int breakAt = flowing.indexOf(QChar::LineSeparator, from);
            const QString rest = breakAt < 0 ? flowing.mid(from) : flowing.mid(from, breakAt - from) + QChar(0x2026);
            lines << elideAtWordBoundary(rest, metrics, width);
            break;
        }
        QString piece = flowing.mid(line.textStart(), line.textLength());
        while (!piece.isEmpty() && (piece.back() == QChar::LineSeparator || piece.back().isSpace())) piece.chop(1);
        lines << piece;
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
}

ClampedLabel::ClampedLabel(int maxLines, QWidget* parent) : FittedLabel(parent), maxLines_(std::max(1, maxLines)) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ClampedLabel::setFullText(const QString& text) {
    if (text == fullText_ && !this->text().isNull()) return;
    fullText_ = text;
    relayout();
}

QSize ClampedLabel::minimumSizeHint() const {
    return QSize(0, QLabel::minimumSizeHint().height());
}

QSize ClampedLabel::sizeHint() const {
    return QSize(0, QLabel::sizeHint().height());
}

void ClampedLabel::relayout() {
    // A pixel to spare: measured advances round, and a cut last glyph reads worse than an early break.
    const int available = contentsRect().width() - 2 * margin() - std::max(indent(), 0) - 2;
    const QString shown = clampTextToLines(fullText_, font(), std::max(available, 1), maxLines_);
    if (shown != text()) {
        setText(shown);
        updateGeometry();
    }
    // A cut text shows whole in the tooltip (unless the owner gave the label a tooltip of its own).
    const bool cut = shown.endsWith(QChar(0x2026)) && !fullText_.endsWith(QChar(0x2026));
    if (toolTip().isEmpty() || toolTip() == ownTip_) {
        ownTip_ = cut ? fullText_ : QString();
        setToolTip(ownTip_);
    }
}

}  // namespace qv
