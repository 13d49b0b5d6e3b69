#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QTimer;
class QWidget;

namespace qv {

// Shows snack bars at the bottom of an area (the root view's content layer), one at a time.
// UI thread only.
class SnackbarMessenger : public QObject {
    Q_OBJECT
public:
    // How long a snack bar stays unless closed or replaced.
    static constexpr int kDisplayMs = 4000;

    explicit SnackbarMessenger(QWidget* area);
    ~SnackbarMessenger() override;

    // Shows a message with a close button; `isError` paints it in the error-container colour.
    // The message is plain text.
    void show(const QString& message, bool isError = false);
    void hideCurrent();
    // The snack bar on screen, or nullptr.
    QWidget* current() const { return current_; }

    // The nearest messenger at or above the context; nullptr when none.
    static SnackbarMessenger* of(const QWidget* context);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QWidget* area_;
    QPointer<QWidget> current_;
};

// Transient feedback at the bottom of the window.
struct AppSnackbar {
    // Replaces the snack bar on screen (it does not queue). Nothing happens where the context has
    // no messenger.
    static void show(const QWidget* context, const QString& message, bool isError = false);
};

}  // namespace qv
