#pragma once

// The full projection rebuild that database maintenance asks for after it swapped in another file:
// the derived tables are emptied and everything is marked dirty, then the kernel result and the
// holdings data are recomputed from the new database. The caller (a maintenance worker) waits for the
// new kernel result.

#include <QPointer>

#include "core/database/maintenance/database_maintenance_controller.h"

namespace qv {

class ProviderContainer;

class KernelProjectionRebuild : public db::ProjectionRebuildRequest {
public:
    explicit KernelProjectionRebuild(ProviderContainer& container);

    // Callable from any thread; the work runs on the container's thread. Fails only when the
    // derived tables cannot be rebuilt (or the container is gone); a failing kernel run shows in the
    // kernel result itself.
    QFuture<void> rebuildAll() override;

private:
    QPointer<ProviderContainer> container_;
};

}  // namespace qv
