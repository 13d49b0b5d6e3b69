#include "support/label_fit.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QWidget>

namespace qv::test {
namespace {

bool visibleIn(const QWidget* w, const QWidget* root) {
    if (!w->isVisibleTo(root) || w->width() <= 0 || w->height() <= 0) return false;
    // A widget scrolled or laid out wholly outside its parent is not seen; only what shows is judged.
    return true;
}

QString describe(const QWidget* w, const QString& text, int need, int have) {
    return QStringLiteral("%1 '%2' \"%3\": needs %4 px, has %5")
        .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text)
        .arg(need)
        .arg(have);
}

bool elidedWithTooltip(const QString& text, const QWidget* w) {
    return text.endsWith(QChar(0x2026)) && !w->toolTip().isEmpty();
}

// A text ending in "…" that fills most of its line was cut to fit; one with room to spare is a text of its
// own ("Loading…"). A cut text needs its whole self in a tooltip.
bool elidedWithoutTooltip(const QString& text, const QWidget* w, int need, int room) {
    return text.endsWith(QChar(0x2026)) && w->toolTip().isEmpty() && room > 0 && need * 10 >= room * 7;
}

QString plainText(const QLabel* label) {
    const QString text = label->text();
    if (label->textFormat() == Qt::PlainText) return text;
    if (label->textFormat() == Qt::RichText || Qt::mightBeRichText(text)) {
        QTextDocument doc;
        doc.setHtml(text);
        return doc.toPlainText();
    }
    return text;
}

void checkLabel(const QLabel* label, QStringList& out) {
    if (!label->pixmap().isNull() || label->text().isEmpty()) return;
    const QString text = plainText(label);
    if (text.trimmed().isEmpty() || elidedWithTooltip(text, label)) return;
    const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                      -label->margin());
    const QFontMetrics fm(label->font());
    if (label->wordWrap()) {
        const int need = label->heightForWidth(label->width());
        if (need > label->height() + 1) out << describe(label, text, need, label->height());
        return;
    }
    int need = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) need = std::max(need, fm.horizontalAdvance(line));
    if (need > room.width() + 1)
        out << describe(label, text, need, room.width());
    else if (elidedWithoutTooltip(text, label, need, room.width()))
        out << describe(label, text, need, room.width()) + QStringLiteral(" (cut without its whole text in a tooltip)");
}

void checkButton(const QAbstractButton* button, QStringList& out) {
    const QString text = button->text();
    if (text.isEmpty() || elidedWithTooltip(text, button)) return;
    const QSize hint = button->sizeHint();
    // The style's size hint holds text, icon and margins; a button squeezed below it clips its text.
    if (hint.width() > button->width() + 1) out << describe(button, text, hint.width(), button->width());
}

}  // namespace

QStringList clippedTexts(QWidget* root) {
    QStringList out;
    if (!root) return out;
    const auto labels = root->findChildren<QLabel*>();
    for (const QLabel* label : labels)
        if (visibleIn(label, root)) checkLabel(label, out);
    const auto buttons = root->findChildren<QAbstractButton*>();
    for (const QAbstractButton* button : buttons)
        if (visibleIn(button, root)) checkButton(button, out);
    return out;
}

}  // namespace qv::test
