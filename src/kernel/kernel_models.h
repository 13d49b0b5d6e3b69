#pragma once

// The values every kernel stage shares: the run's inputs, the canonical facts that normalisation
// makes of them, and the diagnostic model.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/domain/activity_type.h"
#include "core/domain/cost_basis_method.h"
#include "core/money/decimal.h"
#include "core/time/date_time.h"
#include "kernel/immutable_list.h"
#include "kernel/kernel_enums.h"
#include "kernel/local_date.h"
#include "kernel/ordered_map.h"
#include "kernel/packed_optional_date_time.h"
#include "kernel/shared_text.h"

namespace qv {

// ---- Inputs -------------------------------------------------------------------------------------

struct KernelPolicy {
    std::string baseCurrency;  // trimmed, upper-case
    LocalDate asOf;            // last day projected and valued
    std::string timezone = "UTC";

    // The local date of the date's own calendar fields; the policy's zone is not used.
    static LocalDate businessDate(const DateTime& date);
    // The calendar day of the instant in the policy's zone (UTC when the zone is unknown).
    LocalDate businessDateFromInstant(const DateTime& instant) const;
};

struct KernelAccount {
    std::string id;
    std::string name;
    std::string currency;  // trimmed, upper-case
    KernelAccountKind kind = KernelAccountKind::securities;
    CostBasisMethod costBasisMethod = CostBasisMethod::fifo;
    std::optional<std::string> groupName;
    bool isArchived = false;
    KernelTrackingMode trackingMode = KernelTrackingMode::transactions;
    // Present when the account's accounting settings are not supported; quoted in a diagnostic.
    std::optional<std::string> accountingIssue;
};

struct KernelAsset {
    std::string id;
    std::string symbol;
    std::string name;
    std::string quoteCurrency;  // trimmed, upper-case
    std::string kind;           // stored instrument type, e.g. "fx"
    std::string assetKind;      // stored asset kind
    std::optional<Decimal> storedContractMultiplier;
    std::optional<std::string> optionType;
    std::optional<Decimal> strike;
    std::optional<DateTime> expiry;
    std::optional<std::string> underlyingAssetId;
    std::optional<std::string> assetClass;
    std::optional<std::string> sector;
    std::optional<std::string> country;
    bool isAlternative = false;
    std::optional<Decimal> purchasePrice;
    std::optional<DateTime> purchaseDate;
    std::optional<std::string> subType;
    std::optional<std::string> linkedLiabilityId;
    std::optional<std::string> riskCategory;
    std::optional<std::string> customGroup;

    // The stored multiplier, 1 when absent.
    Decimal contractMultiplier() const;
};

// The raw values of one stored activity.
struct KernelActivity {
    std::string id;
    std::string accountId;
    std::optional<std::string> assetId;
    std::string type;
    std::optional<std::string> activityTypeOverride;
    std::optional<std::string> subtype;
    std::string status;
    DateTime date;
    DateTime timestamp;
    DateTime createdAt;
    std::optional<DateTime> updatedAt;
    std::optional<Decimal> quantity;
    std::optional<Decimal> unitPrice;
    std::optional<Decimal> amount;
    std::optional<Decimal> fee;
    std::optional<Decimal> tax;
    std::optional<Decimal> splitRatio;
    std::string currency;
    std::optional<Decimal> fxRate;
    std::optional<std::string> sourceGroupId;
    std::optional<bool> isExternal;
    std::optional<std::string> sourceSystem;
    bool isUserModified = false;

    bool operator==(const KernelActivity&) const = default;
};

struct KernelQuote {
    std::string assetId;
    DateTime day;
    Decimal close;
    std::string currency;
    std::string source;
    std::optional<DateTime> createdAt;
};

struct KernelFxRate {
    std::string from;
    std::string to;
    DateTime day;
    Decimal rate;  // units of `to` per unit of `from`
    std::string source;
};

// ---- Canonical facts ----------------------------------------------------------------------------

// The account, asset, currency and source texts are shared by the activities that name them.
struct CanonicalActivity {
    std::string id;
    SharedText accountId;
    std::optional<SharedText> assetId;
    ActivityType type = ActivityType::unknown;
    std::optional<ActivitySubtype> subtype;
    LocalDate date;  // business date
    DateTime timestamp;
    DateTime createdAt;
    DateTime updatedAt;
    int sequence = 0;
    Decimal quantity;
    Decimal unitPrice;
    std::optional<Decimal> amount;
    Decimal fee;
    Decimal tax;
    std::optional<Decimal> splitRatio;
    SharedText currency;
    std::optional<Decimal> fxRate;
    std::optional<std::string> sourceGroupId;
    std::optional<bool> externalTransfer;
    bool isSecurityTransfer = false;
    std::optional<SharedText> sourceSystem;
    bool isUserModified = false;

