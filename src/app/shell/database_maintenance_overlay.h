#pragma once

#include "platform/state/consumer_widget.h"

class QLabel;

namespace qv {

class InputBarrier;

// Blocks the whole window, dialogs included, while a database maintenance operation runs.
class DatabaseMaintenanceOverlay : public ConsumerWidget {
    Q_OBJECT
public:
    explicit DatabaseMaintenanceOverlay(QWidget* parent = nullptr);
    bool isCovering() const { return covering_; }

protected:
    void build() override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* card_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
    InputBarrier* barrier_ = nullptr;
    bool covering_ = false;
};

}  // namespace qv
