#pragma once

#include "core/widgets/charts/sync_ring_geometry.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QVariantAnimation;

namespace qv {

// What one ring shows.
struct SyncRingOptions {
    std::vector<SyncRingSegment> segments;  // clockwise from the top, in order
    QString icon;                           // icon font ligature
    QColor color;                           // icon, label and spinning arc; invalid: the theme's primary
    QString label;                          // also the accessible name when tappable
    bool showLabel = false;                 // under the icon
    int badgeCount = 0;                     // an unread badge on the icon above 0
    bool spinning = false;
    std::function<void()> onTap;  // none: the ring is inert
    std::optional<double> size;   // the square's side; none: the shorter side it is given
    double iconScale = 0.32;      // icon size as a share of the side
};

// A ring's label as drawn: one line, or two when one would not fit even at two thirds of the size.
struct SyncRingLabel {
    QStringList lines;
    QFont font;
};
SyncRingLabel syncRingFitLabel(const QString& text, QFont font, double width);

// The circular sync gauge: a doughnut of coloured slices with an icon (and optionally a label and an
// unread badge) in the middle, and a quarter arc turning over it while its source works. The whole
// square is one button when it has a tap action.
class SyncRing : public QAbstractButton {
    Q_OBJECT
public:
    explicit SyncRing(SyncRingOptions options, QWidget* parent = nullptr);

    // A changed `spinning` starts the turn (from twelve o'clock) or stops and resets it.
    void setOptions(SyncRingOptions options);
    const SyncRingOptions& options() const { return options_; }

    std::vector<SyncRingSlice> slices() const;
    SyncRingMetrics metrics() const;
    bool isSpinning() const;
    // The turning arc's position, 0…1 of a turn.
    double rotation() const { return rotation_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyInteraction();
    void startSpin();
    void stopSpin();

    SyncRingOptions options_;
    QVariantAnimation* rotation_anim_ = nullptr;  // made on first use
    double rotation_ = 0;
};

}  // namespace qv
