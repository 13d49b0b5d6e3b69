#pragma once

#include <QFuture>

namespace qv {

class DataSyncPage;

// The actions of the data sync page that wait: a cloud sync run (with its snapshot recovery), creating and
// restoring a snapshot with their progress dialogs, and the quote sync. Each runs as a flow of the page, so a
// result that comes back after the page closed is dropped.
class DataSyncPageFlows {
public:
    explicit DataSyncPageFlows(DataSyncPage& page) : page_(page) {}

    bool snapshotBusy() const { return snapshotBusy_; }

    QFuture<void> syncNow(bool allowSnapshotRecovery);
    QFuture<void> createSnapshot();
    QFuture<bool> restoreSnapshot(bool confirm);
    QFuture<void> syncMarket();

private:
    void setSnapshotBusy(bool busy);

    DataSyncPage& page_;
    bool snapshotBusy_ = false;
    bool marketStarting_ = false;
    bool syncing_ = false;  // a sync now flow, with its snapshot recovery, is going
};

}  // namespace qv
