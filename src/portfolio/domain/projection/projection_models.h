#pragma once

// What the projection coordinator reports while it runs a kernel job, and the last result it keeps.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kernel/kernel_enums.h"
#include "kernel/progress.h"

namespace qv {

class KernelResult;

enum class ProjectionPhase : std::uint8_t { idle, loadingFacts, running, persisting, completed, failed };

std::string_view memberName(ProjectionPhase phase);

struct ProjectionFailure {
    std::optional<KernelStage> stage;  // of the last report before the failure
    std::string message;               // the error's text

    bool operator==(const ProjectionFailure&) const = default;
};

struct ProjectionProgress {
    ProjectionPhase phase = ProjectionPhase::idle;
    std::int64_t generation = 0;
    std::optional<KernelStage> stage;
    int done = 0;
    int total = 0;
    std::optional<std::string> message;
    std::optional<ProjectionFailure> failure;
    double fraction = 0;  // of the whole run, in [0, 1]

    // The same report with another phase and message.
    ProjectionProgress copyWith(ProjectionPhase newPhase, std::optional<std::string> newMessage) const {
        ProjectionProgress p = *this;
        p.phase = newPhase;
        p.message = std::move(newMessage);
        return p;
    }

    bool operator==(const ProjectionProgress&) const = default;
};

// The fraction of a whole run that a kernel progress report stands for: the stages weigh 0.05,
// 0.1, 0.05, 0.35, 0.35 and 0.1 in their order.
double overallProjectionFraction(const KernelProgress& progress);

// The status text of a kernel stage ("折叠持仓").
std::string projectionStageLabel(KernelStage stage);

struct ProjectionSnapshot {
    std::shared_ptr<const KernelResult> result;
};

// Holds the latest snapshot in memory; writes complete at once.
class InMemoryProjectionStore {
public:
    void write(ProjectionSnapshot snapshot) { snapshot_ = std::move(snapshot); }
    const std::optional<ProjectionSnapshot>& read() const { return snapshot_; }

private:
    std::optional<ProjectionSnapshot> snapshot_;
};

}  // namespace qv
