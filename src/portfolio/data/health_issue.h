#pragma once

#include "core/time/date_time.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// What a data-health issue is about. The data-health page picks a kind's label and icon by its position,
// and the name is part of the ignore key: never reorder or rename.
enum class HealthIssueKind : std::uint8_t {
    staleQuote,
    missingQuote,
    staleAccount,
    orphanAccount,
    orphanAsset,
    fxConflict,
    invalidSnapshotDate,
    quoteSyncFailure,
    precisionAnomaly,
    unpairedTransfer,
    futureActivity,
    duplicateActivity,
    unsupportedAccounting,
    staleAlternativeValuation,
    missingClassification,
    missingProviderSymbol,
    negativeCash,
    lotVsSnapshotMismatch,
    valuationGap,
    projectionStale,
    transferGroupInvalid,
    fxMissing,
    fxStale,
    trackingModeMismatch,
    missingTaxonomy,
    orphanTaxonomyAssignment,
    taxonomyCycle,
};

inline constexpr int kHealthIssueKindCount = 27;

// The member's name, "staleQuote" … "taxonomyCycle".
std::string_view healthIssueKindName(HealthIssueKind kind);

struct HealthIssue {
    HealthIssueKind kind = HealthIssueKind::staleQuote;
    std::string message;
    std::optional<std::string> accountId;
    std::optional<std::string> assetId;
    std::optional<DateTime> date;
    std::optional<std::string> id;  // an explicit ignore key

    // The id when set and not empty; otherwise kind name|account|asset|yyyy-MM-dd, an absent part empty.
    std::string ignoreKey() const;

    bool operator==(const HealthIssue&) const = default;
};

struct HealthReport {
    DateTime generatedAt;  // local time at which the check started
    std::vector<HealthIssue> issues;
};

}  // namespace qv
