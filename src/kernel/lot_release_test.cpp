/*
 * Builds small positions by hand, releases quantities from them and checks both sides of each
 * release: the slices handed back and the lots left in the position, which a release changes in
 * place. Most expectations are worked numbers, but two tests compute theirs by a second route, one
 * slicing lot by lot and one in plain Decimal arithmetic, and demand equal results. Expected
 * values are therefore built from copies taken before the release runs. The closing tests cover
 * position normalisation and which assets may be held short.
 */
#include "kernel/lot_release.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/kernel_decimal.h"
#include "kernel/shortability.h"
#include "support/test_values.h"

namespace qv {
namespace {

using test_values::d;

// Puts the same figure in all three cost fields, so a test that isn't about currencies can assert
// on cost alone. quantity is in acquisition-date units, before ratio is applied, and a short lot
// needs both quantity and cost negative.
Lot lot(const char* id, const char* quantity, const char* cost, LocalDate acquired, int sequence,
        const char* ratio = "1") {
    Lot l;
    l.id = id;
    l.originalQuantity = d(quantity);
    l.quantity = d(quantity);
    l.splitRatio = d(ratio);
    l.cost = d(cost);
    l.bookCostAccount = d(cost);
    l.bookCostBase = d(cost);
    l.acquiredAt = acquired;
    l.currency = "USD";
    l.sequence = sequence;
    return l;
}

const LocalDate feb1 = LocalDate::fromYmd(2024, 2, 1);
const LocalDate mar1 = LocalDate::fromYmd(2024, 3, 1);
const LocalDate apr1 = LocalDate::fromYmd(2024, 4, 1);

// Storage order and sequence both run against the dates: march comes first with sequence 0. A
// release that followed either of them instead of the acquisition date would take the wrong lot
// under fifo. Units cost 100 in march and 50 in february, so the cost also reveals which lot was
// used.
PositionState twoLots() {
    PositionState p("AAPL", "USD");
    p.lots.push_back(lot("march", "10", "1000", mar1, 0));
    p.lots.push_back(lot("february", "10", "500", feb1, 1));
    return p;
}

TEST(LotRelease, FifoAndLifoTakeWholeLotsThenPartOfTheNext) {
    PositionState fifo = twoLots();
    auto r = releaseLong(false, CostBasisMethod::fifo, fifo, d("15"));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->removed.size(), 2u);
    EXPECT_EQ(r->removed[0].acquiredAt, feb1);
    EXPECT_EQ(r->removed[0].quantity, d("10"));
    EXPECT_EQ(r->removed[1].quantity, d("5"));
    EXPECT_EQ(r->quantity, d("15"));
    EXPECT_EQ(r->cost, d("1000"));  // 500 + half of 1000
    ASSERT_EQ(fifo.lots.size(), 1u);
    EXPECT_EQ(fifo.lots[0].id, "march");
    EXPECT_EQ(fifo.lots[0].quantity, d("5"));

