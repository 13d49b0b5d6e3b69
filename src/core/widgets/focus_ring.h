#pragma once

#include <QPointer>
#include <QWidget>

namespace qv {

// The kit's keyboard focus ring: 2 px in the theme's focus colour, 2 px outside the control, drawn
// around whichever kit control holds focus while the user moves by keyboard (Tab, arrows, shortcuts);
// a mouse press hides it until the keyboard is used again. One ring serves the whole application; it
// is installed with the kit's style (ThemeScope) and follows the control as it moves.
//
// Text fields, drop-downs and item views mark focus themselves (their edge or their current row) and
// get no ring. Custom-painted controls whose visible shape is smaller than their rectangle say so with
// setShape.
class FocusRing : public QWidget {
    Q_OBJECT
public:
    // Installs the application-wide ring once; later calls do nothing.
    static void install();
    static FocusRing* instance();

    // The visible shape of `control` in its own coordinates and its corner radius; the ring goes 2 px
    // outside it.
    static void setShape(QWidget* control, const QRect& shape, qreal radius);
    // True for controls that draw their own focus mark.
    static bool drawsOwnFocus(const QWidget* control);
    // True while focus is being moved by keyboard (the ring and the table's row ring show then).
    static bool keyboardActive();

    // The control the ring is drawn around now, or nullptr when it is hidden.
    QWidget* target() const { return isVisible() ? target_.data() : nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend class FocusRingManager;
    FocusRing();
    void surround(QWidget* control);
    void place();
    void detach();

    QPointer<QWidget> target_;
    qreal radius_ = 8;
};

}  // namespace qv
