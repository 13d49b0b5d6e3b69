/*
 * Implements the small operations on the kernel's shared values: business dates, the contract
 * multiplier, issue JSON, building diagnostics and reading subtypes. Bad subtype text does not
 * stop a run; it is dropped and recorded in the caller's diagnostics list.
 */
#include "kernel/kernel_models.h"

#include <nlohmann/json.hpp>

#include "core/text/strings.h"
#include "kernel/kernel_time_zone.h"

namespace qv {

LocalDate KernelPolicy::businessDate(const DateTime& date) {
    return LocalDate::fromEpochDay(date.epochDay());
}

// The zone can shift the day: 20:00 UTC on 2 May is already 3 May in Asia/Shanghai.
LocalDate KernelPolicy::businessDateFromInstant(const DateTime& instant) const {
    return KernelTimeZone::locationFor(timezone).dayOf(instant);
}

// Only absence falls back to 1; a stored zero is returned as it is.
Decimal KernelAsset::contractMultiplier() const {
    return storedContractMultiplier ? *storedContractMultiplier : Decimal(1);
}

std::string ActivityIssue::toJson() const {
    // The ordered type keeps keys as inserted; plain nlohmann::json would sort them by name.
    nlohmann::ordered_json json;
    json["kind"] = issueKindStoredName(kind);
    json["activityId"] = activityId;
    json["accountId"] = accountId;
    json["message"] = message;
    return json.dump();
}

KernelDiagnostic KernelDiagnostic::make(DiagnosticCode code, DiagnosticSeverity severity, std::string message,
                                        DiagnosticSubject subject) {
    // Positional initialisation: the order must follow the field declarations in KernelDiagnostic.
    return KernelDiagnostic{code,
                            severity,
                            std::move(message),
                            std::move(subject.activityId),
                            std::move(subject.accountId),
                            std::move(subject.assetId),
                            subject.date};
}

bool isCashPlaceholderSymbol(std::string_view symbol) {
    // Searching backwards from position 0 tests the prefix only: " $cash-usd " becomes "$CASH-USD"
    // and matches.
    return toUpperCase(trimView(symbol)).rfind("$CASH-", 0) == 0;
}

std::optional<ActivitySubtype> parseActivitySubtype(const std::optional<std::string>& text,
                                                    std::vector<KernelDiagnostic>& diagnostics,
                                                    const std::string& activityId, ActivityType type) {
    if (!text) return std::nullopt;
    const std::string_view subtypeText = trimView(*text);
    // Blank text counts as no subtype, so it raises no diagnostic.
    if (subtypeText.empty()) return std::nullopt;
    const std::optional<ActivitySubtype> subtype = activitySubtypeTryParse(subtypeText);
    if (!subtype) {
        diagnostics.push_back(KernelDiagnostic::make(DiagnosticCode::unknownSubtype, DiagnosticSeverity::info,
                                                     "subtype \"" + std::string(subtypeText) + "\" 不是规范值，已忽略",
                                                     {.activityId = activityId}));
        return std::nullopt;
    }
    // A real subtype on the wrong type is a warning, whereas unrecognised text above is only info;
    // both share one code.
    if (!isAllowedFor(*subtype, type)) {
        diagnostics.push_back(KernelDiagnostic::make(DiagnosticCode::unknownSubtype, DiagnosticSeverity::warning,
                                                     "subtype \"" + std::string(storageValue(*subtype)) +
                                                         "\" 不允许用于 " + std::string(storageValue(type)) +
                                                         "，已忽略",
                                                     {.activityId = activityId}));
        return std::nullopt;
    }
    return subtype;
}

}  // namespace qv
