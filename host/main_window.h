#pragma once

#include <QMainWindow>
#include <QRect>

namespace qv {
class ChannelRegistry;
}

namespace qv::host {

// The main window: keeps its first frame, registers the native services, hands itself to App.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(ChannelRegistry& channels);
    QRect initialFrame() const { return initialFrame_; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    ChannelRegistry& channels_;
    QRect initialFrame_;
};

}  // namespace qv::host
