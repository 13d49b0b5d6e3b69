/*
 * Maps an issue's kind to its fixed name by position, and builds the text key, resting on that
 * name, by which an issue is matched against the ignored ones.
 */
#include "portfolio/data/health_issue.h"

#include <array>

namespace qv {

namespace {

// The kind's number is the index, so the entries must follow the enum's order; with too few of
// them this would still compile and leave empty names at the end.
constexpr std::array<std::string_view, kHealthIssueKindCount> kNames{
    "staleQuote",
    "missingQuote",
    "staleAccount",
    "orphanAccount",
    "orphanAsset",
    "fxConflict",
    "invalidSnapshotDate",
    "quoteSyncFailure",
    "precisionAnomaly",
    "unpairedTransfer",
    "futureActivity",
    "duplicateActivity",
    "unsupportedAccounting",
    "staleAlternativeValuation",
    "missingClassification",
    "missingProviderSymbol",
    "negativeCash",
    "lotVsSnapshotMismatch",
    "valuationGap",
    "projectionStale",
    "transferGroupInvalid",
    "fxMissing",
    "fxStale",
    "trackingModeMismatch",
    "missingTaxonomy",
    "orphanTaxonomyAssignment",
    "taxonomyCycle",
};

}  // namespace

std::string_view healthIssueKindName(HealthIssueKind kind) {
    return kNames.at(static_cast<std::size_t>(kind));
}

std::string HealthIssue::ignoreKey() const {
    if (id && !id->empty()) return *id;
    std::string day;
    if (date) {
        day = date->toIso8601String();
        // Cuts off the time: "2024-03-05T00:00:00" gives "2024-03-05".
        day = day.substr(0, day.find('T'));
    }
    return std::string(healthIssueKindName(kind)) + "|" + accountId.value_or("") + "|" + assetId.value_or("") + "|" +
           day;
}

}  // namespace qv
