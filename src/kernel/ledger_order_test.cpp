/*
 * Checks the order of events within one day, above all that an out leg sorted after its in leg
 * moves to just before it. Short text specs become events with rising timestamps and sequences,
 * which are sorted and then compared by id with the expected order.
 */
#include "kernel/ledger_order.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Events of one day in timestamp order: "id" alone, or "id/pair/in|out".
std::vector<EconomicEvent> day(const std::vector<std::string>& specs) {
    std::vector<EconomicEvent> events;
    int sequence = 0;
    for (const std::string& spec : specs) {
        EconomicEvent e;
        // Without a slash, find() gives npos and substr() keeps the whole spec as the id.
        e.activityId = spec.substr(0, spec.find('/'));
        e.date = LocalDate::fromYmd(2024, 3, 1);
        // Timestamps rise by one microsecond per spec, so the events are already sorted and only
        // the pair rule can move them.
        e.timestamp = DateTime::fromEpochDay(e.date.epochDay()).addMicroseconds(sequence);
        e.sequence = ++sequence;
        e.type = ActivityType::deposit;
        if (const auto slash = spec.find('/'); slash != std::string::npos) {
            const auto second = spec.find('/', slash + 1);
            // "o1/p1/out" gives the id o1, the pair p1 and transferOut; a last part other than
            // "in" makes an out leg.
            e.pairId = spec.substr(slash + 1, second - slash - 1);
            e.type = spec.substr(second + 1) == "in" ? ActivityType::transferIn : ActivityType::transferOut;
        }
        events.push_back(e);
    }
    return events;
}

std::vector<std::string> ids(const std::vector<EconomicEvent>& events) {
    std::vector<std::string> out;
    for (const EconomicEvent& e : events) out.push_back(e.activityId);
    return out;
}

TEST(LedgerOrder, LateOutLegsMoveJustBeforeTheirInLegs) {
    struct Case {
        std::vector<std::string> day;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        // Nothing to move.
        {{"a", "o1/p1/out", "i1/p1/in", "b"}, {"a", "o1", "i1", "b"}},
        // One pair with events between its legs.
        {{"a", "i1/p1/in", "b", "c", "o1/p1/out", "d"}, {"a", "o1", "i1", "b", "c", "d"}},
        // Two interleaved pairs.
        {{"a", "i1/p1/in", "i2/p2/in", "b", "o1/p1/out", "o2/p2/out", "c"}, {"a", "o1", "i1", "o2", "i2", "b", "c"}},
        // Nested pairs, the later one first in the day.
        {{"i1/p1/in", "i2/p2/in", "o2/p2/out", "o1/p1/out"}, {"o1", "i1", "o2", "i2"}},
    };
    for (const Case& c : cases) {
        std::vector<EconomicEvent> events = day(c.day);
        sortInLedgerOrder(events);
        EXPECT_EQ(ids(events), c.expected);
    }
}

}  // namespace
}  // namespace qv
