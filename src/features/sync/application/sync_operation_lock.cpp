/*
 * Starts the queue with a finished future, so the first action waits for nothing.
 */
#include "features/sync/application/sync_operation_lock.h"

namespace qv {

SyncOperationLock::SyncOperationLock() {
    QPromise<void> done;
    done.start();
    done.finish();
    tail_ = done.future();
}

}  // namespace qv
