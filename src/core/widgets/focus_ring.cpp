/*
 * Shows one focus ring for the whole application, steered by a manager that filters the
 * application's events. Keys, focus reasons and mouse presses switch its keyboard mode, and focus
 * changes go through follow(), which either hides the ring or puts it around the control. The ring
 * becomes a sibling of that control, so it can reach beyond the control's own rectangle, and the
 * manager also watches the control to move the ring with it. install() needs an existing
 * QApplication.
 */
#include "core/widgets/focus_ring.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>

#include "core/domain/one_of.h"
#include "core/widgets/theme.h"

namespace qv {

namespace {

constexpr int kRingGap = 2;
constexpr int kRingWidth = 2;
constexpr int kRingOutset = kRingGap + kRingWidth;
constexpr const char* kRingShapeProperty = "qv.focusShape";
constexpr const char* kRingRadiusProperty = "qv.focusRadius";

// Other keys, such as letters, do not turn keyboard mode on.
bool isFocusNavigationKey(int key) {
    return isOneOf(key, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right,
                   Qt::Key_Home, Qt::Key_End, Qt::Key_PageUp, Qt::Key_PageDown);
}

// The shape the ring surrounds, in the control's coordinates, and its radius.
std::pair<QRect, qreal> focusShapeOf(const QWidget* w) {
    // A shape given through setShape() comes before the guesses by control type below.
    const QVariant shape = w->property(kRingShapeProperty);
    if (shape.isValid()) return {shape.toRect(), w->property(kRingRadiusProperty).toReal()};
    const QRect r = w->rect();
    if (qobject_cast<const QPushButton*>(w)) {
        // Pills, except the square-cornered floating action button.
        if (w->property("kitRole").toString() == QLatin1String("fab")) return {r, 16};
        // Half the shorter side makes a full pill: a 120 x 40 button gets a radius of 20.
        return {r, std::min(r.height(), r.width()) / 2.0};
    }
    if (qobject_cast<const QToolButton*>(w)) return {r, std::min(r.height(), r.width()) / 2.0};
    return {r, 8};
}

}  // namespace

// Watches focus and input for the whole application and moves the ring. The ring widget lives under
// the focused control's parent, so it may go with that parent; a new one is made when needed.
class FocusRingManager : public QObject {
public:
    // Focus that arrives for a reason other than Tab, Backtab, shortcut or mouse, such as a call
    // from code, leaves this as it was.
    bool keyboard = false;

    FocusRing* ring() {
        // The pointer is null the first time and again after the ring was deleted along with a
        // former parent.
        if (!ring_) ring_ = new FocusRing;
        return ring_;
    }
    FocusRing* current() const { return ring_; }

    void follow(QWidget* focus) {
        // The ring needs a parent to live under and a theme for its colour, so windows, parentless
        // controls and controls outside a ThemeScope get none.
        if (!keyboard || !focus || focus->isWindow() || !focus->parentWidget() || FocusRing::drawsOwnFocus(focus) ||
            !ThemeScope::find(focus)) {
            hide();
            return;
        }
        if (watched_ != focus) {
            // The filter sits on one control at a time; leaving it on the old one would let that
            // control's moves and hiding steer the ring.
            if (watched_) watched_->removeEventFilter(this);
            watched_ = focus;
            focus->installEventFilter(this);
        }
        ring()->surround(focus);
    }

    void hide() {
        if (watched_) watched_->removeEventFilter(this);
        watched_ = nullptr;
        if (ring_) ring_->detach();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == watched_ && watched_) {
            switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
                if (ring_) ring_->place();
                break;
            case QEvent::Hide:
            case QEvent::ParentChange:
                // After a parent change the ring would still sit under the old parent, so it goes
                // until follow() runs again.
                hide();
                break;
            default:
                break;
            }
            return false;
        }
        switch (event->type()) {
        case QEvent::KeyPress:
            if (!keyboard && isFocusNavigationKey(static_cast<QKeyEvent*>(event)->key())) {
                keyboard = true;
                // The filter sees the key before the receiver does, so the ring first appears
                // around the control that already has the focus, even if the key moves nothing.
                follow(QApplication::focusWidget());
            }
            break;
        case QEvent::FocusIn: {
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                reason == Qt::ShortcutFocusReason)
                keyboard = true;
            else if (reason == Qt::MouseFocusReason)
                keyboard = false;
            // Objects that are not widgets can receive FocusIn too, and the cast holds for widgets
            // alone.
            if (watched->isWidgetType()) follow(static_cast<QWidget*>(watched));
            break;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (keyboard) {
                keyboard = false;
                hide();
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    QPointer<FocusRing> ring_;
    QPointer<QWidget> watched_;
};

namespace {
FocusRingManager* gManager = nullptr;
}  // namespace

FocusRing::FocusRing() {
    setObjectName("kitFocusRing");
    // The ring overlaps its control and its neighbours, so it must let clicks through.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void FocusRing::install() {
    if (gManager || !qApp) return;
    gManager = new FocusRingManager;
    gManager->setParent(qApp);
    qApp->installEventFilter(gManager);
    // This also reports focus going to nothing: `now` is null then, and follow() hides the ring.
    QObject::connect(qApp, &QApplication::focusChanged, gManager, [](QWidget*, QWidget* now) {
        if (gManager) gManager->follow(now);
    });
    // The manager dies with the application object; clearing the pointer keeps the static
    // functions usable and lets install() run again.
    QObject::connect(gManager, &QObject::destroyed, [] { gManager = nullptr; });
}

FocusRing* FocusRing::instance() {
    return gManager ? gManager->current() : nullptr;
}

void FocusRing::setShape(QWidget* control, const QRect& shape, qreal radius) {
    control->setProperty(kRingShapeProperty, shape);
    control->setProperty(kRingRadiusProperty, radius);
    if (FocusRing* ring = instance(); ring && ring->target_ == control) ring->place();
}

bool FocusRing::drawsOwnFocus(const QWidget* w) {
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractItemView*>(w);
}

bool FocusRing::keyboardActive() {
    return gManager && gManager->keyboard;
}

void FocusRing::surround(QWidget* control) {
    target_ = control;
    // pos() of the control is relative to its parent, so the ring must share that parent.
    // Reparenting hides a widget, and place() shows it again.
    if (parentWidget() != control->parentWidget()) setParent(control->parentWidget());
    place();
}

void FocusRing::detach() {
    target_ = nullptr;
    hide();
}

void FocusRing::place() {
    if (!target_ || !target_->isVisible()) {
        hide();
        return;
    }
    const auto [shape, radius] = focusShapeOf(target_);
    // The radius grows with the outset to keep the curves parallel. A 120 x 40 pill at (100, 50)
    // gets a 128 x 48 ring at (96, 46) with radius 24.
    radius_ = radius + kRingOutset;
    const QRect box = shape.translated(target_->pos()).adjusted(-kRingOutset, -kRingOutset, kRingOutset, kRingOutset);
    setGeometry(box);
    show();
    raise();
    update();
}

void FocusRing::paintEvent(QPaintEvent*) {
    if (!target_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(Theme::of(target_).colors.focusRing, kRingWidth);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the path moves in by half the line, 1 px, or the outer half
    // would be clipped. The radius shrinks by the same amount.
    const qreal half = kRingWidth / 2.0;
    const QRectF r = QRectF(rect()).adjusted(half, half, -half, -half);
    p.drawRoundedRect(r, radius_ - half, radius_ - half);
}

}  // namespace qv
