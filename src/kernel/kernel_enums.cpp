/*
 * Gives the kernel's enums their text forms and merges flow sources and basis statuses. The name
 * tables grow from the same member lists that declare the enums, so a value's number is its index
 * in its table, and parsing searches that table. Both merges give the same result whatever the
 * order of their inputs, so a series can be folded pair by pair.
 */
#include "kernel/kernel_enums.h"

namespace qv {

#define QV_ENUM_NAME(m) #m,
// The value is used directly as the index, so it must be a declared member. Parsing is exact and
// case-sensitive: for KernelAccountKind "cash" matches, while "Cash" and "" give nullopt.
#define QV_DEFINE_KERNEL_ENUM(Type, LIST)                               \
    namespace {                                                         \
    constexpr std::string_view k##Type##Names[] = {LIST(QV_ENUM_NAME)}; \
    }                                                                   \
    std::string_view memberName(Type value) {                           \
        return k##Type##Names[static_cast<std::size_t>(value)];         \
    }                                                                   \
    std::string toString(Type value) {                                  \
        std::string text(#Type ".");                                    \
        text += memberName(value);                                      \
        return text;                                                    \
    }                                                                   \
    std::optional<Type> parse##Type(std::string_view name) {            \
        for (std::size_t i = 0; i < std::size(k##Type##Names); ++i) {   \
            if (k##Type##Names[i] == name) return static_cast<Type>(i); \
        }                                                               \
        return std::nullopt;                                            \
    }

// Type and list must pair as they do in the header; another list would still compile but attach
// the wrong names.
QV_DEFINE_KERNEL_ENUM(KernelAccountKind, QV_KERNEL_ACCOUNT_KIND)
QV_DEFINE_KERNEL_ENUM(KernelTrackingMode, QV_KERNEL_TRACKING_MODE)
QV_DEFINE_KERNEL_ENUM(DiagnosticSeverity, QV_DIAGNOSTIC_SEVERITY)
QV_DEFINE_KERNEL_ENUM(QuoteSourcePriority, QV_QUOTE_SOURCE_PRIORITY)
QV_DEFINE_KERNEL_ENUM(KernelStage, QV_KERNEL_STAGE)
QV_DEFINE_KERNEL_ENUM(ValueStatus, QV_VALUE_STATUS)
QV_DEFINE_KERNEL_ENUM(BasisStatus, QV_BASIS_STATUS)
QV_DEFINE_KERNEL_ENUM(FlowSource, QV_FLOW_SOURCE)
QV_DEFINE_KERNEL_ENUM(ActivityIssueKind, QV_ACTIVITY_ISSUE_KIND)
QV_DEFINE_KERNEL_ENUM(CashBooking, QV_CASH_BOOKING)
QV_DEFINE_KERNEL_ENUM(EventActionKind, QV_EVENT_ACTION_KIND)
QV_DEFINE_KERNEL_ENUM(ContributionKind, QV_CONTRIBUTION_KIND)
QV_DEFINE_KERNEL_ENUM(FlowBoundary, QV_FLOW_BOUNDARY)
QV_DEFINE_KERNEL_ENUM(FlowValueKind, QV_FLOW_VALUE_KIND)
QV_DEFINE_KERNEL_ENUM(QualityStatus, QV_QUALITY_STATUS)
QV_DEFINE_KERNEL_ENUM(DiagnosticCode, QV_DIAGNOSTIC_CODE)

FlowSource combine(FlowSource a, FlowSource b) {
    if (a == FlowSource::noFlow) return b;
    // Equal sources keep their name, so unknown with unknown stays unknown.
    if (b == FlowSource::noFlow || b == a) return a;
    auto boundaryUnknown = [](FlowSource s) {
        return s == FlowSource::unknownBoundaryTransfer || s == FlowSource::unknown;
    };
    // Must precede the degraded test: both of these sources count as degraded and would otherwise
    // end as mixed.
    if (boundaryUnknown(a) || boundaryUnknown(b)) return FlowSource::unknownBoundaryTransfer;
    // cashAmount with securityAtMarket gives mixedExact; cashAmount with costBasisFallback gives
    // mixed.
    if (!isDegraded(a) && !isDegraded(b)) return FlowSource::mixedExact;
    return FlowSource::mixed;
}

bool isDegraded(FlowSource source) {
    switch (source) {
    case FlowSource::noFlow:
    case FlowSource::cashAmount:
    case FlowSource::securityAtMarket:
    case FlowSource::mixedExact:
        return false;
    // A member added to the list counts as degraded until it gets a case above.
    default:
        return true;
    }
}

BasisStatus combine(BasisStatus a, BasisStatus b) {
    using B = BasisStatus;
    if (a == B::partialUnknown || b == B::partialUnknown) return B::partialUnknown;
    // Known and unknown parts together make a partly known basis; notApplicable, by contrast,
    // leaves the other side unchanged.
    if ((a == B::complete && b == B::unknown) || (a == B::unknown && b == B::complete)) {
        return B::partialUnknown;
    }
    if (a == B::unknown || b == B::unknown) return B::unknown;
    if (a == B::complete || b == B::complete) return B::complete;
    return B::notApplicable;
}

std::string issueKindStoredName(ActivityIssueKind kind) {
    std::string out;
    for (char c : memberName(kind)) {
        if (c >= 'A' && c <= 'Z') {
            out += '_';
            out += c;
        } else {
            // Expects ASCII letters only: 'm' is 109 - 97 + 65 = 77, 'M'. A digit in a member name
            // would come out as a control character.
            out += static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

}  // namespace qv
