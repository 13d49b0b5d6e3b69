#pragma once

#include <QString>
#include <QWidget>

#include "core/widgets/market_colors.h"

#include <functional>

namespace qv {
class OverlayHost;
class SnackbarMessenger;
class ThemeScope;
namespace l10n {
class LocalizationsScope;
}
}  // namespace qv

namespace qv::test {

// A stand-in for the root view in widget tests: the app theme of one brightness, the catalog of one
// locale, an in-window overlay and a snack-bar messenger over a content widget that fills it.
class ThemedHost : public QWidget {
public:
    explicit ThemedHost(Brightness brightness, const QString& localeTag = QStringLiteral("en"),
                        QSize size = QSize(720, 520));
    ~ThemedHost() override;

    // Puts `content` in the host, filling it; the host owns it.
    void setContent(QWidget* content);
    // A kit page with `banner` above a "Page content" label, so a rendering shows the space the banner takes.
    // Returns the label.
    QWidget* setBannerAbovePage(QWidget* banner);
    QWidget* content() const { return content_; }
    OverlayHost* overlay() const { return overlay_; }
    SnackbarMessenger* messenger() const { return messenger_; }
    Brightness brightness() const { return brightness_; }

    // The texts of the snack bar shown now, joined by "|"; empty when none shows.
    QString snackbarText() const;
    // Saves the rendering as build/screens/<name>_<light|dark>.png.
    QString save(const QString& name);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    Brightness brightness_;
    QWidget* area_;
    QWidget* content_ = nullptr;
    OverlayHost* overlay_;
    SnackbarMessenger* messenger_;
    ThemeScope* theme_;
    l10n::LocalizationsScope* l10n_;
};

// Processes pending events a few times (layouts, deferred deletes, queued calls).
void drainEvents();
// Processes events until `done` holds (workers finish meanwhile), then drains them; false after `ms`.
bool pumpUntil(const std::function<bool()>& done, int ms);

}  // namespace qv::test
