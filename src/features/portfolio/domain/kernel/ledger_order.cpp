/*
 * Orders events by date, then timestamp, then sequence, and afterwards pulls a late out leg
 * forward to stand directly before its in leg when both fall on one day. One pass over the sorted
 * list records indexes by pair key, and a second pass rebuilds the list from those indexes, so
 * nothing may move between the two. In the leg tests a conversion subtype outranks the activity
 * type.
 */
#include "features/portfolio/domain/kernel/ledger_order.h"

#include <algorithm>

#include "features/portfolio/domain/kernel/text_map.h"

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

void sortInLedgerOrder(std::vector<EconomicEvent>& events) {
    auto before = [](const EconomicEvent& a, const EconomicEvent& b) {
        if (a.date != b.date) return a.date < b.date;
        const auto ta = a.timestamp.microsecondsSinceEpoch();
        const auto tb = b.timestamp.microsecondsSinceEpoch();
        if (ta != tb) return ta < tb;
        return a.sequence < b.sequence;
    };
    // Canonical activities already come in this order; events are large, so only sort when needed.
    if (!std::is_sorted(events.begin(), events.end(), before)) std::stable_sort(events.begin(), events.end(), before);

    // In legs by pair, and the out legs that follow their in leg on the same day.
    TextMap<std::size_t> inAt;
    TextMap<std::size_t> lateOut;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const EconomicEvent& e = events[i];
        if (!e.pairId) continue;
        if (isInLeg(e)) {
            // A repeated in leg with the same pair key leaves the first index in place.
            inAt.try_emplace(*e.pairId, i);
        } else if (isOutLeg(e)) {
            const std::size_t* in = findIn(inAt, *e.pairId);
            // An out leg that sorted before its in leg finds no entry here and stays where it is.
            if (in != nullptr && events[*in].date == e.date) lateOut.try_emplace(*e.pairId, i);
        }
    }
    if (lateOut.empty()) return;
    std::vector<bool> moved(events.size(), false);
    for (const auto& [pair, index] : lateOut) moved[index] = true;
    std::vector<EconomicEvent> ordered;
    ordered.reserve(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (moved[i]) continue;
        EconomicEvent& e = events[i];
        if (e.pairId && isInLeg(e)) {
            const std::size_t* out = findIn(lateOut, *e.pairId);
            // The sorted run in, x, out becomes out, in, x. The out leg has the higher index, so
            // it is still intact here, and its moved flag makes the loop skip the emptied event
            // later.
            if (out != nullptr && *findIn(inAt, *e.pairId) == i) ordered.push_back(std::move(events[*out]));
        }
        ordered.push_back(std::move(e));
    }
    events = std::move(ordered);
}

}  // namespace qv
