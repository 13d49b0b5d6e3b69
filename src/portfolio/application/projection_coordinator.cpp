/*
 * Runs one kernel job at a time and turns its outcome into a future, a stored snapshot and a
 * series of progress reports. A request either goes straight to start() or becomes the single
 * pending one, which startPending() picks up when a job ends or when resume() is called.
 * Completion arrives through whenFinished on context_, and that continuation stores the result,
 * clears running_, settles the caller and only then looks for pending work. Every report passes
 * through emitProgress, which keeps the latest one for progress() and for new listeners of
 * watch().
 */
#include "portfolio/application/projection_coordinator.h"

#include <QObject>
#include <QPromise>

#include <utility>

#include "core/async/continue_on.h"
#include "platform/compute/kernel_executor.h"
#include "platform/services/app_service_providers.h"

namespace qv {

// Held by shared_ptr so that streams handed out by watch() can keep a weak reference and notice
// when the coordinator is gone.
struct ProjectionCoordinator::Progress {
    ProjectionProgress current;
    StreamController<ProjectionProgress> controller;
    bool closed = false;
};

namespace {

void failPromise(QPromise<std::shared_ptr<const KernelResult>>& promise, std::exception_ptr error) {
    promise.setException(error);
    promise.finish();
}

}  // namespace

ProjectionCoordinator::ProjectionCoordinator(std::unique_ptr<KernelExecutor> executor, LogFn log,
                                             std::unique_ptr<InMemoryProjectionStore> store)
    : executor_(std::move(executor)),
      log_(std::move(log)),
      store_(store ? std::move(store) : std::make_unique<InMemoryProjectionStore>()),
      progress_(std::make_shared<Progress>()),
      context_(std::make_unique<QObject>()) {}

// The order matters: the executor stops first, then dropping context_ cancels the continuations
// that capture this, and only then is the promise of callers still waiting failed, since no job
// will ever settle it.
ProjectionCoordinator::~ProjectionCoordinator() {
    executor_->dispose();
    context_.reset();  // a running job's caller is failed through its dropped continuation
    if (pendingPromise_) {
        failPromise(*pendingPromise_, std::make_exception_ptr(KernelStateError("投影协调器已释放")));
        pendingPromise_.reset();
    }
    progress_->controller.close();
}

ProjectionCoordinator::ResultFuture ProjectionCoordinator::run(const KernelRunRequest& request) {
    return run(std::make_shared<const KernelRunRequest>(request));
}

ProjectionCoordinator::ResultFuture ProjectionCoordinator::run(std::shared_ptr<const KernelRunRequest> request) {
    if (!running_ && !suspended_) return start(std::move(request));
    // Only the request is replaced; the promise is kept, so callers who queued earlier hold the
    // same future as the newest one.
    pendingRequest_ = std::move(request);
    if (!pendingPromise_) {
        pendingPromise_ = std::make_shared<Promise>();
        pendingPromise_->start();
    }
    // copyWith keeps the generation, stage and fraction of the running job; while suspended before
    // any job, the generation stays 0.
    emitProgress(progress_->current.copyWith(
        ProjectionPhase::running, suspended_ ? "投影暂停中，等待批量操作完成" : "已有任务运行，已排队下一次计算"));
    return pendingPromise_->future();
}

QFuture<std::shared_ptr<const CanonicalFacts>> ProjectionCoordinator::buildFacts(const KernelRunRequest& request) {
    return buildFacts(std::make_shared<const KernelRunRequest>(request));
}

QFuture<std::shared_ptr<const CanonicalFacts>> ProjectionCoordinator::buildFacts(
    std::shared_ptr<const KernelRunRequest> request) {
    return executor_->buildFacts(std::move(request));
}

ProjectionCoordinator::ResultFuture ProjectionCoordinator::start(std::shared_ptr<const KernelRunRequest> request) {
    running_ = true;
    // The callbacks capture this number by value, so their reports stay tied to this job.
    const std::int64_t g = ++generation_;
    emitProgress({ProjectionPhase::loadingFacts, g, std::nullopt, 0, 0, "准备投影", std::nullopt, 0});

    auto promise = std::make_shared<Promise>();
    promise->start();
    ResultFuture future = promise->future();
    // Both callbacks hold a bare this, so the executor must not call them after its dispose(),
    // which the destructor calls first.
    ResultFuture job = executor_->run(
        std::move(request),
        [this, g](const KernelProgress& p) {
            emitProgress({ProjectionPhase::running, g, p.stage, p.done, p.total, projectionStageLabel(p.stage),
                          std::nullopt, overallProjectionFraction(p)});
        },
        [this](const std::string& line) {
            if (log_) log_(line);
        });
    whenFinished(
        job, context_.get(),
        [this, g, promise](const ResultFuture& done) {
            std::exception_ptr error;
            std::shared_ptr<const KernelResult> result;
            try {
                // waitForFinished is not const, so it is called on a copy that shares the same
                // state.
                QFuture<std::shared_ptr<const KernelResult>>(done).waitForFinished();  // rethrows a failure
                // A cancelled future can finish without an exception and without a result; it is
                // turned into an error here, before result() is asked for.
                if (done.resultCount() == 0) throw KernelStateError("kernel job cancelled");
                result = done.result();
                emitProgress({ProjectionPhase::persisting, g, std::nullopt, 0, 0, "写入投影", std::nullopt, 0.98});
                // A throw from the store also lands in the catch below: the job then counts as
                // failed, with no stage and the fraction 0.98 of the persisting report.
                store_->write(ProjectionSnapshot{result});
                emitProgress({ProjectionPhase::completed, g, std::nullopt, 0, 0, "投影完成", std::nullopt, 1});
            } catch (...) {
                error = unwrapFutureException(std::current_exception());
                // This refers to the report that emitProgress overwrites; the new report is built
                // completely from it before the call, so stage and fraction are those reached
                // before the failure.
                const ProjectionProgress& now = progress_->current;
                emitProgress({ProjectionPhase::failed, g, now.stage, 0, 0, "投影失败",
                              ProjectionFailure{now.stage, kernelErrorText(error)}, now.fraction});
            }
            // Cleared only after the last report, so a run() made by a listener of that report
            // still queues, and before startPending(), which does nothing while it is set.
            running_ = false;
            if (error) {
                failPromise(*promise, error);
            } else {
                promise->addResult(result);
                promise->finish();
            }
            startPending();
        },
        [promise] { failPromise(*promise, std::make_exception_ptr(KernelStateError("投影协调器已释放"))); });
    return future;
}

void ProjectionCoordinator::startPending() {
    if (running_ || suspended_ || !pendingRequest_) return;
    // Both fields are emptied before start(), so a request arriving during it opens a new pending
    // slot instead of joining this one.
    auto request = std::exchange(pendingRequest_, nullptr);
    auto waiting = std::exchange(pendingPromise_, nullptr);
    ResultFuture job = start(std::move(request));
    // The waiting callers got their future before this job existed, so its outcome is copied over
    // to their promise; result() rethrows a failure.
    whenFinished(
        job, context_.get(),
        [waiting](const ResultFuture& done) {
            try {
                waiting->addResult(done.result());
                waiting->finish();
            } catch (...) {
                failPromise(*waiting, unwrapFutureException(std::current_exception()));
            }
        },
        [waiting] { failPromise(*waiting, std::make_exception_ptr(KernelStateError("投影协调器已释放"))); });
}

void ProjectionCoordinator::suspend() {
    if (suspended_) return;
    suspended_ = true;
    if (log_) log_("[投影] 已暂停，等待当前操作完成");
}

void ProjectionCoordinator::resume() {
    if (!suspended_) return;
    suspended_ = false;
    if (log_) log_("[投影] 已恢复");
    // Does nothing while a job from before the suspension still runs; the end of that job starts
    // the pending request.
    startPending();
}

Stream<ProjectionProgress> ProjectionCoordinator::watch() const {
    std::weak_ptr<Progress> weak = progress_;
    return Stream<ProjectionProgress>([weak](Stream<ProjectionProgress>::DataFn onData,
                                             Stream<ProjectionProgress>::ErrorFn onError,
                                             Stream<ProjectionProgress>::DoneFn onDone) {
        // The lookup happens at listen time, so a stream kept longer than its coordinator just
        // reports done.
        auto state = weak.lock();
        if (!state) {
            if (onDone) onDone();
            return Subscription([] {});
        }
        if (onData) onData(state->current);
        return state->controller.stream().listen(std::move(onData), std::move(onError), std::move(onDone));
    });
}

const ProjectionProgress& ProjectionCoordinator::progress() const {
    return progress_->current;
}

void ProjectionCoordinator::emitProgress(ProjectionProgress progress) {
    progress_->current = std::move(progress);
    // After dispose() the current report still changes, but nothing more is added to the closed
    // controller.
    if (!progress_->closed) progress_->controller.add(progress_->current);
}

// Replaces the stored result without a job: no report and no new generation.
void ProjectionCoordinator::remember(std::shared_ptr<const KernelResult> result) {
    store_->write(ProjectionSnapshot{std::move(result)});
}

std::shared_ptr<const KernelResult> ProjectionCoordinator::lastResult() const {
    const auto& snapshot = store_->read();
    return snapshot ? snapshot->result : nullptr;
}

void ProjectionCoordinator::dispose() {
    executor_->dispose();
    // Set before closing, so a listener that calls run() from its done callback does not add to
    // the controller.
    progress_->closed = true;
    progress_->controller.close();
}

const Provider<std::shared_ptr<ProjectionCoordinator>> projectionCoordinatorProvider{
    "projectionCoordinatorProvider", [](Ref& ref) {
        const AppLogger logger = ref.watch(taggedLoggerProvider("投影"));
        auto executor = createKernelExecutor();
        logger.info("[投影] executor=" + executor->typeName());
        auto coordinator = std::make_shared<ProjectionCoordinator>(
            std::move(executor), [logger](const std::string& line) { logger.info(line); });
        // A weak reference keeps the dispose hook from prolonging the coordinator's life;
        // dispose() is called explicitly because others may still share ownership.
        std::weak_ptr<ProjectionCoordinator> weak = coordinator;
        ref.onDispose([weak] {
            if (auto c = weak.lock()) c->dispose();
        });
        return coordinator;
    }};

}  // namespace qv
