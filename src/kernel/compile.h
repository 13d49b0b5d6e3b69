#pragma once

// Compilation: every canonical activity becomes one economic event that says what happens to
// positions, to cash, to the net contribution, to external flows and to attribution, so that no
// later stage reads activity types again. Transfer and conversion legs are paired first.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/kernel_models.h"
#include "kernel/kernel_records.h"
#include "kernel/progress.h"

namespace qv {

struct CashEffect {
    Decimal amount;                // signed net cash movement (positive = cash in)
    std::optional<Decimal> gross;  // signed amount before fee and tax
    CashBooking booking = CashBooking::activityCurrency;
    std::optional<Decimal> fxRate;  // only with accountCurrency booking

    bool operator==(const CashEffect&) const = default;
};

struct EventCharges {
    Decimal fee;
    Decimal tax;

    bool operator==(const EventCharges&) const = default;
};

struct EventContribution {
    ContributionKind kind = ContributionKind::none;
    std::optional<Decimal> amount;    // cashGross: signed, activity currency
    std::optional<Decimal> quantity;  // security transfers
    std::optional<SharedText> assetId;
    std::optional<Decimal> bookBasis;  // security transfers, activity currency

    bool operator==(const EventContribution&) const = default;
};

struct EventFlow {
    FlowBoundary boundary = FlowBoundary::none;
    FlowValueKind valueKind = FlowValueKind::none;
    std::optional<Decimal> cashAmount;
    std::optional<Decimal> quantity;
    std::optional<SharedText> assetId;
    std::optional<Decimal> bookBasis;
    std::optional<SharedText> counterpartyAccountId;
    std::optional<SharedText> pairId;

    bool operator==(const EventFlow&) const = default;
};

struct Attributed {
    std::optional<Decimal> income;
    std::optional<Decimal> fees;
    std::optional<Decimal> taxes;

    bool operator==(const Attributed&) const = default;
};

// What an event moves across the portfolio's boundary. Only deposits, withdrawals, transfers and
// the like have one; most events are trades, so it is held apart from them.
struct EventFlowParts {
    EventContribution contribution;
    EventFlow flow;
};

struct EconomicEvent {
    std::string activityId;
    SharedText currency;   // shared by the events of one currency
    SharedText accountId;  // shared by the events of one account
    std::optional<SharedText> pairId;
    DateTime timestamp;
    LocalDate date;
    int sequence = 0;
    ActivityType type = ActivityType::unknown;
    std::optional<ActivitySubtype> subtype;
    bool ignored = false;
    std::optional<CashEffect> cash;
    EventCharges charges;
    EventAction action;
    Attributed attributed;
    // Null when both parts are empty; shared by copies, as events never change once made.
    std::shared_ptr<const EventFlowParts> flowParts;

    // The activity id + ":event", with room for the suffix of a lot named after it.
    std::string id() const {
        std::string out;
        out.reserve(activityId.size() + 24);
        out.append(activityId).append(":event");
        return out;
    }
    const EventContribution& contribution() const { return parts().contribution; }
    const EventFlow& flow() const { return parts().flow; }
    // Holds the parts, apart only when either is not empty.
    void setFlowParts(EventContribution contribution, EventFlow flow);

private:
    const EventFlowParts& parts() const {
        static const EventFlowParts none;
        return flowParts ? *flowParts : none;
    }
};

// Two legs that belong together: a transfer between accounts, an exchange inside one account, or
// the conversion of one security into another.
struct TransferPair {
    std::string key;
    std::string outActivityId;
    std::string inActivityId;
    std::string fromAccountId;
    std::string toAccountId;
    bool sameAccountExchange = false;
    bool isConversion = false;
    bool crossesScope = false;

    bool operator==(const TransferPair&) const = default;
};

struct CompiledLedger {
    std::vector<EconomicEvent> events;          // in ledger order
    std::vector<KernelDiagnostic> diagnostics;  // pairing first, then per activity
    std::vector<TransferPair> transferPairs;    // transfers, then conversions

    // Positions in `events` of each account's events, ascending. Filled by compilation; a ledger
    // made by hand has none, and indexedEvents() then builds it on the fly.
    std::unordered_map<std::string, std::vector<std::uint32_t>> eventsByAccount;
    // Positions in `transferPairs` by key: an open-addressed table of position + 1 (0 for an empty
    // slot) probed from the key's hash. It holds no text, so it costs no node and no copied key per pair.
    std::vector<std::uint32_t> pairSlots;
    bool indexed = false;

    // The pair with the key, or null.
    const TransferPair* findPair(const std::string& key) const;
};

// The account's events of the ledger (positions in ledger order) dated from `from` to `to`
// inclusive, found by bisection: the cost follows the events returned, not the ledger.
std::vector<std::uint32_t> accountEventsBetween(const CompiledLedger& ledger,
                                                const std::vector<std::uint32_t>& positions,
                                                std::optional<LocalDate> from, LocalDate to);
// The ledger's index by account, or one built for a ledger made by hand.
const std::unordered_map<std::string, std::vector<std::uint32_t>>& indexedEvents(
    const CompiledLedger& ledger, std::unordered_map<std::string, std::vector<std::uint32_t>>& scratch);

// One code path for both forms: progress every 100 activities and at the end, with a checkpoint.
CompiledLedger compileLedger(const CanonicalFacts& facts, const KernelProgressCallback& onProgress = {});
CompiledLedger compileLedgerAsync(const CanonicalFacts& facts, YieldingKernelScheduler& scheduler,
                                  const KernelProgressCallback& onProgress);

// The smallest unit of a currency: 1 for currencies without minor units (JPY, KRW, ...), 0.001 for
// those with three places (KWD, BHD, ...), else 0.01.
Decimal minorUnitAmount(std::string_view currency);

}  // namespace qv
