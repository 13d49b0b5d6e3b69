/*
 * Draws icons by writing their ligature name as text in an icon font, which turns the name into a
 * glyph. The font family is looked up once and shared by the icon engine and both widgets. The
 * engine and IconLabel paint through paintLigature, while IconBadge draws its own circle and text.
 * Colours tied to a palette or theme are read at paint time, so a repaint is enough to pick up a
 * change.
 */
#include "core/widgets/material_icons.h"

#include "core/widgets/theme.h"

#include <QFile>
#include <QFontDatabase>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QPointer>

namespace qv {

namespace {

constexpr const char* kFamily = "Material Icons";
constexpr const char* kFontFiles[] = {
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
    "/usr/share/fonts/opentype/material-design-icons-iconfont/MaterialIcons-Regular.otf",
};

QString loadFamily() {
    // A family the system already knows wins, so no font file is loaded twice.
    if (QFontDatabase::families().contains(QString::fromLatin1(kFamily))) return QString::fromLatin1(kFamily);
    for (const char* path : kFontFiles) {
        if (!QFile::exists(QString::fromLatin1(path))) continue;
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(path));
        if (id >= 0) {
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            // Uses the name the file itself registers, which need not equal kFamily. A file that
            // fails to load or names no family lets the loop try the next one.
            if (!families.isEmpty()) return families.front();
        }
    }
    return {};
}

void paintLigature(QPainter& painter, const QRect& rect, const QString& ligature, const QColor& color) {
    QFont font(material_icons::family());
    font.setPixelSize(std::min(rect.width(), rect.height()));
    font.setStyleStrategy(QFont::PreferAntialias);
    // The painter may belong to a caller that goes on drawing, such as a button, so its font, pen
    // and hints are restored.
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, ligature);
    painter.restore();
}

class LigatureIconEngine : public QIconEngine {
public:
    LigatureIconEngine(QString ligature, QPointer<QWidget> owner, QColor color)
        : ligature_(std::move(ligature)), owner_(std::move(owner)), color_(std::move(color)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        paintLigature(*painter, rect, ligature_, colorFor(mode));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pm(size);
        // A new pixmap has undefined content, so it must be cleared before the glyph is drawn over
        // it.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }
    QIconEngine* clone() const override { return new LigatureIconEngine(ligature_, owner_, color_); }

private:
    QColor colorFor(QIcon::Mode mode) const {
        // The QPointer turns null when the owner is destroyed, so an icon that outlives its widget
        // falls through to `color_`.
        if (owner_) {
            const QPalette::ColorGroup group = mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active;
            return owner_->palette().color(group, QPalette::ButtonText);
        }
        if (mode == QIcon::Disabled) {
            QColor c = color_;
            // Disabled icons in a fixed colour fade instead of changing hue: an alpha of 1.0
            // becomes 0.38.
            c.setAlphaF(c.alphaF() * 0.38f);
            return c;
        }
        return color_;
    }

    QString ligature_;
    QPointer<QWidget> owner_;
    QColor color_;
};

}  // namespace

namespace material_icons {

QString family() {
    // Runs loadFamily on the first call only and keeps an empty result too, so a font installed
    // later is not noticed until restart. The application object must exist by then, as
    // QFontDatabase needs it.
    static const QString f = loadFamily();
    return f;
}

bool available() {
    return !family().isEmpty();
}

QIcon icon(const QString& ligature, QWidget* owner) {
    // QIcon takes ownership of the engine.
    return QIcon(new LigatureIconEngine(ligature, QPointer<QWidget>(owner), QColor()));
}

QIcon icon(const QString& ligature, const QColor& color) {
    return QIcon(new LigatureIconEngine(ligature, nullptr, color));
}

}  // namespace material_icons

IconLabel::IconLabel(const QString& ligature, int size, QWidget* parent)
    : QWidget(parent), ligature_(ligature), size_(size) {
    setFixedSize(size_, size_);
    setAttribute(Qt::WA_TranslucentBackground);
}

void IconLabel::setLigature(const QString& ligature) {
    ligature_ = ligature;
    update();
}

void IconLabel::setColor(const QColor& color) {
    color_ = color;
    update();
}

QSize IconLabel::sizeHint() const {
    return QSize(size_, size_);
}

void IconLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintLigature(painter, rect(), ligature_, color_.isValid() ? color_ : palette().color(QPalette::WindowText));
}

// Stores which ColorScheme members to use, not their colours, so paintEvent can resolve them
// against the theme of the moment.
IconBadge::IconBadge(const QString& ligature, int diameter, int iconSize, QColor ColorScheme::*fill,
                     QColor ColorScheme::*ink, QWidget* parent)
    : QWidget(parent), ligature_(ligature), iconSize_(iconSize), fill_(fill), ink_(ink) {
    setFixedSize(diameter, diameter);
}

void IconBadge::paintEvent(QPaintEvent*) {
    const auto& c = Theme::of(this).colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(c.*fill_);
    p.drawEllipse(rect());
    QFont font(material_icons::family());
    font.setPixelSize(iconSize_);
    p.setFont(font);
    p.setPen(c.*ink_);
    p.drawText(rect(), Qt::AlignCenter, ligature_);
}

}  // namespace qv
