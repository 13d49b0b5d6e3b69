#pragma once

#include <QRect>
#include <QString>

class QWidget;

namespace qv {

// A short message floating above the page for 2.2 s, drawn in the inverse-surface colours. It lets
// clicks through to the page below. Plain text.
struct AppToast {
    static constexpr int kDisplayMs = 2200;

    // Shows the message in the root overlay of the context; without one, as a plain snack bar of
    // the context's messenger; without either, nothing happens. Returns at once.
    static void show(const QWidget* context, const QString& message);

    // Where a toast of `height` goes in an overlay area: 16 from the sides (centred, at most 560
    // wide), 16 above the keyboard when one takes space, otherwise 80 above the bottom safe area.
    static QRect geometry(const QRect& area, int height, int keyboardInset, int safeAreaBottom);
};

}  // namespace qv
