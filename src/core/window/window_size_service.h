#pragma once

#include <QObject>
#include <QSize>

#include <functional>
#include <optional>

class QTimer;
class QWidget;

namespace qv {

class PreferencesService;

namespace window_size {
inline constexpr QSize kDefault{1280, 820};
inline constexpr QSize kMinimum{960, 600};
// Assumed when the display cannot be measured, and the largest display the sizing considers.
inline constexpr QSize kAssumedDisplay{2400, 1600};
inline constexpr int kSaveDebounceMs = 450;
}  // namespace window_size

struct WindowSizing {
    QSize minimum;
    QSize initial;
    bool operator==(const WindowSizing&) const = default;
};

// The minimum and first size of the main window for a display (nothing: unmeasured) and the stored size.
WindowSizing computeWindowSizing(std::optional<QSize> display, std::optional<double> storedWidth,
                                 std::optional<double> storedHeight);

// The primary display's size in logical pixels, capped at the assumed display; nothing when it
// cannot be measured.
std::optional<QSize> displayLogicalSize();

using DisplaySizeFn = std::function<std::optional<QSize>()>;

// Stores the window's size once a burst of resizes has paused; sizes below the minimum are ignored.
class WindowSizeKeeper : public QObject {
    Q_OBJECT
public:
    WindowSizeKeeper(QWidget* window, PreferencesService& preferences, QSize minimum);
    // Set once the first sizing is done; resizes before it are not the user's.
    void markInitialSizingFinished() { initialSizingFinished_ = true; }
    bool hasPendingSave() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void save();

    PreferencesService& preferences_;
    QSize minimum_;
    QSize pending_;
    QTimer* timer_ = nullptr;
    bool initialSizingFinished_ = false;
};

// Sizes, centres and shows the window and starts its size keeper. Never fails: errors leave the
// window as it is. `displaySize` is injectable because headless displays report a fixed size.
void initializeWindowSize(QWidget* window, PreferencesService& preferences,
                          const DisplaySizeFn& displaySize = displayLogicalSize);

}  // namespace qv
