/*
 * Gives projection phases and kernel stages their texts and turns progress within one stage into a
 * fraction of the whole run.
 */
#include "portfolio/domain/projection/projection_models.h"

#include <algorithm>
#include <array>

namespace qv {

namespace {

// Indexed by the stage's numeric value, so the order must follow KernelStage. The weights add up
// to 1, which lets a finished last stage reach the full fraction.
constexpr std::array<double, kKernelStageCount> kStageWeights = {0.05, 0.1, 0.05, 0.35, 0.35, 0.1};

}  // namespace

std::string_view memberName(ProjectionPhase phase) {
    switch (phase) {
    case ProjectionPhase::idle:
        return "idle";
    case ProjectionPhase::loadingFacts:
        return "loadingFacts";
    case ProjectionPhase::running:
        return "running";
    case ProjectionPhase::persisting:
        return "persisting";
    case ProjectionPhase::completed:
        return "completed";
    case ProjectionPhase::failed:
        return "failed";
    }
    return "idle";
}

double overallProjectionFraction(const KernelProgress& progress) {
    const auto index = static_cast<std::size_t>(progress.stage);
    if (index >= kStageWeights.size()) return 0;
    // Earlier stages count in full, the current one by its share done. For index 3 with 50 of 100
    // done: 0.05 + 0.1 + 0.05 = 0.2, plus 0.35 × 0.5, gives 0.375.
    double before = 0;
    for (std::size_t i = 0; i < index; ++i) before += kStageWeights[i];
    // A total of zero or less counts as nothing done, which avoids dividing by zero.
    const double ratio =
        progress.total <= 0 ? 0.0 : std::clamp(static_cast<double>(progress.done) / progress.total, 0.0, 1.0);
    return std::clamp(before + kStageWeights[index] * ratio, 0.0, 1.0);
}

std::string projectionStageLabel(KernelStage stage) {
    switch (stage) {
    case KernelStage::normalize:
        return "整理账本";
    case KernelStage::compile:
        return "解释活动";
    case KernelStage::surfaces:
        return "整理行情";
    case KernelStage::project:
        return "折叠持仓";
    case KernelStage::value:
        return "计算估值";
    case KernelStage::measure:
        return "计算绩效";
    }
    return "";
}

}  // namespace qv
