#pragma once

#include "features/sync/domain/sync_snapshot_types.h"

#include <QFuture>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace qv {

class CancelToken;
class Clock;
class DioSnapshotTransfer;
class SnapshotCipher;
class SyncOperationLock;
class SyncSnapshotGateway;
namespace db {
class AppDatabase;
}

// Whole encrypted copies of the synced data in the cloud: creates and uploads one, restores the latest in
// place of the local synced tables, and bootstraps an empty device from it. Creation and restore hold the
// operation lock; their blocking work runs on the thread pool.
class SyncSnapshotService : public std::enable_shared_from_this<SyncSnapshotService> {
public:
    using Hook = std::function<QFuture<void>()>;

    // `beforeReplace` runs after a download was verified and before any table is touched (a safety image);
    // `catchUp` pulls the events after a restored snapshot without taking the lock.
    SyncSnapshotService(std::shared_ptr<db::AppDatabase> db, std::shared_ptr<SyncSnapshotGateway> gateway,
                        std::shared_ptr<SnapshotCipher> cipher, std::shared_ptr<SyncOperationLock> lock,
                        Hook beforeReplace, Hook catchUp, const Clock& clock,
                        std::shared_ptr<DioSnapshotTransfer> transfer = {});
    ~SyncSnapshotService();

    QFuture<SyncSnapshotResult> createSnapshot();
    // Stops the running upload, if any.
    void cancelUpload();
    QFuture<SyncSnapshotResult> restoreLatest();
    // Restores only on a device without business data and without unsent changes; none when nothing was
    // restored.
    QFuture<std::optional<SyncSnapshotResult>> bootstrapIfNeeded();

    SyncRestorePhase restorePhase() const;
    // Between 0 and 1 while an upload runs; none otherwise.
    std::optional<double> uploadProgress() const;
    // Told, on the thread that made it, of every change of the phase or the progress.
    void setOnChange(std::function<void()> onChange);

    // A decompressed snapshot larger than this is refused rather than filling the memory.
    static constexpr std::size_t kMaxPlainBytes = std::size_t(1) << 30;

private:
    SyncSnapshotResult create();
    SyncSnapshotResult restore();
    std::optional<SyncSnapshotResult> bootstrap();
    QFuture<SyncSnapshotResult> restoreJoined();
    void setPhase(SyncRestorePhase phase);
    void setProgress(std::optional<double> progress);
    void notifyChange();

    std::shared_ptr<db::AppDatabase> db_;
    std::shared_ptr<SyncSnapshotGateway> gateway_;
    std::shared_ptr<SnapshotCipher> cipher_;
    std::shared_ptr<SyncOperationLock> lock_;
    Hook beforeReplace_, catchUp_;
    const Clock& clock_;
    std::shared_ptr<DioSnapshotTransfer> transfer_;

    mutable std::mutex mutex_;
    SyncRestorePhase phase_ = SyncRestorePhase::idle;
    std::optional<double> progress_;
    std::shared_ptr<CancelToken> uploadToken_;
    std::optional<QFuture<SyncSnapshotResult>> restoreInFlight_;
    std::optional<QFuture<std::optional<SyncSnapshotResult>>> bootstrapInFlight_;
    std::function<void()> onChange_;
};

}  // namespace qv
