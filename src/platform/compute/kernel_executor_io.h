#pragma once

// Runs each kernel job on a worker thread of its own that shares nothing mutable with the caller:
// the request is shared read-only; progress, log lines and the outcome come back as queued messages.
// A thread cannot be killed, so an abandoned job runs to its end and its messages are dropped.

#include <functional>
#include <memory>

#include "kernel/portfolio_kernel.h"
#include "platform/compute/kernel_executor.h"

class QObject;

namespace qv {

class IsolateKernelExecutor : public KernelExecutor {
public:
    // What a worker runs; the kernel's compute unless a test puts its own around it. Called on the worker.
    using Compute =
        std::function<KernelResult(const KernelRunRequest&, const KernelLogCallback&, const KernelProgressCallback&)>;

    explicit IsolateKernelExecutor(Compute compute = nullptr);
    ~IsolateKernelExecutor() override;

    // Fails with KernelStateError "KernelExecutor 同时只能运行一个任务" while a job runs.
    using KernelExecutor::buildFacts;
    using KernelExecutor::run;
    QFuture<std::shared_ptr<const KernelResult>> run(KernelRequestPtr request, KernelProgressCallback onProgress,
                                                     KernelLogCallback onLog = {}) override;
    QFuture<std::shared_ptr<const CanonicalFacts>> buildFacts(KernelRequestPtr request) override;
    void dispose() override;
    std::string typeName() const override { return "IsolateKernelExecutor"; }

    bool busy() const { return static_cast<bool>(job_); }

    struct Job;

private:
    void finishJob();

    Compute compute_;
    std::shared_ptr<Job> job_;
};

}  // namespace qv
