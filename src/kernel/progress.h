#pragma once

#include <functional>

#include "kernel/kernel_enums.h"

namespace qv {

// How far a stage has come: `done` out of `total`. A stage without finer steps reports 0 of 1 at
// its start and 1 of 1 at its end.
struct KernelProgress {
    KernelStage stage = KernelStage::normalize;
    int done = 0;
    int total = 0;

    bool operator==(const KernelProgress&) const = default;
};

using KernelProgressCallback = std::function<void(const KernelProgress&)>;

// The cooperative scheduler of the kernel stages. Every stage is one function that calls
// checkpoint() at fixed points; the synchronous form passes this base class, whose checkpoints only
// count, and the event-loop form overrides yieldNow() so that other work runs in between. Progress
// and results are therefore the same in both forms.
class YieldingKernelScheduler {
public:
    YieldingKernelScheduler() = default;
    YieldingKernelScheduler(const YieldingKernelScheduler&) = delete;
    YieldingKernelScheduler& operator=(const YieldingKernelScheduler&) = delete;
    virtual ~YieldingKernelScheduler() = default;

    void checkpoint() {
        ++checkpoints_;
        yieldNow();
    }

    int checkpointCount() const { return checkpoints_; }
    // Set to 1 by every creator; nothing consults it.
    int stride() const { return 1; }

protected:
    // Lets other work run before the stage goes on. The synchronous scheduler does nothing here.
    virtual void yieldNow() {}

private:
    int checkpoints_ = 0;
};

// Reports progress when a callback is given.
inline void reportProgress(const KernelProgressCallback& onProgress, KernelStage stage, int done, int total) {
    if (onProgress) onProgress(KernelProgress{stage, done, total});
}

}  // namespace qv
