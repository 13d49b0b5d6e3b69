#pragma once

#include "platform/state/consumer_widget.h"

#include <QFuture>

#include <functional>
#include <memory>
#include <string>

namespace qv {

class AppPage;
class DataSyncPageFlows;
class ScrollColumn;
struct SyncReport;

// Everything that moves data in and out of this device: the quote sync, the cloud events with their
// snapshots, and the mailbox, each as a ring beside its figures and its main action; and the way to
// support. The page does no sync work of its own: it starts the controllers and services and follows
// their providers, so its rings turn whoever started a run. Results that come back after the page
// closed are dropped.
class DataSyncPage : public ConsumerWidget {
    Q_OBJECT
public:
    struct Navigation {
        std::function<void(const std::string&)> push;     // above this page
        std::function<void(const std::string&)> replace;  // in place of this page
    };
    explicit DataSyncPage(Navigation navigation = {}, QWidget* parent = nullptr);
    ~DataSyncPage() override;

    AppPage* appPage() const { return appPage_; }
    bool snapshotBusy() const;

    // Each future finishes when the action has ended, also when the page went away meanwhile.
    // A cloud sync run; a stop that asks for a snapshot leads, once, into restoring one and syncing again.
    QFuture<void> syncNow(bool allowSnapshotRecovery = true);
    QFuture<void> createSnapshot();
    // True when a snapshot was restored.
    QFuture<bool> restoreSnapshot(bool confirm = true);
    QFuture<void> syncMarket();
    void showSyncReport(const SyncReport& report);
    void openSupport();

protected:
    void build() override;
    void showEvent(QShowEvent* event) override;

private:
    friend class DataSyncPageFlows;
    struct Parts;

    QFuture<bool> confirmSnapshotRestoreRequired();
    void go(const char* location, bool push);
    void refreshCloudNumbers();

    Navigation navigation_;
    AppPage* appPage_ = nullptr;
    ScrollColumn* list_ = nullptr;
    std::unique_ptr<Parts> parts_;
    std::unique_ptr<DataSyncPageFlows> flows_;
    bool firstShown_ = false;
};

}  // namespace qv