    // Starts from a fresh position because the fifo release has already changed its own. Lifo
    // takes all of march for 1000 and half of february for 250, which leaves february with the
    // other 250.
    PositionState lifo = twoLots();
    r = releaseLong(false, CostBasisMethod::lifo, lifo, d("15"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->removed[0].acquiredAt, mar1);
    EXPECT_EQ(r->cost, d("1250"));
    EXPECT_EQ(lifo.lots[0].id, "february");
    EXPECT_EQ(lifo.lots[0].cost, d("250"));
}

// Hifo ranks by cost per unit, not by lot total: dear costs 50 for one unit, while the others cost
// 100 in total but only 10 a unit. The 12 units come as 1 from dear, 10 from early2 and 1 from
// early. late shares sequence 0 with early2, so the date has to be compared before the sequence.
TEST(LotRelease, HighestCostFirstBreaksTiesByDateThenSequence) {
    PositionState p("AAPL", "USD");
    p.lots.push_back(lot("late", "10", "100", mar1, 0));
    p.lots.push_back(lot("early", "10", "100", feb1, 1));
    p.lots.push_back(lot("dear", "1", "50", apr1, 2));
    p.lots.push_back(lot("early2", "10", "100", feb1, 0));
    auto r = releaseLong(false, CostBasisMethod::hifo, p, d("12"));
    ASSERT_TRUE(r);
    // The dearest unit first; then of the equal February lots the lower sequence, whole.
    ASSERT_EQ(r->removed.size(), 3u);
    EXPECT_EQ(r->removed[0].cost, d("50"));
    EXPECT_EQ(r->removed[1].quantity, d("10"));
    EXPECT_EQ(r->removed[2].quantity, d("1"));
    // The lots left over keep their stored order, not the release order.
    ASSERT_EQ(p.lots.size(), 2u);
    EXPECT_EQ(p.lots[0].id, "late");
    EXPECT_EQ(p.lots[1].id, "early");
    EXPECT_EQ(p.lots[1].quantity, d("9"));
}

TEST(LotRelease, RequestsWithinDustOfTheHoldingReleaseItAll) {
    for (CostBasisMethod method :
         {CostBasisMethod::fifo, CostBasisMethod::lifo, CostBasisMethod::hifo, CostBasisMethod::wac}) {
        // An excess of 0.000000005 over the holding is accepted and cut back to it, so the result
        // reports 20 and not the requested figure. The two requests, this one and 20.00000002
        // below, bracket the tolerance from both sides.
        PositionState p = twoLots();
        auto r = releaseLong(false, method, p, d("20.000000005"));
        ASSERT_TRUE(r) << toString(method);
        EXPECT_EQ(r->quantity, d("20")) << toString(method);
        EXPECT_EQ(r->cost, d("1500")) << toString(method);
        EXPECT_TRUE(p.lots.empty()) << toString(method);

        PositionState q = twoLots();
        // A refusal must leave the position as it was. For wac this also means that the lots are
        // not left pooled when the request fails, since a pooled position would no longer equal
        // twoLots().
        EXPECT_FALSE(releaseLong(false, method, q, d("20.00000002"))) << toString(method);
        EXPECT_EQ(q, twoLots()) << toString(method);
        EXPECT_FALSE(releaseLong(false, method, q, d("0"))) << toString(method);

        // The refused calls come first and the successful one reuses the same object, so its
        // totals hold only if the refusals changed nothing. The lots carry -1000 and -600, yet the
        // released cost is reported as a positive 1600.
        PositionState shortPosition("AAPL", "USD");
        shortPosition.lots.push_back(lot("s1", "-10", "-1000", feb1, 0));
        shortPosition.lots.push_back(lot("s2", "-5", "-600", mar1, 1));
        EXPECT_FALSE(releaseLong(false, method, shortPosition, d("1"))) << toString(method);
        EXPECT_FALSE(releaseShort(method, q, d("1"))) << toString(method);
        EXPECT_FALSE(releaseShort(method, shortPosition, d("15.00000002"))) << toString(method);
        auto s = releaseShort(method, shortPosition, d("15.000000005"));
        ASSERT_TRUE(s) << toString(method);
        EXPECT_EQ(s->quantity, d("15")) << toString(method);
        EXPECT_EQ(s->cost, d("1600")) << toString(method);
    }
}

// The release as slicing each lot in turn: every lot in a stable sort of the method's order, each
// cut through sliceLongLot, closed lots dropped at the end.
std::pair<std::vector<RemovedLot>, std::vector<Lot>> slicedInOrder(CostBasisMethod method, std::vector<Lot> lots,
                                                                   Decimal remaining) {
    // Sorts indices instead of the lots themselves, so the survivors stay in stored order and can
    // be compared directly with the position's lots.
    std::vector<std::size_t> order(lots.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return releasesBefore(method, lots[a], lots[b]); });
    std::vector<RemovedLot> removed;
    for (std::size_t i : order) {
        // A remainder of dust counts as fully released, otherwise it would cut a meaningless slice
        // from the next lot.
        if (atMostDust(remaining)) break;
        const Decimal effective = lots[i].effectiveQuantity();
        // A lot holding no more than dust is passed over without lowering the remaining quantity.
        if (atMostDust(effective)) continue;
        const Decimal taken = std::min(remaining, effective);
        if (auto slice = sliceLongLot(lots[i], taken)) removed.push_back(*slice);
        remaining -= taken;
    }
    // Closed lots go only after the loop, because order holds indices that an earlier erase would
    // shift. The check is on quantity in the lot's own units, whereas the loop above works in
    // effective units.
    std::erase_if(lots, [](const Lot& l) { return withinDust(l.quantity); });
    return {removed, lots};
}

TEST(LotRelease, ReleasesAsSlicingEachLotInTurnAndLeavesCopiesAlone) {
    // In release order and out of it; values of more than 12 places, as a lot received whole holds
    // before the book normalises it; a lot split since opening.
    Lot fine = lot("fine", "3.00000000000004", "10.1234567890125", feb1, 2);
    // Differs from the other two cost fields, so a release that mixed them up would show.
    fine.bookCostBase = d("7.0000000000005");
    // The first two positions hold 17 units, so the request for 17 empties them. The third holds
    // 3.00000000000004 + 4 × 2.5 + 1 = 14.00000000000004, so its requests from 15 upwards are
    // skipped below.
    const std::vector<std::vector<Lot>> positions = {
        {lot("a", "10", "100", feb1, 0), lot("b", "5", "80", mar1, 1), lot("c", "2", "90", apr1, 2)},
        {lot("c", "2", "90", apr1, 2), lot("a", "10", "100", feb1, 0), lot("b", "5", "80", mar1, 1)},
        {fine, lot("split", "4", "40", mar1, 0, "2.5"), lot("e", "1", "1", feb1, 1)},
    };
    for (CostBasisMethod method : {CostBasisMethod::fifo, CostBasisMethod::lifo, CostBasisMethod::hifo}) {
        for (std::size_t n = 0; n < positions.size(); ++n) {
            for (const char* q : {"1", "2", "3.00000000000004", "10", "12", "15", "16.5", "17"}) {
                PositionState p("AAPL", "USD");
                p.lots = positions[n];
                const PositionState copy = p;  // shares every lot with p
                const Decimal holding = p.quantity();
                if (d(q) > holding) continue;
                const auto [removed, left] = slicedInOrder(method, positions[n], d(q));
                auto r = releaseLong(false, method, p, d(q));
                ASSERT_TRUE(r) << toString(method) << " " << n << " " << q;
                EXPECT_EQ(r->removed, removed) << toString(method) << " " << n << " " << q;
                EXPECT_EQ(p.lots.toVector(), left) << toString(method) << " " << n << " " << q;
                // Lots shared between copies must be detached before a release writes to them, or
                // the copy would lose units along with p.
                EXPECT_EQ(copy.lots.toVector(), positions[n]) << toString(method) << " " << n << " " << q;
                // Starts again from the untouched copy and passes in the holding summed before the
                // release. Both entry points must give the same slices, totals and final position.
                PositionState held = copy;
                const auto same = releaseLongHolding(false, method, held, holding, d(q));
                ASSERT_TRUE(same);
                EXPECT_EQ(same->removed, r->removed);
                EXPECT_EQ(same->quantity, r->quantity);
                EXPECT_EQ(same->cost, r->cost);
                EXPECT_EQ(held, p);
            }
        }
    }
}

// A slice's parts as Decimals give them: each amount times the fraction, normalised, and the lot
// keeping the normalised rest. The table reaches rounding half away, dust on either side, amounts
// of more than 12 places, whole numbers held with a negative scale, a short lot, and amounts too
// large for 128 bits.
TEST(LotRelease, SlicesGiveTheDecimalPartsAndRests) {
    // Written without its point this has 48 digits, about 1.2e47, while 128 bits reach only about
    // 3.4e38.
    const Decimal huge = d("123456789012345678901234567890123456789.123456789");
    // take is in effective units and quantity in the lot's own: 1.5 at ratio 2 is 3 effective
    // units, so taking 1 removes a third of the lot, about 0.5 of its own units.
    struct Case {
        const char* quantity;
        const char* ratio;
        Decimal amount;
        const char* take;
    };
    const std::vector<Case> cases = {
        {"3", "1", d("100"), "1"},
        {"3", "1", d("0.000000000005"), "1"},
        {"7", "1", d("1000.123456789012"), "2.5"},
        {"12", "1", d("0.00000001"), "5"},
        {"12", "1", d("0.00000003"), "4"},
        {"1.5", "2", d("200000000"), "1"},
        {"9", "1", d("1.0000000000005"), "4.5"},
        {"10", "1", d("99999999999999999999"), "3"},
        {"-6", "1", d("-600.5"), "2"},
        {"5", "1", huge, "2"},
        {"5", "1", -huge, "4.999999999999"},
    };
    for (const Case& c : cases) {
        Lot l = lot("x", c.quantity, "0", feb1, 0, c.ratio);
        // Each amount gets its own scale or sign, so a part written to the wrong field cannot
        // match by chance.
        l.cost = c.amount;
        l.bookCostAccount = c.amount * d("1.1");
        l.bookCostBase = -c.amount;
        l.fee = c.amount * d("0.01");
        const Decimal q = d(c.take);
        const Decimal effective = l.effectiveQuantity();
        // The fraction needs a positive size, but a short lot's effective quantity is negative.
        // With -6 and a take of 2 the fraction is a third, and the sign of each part comes from
        // the amount it multiplies.
        const Decimal size = effective.sign() < 0 ? -effective : effective;
        const Decimal f = q >= size ? Decimal(1) : divideDecimal(q, size);
        Lot expectedLot = l;
        // The rest is the amount less the rounded part, not a second product with 1 - f, so
        // rounding in the part is carried by the rest and nothing is lost between them. Taking 3
        // of 10 from 99999999999999999999 gives 29999999999999999999.7 and leaves
        // 69999999999999999999.3.
        auto take = [&](Decimal& value) {
            const Decimal part = normalizeKernelDecimal(value * f);
            value = normalizeKernelDecimal(value - part);
            return part;
        };
        RemovedLot expected;
        expected.quantity = take(expectedLot.quantity);
        expected.cost = take(expectedLot.cost);
        expected.bookCostAccount = take(expectedLot.bookCostAccount);
        expected.bookCostBase = take(expectedLot.bookCostBase);
        // Fee and tax shrink with the lot, but RemovedLot has no field for them, so their parts
        // are dropped here.
        take(expectedLot.fee);
        take(expectedLot.tax);
        expected.splitRatio = l.splitRatio;
        expected.acquiredAt = l.acquiredAt;
        auto slice = effective.sign() < 0 ? consumeShortLot(l, q) : sliceLongLot(l, q);
        ASSERT_TRUE(slice) << c.quantity << " " << c.amount.toString();
        EXPECT_EQ(*slice, expected) << c.quantity << " " << c.amount.toString();
        EXPECT_EQ(l, expectedLot) << c.quantity << " " << c.amount.toString();
    }
}

// Three units at ratio 2 are 6 effective units, so a request for 3 takes half the lot: 1.5 of its
// own units and 150 of the cost. The slice keeps the ratio so that it can still be read in either
// unit.
TEST(LotRelease, SplitLotsReleaseInTodaysUnits) {
    PositionState p("AAPL", "USD");
    p.lots.push_back(lot("split", "3", "300", feb1, 0, "2"));
    auto r = releaseLong(false, CostBasisMethod::fifo, p, d("3"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->removed[0].quantity, d("1.5"));
    EXPECT_EQ(r->removed[0].splitRatio, d("2"));
    EXPECT_EQ(r->removed[0].effectiveQuantity(), d("3"));
    EXPECT_EQ(p.lots[0].quantity, d("1.5"));
    EXPECT_EQ(p.lots[0].effectiveQuantity(), d("3"));
    EXPECT_EQ(p.lots[0].cost, d("150"));
}

// The two ordinary lots pool to 20 units for 300, or 15 each, so 5 units cost 75 and leave 15 for
// 225. The pool takes the identity of first, the earlier lot, although second is stored before it.
// Its originalQuantity is the sum of both lots and is not lowered by the release.
TEST(LotRelease, WeightedAverageCostPoolsAndKeepsTransfersApart) {
    PositionState p("AAPL", "USD");
    p.lots.push_back(lot("second", "10", "200", mar1, 1));
    p.lots.push_back(lot("first", "10", "100", feb1, 0));
    Lot received = lot("received", "4", "80", feb1, 2);
    received.transferred = true;
    p.lots.push_back(received);
    auto r = releaseLong(false, CostBasisMethod::wac, p, d("5"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->cost, d("75"));
    ASSERT_EQ(p.lots.size(), 2u);
    EXPECT_EQ(p.lots[0].id, "received");
    EXPECT_EQ(p.lots[1].id, "first");
    EXPECT_EQ(p.lots[1].acquiredAt, feb1);
    EXPECT_EQ(p.lots[1].quantity, d("15"));
    EXPECT_EQ(p.lots[1].cost, d("225"));
    EXPECT_EQ(p.lots[1].originalQuantity, d("20"));
    // The received lot is taken only once the pool is used up.
    r = releaseLong(false, CostBasisMethod::wac, p, d("17"));
    ASSERT_TRUE(r);
    // The pool's last 15 units cost 225 and 2 of the received lot's 4 units add 40. The received
    // lot has the same date as the pool, so the date alone does not put it second.
    EXPECT_EQ(r->cost, d("265"));
    EXPECT_EQ(p.lots.size(), 1u);
    EXPECT_EQ(p.lots[0].quantity, d("2"));
}

// Lots a and b can be pooled, but c stays out because its base cost is unknown. Releasing all 30
// therefore draws on both, and merging folds them into one slice with the earliest date. A single
// unknown part makes the merged slice and the totals unknown.
TEST(LotRelease, MergedTransferReleaseCarriesUnknownBaseCost) {
    PositionState p("AAPL", "USD");
    p.lots.push_back(lot("a", "10", "100", feb1, 0));
    p.lots.push_back(lot("b", "10", "300", mar1, 1));
    Lot unknownBase = lot("c", "10", "200", apr1, 2);
    unknownBase.bookCostBaseKnown = false;
    p.lots.push_back(unknownBase);
    auto r = releaseLong(true, CostBasisMethod::wac, p, d("30"));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->removed.size(), 1u);
    EXPECT_FALSE(r->removed[0].bookCostBaseKnown);
    EXPECT_FALSE(r->bookCostBaseKnown);
    EXPECT_EQ(r->removed[0].quantity, d("30"));
    EXPECT_EQ(r->removed[0].acquiredAt, feb1);
    EXPECT_EQ(r->cost, d("600"));
}

// Covering 12 takes all 10 of s1 for 1000 and 2 of the 5 units in s2 for 240. Slices keep the
// negative sign of the short lots, while the totals are positive.
TEST(LotRelease, ShortReleaseWalksShortLotsInOrder) {
    PositionState p("AAPL", "USD");
    p.lots.push_back(lot("s1", "-10", "-1000", feb1, 0));
    p.lots.push_back(lot("s2", "-5", "-600", mar1, 1));
    auto r = releaseShort(CostBasisMethod::fifo, p, d("12"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->quantity, d("12"));
    EXPECT_EQ(r->cost, d("1240"));
    ASSERT_EQ(r->removed.size(), 2u);
    EXPECT_EQ(r->removed[0].quantity, d("-10"));
    EXPECT_EQ(r->removed[1].cost, d("-240"));
    // Closed lots are cleared explicitly before the count, so the check does not rely on
    // releaseShort having dropped s1.
    p.removeClosedLots();
    ASSERT_EQ(p.lots.size(), 1u);
    EXPECT_EQ(p.lots[0].quantity, d("-3"));
}

// Shares are rounded to 12 places, and the last item takes what is left so that the sum is exact:
// 1 - 2 × 0.333333333333 = 0.333333333334. A target of 100 against a capacity of 8 fills each item
// and goes no further, and a capacity of mere dust receives nothing.
TEST(LotRelease, ProportionalTargetsGiveTheRemainderToTheLast) {
    EXPECT_EQ(proportionalReleaseTargets({d("1"), d("1"), d("1")}, d("1")),
              (std::vector<Decimal>{d("0.333333333333"), d("0.333333333333"), d("0.333333333334")}));
    EXPECT_EQ(proportionalReleaseTargets({d("2"), d("0"), d("6")}, d("100")),
              (std::vector<Decimal>{d("2"), d("0"), d("6")}));
    EXPECT_EQ(proportionalReleaseTargets({d("0.000000001")}, d("1")), (std::vector<Decimal>{d("0")}));
    EXPECT_EQ(proportionalReleaseTargets({d("3"), d("1")}, d("2")), (std::vector<Decimal>{d("1.5"), d("0.5")}));
}

// The tiny lot is dropped as dust together with its cost of 1, which is not moved to the other
// lot: the real lot still costs 1 per unit. Its excess at the thirteenth decimal place is rounded
// away.
TEST(LotRelease, NormalisationDropsDustLots) {
    PositionState p("AAPL", "USD");
    p.lots.push_back(lot("tiny", "0.000000004", "1", feb1, 0));
    p.lots.push_back(lot("real", "1.0000000000004", "1", feb1, 1));
    p.realized = d("0.0000000000001");
    p.normalize();
    ASSERT_EQ(p.lots.size(), 1u);
    EXPECT_EQ(p.lots[0].quantity, d("1"));
    EXPECT_EQ(p.realized, Decimal(0));
    EXPECT_EQ(p.lots[0].costPerEffectiveUnit(), d("1"));
}

// The padded upper-case kind shows that surrounding spaces and letter case do not matter.
TEST(Shortability, ByKindAndOptionType) {
    KernelAsset asset;
    asset.kind = " ETF ";
    EXPECT_TRUE(ShortabilityPolicy::allowsNegativeLots(asset));
    EXPECT_TRUE(ShortabilityPolicy::requiresExplicitShortIntent(asset));
    for (const char* kind : {"fund", "crypto", "bond"}) {
        asset.kind = kind;
        EXPECT_FALSE(ShortabilityPolicy::allowsNegativeLots(asset)) << kind;
    }
    // kind is still bond from the loop, so the option type alone makes the asset shortable, and
    // without a need for explicit short intent.
    asset.optionType = "call";
    EXPECT_TRUE(ShortabilityPolicy::allowsNegativeLots(asset));
    EXPECT_FALSE(ShortabilityPolicy::requiresExplicitShortIntent(asset));
    // Cleared so that the kind alone decides the last check.
    asset.optionType.reset();
    asset.kind = "option";
    EXPECT_TRUE(ShortabilityPolicy::allowsNegativeLots(asset));
}

}  // namespace
}  // namespace qv