    bool operator==(const CanonicalActivity&) const = default;
};

// Whether the activity carries one of the subtypes.
inline bool hasSubtype(const CanonicalActivity& a, std::initializer_list<ActivitySubtype> subtypes) {
    if (!a.subtype) return false;
    for (const ActivitySubtype s : subtypes)
        if (s == *a.subtype) return true;
    return false;
}

// Texts are shared between the observations of one asset (see SharedText). The priority and the
// creation time sit in the day's padding: a run keeps a million of these, at 64 bytes each.
struct QuoteObservation {
    QuoteObservation() = default;
    QuoteObservation(SharedText assetId, LocalDate day, QuoteSourcePriority priority, Decimal close,
                     SharedText currency, SharedText source, PackedOptionalDateTime createdAt)
        : assetId(std::move(assetId)),
          day(day),
          priority(priority),
          createdAt(createdAt),
          close(std::move(close)),
          currency(std::move(currency)),
          source(std::move(source)) {}

    SharedText assetId;
    LocalDate day;
    QuoteSourcePriority priority = QuoteSourcePriority::provider;
    PackedOptionalDateTime createdAt;
    Decimal close;  // above zero
    SharedText currency;
    SharedText source;
};
static_assert(sizeof(QuoteObservation) == 64);

struct FxObservation {
    std::string from;
    std::string to;
    LocalDate day;
    Decimal rate;
    std::string source;
};

// What a diagnostic is about; fields left out stay absent.
struct DiagnosticSubject {
    std::optional<std::string> activityId = std::nullopt;
    std::optional<std::string> accountId = std::nullopt;
    std::optional<std::string> assetId = std::nullopt;
    std::optional<LocalDate> date = std::nullopt;
};

struct KernelDiagnostic {
    // The one way diagnostics are built: make(code, severity, message, {.activityId = …, .date = …}).
    static KernelDiagnostic make(DiagnosticCode code, DiagnosticSeverity severity, std::string message,
                                 DiagnosticSubject subject = {});

    DiagnosticCode code = DiagnosticCode::rejected;
    DiagnosticSeverity severity = DiagnosticSeverity::info;
    std::string message;
    std::optional<std::string> activityId;
    std::optional<std::string> accountId;
    std::optional<std::string> assetId;
    std::optional<LocalDate> date;

    bool operator==(const KernelDiagnostic&) const = default;
};

struct CanonicalFacts {
    KernelPolicy policy;
    InsertionOrderedMap<KernelAccount> accounts;
    InsertionOrderedMap<KernelAsset> assets;
    ImmutableList<CanonicalActivity> activities;  // sorted, numbered from 0
    ImmutableList<QuoteObservation> quotes;       // by asset id, then day
    ImmutableList<FxObservation> fxRates;         // by "from/to", then day
    std::vector<KernelDiagnostic> diagnostics;    // in the order raised
};

// An activity that projection did not apply.
struct ActivityIssue {
    ActivityIssueKind kind = ActivityIssueKind::rejected;
    std::string activityId;
    std::string accountId;
    std::string message;

    // {"kind": "MISSING_AMOUNT", "activityId": …, "accountId": …, "message": …} as JSON text.
    std::string toJson() const;
    bool operator==(const ActivityIssue&) const = default;
};

// ---- Shared operations --------------------------------------------------------------------------

// True when the trimmed, upper-cased symbol starts with "$CASH-": such assets stand for cash.
bool isCashPlaceholderSymbol(std::string_view symbol);

// Reads an activity's subtype text. A text that names no subtype, or one that the type does not
// allow, adds a diagnostic for the activity and gives nothing.
std::optional<ActivitySubtype> parseActivitySubtype(const std::optional<std::string>& text,
                                                    std::vector<KernelDiagnostic>& diagnostics,
                                                    const std::string& activityId, ActivityType type);

}  // namespace qv
