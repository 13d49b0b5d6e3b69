#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QWidget>

namespace qv {

struct ColorScheme;

// Icons from the Material Design icon font, named by their ligature ("inbox", "refresh").
namespace material_icons {

// The font family; loads the font file when the system has not registered it yet.
QString family();
// True when the icon font is available.
bool available();
// An icon drawn in the button text colour of `owner` at paint time, so it follows the theme.
QIcon icon(const QString& ligature, QWidget* owner);
// An icon in a fixed colour.
QIcon icon(const QString& ligature, const QColor& color);

}  // namespace material_icons

// One icon of the font at a fixed pixel size; its colour is a fixed one or, by default, the
// text colour of its palette.
class IconLabel : public QWidget {
    Q_OBJECT
public:
    explicit IconLabel(const QString& ligature, int size = 24, QWidget* parent = nullptr);

    const QString& ligature() const { return ligature_; }
    void setLigature(const QString& ligature);
    void setColor(const QColor& color);  // invalid colour: the palette's text colour
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString ligature_;
    int size_;
    QColor color_;
};

// One icon of the font centred in a filled circle; both colours are roles of the current theme, read
// at paint time.
class IconBadge : public QWidget {
public:
    IconBadge(const QString& ligature, int diameter, int iconSize, QColor ColorScheme::*fill, QColor ColorScheme::*ink,
              QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString ligature_;
    int iconSize_;
    QColor ColorScheme::*fill_;
    QColor ColorScheme::*ink_;
};

}  // namespace qv
