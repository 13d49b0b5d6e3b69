/*
 * Declares the kernel's enums from member lists written once as macros. A list takes another macro
 * as its argument and applies it to each member, which yields the enumerators, the member count
 * and, in the source file, the name table. A new member therefore needs only an entry in its list,
 * while a new enum needs a list, a declaration here and a matching definition there. The functions
 * at the end merge flow sources and basis statuses and give issue kinds their own stored spelling.
 */
#pragma once

// Closed vocabularies of the portfolio kernel. Each prints as "Type.member"; stored forms use the
// member name unless noted otherwise.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Position in a list fixes the number, starting at 0: securities is 0, cash 1, creditCard 2.
// Inserting or reordering members renumbers those that follow, whereas renaming one changes the
// text that is printed and parsed.
#define QV_KERNEL_ACCOUNT_KIND(X) X(securities) X(cash) X(creditCard) X(crypto) X(other)
#define QV_KERNEL_TRACKING_MODE(X) X(transactions) X(holdings)
// Listed from mildest to gravest, so comparing the enum values with < ranks info below warning and
// warning below error.
#define QV_DIAGNOSTIC_SEVERITY(X) X(info) X(warning) X(error)
// Numbered broker 0, provider 1, manual 2; a plain comparison puts broker first.
#define QV_QUOTE_SOURCE_PRIORITY(X) X(broker) X(provider) X(manual)
#define QV_KERNEL_STAGE(X) X(normalize) X(compile) X(surfaces) X(project) X(value) X(measure)
#define QV_VALUE_STATUS(X) X(complete) X(partialUnpriced) X(unavailable)
// When two statuses are combined, partialUnknown overrides the others and notApplicable gives way
// to them.
#define QV_BASIS_STATUS(X) X(complete) X(partialUnknown) X(unknown) X(notApplicable)
// The exact sources are noFlow, cashAmount, securityAtMarket and mixedExact; the others count as
// degraded. When adding a member, decide its place in both isDegraded and combine.
#define QV_FLOW_SOURCE(X)                                                                        \
    X(noFlow)                                                                                    \
    X(unknown) X(cashAmount) X(securityAtMarket) X(costBasisFallback) X(unknownBoundaryTransfer) \
        X(netContributionFallback) X(mixed) X(mixedExact)
// Renaming a member here also changes the upper snake case text that ActivityIssue::toJson writes.
#define QV_ACTIVITY_ISSUE_KIND(X) X(rejected) X(oversold) X(missingAmount)
#define QV_CASH_BOOKING(X) X(accountCurrency) X(activityCurrency)
#define QV_EVENT_ACTION_KIND(X)                                                                                     \
    X(none)                                                                                                         \
    X(buy) X(sell) X(split) X(securityTransferIn) X(securityTransferOut) X(drip) X(dividendInKind) X(stakingReward) \
        X(bonus) X(rebate) X(refund) X(reimbursement) X(returnOfCapital) X(notionalDistribution) X(conversionOut)   \
            X(conversionIn) X(optionExpiry)
#define QV_CONTRIBUTION_KIND(X) X(none) X(cashGross) X(securityIn) X(securityOut)
#define QV_FLOW_BOUNDARY(X) X(none) X(external) X(internalTransfer) X(unknown)
#define QV_FLOW_VALUE_KIND(X) X(none) X(cash) X(securityAtMarket)
#define QV_QUALITY_STATUS(X) X(ok) X(partial) X(noData) X(notApplicable)
// Some names, such as oversold and rejected, also occur in the issue kinds; scoped enums keep the
// two apart.
#define QV_DIAGNOSTIC_CODE(X)                                                                                          \
    X(missingFinalCash)                                                                                                \
    X(unknownActivityType) X(unknownAsset) X(unknownAccount) X(invalidSplitRatio) X(unknownTransferBoundary)           \
        X(oversold) X(rejected) X(missingQuote) X(staleQuote) X(missingFx) X(invalidAmount) X(invalidCurrency)         \
            X(duplicateIdempotencyKey) X(orphanAsset) X(orphanAccount) X(unknownSubtype) X(unsupportedSubtype)         \
                X(unsupportedAccounting) X(invalidTransferPair) X(currencyMismatch) X(valueOutOfRange) X(basisUnknown) \
                    X(noValuationPoints) X(coverageUnavailable) X(partialUnpricedRows) X(twrUnknownFlow)               \
                        X(twrCoverageUnavailable) X(twrNegativeValue) X(twrNegativeDenominator) X(twrOutOfRange)       \
                            X(twrNoChain) X(irrInsufficientFlows) X(irrNoSignChange) X(irrNoConvergence)               \
                                X(irrUnknownFlow) X(nonPositiveStart) X(annualizationNotApplicable)                    \
                                    X(netContributionFlows) X(degradedFlowProvenance) X(attributionIncomplete)         \
                                        X(historyRangeClamped) X(holdingsTwrNotApplicable) X(holdingsIrrNotApplicable) \
                                            X(holdingsBasisIncomplete) X(flowsNotInferred) X(mixedScope)               \
                                                X(mixedTwrNotApplicable) X(mixedSkippedTwoPoints)                      \
                                                    X(mixedSkippedNegative) X(mixedNonPositiveStart)

