#pragma once

// One run of the kernel result provider: the state machine that brings the result up to date from the
// invalidation markers with the least work, persists it, and only then consumes the markers.

#include <QFuture>

#include <memory>

namespace qv {

class KernelResult;
class Ref;

// Starts a run for the provider instance of `ref`; the future has the result the run serves.
QFuture<std::shared_ptr<const KernelResult>> startKernelRun(Ref& ref);

}  // namespace qv
