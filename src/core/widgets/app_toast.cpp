/*
 * Shows a short message as a rounded panel that takes no mouse input and removes itself after a
 * fixed time. show() hands the panel to the nearest overlay host together with a callback that
 * works out its rectangle, and the panel's timer asks the host to remove it. Where there is no
 * overlay host, the message goes to the snack bar messenger instead, and without that nothing is
 * shown.
 */
#include "core/widgets/app_toast.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "core/widgets/app_snackbar.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/overlay_host.h"
#include "core/widgets/theme.h"

namespace qv {

namespace {

constexpr int kSideMargin = 16;
constexpr int kToastMaxWidth = 560;

// One toast: a rounded panel that dismisses itself when its timer fires.
class ToastOverlay : public QWidget {
public:
    ToastOverlay(const QString& message, QColor background, const QColor& foreground)
        : background_(std::move(background)) {
        setObjectName("AppToast");
        setProperty("kitRole", "toast");
        // Clicks pass through to whatever lies under the toast.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(spacing::xl, 14, spacing::xl, 14);
        label_ = new QLabel(message, this);
        label_->setObjectName("toastMessage");
        label_->setTextFormat(Qt::PlainText);
        label_->setWordWrap(true);
        label_->setAlignment(Qt::AlignCenter);
        label_->setStyleSheet(
            QStringLiteral("color: %1; font-size: 14px; font-weight: 600;").arg(cssColor(foreground)));
        layout->addWidget(label_);
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(18);
        shadow->setOffset(0, 3);
        shadow->setColor(QColor(0, 0, 0, 70));
        setGraphicsEffect(shadow);
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);  // a coarse timer may fire 5 % early
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            // Calling an empty std::function throws, so a toast without a dismiss callback just
            // stays.
            if (dismiss_) dismiss_();
        });
    }

    void setDismiss(std::function<void()> dismiss) { dismiss_ = std::move(dismiss); }

    // The label wraps in the width left between the side margins, then the vertical margins are
    // added: a label 20 high gives 20 + 14 + 14 = 48.
    int heightFor(int width) const {
        const QMargins m = layout()->contentsMargins();
        return label_->heightForWidth(width - m.left() - m.right()) + m.top() + m.bottom();
    }

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        // Time counts from the first show; hiding the toast and showing it again does not restart
        // the timer.
        if (!started_) {
            started_ = true;
            timer_.start(AppToast::kDisplayMs);
        }
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(background_);
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }

private:
    QColor background_;
    std::function<void()> dismiss_;
    QLabel* label_;
    QTimer timer_;  // a member: removing the toast early cancels it
    bool started_ = false;
};

}  // namespace

// An open keyboard replaces the safe area rather than adding to it. In an 800 by 600 area at the
// origin, a toast 48 high gets width 560, x 16 + (768 - 560) / 2 = 120 and, with no insets, y 600
// - 80 - 48 = 472. A keyboard of 300 moves y to 600 - 316 - 48 = 236. The + 1 is there because
// QRect::bottom() is the last row inside the rect.
QRect AppToast::geometry(const QRect& area, int height, int keyboardInset, int safeAreaBottom) {
    const int available = std::max(0, area.width() - 2 * kSideMargin);
    const int width = std::min(available, kToastMaxWidth);
    const int x = area.left() + kSideMargin + (available - width) / 2;
    const int bottom = keyboardInset > 0 ? keyboardInset + 16 : safeAreaBottom + 80;
    return QRect(x, area.bottom() + 1 - bottom - height, width, height);
}

void AppToast::show(const QWidget* context, const QString& message) {
    OverlayHost* host = OverlayHost::of(context);
    if (!host) {
        if (SnackbarMessenger* messenger = SnackbarMessenger::of(context)) {
            messenger->hideCurrent();
            messenger->show(message);
        }
        return;
    }
    // The colours of the context now; a later theme change does not repaint a toast in flight.
    const ColorScheme& scheme = Theme::of(context).colors;
    auto* toast = new ToastOverlay(message, scheme.inverseSurface, scheme.onInverseSurface);
    QPointer<OverlayHost> hostGuard(host);
    QPointer<QWidget> self(toast);
    // Host and toast can each be gone by the time the timer fires, so both are held weakly.
    toast->setDismiss([hostGuard, self] {
        if (hostGuard && self) hostGuard->remove(self);
    });
    // The insets are read on each call, so a new placement follows the keyboard. geometry() runs
    // twice: the first call, with height 0, yields only the width, which the wrapped text needs
    // before its height is known.
    host->insert(toast, [toast, hostGuard](const QRect& area, const QWidget&) {
        const int keyboard = hostGuard ? hostGuard->keyboardInset() : 0;
        const int safe = hostGuard ? hostGuard->safeAreaBottom() : 0;
        const int width = AppToast::geometry(area, 0, keyboard, safe).width();
        return AppToast::geometry(area, toast->heightFor(width), keyboard, safe);
    });
}

}  // namespace qv
