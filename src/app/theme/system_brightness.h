#pragma once

#include <QObject>

#include "core/widgets/market_colors.h"

class QDBusVariant;

namespace qv {

// The desktop's light or dark preference, asked of the desktop portal over D-Bus
// (org.freedesktop.appearance color-scheme) and followed while the program runs. Light until the
// portal answers, and light for good where no portal or session bus answers. Never blocks.
class SystemBrightness : public QObject {
    Q_OBJECT
public:
    // `queryPortal` false: stays light and never touches D-Bus (tests).
    explicit SystemBrightness(QObject* parent = nullptr, bool queryPortal = true);

    Brightness brightness() const { return brightness_; }
    // Asks the portal once and waits for its answer at most `timeoutMs`: only for the window's first
    // frame, before the window is shown, where a short wait beats a light flash. False when no answer came.
    bool readNow(int timeoutMs);
    // Sets the value as if the portal had reported it.
    void setBrightness(Brightness brightness);

    // The portal's color-scheme value: 1 is "prefer dark"; 0 (no preference), 2 (prefer light)
    // and anything else are light.
    static Brightness fromColorScheme(uint value);

signals:
    void changed(qv::Brightness brightness);

private slots:
    void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    void query();

    bool queryPortal_ = true;

    Brightness brightness_ = Brightness::light;
};

}  // namespace qv
