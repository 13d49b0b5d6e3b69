/*
 * Runs kernel jobs on pool threads and brings their messages back to the calling thread through a
 * Port, whose queued calls need that thread's event loop. A run is held in job_ until its first
 * outcome, which closes the port and then settles the promise; later messages are dropped. Facts
 * builds use the same workers and ports but have no entry in job_, so they neither block a run nor
 * end with dispose. A worker holds the port, the request and, for a run, a copy of the compute; it
 * does not use the executor itself.
 */
#include "platform/compute/kernel_executor_io.h"

#include <QMetaObject>
#include <QObject>
#include <QPromise>
#include <QThreadPool>

#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/async/continue_on.h"
#include "core/async/sanitizer_hand_off.h"
#include "core/error/exception_text.h"
#include "kernel/portfolio_kernel.h"
#include "platform/compute/kernel_executor_inline.h"

namespace qv {

// Named, not anonymous: IsolateKernelExecutor::Job, a member of a class with linkage, holds a Port.
namespace kernel_io {

// One message of a worker: any number of progress and log messages, then one result or error,
// then the exit notice.
struct WorkerMessage {
    enum class Type { progress, log, result, error, exit };
    // Exit is the default, so a plain WorkerMessage{} is the closing notice both workers post.
    Type type = Type::exit;
    KernelProgress progress;
    std::optional<std::string> text;
    // A run fills result and a facts build fills facts; both send Type::result, so each receiver
    // checks its own pointer.
    std::shared_ptr<const KernelResult> result;
    std::shared_ptr<const CanonicalFacts> facts;
};

// The receiving end of a worker's messages, on the thread that created it. Once closed, messages
// still arriving (an abandoned worker finishing) are dropped.
class Port : public std::enable_shared_from_this<Port> {
public:
    // The QObject belongs to the constructing thread, and that is what makes queued calls run
    // there. Create a Port on the thread that is to get the messages.
    explicit Port(std::function<void(const WorkerMessage&)> onMessage)
        : receiver_(new QObject), onMessage_(std::move(onMessage)) {}
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    ~Port() {
        std::lock_guard lock(mutex_);
        // The last reference may be dropped on a worker, so deletion is left to the receiver's own
        // thread.
        if (receiver_) receiver_->deleteLater();
    }

    // From the worker.
    void post(WorkerMessage message) {
        // Held through invokeMethod, so close() cannot give up the receiver between the null check
        // and the use.
        std::lock_guard lock(mutex_);
        if (receiver_ == nullptr) return;
        handOffRelease(this);
        QMetaObject::invokeMethod(
            receiver_,
            [self = shared_from_this(), message = std::move(message)] {
                handOffAcquire(self.get());
                self->deliver(message);
            },
            Qt::QueuedConnection);
    }

    // On the receiving thread.
    void close() {
        std::lock_guard lock(mutex_);
        if (receiver_ == nullptr) return;
        receiver_->deleteLater();
        receiver_ = nullptr;
        // Frees the callbacks and whatever they captured, even while an abandoned worker still
        // holds the port.
        onMessage_ = nullptr;
    }

private:
    void deliver(const WorkerMessage& message) {
        std::function<void(const WorkerMessage&)> handler;
        {
            std::lock_guard lock(mutex_);
            if (receiver_ == nullptr) return;
            // Copied under the lock and called without it: the handler may call close(), which
            // takes this same non-recursive mutex and clears onMessage_. The copy keeps the
            // running function alive through that.
            handler = onMessage_;
        }
        if (handler) handler(message);
    }

