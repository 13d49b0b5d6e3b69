#pragma once

#include <QAbstractButton>

#include <functional>

class QVariantAnimation;

namespace qv {

// A switch in a 56 × 32 box with a tool tip; without an onChanged callback it is disabled. The
// owner holds the value: a click calls onChanged with the other value, and setValue shows it.
class CompactSwitch : public QAbstractButton {
    Q_OBJECT
public:
    CompactSwitch(bool value, std::function<void(bool)> onChanged, const QString& tooltip, QWidget* parent = nullptr);

    bool value() const { return isChecked(); }
    // Shows a new value without calling onChanged.
    void setValue(bool value);
    void setOnChanged(std::function<void(bool)> onChanged);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;
    bool hitButton(const QPoint& pos) const override;

private:
    std::function<void(bool)> onChanged_;
    QVariantAnimation* slide_;
    qreal position_;
};

}  // namespace qv
