#pragma once

#include <QFuture>
#include <QPromise>

#include <memory>
#include <string>
#include <vector>

#include "kernel/portfolio_kernel.h"
#include "platform/compute/kernel_executor.h"

namespace qv::testing {

// A kernel executor whose jobs report progress and finish when the test says so.
class FakeKernelExecutor : public KernelExecutor {
public:
    struct Job {
        KernelProgressCallback onProgress;
        std::shared_ptr<QPromise<std::shared_ptr<const KernelResult>>> promise;
    };

    using KernelExecutor::buildFacts;
    using KernelExecutor::run;
    QFuture<std::shared_ptr<const KernelResult>> run(KernelRequestPtr, KernelProgressCallback onProgress,
                                                     KernelLogCallback) override {
        auto promise = std::make_shared<QPromise<std::shared_ptr<const KernelResult>>>();
        promise->start();
        jobs->push_back(Job{std::move(onProgress), promise});
        return promise->future();
    }
    QFuture<std::shared_ptr<const CanonicalFacts>> buildFacts(KernelRequestPtr) override { return {}; }
    void dispose() override {}
    std::string typeName() const override { return "FakeKernelExecutor"; }

    // Shared with the test: the executor itself moves into the coordinator.
    std::shared_ptr<std::vector<Job>> jobs = std::make_shared<std::vector<Job>>();
};

// Ends a job with a failure whose text is `message`.
inline void failKernelJob(const FakeKernelExecutor::Job& job, const std::string& message) {
    job.promise->setException(std::make_exception_ptr(KernelStateError(message)));
    job.promise->finish();
}

inline void finishKernelJob(const FakeKernelExecutor::Job& job, std::shared_ptr<const KernelResult> result) {
    job.promise->addResult(std::move(result));
    job.promise->finish();
}

}  // namespace qv::testing
