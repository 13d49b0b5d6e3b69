#pragma once

// Runs kernel jobs one at a time for the UI thread. A request submitted while a job runs (or while
// suspended) waits; a newer one replaces it, and every caller waiting receives the newest request's
// outcome. Progress goes out as a stream of reports; the last result stays in memory.

#include <QFuture>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/stream.h"
#include "kernel/portfolio_kernel.h"
#include "platform/state/provider.h"
#include "portfolio/domain/projection/projection_models.h"

class QObject;
template <typename T>
class QPromise;

namespace qv {

class KernelExecutor;

class ProjectionCoordinator {
public:
    using LogFn = std::function<void(const std::string&)>;
    using ResultFuture = QFuture<std::shared_ptr<const KernelResult>>;

    ProjectionCoordinator(std::unique_ptr<KernelExecutor> executor, LogFn log,
                          std::unique_ptr<InMemoryProjectionStore> store = nullptr);
    ~ProjectionCoordinator();
    ProjectionCoordinator(const ProjectionCoordinator&) = delete;
    ProjectionCoordinator& operator=(const ProjectionCoordinator&) = delete;

    // Starts the job now when idle and not suspended; otherwise it waits as the pending request. The
    // request is shared read-only with the worker, so a large one is not copied on the calling thread.
    ResultFuture run(std::shared_ptr<const KernelRunRequest> request);
    ResultFuture run(const KernelRunRequest& request);
    // Straight to the executor: not queued, not a job, no progress.
    QFuture<std::shared_ptr<const CanonicalFacts>> buildFacts(std::shared_ptr<const KernelRunRequest> request);
    QFuture<std::shared_ptr<const CanonicalFacts>> buildFacts(const KernelRunRequest& request);

    // A running job finishes; new requests wait until resume.
    void suspend();
    void resume();

    // The current report at once, then every later one.
    Stream<ProjectionProgress> watch() const;
    const ProjectionProgress& progress() const;
    // Jobs started so far.
    std::int64_t generation() const { return generation_; }
    bool isRunning() const { return running_; }
    bool isSuspended() const { return suspended_; }

    void remember(std::shared_ptr<const KernelResult> result);
    std::shared_ptr<const KernelResult> lastResult() const;

    // Abandons a running job (it fails) and ends the progress stream; later requests still run.
    void dispose();

    const KernelExecutor& executor() const { return *executor_; }

private:
    struct Progress;
    using Promise = QPromise<std::shared_ptr<const KernelResult>>;

    ResultFuture start(std::shared_ptr<const KernelRunRequest> request);
    void startPending();
    void emitProgress(ProjectionProgress progress);

    std::unique_ptr<KernelExecutor> executor_;
    LogFn log_;
    std::unique_ptr<InMemoryProjectionStore> store_;
    std::shared_ptr<Progress> progress_;
    std::unique_ptr<QObject> context_;
    std::int64_t generation_ = 0;
    bool running_ = false;
    bool suspended_ = false;
    std::shared_ptr<const KernelRunRequest> pendingRequest_;
    std::shared_ptr<Promise> pendingPromise_;
};

// The one coordinator of the container, over the executor createKernelExecutor picks, logging through
// the logger tagged "投影"; a new logger builds a new coordinator and the old one is disposed.
extern const Provider<std::shared_ptr<ProjectionCoordinator>> projectionCoordinatorProvider;

}  // namespace qv
