#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QLabel;

namespace qv {

class IconLabel;

// Whether the banner shows `error` after the user dismissed `dismissed`: only a new text brings it back.
bool syncErrorBannerShows(const std::optional<std::string>& error, const std::optional<std::string>& dismissed);

// Floats over the bottom of the shell's content while the last sync attempt left an error: the error and
// "View diagnostics"; a click anywhere on it (Enter or Space with the focus) opens the data sync page; its close
// button hides it until the error text changes. The dismissed text lives as long as the banner.
class SyncErrorBanner : public QWidget {
    Q_OBJECT
public:
    explicit SyncErrorBanner(QWidget* parent = nullptr);

    // The error of the sync state (none while sync is off); the banner shows or hides itself.
    void setError(std::optional<std::string> error);
    void dismiss();
    // Lays the banner over the bottom of its parent, above `bottomInset` pixels.
    void place(int bottomInset);
    QString text() const;

    std::function<void()> onOpen;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    std::optional<std::string> error_;
    std::optional<std::string> dismissed_;
    int bottomInset_ = 0;
    QLabel* line_ = nullptr;
    QLabel* diagnostics_ = nullptr;
    IconLabel* icon_ = nullptr;
};

}  // namespace qv
