#include "core/widgets/elided_text.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QResizeEvent>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace qv {

namespace {

const QChar kEllipsis(0x2026);

// The text before a break, without the spaces and separators that end it, so "Base, curr" reads "Base…".
QString headBefore(const QString& text, qsizetype at) {
    QString head = text.left(at);
    while (!head.isEmpty() && (head.back().isSpace() || head.back() == u',' || head.back() == u';' ||
                               head.back() == u':' || head.back() == u'(' || head.back() == u'/'))
        head.chop(1);
    return head;
}

template <class Metrics, class Width>
QString elideWith(const QString& text, const Metrics& metrics, Width width) {
    if (text.isEmpty()) return text;
    // One line: a break in the text counts as a space here.
    QString line = text;
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (line == text && metrics.horizontalAdvance(line) <= width) return text;
    if (metrics.horizontalAdvance(line) <= width) return line;
    const auto room = width - metrics.horizontalAdvance(kEllipsis);
    if (room <= 0) return QString(kEllipsis);

    // Break opportunities of the line-breaking rules: after spaces and hyphens, and between the characters
    // of scripts that use no spaces. The longest head that fits wins.
    QString best;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, line);
    for (qsizetype at = breaks.toNextBoundary(); at > 0 && at < line.size(); at = breaks.toNextBoundary()) {
        const QString head = headBefore(line, at);
        if (head.isEmpty()) continue;
        if (metrics.horizontalAdvance(head) > room) break;
        best = head;
    }
    if (!best.isEmpty()) return best + kEllipsis;

    // Not even the first word fits: cut it between graphemes, never inside one.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, line);
    QString head;
    for (qsizetype at = graphemes.toNextBoundary(); at > 0 && at < line.size(); at = graphemes.toNextBoundary()) {
        if (metrics.horizontalAdvance(line.left(at)) > room) break;
        head = line.left(at);
    }
    return head + kEllipsis;
}

}  // namespace

QString elideAtWordBoundary(const QString& text, const QFontMetrics& metrics, int width) {
    return elideWith(text, metrics, width);
}

QString elideAtWordBoundary(const QString& text, const QFontMetricsF& metrics, qreal width) {
    return elideWith(text, metrics, width);
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : FittedLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == fullText_ && !this->text().isNull()) return;
    fullText_ = text;
    relayout();
    updateGeometry();
}

QSize ElidedLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    const int w = fontMetrics().horizontalAdvance(fullText_) + m.left() + m.right() + 2 * margin() + 2;
    return QSize(w, QLabel::sizeHint().height());
}

QSize ElidedLabel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    const int w = fontMetrics().horizontalAdvance(kEllipsis) + m.left() + m.right() + 2 * margin() + 2;
    return QSize(std::min(w, sizeHint().width()), QLabel::minimumSizeHint().height());
}

void ElidedLabel::relayout() {
    // A pixel to spare: advances round, and a cut last glyph reads worse than an earlier break.
    const int available = contentsRect().width() - 2 * margin() - 1;
    const QString shown = width() > 0 ? elideAtWordBoundary(fullText_, fontMetrics(), available) : fullText_;
    if (shown != text()) setText(shown);
    setToolTip(shown != fullText_ ? fullText_ : QString());
}

}  // namespace qv
