#include "kernel/ledger_order.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "kernel/flat_text_index.h"

namespace qv {

bool isOutLeg(const EconomicEvent& e) {
    if (e.subtype == ActivitySubtype::conversionOut) return true;
    if (e.subtype == ActivitySubtype::conversionIn) return false;
    return e.type == ActivityType::transferOut;
}

bool isInLeg(const EconomicEvent& e) {
    if (e.subtype == ActivitySubtype::conversionIn) return true;
    if (e.subtype == ActivitySubtype::conversionOut) return false;
    return e.type == ActivityType::transferIn;
}

bool beforeInLedger(const EconomicEvent& a, const EconomicEvent& b) {
    if (a.date != b.date) return a.date < b.date;
    const auto ta = a.timestamp.microsecondsSinceEpoch();
    const auto tb = b.timestamp.microsecondsSinceEpoch();
    if (ta != tb) return ta < tb;
    return a.sequence < b.sequence;
}

void sortInLedgerOrder(std::vector<EconomicEvent>& events) {
    // Canonical activities already come in this order; events are large, so only sort when needed.
    if (!std::is_sorted(events.begin(), events.end(), beforeInLedger)) {
        std::stable_sort(events.begin(), events.end(), beforeInLedger);
    }
    std::vector<std::uint32_t> paired;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].pairId) paired.push_back(static_cast<std::uint32_t>(i));
    }
    placeLateOutLegs(events, paired);
}

std::vector<std::size_t> placeLateOutLegs(std::vector<EconomicEvent>& events, const std::vector<std::uint32_t>& paired) {
    // In legs by pair, and the out legs that follow their in leg on the same day. The keys are the
    // events' own pair ids, which stay where they are until the events are moved below.
    FlatTextIndex<std::size_t> inAt;
    std::unordered_map<std::string_view, std::size_t> lateOut;
    auto findIn = [](const std::unordered_map<std::string_view, std::size_t>& map,
                     std::string_view key) -> const std::size_t* {
        auto it = map.find(key);
        return it == map.end() ? nullptr : &it->second;
    };
    for (const std::uint32_t i : paired) {
        const EconomicEvent& e = events[i];
        if (isInLeg(e)) {
            inAt.tryEmplace(*e.pairId, i);
        } else if (isOutLeg(e)) {
            const std::size_t* in = inAt.find(*e.pairId);
            if (in != nullptr && events[*in].date == e.date) lateOut.try_emplace(*e.pairId, i);
        }
    }
    if (lateOut.empty()) return {};
    std::vector<bool> moved(events.size(), false);
    for (const auto& [pair, index] : lateOut) moved[index] = true;
    // The in leg that a late out leg goes before, by position.
    std::vector<std::pair<std::size_t, std::size_t>> before;  // (in leg, out leg), by in leg
    for (const std::uint32_t i : paired) {
        const EconomicEvent& e = events[i];
        if (!isInLeg(e)) continue;
        const std::size_t* out = findIn(lateOut, *e.pairId);
        if (out != nullptr && *inAt.find(*e.pairId) == i) before.emplace_back(i, *out);
    }
    // The new order as source indices; only the events between a moved out leg and its in leg
    // change place, so the permutation is applied in place, cycle by cycle.
    std::vector<std::size_t> order;
    order.reserve(events.size());
    auto next = before.begin();
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (moved[i]) continue;
        if (next != before.end() && next->first == i) order.push_back((next++)->second);
        order.push_back(i);
    }
    std::vector<bool> placed(events.size(), false);
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (placed[k] || order[k] == k) continue;
        EconomicEvent first = std::move(events[k]);
        std::size_t at = k;
        for (;;) {
            placed[at] = true;
            const std::size_t from = order[at];
            if (from == k) {
                events[at] = std::move(first);
                break;
            }
            events[at] = std::move(events[from]);
            at = from;
        }
    }
    return order;
}

}  // namespace qv
