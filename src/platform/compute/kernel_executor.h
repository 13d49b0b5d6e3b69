#pragma once

// Runs the portfolio kernel for the UI thread: one request to one result, or to its normalised
// facts only. Callbacks and futures complete on the thread that called run or buildFacts.

#include <QFuture>

#include <memory>
#include <stdexcept>
#include <string>

#include "kernel/progress.h"
#include "kernel/project.h"

namespace qv {

class KernelResult;
struct CanonicalFacts;
struct KernelRunRequest;
// A request shared read-only between the caller and the worker: nobody changes it once handed over,
// so a large one is not copied on the calling thread.
using KernelRequestPtr = std::shared_ptr<const KernelRunRequest>;

// A refused or broken executor state; its text reads "Bad state: " and the message.
class KernelStateError : public std::logic_error {
public:
    explicit KernelStateError(const std::string& message)
        : std::logic_error("Bad state: " + message), message_(message) {}
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

class KernelExecutor {
public:
    virtual ~KernelExecutor() = default;

    // Progress and log lines arrive on the calling thread.
    virtual QFuture<std::shared_ptr<const KernelResult>> run(KernelRequestPtr request,
                                                             KernelProgressCallback onProgress,
                                                             KernelLogCallback onLog = {}) = 0;
    // Normalisation alone; no progress, no log.
    virtual QFuture<std::shared_ptr<const CanonicalFacts>> buildFacts(KernelRequestPtr request) = 0;
    // The same over a copy of the request.
    QFuture<std::shared_ptr<const KernelResult>> run(const KernelRunRequest& request, KernelProgressCallback onProgress,
                                                     KernelLogCallback onLog = {});
    QFuture<std::shared_ptr<const CanonicalFacts>> buildFacts(const KernelRunRequest& request);
    // Abandons a running job: its future fails at once; its worker runs to its end and delivers nothing.
    virtual void dispose() = 0;
    virtual std::string typeName() const = 0;
};

// The inline executor when QUENVALE_TEST_MODE is exactly "true", else a worker-thread executor.
std::unique_ptr<KernelExecutor> createKernelExecutor();

// The text form of a failure: what() of a standard exception, else "unknown error".
std::string kernelErrorText(const std::exception_ptr& error);

}  // namespace qv