// The comma after the last member is allowed in an enum, so the lists need no special final entry.
#define QV_ENUM_MEMBER(m) m,
// Builds a sum that starts at 0: the two members of CashBooking expand to 0 +1 +1, so
// kCashBookingCount is 2.
#define QV_ENUM_COUNT_ONE(m) +1
// One byte per value limits a list to 256 members and lets QuoteObservation hold its priority
// beside the day within its asserted 64 bytes. Comments inside the macro must be block comments,
// since a // comment would swallow the continued lines after it. The final semicolon is left to
// the place of use.
#define QV_DECLARE_KERNEL_ENUM(Type, LIST)                             \
    enum class Type : std::uint8_t { LIST(QV_ENUM_MEMBER) };           \
    /* the member name, e.g. "oversold" */                             \
    std::string_view memberName(Type value);                           \
    /* "Type.member" */                                                \
    std::string toString(Type value);                                  \
    /* the member of a stored member name, absent when none matches */ \
    std::optional<Type> parse##Type(std::string_view name);            \
    inline constexpr int k##Type##Count = 0 LIST(QV_ENUM_COUNT_ONE)

QV_DECLARE_KERNEL_ENUM(KernelAccountKind, QV_KERNEL_ACCOUNT_KIND);
QV_DECLARE_KERNEL_ENUM(KernelTrackingMode, QV_KERNEL_TRACKING_MODE);
QV_DECLARE_KERNEL_ENUM(DiagnosticSeverity, QV_DIAGNOSTIC_SEVERITY);
QV_DECLARE_KERNEL_ENUM(QuoteSourcePriority, QV_QUOTE_SOURCE_PRIORITY);
QV_DECLARE_KERNEL_ENUM(KernelStage, QV_KERNEL_STAGE);
QV_DECLARE_KERNEL_ENUM(ValueStatus, QV_VALUE_STATUS);
QV_DECLARE_KERNEL_ENUM(BasisStatus, QV_BASIS_STATUS);
QV_DECLARE_KERNEL_ENUM(FlowSource, QV_FLOW_SOURCE);
// parseActivityIssueKind reads "missingAmount", not the "MISSING_AMOUNT" that issueKindStoredName
// produces.
QV_DECLARE_KERNEL_ENUM(ActivityIssueKind, QV_ACTIVITY_ISSUE_KIND);
QV_DECLARE_KERNEL_ENUM(CashBooking, QV_CASH_BOOKING);
QV_DECLARE_KERNEL_ENUM(EventActionKind, QV_EVENT_ACTION_KIND);
QV_DECLARE_KERNEL_ENUM(ContributionKind, QV_CONTRIBUTION_KIND);
QV_DECLARE_KERNEL_ENUM(FlowBoundary, QV_FLOW_BOUNDARY);
QV_DECLARE_KERNEL_ENUM(FlowValueKind, QV_FLOW_VALUE_KIND);
QV_DECLARE_KERNEL_ENUM(QualityStatus, QV_QUALITY_STATUS);
QV_DECLARE_KERNEL_ENUM(DiagnosticCode, QV_DIAGNOSTIC_CODE);

// Flow provenance and basis rules shared by valuation and measurement.
FlowSource combine(FlowSource a, FlowSource b);
// True for estimated, unknown or mixed provenance; noFlow is not degraded, as there is nothing to
// value.
bool isDegraded(FlowSource source);
// Folding can start from notApplicable, which is neutral: complete, then unknown, gives
// partialUnknown, and nothing added later changes that.
BasisStatus combine(BasisStatus a, BasisStatus b);

// The stored form of an issue kind: the member name in upper snake case ("MISSING_AMOUNT").
std::string issueKindStoredName(ActivityIssueKind kind);

}  // namespace qv
