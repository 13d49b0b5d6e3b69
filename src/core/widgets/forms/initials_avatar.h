#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace qv {

// The text of an initials avatar: the text itself when it has at most `letters` characters, else its
// first `letters` characters; upper-cased either way.
QString avatarInitials(const QString& text, int letters = 2);

// A round avatar in a container colour with initials (small, bold) or an icon of the icon font in the
// matching content colour. Without colours of its own it takes the theme's secondary container and
// its content colour, when it paints.
class InitialsAvatar : public QWidget {
    Q_OBJECT
public:
    explicit InitialsAvatar(int diameter = 40, QWidget* parent = nullptr);

    // Shows the initials of `text`.
    void setInitials(const QString& text);
    // Shows an icon instead of initials.
    void setIcon(const QString& ligature);
    // Invalid colours return to the theme's.
    void setColors(const QColor& background, const QColor& foreground);
    QString text() const { return text_; }
    QString icon() const { return icon_; }
    // The colours given; invalid while the theme's are used.
    QColor background() const { return background_; }
    QColor foreground() const { return foreground_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int diameter_;
    QString text_;
    QString icon_;
    QColor background_;
    QColor foreground_;
};

}  // namespace qv
