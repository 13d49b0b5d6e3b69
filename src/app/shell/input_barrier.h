#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace qv {

// While active, keyboard input and shortcuts meant for anything in the cover's window outside the
// cover are dropped, so a cover that hides the content also keeps it from being used.
class InputBarrier : public QObject {
    Q_OBJECT
public:
    explicit InputBarrier(QWidget* cover);
    ~InputBarrier() override;
    void setActive(bool active);
    bool isActive() const { return active_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> cover_;
    bool active_ = false;
};

}  // namespace qv
