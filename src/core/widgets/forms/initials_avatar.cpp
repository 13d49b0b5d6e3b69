/*
 * Paints a disc of fixed size with upper-cased initials or one icon in its centre. The setters
 * store strings and colours and ask for a repaint; colours, font and font size are chosen in
 * paintEvent. Text and icon exclude each other: setting one clears the other, and painting looks
 * at the icon first.
 */
#include "core/widgets/forms/initials_avatar.h"

#include <QPainter>

#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"

namespace qv {

QString avatarInitials(const QString& text, int letters) {
    // By characters, so a symbol beyond U+FFFF is never cut in half.
    const QList<uint> chars = text.toUcs4();
    // Counts code points, not UTF-16 units. With 2 letters, "anna" has 4 and is cut to "an",
    // giving "AN"; "b" is returned whole as "B".
    if (chars.size() <= letters) return text.toUpper();
    QString out;
    for (int i = 0; i < letters; ++i) out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&chars[i]), 1);
    return out.toUpper();
}

InitialsAvatar::InitialsAvatar(int diameter, QWidget* parent) : QWidget(parent), diameter_(diameter) {
    setObjectName("InitialsAvatar");
    setFixedSize(diameter_, diameter_);
    setAttribute(Qt::WA_TranslucentBackground);
}

void InitialsAvatar::setInitials(const QString& text) {
    text_ = avatarInitials(text);
    icon_.clear();
    update();
}

void InitialsAvatar::setIcon(const QString& ligature) {
    icon_ = ligature;
    text_.clear();
    update();
}

void InitialsAvatar::setColors(const QColor& background, const QColor& foreground) {
    background_ = background;
    foreground_ = foreground;
    update();
}

QSize InitialsAvatar::sizeHint() const {
    return QSize(diameter_, diameter_);
}

void InitialsAvatar::paintEvent(QPaintEvent*) {
    const ColorScheme& s = Theme::of(this).colors;
    // Each colour falls back by itself, so a given background can stand with the theme's content
    // colour.
    const QColor bg = background_.isValid() ? background_
                      : s.secondaryContainer.isValid() ? s.secondaryContainer
                                                       : s.secondary;
    const QColor fg = foreground_.isValid()             ? foreground_
                      : s.onSecondaryContainer.isValid() ? s.onSecondaryContainer
                                                         : s.onSecondary;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawEllipse(QRectF(0, 0, diameter_, diameter_));
    p.setPen(fg);
    if (!icon_.isEmpty()) {
        QFont f(material_icons::family());
        f.setPixelSize(int(diameter_ * 0.55));
        p.setFont(f);
        p.drawText(rect(), Qt::AlignCenter, icon_);
        return;
    }
    QFont f = font();
    // A diameter of 40 gives 13 pixels (13.2 cut off); from 30 down the floor of 10 holds.
    f.setPixelSize(std::max(10, int(diameter_ * 0.33)));
    f.setBold(true);
    p.setFont(f);
    p.drawText(rect(), Qt::AlignCenter, text_);
}

}  // namespace qv
