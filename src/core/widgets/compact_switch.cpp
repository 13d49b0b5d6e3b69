/*
 * Draws a sliding switch whose value belongs to its owner. A click goes through nextCheckState to
 * the callback and leaves the checked state alone; the owner answers with setValue, which changes
 * the state and starts the slide. The animation writes position_, from 0 for off to 1 for on, and
 * paintEvent derives the track colour and knob place from it.
 */
#include "core/widgets/compact_switch.h"

#include <QPainter>
#include <QVariantAnimation>

#include "core/widgets/focus_ring.h"
#include "core/widgets/theme.h"

namespace qv {

namespace {
constexpr int kWidth = 56;
constexpr int kHeight = 32;
constexpr QSizeF kTrack(44, 26);
}  // namespace

// position_ starts at its end value, so the switch first shows without a slide.
CompactSwitch::CompactSwitch(bool value, std::function<void(bool)> onChanged, const QString& tooltip, QWidget* parent)
    : QAbstractButton(parent), slide_(new QVariantAnimation(this)), position_(value ? 1 : 0) {
    setObjectName("CompactSwitch");
    setCheckable(true);
    setChecked(value);
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setFixedSize(kWidth, kHeight);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // The kit's focus ring goes around the track, not the whole box.
    const QPointF corner((kWidth - kTrack.width()) / 2, (kHeight - kTrack.height()) / 2);
    // The track is centred in the box, at 6 and 3 pixels from the corner; half its height as
    // radius gives round ends.
    FocusRing::setShape(this, QRectF(corner, kTrack).toRect(), kTrack.height() / 2);
    slide_->setDuration(140);
    connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        position_ = v.toReal();
        update();
    });
    setOnChanged(std::move(onChanged));
}

// Replacing the callback also sets the enabled state, so an empty function disables the switch.
void CompactSwitch::setOnChanged(std::function<void(bool)> onChanged) {
    onChanged_ = std::move(onChanged);
    setEnabled(static_cast<bool>(onChanged_));
}

void CompactSwitch::setValue(bool value) {
    if (value == isChecked()) return;
    setChecked(value);
    // A running slide is stopped and the new one starts from the current position_, so a change
    // halfway turns back without a jump.
    slide_->stop();
    if (isVisible()) {
        slide_->setStartValue(position_);
        slide_->setEndValue(value ? 1.0 : 0.0);
        slide_->start();
    } else {
        // Nobody sees a hidden switch move, so it goes straight to its end position.
        position_ = value ? 1 : 0;
        update();
    }
}

QSize CompactSwitch::sizeHint() const {
    return QSize(kWidth, kHeight);
}

bool CompactSwitch::hitButton(const QPoint& pos) const {
    return rect().contains(pos);
}

void CompactSwitch::nextCheckState() {
    // The owner holds the value: a click only asks for the other one, and setValue shows it.
    if (onChanged_) onChanged_(!isChecked());
}

void CompactSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& s = Theme::of(this).colors;
    const bool dark = s.brightness == Brightness::dark;
    // On: the success green of the market colours would confuse gains; the primary colour does not.
    const QColor onTrack = s.primary;
    const QColor offTrack = dark ? QColor(0x39, 0x39, 0x3D) : QColor(0xE9, 0xE9, 0xEA);
    QColor track = lerpColor(offTrack, onTrack, position_);
    // In the dark theme the knob changes colour once it is past the middle.
    QColor knob = dark && position_ > 0.5 ? s.onPrimary : QColor(Qt::white);
    if (!isEnabled()) {
        track = withOpacity(track, 0.45);
        knob = withOpacity(knob, 0.8);
    }
    const QRectF trackRect(QPointF((kWidth - kTrack.width()) / 2, (kHeight - kTrack.height()) / 2), kTrack);
    p.setPen(Qt::NoPen);
    p.setBrush(track);
    p.drawRoundedRect(trackRect, kTrack.height() / 2, kTrack.height() / 2);
    const qreal d = kTrack.height() - 4;
    // The knob is 22 wide and keeps 2 pixels from the track's edges, which leaves 18 pixels of
    // travel: x runs from 8 to 26.
    const qreal x = trackRect.left() + 2 + position_ * (kTrack.width() - 4 - d);
    // The same circle half a pixel lower, drawn first, shows as a faint shadow under the knob.
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawEllipse(QRectF(x, trackRect.top() + 2.5, d, d));
    p.setBrush(knob);
    p.drawEllipse(QRectF(x, trackRect.top() + 2, d, d));
}

}  // namespace qv
