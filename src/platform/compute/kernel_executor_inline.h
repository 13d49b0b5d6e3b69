#pragma once

// Runs the kernel on the calling thread, a turn of the event loop before and after, for tests
// that need one thread.

#include <memory>

#include "platform/compute/kernel_executor.h"

namespace qv {

class InlineKernelExecutor : public KernelExecutor {
public:
    InlineKernelExecutor() = default;
    // A job not yet run fails instead of calling back into its destroyed owner.
    ~InlineKernelExecutor() override { *alive_ = false; }
    InlineKernelExecutor(const InlineKernelExecutor&) = delete;
    InlineKernelExecutor& operator=(const InlineKernelExecutor&) = delete;

    using KernelExecutor::buildFacts;
    using KernelExecutor::run;
    QFuture<std::shared_ptr<const KernelResult>> run(KernelRequestPtr request, KernelProgressCallback onProgress,
                                                     KernelLogCallback onLog = {}) override;
    QFuture<std::shared_ptr<const CanonicalFacts>> buildFacts(KernelRequestPtr request) override;
    void dispose() override {}
    std::string typeName() const override { return "InlineKernelExecutor"; }

private:
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv
