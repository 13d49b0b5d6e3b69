#pragma once

// Runs the kernel on the calling thread, a turn of the event loop before and after, for tests
// that need one thread.

#include "platform/compute/kernel_executor.h"

namespace qv {

class InlineKernelExecutor : public KernelExecutor {
public:
    QFuture<std::shared_ptr<const KernelResult>> run(const KernelRunRequest& request, KernelProgressCallback onProgress,
                                                     KernelLogCallback onLog = {}) override;
    QFuture<std::shared_ptr<const CanonicalFacts>> buildFacts(const KernelRunRequest& request) override;
    void dispose() override {}
    std::string typeName() const override { return "InlineKernelExecutor"; }
};

}  // namespace qv