    std::mutex mutex_;
    QObject* receiver_;
    std::function<void(const WorkerMessage&)> onMessage_;
};

}  // namespace kernel_io

namespace {

using kernel_io::Port;
using kernel_io::WorkerMessage;

// Workers of kernel jobs. Its destruction at exit waits for abandoned jobs to end.
QThreadPool& kernelWorkers() {
    static QThreadPool* pool = [] {
        static QThreadPool p;
        p.setMaxThreadCount(16);  // an abandoned job must never hold back the next one
        return &p;
    }();
    return *pool;
}

// Carries an exception across as text. One not derived from std::exception leaves the text empty,
// and the receiver puts in its own wording: a thrown 42 in a run ends as "Bad state: kernel
// isolate failed".
WorkerMessage errorMessage(std::exception_ptr error) {
    WorkerMessage m;
    m.type = WorkerMessage::Type::error;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        m.text = e.what();
    } catch (...) {
    }
    return m;
}

// A test's compute when given, else the kernel's, which lets the request's activities go once normalised
// where this worker holds the only reference to the request (the caller handed it over).
void kernelWorkerMain(const std::shared_ptr<Port>& port, const IsolateKernelExecutor::Compute& compute,
                      const KernelRequestPtr& request) {
    try {
        const KernelLogCallback log = [&](const std::string& line) {
            WorkerMessage m;
            m.type = WorkerMessage::Type::log;
            m.text = line;
            port->post(std::move(m));
        };
        const KernelProgressCallback progress = [&](const KernelProgress& p) {
            WorkerMessage m;
            m.type = WorkerMessage::Type::progress;
            m.progress = p;
            port->post(std::move(m));
        };
        // A given compute wins even over a request held alone. Otherwise the count decides: run()
        // with a plain reference makes a fresh copy and moves it along to this worker, so the
        // count is 1; a caller who kept its pointer makes it at least 2.
        KernelResult result = compute                    ? compute(*request, log, progress)
                              : request.use_count() == 1 ? PortfolioKernel::computeAsSoleHolder(*request, log, progress)
                                                         : PortfolioKernel::compute(*request, log, progress);
        WorkerMessage m;
        m.type = WorkerMessage::Type::result;
        m.result = std::make_shared<const KernelResult>(std::move(result));
        port->post(std::move(m));
    } catch (...) {
        port->post(errorMessage(std::current_exception()));
    }
    // Posted after a success or a failure alike. The outcome before it has normally closed the
    // port, so this notice settles the promise only if no outcome came.
    port->post(WorkerMessage{});
}

// The facts counterpart: no callbacks, and the value travels in facts, not in result.
void factsWorkerMain(const std::shared_ptr<Port>& port, const KernelRunRequest& request) {
    try {
        WorkerMessage m;
        m.type = WorkerMessage::Type::result;
        m.facts = std::make_shared<const CanonicalFacts>(normalizeKernelFacts(request.input));
        port->post(std::move(m));
    } catch (...) {
        port->post(errorMessage(std::current_exception()));
    }
    port->post(WorkerMessage{});
}

template <class T>
void fail(QPromise<T>& promise, const std::string& message) {
    promise.setException(std::make_exception_ptr(KernelStateError(message)));
    promise.finish();
}

}  // namespace

// One run in progress. Its address also serves as identity: the handler compares it with job_ to
// tell whether its run is still the current one.
struct IsolateKernelExecutor::Job {
    std::shared_ptr<Port> port;
    std::shared_ptr<QPromise<std::shared_ptr<const KernelResult>>> promise;
};

IsolateKernelExecutor::IsolateKernelExecutor(Compute compute) : compute_(std::move(compute)) {}

IsolateKernelExecutor::~IsolateKernelExecutor() {
    // Closes the port, so messages still queued cannot reach the handler and its pointer to this
    // executor.
    dispose();
}

QFuture<std::shared_ptr<const KernelResult>> IsolateKernelExecutor::run(KernelRequestPtr request,
                                                                        KernelProgressCallback onProgress,
                                                                        KernelLogCallback onLog) {
    auto promise = std::make_shared<QPromise<std::shared_ptr<const KernelResult>>>();
    auto future = promise->future();
    promise->start();
    // The refused call gets a future that has already failed; the running job is left as it was.
    if (job_) {
        fail(*promise, "KernelExecutor 同时只能运行一个任务");
        return future;
    }
    auto job = std::make_shared<Job>();
    job->promise = promise;
    // Weak because the job owns the port and the port owns the handler; a strong pointer here
    // would close the circle and keep all three alive.
    std::weak_ptr<Job> weakJob = job;
    // Only the first outcome counts; the executor is reached only while the job is its current one.
    job->port = std::make_shared<Port>(
        [this, weakJob, onProgress = std::move(onProgress), onLog = std::move(onLog)](const WorkerMessage& m) {
            auto current = weakJob.lock();
            if (!current || current != job_) return;
            switch (m.type) {
            case WorkerMessage::Type::progress:
                if (onProgress) onProgress(m.progress);
                return;
            case WorkerMessage::Type::log:
                if (onLog) onLog(m.text.value_or(""));
                return;
            case WorkerMessage::Type::result:
                if (!m.result) return;
                // The job is cleared before the promise is settled, so code reacting to the future
                // finds busy() false and can start the next run. The local pointer keeps the
                // promise alive meanwhile.
                finishJob();
                current->promise->addResult(m.result);
                current->promise->finish();
                return;
            case WorkerMessage::Type::error:
                finishJob();
                fail(*current->promise, m.text.value_or("kernel isolate failed"));
                return;
            case WorkerMessage::Type::exit:
                finishJob();
                fail(*current->promise, "kernel isolate 在返回结果前退出");
                return;
            }
        });
    job_ = job;
    kernelWorkers().start([port = job->port, compute = compute_, request = std::move(request)]() {
        kernelWorkerMain(port, compute, request);
    });
    return future;
}

// Gives up the current job and closes its port but leaves the promise unsettled. A caller must
// hold its own reference to the job and settle the promise afterwards.
void IsolateKernelExecutor::finishJob() {
    if (!job_) return;
    auto job = std::exchange(job_, nullptr);
    job->port->close();
}

QFuture<std::shared_ptr<const CanonicalFacts>> IsolateKernelExecutor::buildFacts(KernelRequestPtr request) {
    auto promise = std::make_shared<QPromise<std::shared_ptr<const CanonicalFacts>>>();
    auto future = promise->future();
    promise->start();
    // The handler must close the port that holds it, yet the port does not exist when the handler
    // is made, so both share this slot. The slot and the port then keep each other alive until
    // close() empties the slot and clears the handler.
    auto port = std::make_shared<std::shared_ptr<Port>>();
    *port = std::make_shared<Port>([promise, port](const WorkerMessage& m) {
        auto close = [&] {
            if (auto p = std::exchange(*port, nullptr)) p->close();
        };
        switch (m.type) {
        case WorkerMessage::Type::progress:
        case WorkerMessage::Type::log:
            return;
        case WorkerMessage::Type::result:
            if (!m.facts) return;
            close();
            promise->addResult(m.facts);
            promise->finish();
            return;
        case WorkerMessage::Type::error:
            close();
            fail(*promise, m.text.value_or("facts isolate failed"));
            return;
        case WorkerMessage::Type::exit:
            close();
            fail(*promise, "facts isolate 在返回结果前退出");
            return;
        }
    });
    kernelWorkers().start([port = *port, request = std::move(request)]() { factsWorkerMain(port, *request); });
    return future;
}

// Does nothing when idle, so a second call or the destructor after it is harmless. The future
// fails here, without waiting for a message from the worker.
void IsolateKernelExecutor::dispose() {
    if (!job_) return;
    auto job = job_;
    finishJob();
    fail(*job->promise, "kernel isolate 在返回结果前退出");
}

QFuture<std::shared_ptr<const KernelResult>> KernelExecutor::run(const KernelRunRequest& request,
                                                                 KernelProgressCallback onProgress,
                                                                 KernelLogCallback onLog) {
    // The copy is made on the calling thread, so the caller may change or destroy its request once
    // this returns.
    return run(std::make_shared<const KernelRunRequest>(request), std::move(onProgress), std::move(onLog));
}

QFuture<std::shared_ptr<const CanonicalFacts>> KernelExecutor::buildFacts(const KernelRunRequest& request) {
    return buildFacts(std::make_shared<const KernelRunRequest>(request));
}

std::unique_ptr<KernelExecutor> createKernelExecutor() {
    const char* mode = std::getenv("QUENVALE_TEST_MODE");
    // Compared as text, case included, and read again on each call, so a change of the variable
    // affects later executors only.
    if (mode != nullptr && std::string_view(mode) == "true") return std::make_unique<InlineKernelExecutor>();
    return std::make_unique<IsolateKernelExecutor>();
}

std::string kernelErrorText(const std::exception_ptr& error) {
    return describeException(unwrapFutureException(error));
}

}  // namespace qv
