/*
 * Chooses the main window's minimum and first size, shows the window centred, and saves later size
 * changes. initializeWindowSize drives it: it probes the display, lets computeWindowSizing combine
 * that with the stored size, applies the result and then attaches a WindowSizeKeeper. The keeper
 * watches resize events and writes to the preferences only after a pause.
 */
#include "core/window/window_size_service.h"

#include "core/logging/app_logger.h"
#include "core/preferences/preferences_service.h"

#include <QEvent>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace qv {

WindowSizing computeWindowSizing(std::optional<QSize> display, std::optional<double> storedWidth,
                                 std::optional<double> storedHeight) {
    const QSize d = display.value_or(window_size::kAssumedDisplay);
    // The minimum may not exceed the display: on 800 x 600 the usual 960 x 600 shrinks to 800 x
    // 600.
    const QSize m(std::min(window_size::kMinimum.width(), d.width()),
                  std::min(window_size::kMinimum.height(), d.height()));
    // The stored size counts only as a pair. The finite check is needed because infinity would
    // pass the comparisons with the minimum.
    if (storedWidth && storedHeight && std::isfinite(*storedWidth) && std::isfinite(*storedHeight) &&
        *storedWidth >= m.width() && *storedHeight >= m.height()) {
        // A size saved on a larger display is cut to this one: 3000 x 2000 on 1440 x 900 opens at
        // 1440 x 900.
        const double w = std::clamp(*storedWidth, double(m.width()), double(std::max(m.width(), d.width())));
        const double h = std::clamp(*storedHeight, double(m.height()), double(std::max(m.height(), d.height())));
        return {m, QSize(int(std::lround(w)), int(std::lround(h)))};
    }
    return {m, QSize(std::min(window_size::kDefault.width(), d.width()),
                     std::min(window_size::kDefault.height(), d.height()))};
}

std::optional<QSize> displayLogicalSize() {
    try {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return std::nullopt;
        const double ratio = screen->devicePixelRatio();
        // Written as a negation so that NaN is rejected too.
        if (!(ratio > 0)) return std::nullopt;
        // Qt reports the screen in device-independent pixels already: physical size / ratio.
        const QSize logical = screen->size();
        if (logical.width() <= 0 || logical.height() <= 0) return std::nullopt;
        return QSize(std::min(logical.width(), window_size::kAssumedDisplay.width()),
                     std::min(logical.height(), window_size::kAssumedDisplay.height()));
    } catch (...) {
        return std::nullopt;
    }
}

// The window becomes the parent and so owns the keeper. The preferences are held by reference and
// must outlive it.
WindowSizeKeeper::WindowSizeKeeper(QWidget* window, PreferencesService& preferences, QSize minimum)
    : QObject(window), preferences_(preferences), minimum_(minimum) {
    window->installEventFilter(this);
}

bool WindowSizeKeeper::hasPendingSave() const {
    return timer_ && timer_->isActive();
}

bool WindowSizeKeeper::eventFilter(QObject* watched, QEvent* event) {
    if (!initialSizingFinished_ || event->type() != QEvent::Resize) return QObject::eventFilter(watched, event);
    const QSize size = static_cast<QResizeEvent*>(event)->size();
    // One side below the minimum is enough to skip the event; an earlier pending size stays
    // scheduled.
    if (size.width() < minimum_.width() || size.height() < minimum_.height())
        return QObject::eventFilter(watched, event);
    pending_ = size;
    if (!timer_) {
        timer_ = new QTimer(this);
        timer_->setSingleShot(true);
        timer_->setInterval(window_size::kSaveDebounceMs);
        connect(timer_, &QTimer::timeout, this, &WindowSizeKeeper::save);
    }
    // Restarting a running single-shot timer begins the interval anew, so only the last size of a
    // burst is saved.
    timer_->start();
    return QObject::eventFilter(watched, event);
}

void WindowSizeKeeper::save() {
    // A timer callback: nothing may escape into the event loop.
    try {
        preferences_.setWindowSize(pending_.width(), pending_.height());
    } catch (const std::exception& e) {
        AppLogger("Quenval.启动").warning("保存窗口大小失败", e.what());
    } catch (...) {
        AppLogger("Quenval.启动").warning("保存窗口大小失败");
    }
}

void initializeWindowSize(QWidget* window, PreferencesService& preferences, const DisplaySizeFn& displaySize) {
    if (!window) return;
    try {
        std::optional<QSize> display;
        try {
            // An empty function or a throwing probe leaves the display unset, and the sizing then
            // assumes 2400 x 1600.
            display = displaySize ? displaySize() : std::nullopt;
        } catch (...) {
        }
        const WindowSizing sizing = computeWindowSizing(display, preferences.windowWidth(), preferences.windowHeight());
        window->setMinimumSize(sizing.minimum);
        window->resize(sizing.initial);
        if (QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(), sizing.initial);
            // The available geometry leaves out areas such as the taskbar.
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
        window->show();
        // Created only after the sizing above, so those direct resizes never pass through its
        // filter.
        auto* keeper = new WindowSizeKeeper(window, preferences, sizing.minimum);
        keeper->setObjectName("WindowSizeKeeper");
        keeper->markInitialSizingFinished();
    } catch (...) {
        // Start-up goes on with the window as it is.
    }
}

}  // namespace qv
