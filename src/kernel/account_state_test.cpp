#include "kernel/account_state.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/text/number_text.h"
#include "kernel/kernel_decimal.h"
#include "kernel/kernel_records.h"
#include "support/test_values.h"

namespace qv {
namespace {

using test_values::d;

Lot lot(const char* quantity, const char* ratio, const char* cost) {
    Lot l;
    l.id = "lot";
    l.originalQuantity = d(quantity);
    l.quantity = d(quantity);
    l.splitRatio = d(ratio);
    l.cost = d(cost);
    l.bookCostAccount = d(cost);
    l.bookCostBase = d(cost) * Decimal(2);
    return l;
}

// The dust comparisons read off the unscaled integer give what comparing the numbers gives, at the
// threshold, on both sides of it, at many scales and for numbers held big.
TEST(AccountState, DustComparisonsMatchComparingTheNumbers) {
    const Decimal& dust = dustThreshold();
    const std::vector<Decimal> values = {Decimal(),
                                         d("0.00000001"),
                                         d("0.000000010000000001"),
                                         d("0.000000009999999999"),
                                         d("0.0000000100000001"),
                                         d("0.00000002"),
                                         d("0.0000001"),
                                         d("1"),
                                         d("100"),
                                         d("0.000000000000000000000000000000000000000001"),
                                         d("0.000000010000000000000000000000000000000001"),
                                         d("123456789012345678901234567890123456789012345"),
                                         d("0.00000000999999999999999999999999999999999999999"),
                                         d("1e20"),
                                         d("1e-7")};
    for (const Decimal& v : values) {
        for (const Decimal& x : {v, -v}) {
            SCOPED_TRACE(x.toString());
            EXPECT_EQ(withinDust(x), absDecimalValue(x) <= dust);
            EXPECT_EQ(atMostDust(x), x <= dust);
            EXPECT_EQ(aboveDust(x), x > dust);
            EXPECT_EQ(belowMinusDust(x), x < -dust);
        }
    }
}

TEST(AccountState, CashBucketsAppendAndChangeInPlace) {
    AccountState s("acc", "USD");
    s.addCash("USD", d("100"));
    s.addCash("EUR", d("5"));
    s.addCash("USD", d("-150.5"));
    ASSERT_EQ(s.cash().size(), 2u);
    EXPECT_EQ(s.cash()[0], (CashBucket{"USD", d("-50.5")}));
    EXPECT_EQ(s.cash()[1], (CashBucket{"EUR", d("5")}));
    EXPECT_EQ(s.findCash("GBP"), nullptr);
}

TEST(AccountState, PositionsKeepTheirFirstCurrencyAndOrder) {
    AccountState s("acc", "USD");
    s.position("zeta", "USD");
    PositionState& p = s.position("alpha", "HKD");
    EXPECT_EQ(p.currency, "HKD");
    EXPECT_EQ(s.position("alpha", "USD").currency, "HKD");
    ASSERT_EQ(s.positionCount(), 2u);
    EXPECT_EQ(s.positionAt(0).assetId, "zeta");
    EXPECT_EQ(s.positionAt(1).assetId, "alpha");
    std::vector<std::string> ids;
    for (const PositionState& pos : s.positions()) ids.push_back(pos.assetId);
    EXPECT_EQ(ids, (std::vector<std::string>{"zeta", "alpha"}));
    EXPECT_EQ(s.findPosition("beta"), nullptr);
}

TEST(AccountState, PositionSumsOverLots) {
    PositionState empty("a", "USD");
    EXPECT_EQ(empty.quantity(), Decimal(0));
    EXPECT_EQ(empty.aggregate(), PositionAggregate{});
    PositionState p("a", "USD");
    p.lots.push_back(lot("10", "2", "100"));
    p.lots.push_back(lot("-3", "1", "-30"));
    EXPECT_EQ(p.lots[0].effectiveQuantity(), Decimal(20));
    EXPECT_EQ(p.quantity(), Decimal(17));
    EXPECT_EQ(p.costBasis(), Decimal(70));
    EXPECT_EQ(p.bookCostBase(), Decimal(140));
    EXPECT_EQ(p.aggregate(), (PositionAggregate{Decimal(17), Decimal(70), Decimal(70), Decimal(140)}));
}

// The open quantity a list keeps as it changes is the sum of its lots, through every way a lot list
// changes: lots added, partly sold, split, rounded at normalisation, closed to dust and dropped, and
// in a copy that shares its lots with the list it was copied from.
TEST(AccountState, OpenQuantityStaysTheSumOfTheLots) {
    auto summed = [](const LotList& lots) {
        Decimal sum;
        for (const Lot& l : lots) sum += l.quantity * l.splitRatio;
        return sum;
    };
    LotList lots{lot("10", "1", "100"), lot("0.5", "1.5", "7")};
    LotList copy;
    struct Step {
        const char* name;
        std::function<void()> apply;
    };
    const std::vector<Step> steps = {
        {"added", [&] { lots.push_back(lot("3.25", "2", "30")); }},
        {"copied", [&] { copy = lots; }},
        {"partly sold", [&] { lots[0].quantity -= d("4"); }},
        {"added after a change", [&] { lots.push_back(lot("1", "1", "10")); }},
        {"normalised after the sale", [&] { lots.normalizeOwned(); }},
        {"split", [&] {
             for (std::size_t i = 0; i < lots.size(); ++i) lots[i].splitRatio *= d("3");
         }},
        {"added after the split", [&] { lots.push_back(lot("2.0000000000001", "1", "20")); }},
        {"rounded at normalisation", [&] { lots.normalizeOwned(); }},
        {"sold down to dust", [&] { lots[1].quantity = d("0.000000001"); }},
        {"dust rounded to zero", [&] { lots.normalizeOwned(); }},
        {"a lot bought as dust", [&] { lots.push_back(lot("0.0000000000004", "1", "0")); }},
        {"dust dropped", [&] { lots.removeIf([](const Lot& l) { return withinDust(l.quantity); }); }},
        {"a short lot", [&] { lots.push_back(lot("-2", "1", "-20")); }},
        {"the copy changed", [&] { copy.back().quantity = d("1"); }},
        {"the copy normalised", [&] { copy.normalize(); }},
        {"the copy closed to zero", [&] {
             for (std::size_t i = 0; i < copy.size(); ++i) copy[i].quantity = Decimal();
             copy.normalizeOwned();
         }},
        {"transferred out whole", [&] { lots.removeIf([](const Lot&) { return true; }); }},
        {"read from a vector", [&] { lots = std::vector<Lot>{lot("4", "2", "8"), lot("1", "1", "1")}; }},
        {"cleared", [&] { copy.clear(); }},
    };
    for (const Step& step : steps) {
        step.apply();
        SCOPED_TRACE(step.name);
        EXPECT_EQ(lots.openQuantity(), summed(lots));
        EXPECT_EQ(copy.openQuantity(), summed(copy));
    }
    EXPECT_EQ(lots.openQuantity(), d("9"));
    EXPECT_EQ(copy.openQuantity(), Decimal());
}

TEST(AccountState, CopiesAreIndependentBooks) {
    AccountState book("acc", "USD");
    book.addCash("USD", d("1000"));
    book.position("AAPL", "USD").lots.push_back(lot("10", "1", "1500"));
    book.position("MSFT", "USD").lots.push_back(lot("5", "1", "2000"));
    book.disposals.push_back(LotDisposal{});
    book.netContribution = d("1000");

    AccountState copy = book;
    EXPECT_TRUE(copy.sharesPositionsWith(book));
    copy.addCash("USD", d("-200"));
    copy.position("AAPL", "USD").lots[0].quantity = d("4");
    copy.position("NVDA", "USD");
    copy.disposals.push_back(LotDisposal{});
    copy.issues.push_back(ActivityIssue{ActivityIssueKind::oversold, "x", "acc", "m"});
    copy.netContribution = d("0");

    EXPECT_EQ(book.cash()[0].amount, d("1000"));
    EXPECT_EQ(book.findPosition("AAPL")->lots[0].quantity, d("10"));
    EXPECT_EQ(book.findPosition("NVDA"), nullptr);
    EXPECT_EQ(book.positionCount(), 2u);
    EXPECT_EQ(book.disposals.size(), 1u);
    EXPECT_TRUE(book.issues.empty());
    EXPECT_EQ(book.netContribution, d("1000"));

    EXPECT_EQ(copy.cash()[0].amount, d("800"));
    EXPECT_EQ(copy.findPosition("AAPL")->quantity(), d("4"));
    EXPECT_EQ(copy.positionCount(), 3u);
    EXPECT_EQ(copy.disposals.size(), 2u);
    // An untouched position is still the same object in both books.
    EXPECT_EQ(copy.findPosition("MSFT"), book.findPosition("MSFT"));

    // The original changes on its own after the copy went its way (a refused event rolled back).
    LotDisposal third;
    third.id = "third";
    book.disposals.push_back(third);
    book.position("MSFT", "USD").lots.clear();
    EXPECT_EQ(book.disposals.size(), 2u);
    EXPECT_EQ(book.disposals[1].id, "third");
    EXPECT_EQ(copy.disposals[1].id, "");
    EXPECT_EQ(copy.findPosition("MSFT")->quantity(), d("5"));
}

// A copied position shares its lots: changing, normalising, adding or dropping lots in one copy
// leaves the other's lots as they were, and only the lots changed stop being shared.
TEST(AccountState, CopiedPositionsShareLotsUntilOneChanges) {
    PositionState original("AAPL", "USD");
    original.lots.push_back(lot("10", "1", "100"));
    original.lots.push_back(lot("5", "1", "50.0000000000004"));  // not yet at 12 places
    original.lots.push_back(lot("2", "1", "20"));
    const PositionState before = original;

    struct Case {
        const char* name;
        void (*change)(PositionState&);
        std::vector<bool> stillShared;  // per lot of the original still in the copy
    };
    const std::vector<Case> cases = {
        {"one lot changed", [](PositionState& p) { p.lots[2].quantity = d("1"); }, {true, true, false}},
        {"normalised", [](PositionState& p) { p.normalize(); }, {true, false, true}},
        {"lot added", [](PositionState& p) { p.lots.push_back(lot("1", "1", "9")); }, {true, true, true}},
        {"closed lot dropped",
         [](PositionState& p) {
             p.lots[0].quantity = d("0.000000001");
             p.removeClosedLots();
         },
         {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PositionState copy = original;
        EXPECT_TRUE(copy.lots.sharesLot(0, original.lots, 0));
        c.change(copy);
        EXPECT_EQ(original, before);
        EXPECT_EQ(before.lots[1].cost, d("50.0000000000004"));
        // Lots of the copy still shared are the original's lots in their order, dropped ones aside.
        std::size_t shared = 0;
        for (std::size_t i = 0; i < copy.lots.size(); ++i) {
            for (std::size_t j = 0; j < original.lots.size(); ++j) {
                if (copy.lots.sharesLot(i, original.lots, j)) ++shared;
            }
        }
        std::size_t expected = 0;
        for (bool b : c.stillShared) expected += b ? 1 : 0;
        EXPECT_EQ(shared, expected);
    }
    PositionState normalised = original;
    normalised.normalize();
    EXPECT_EQ(std::as_const(normalised).lots[1].cost, d("50"));
    EXPECT_FALSE(normalised == original);
    EXPECT_EQ(normalised.lots.toVector().size(), 3u);
}

// A lot list keeps its first lots in place and the rest on the heap: copies, moves and assignments
// between lists on either side of that line, growing and shrinking across it, give the lots a plain
// vector of them gives, and copies still share their lots.
TEST(AccountState, LotListsHoldTheirLotsAcrossTheInPlaceLine) {
    auto make = [](std::size_t n, int tag) {
        std::vector<Lot> lots;
        for (std::size_t i = 0; i < n; ++i) {
            lots.push_back(lot(intText(tag * 100 + static_cast<int>(i) + 1).c_str(), "1", "10"));
        }
        return lots;
    };
    for (std::size_t n = 0; n <= 8; ++n) {
        for (std::size_t m = 0; m <= 8; m += 4) {
            SCOPED_TRACE(intText(n) + " then " + intText(m));
            const std::vector<Lot> model = make(n, 1);
            LotList list;
            for (const Lot& l : model) list.push_back(l);
            EXPECT_EQ(list.toVector(), model);
            LotList copy = list;
            for (std::size_t i = 0; i < n; ++i) EXPECT_TRUE(copy.sharesLot(i, list, i));
            LotList moved = std::move(copy);
            EXPECT_EQ(moved.toVector(), model);
            EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved list is empty

            LotList other(make(m, 2));
            other = list;
            EXPECT_EQ(other.toVector(), model);
            other = LotList(make(m, 3));
            EXPECT_EQ(other.toVector(), make(m, 3));
            moved = std::move(other);
            EXPECT_EQ(moved.toVector(), make(m, 3));

            // Every other lot dropped, then as many added: the list before is untouched.
            LotList changed = list;
            std::size_t index = 0;
            changed.removeIf([&](const Lot&) { return index++ % 2 == 0; });
            std::vector<Lot> expected;
            for (std::size_t i = 1; i < n; i += 2) expected.push_back(model[i]);
            for (const Lot& l : make(n, 4)) {
                changed.push_back(l);
                expected.push_back(l);
            }
            EXPECT_EQ(changed.toVector(), expected);
            EXPECT_EQ(list.toVector(), model);
            changed.clear();
            EXPECT_TRUE(changed.empty());
            EXPECT_THROW(static_cast<void>(changed.at(0)), std::out_of_range);
        }
    }
}

// Long lists lie in blocks shared by copies: every change of a copy, at a block's edge or inside one,
// leaves the list it was copied from as it was, and dropping closed lots drops exactly those, also
// after a scan found a block clean and a copy then closed one of its lots.
TEST(AccountState, LongLotListsShareBlocksAndChangeAlone) {
    const std::size_t block = LotList::kBlockSize;
    auto make = [](std::size_t n) {
        std::vector<Lot> lots;
        for (std::size_t i = 0; i < n; ++i) {
            Lot l = lot(intText(static_cast<int>(i) + 1).c_str(), "1", "10");
            l.sequence = static_cast<int>(i);
            lots.push_back(l);
        }
        return lots;
    };
    for (const std::size_t n : {block - 1, block, block + 1, 3 * block, 3 * block + 5, 4 * block + 1}) {
        const std::vector<Lot> model = make(n);
        LotList list(model);
        list.removeClosed();  // marks every block clean
        ASSERT_EQ(list.toVector(), model);
        for (const std::size_t at : {std::size_t{0}, block - 1, block, n / 2, n - 1}) {
            if (at >= n) continue;
            SCOPED_TRACE(intText(static_cast<int>(n)) + " lots, lot " + intText(static_cast<int>(at)));
            LotList copy = list;
            EXPECT_TRUE(copy == list);
            copy[at].quantity = Decimal();  // closed in the copy alone
            EXPECT_FALSE(copy == list);
            EXPECT_FALSE(copy.sharesLot(at, list, at));
            if (at + 1 < n) {
                EXPECT_TRUE(copy.sharesLot(at + 1, list, at + 1));
            }
            copy.removeClosed();
            std::vector<Lot> expected = model;
            expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(at));
            EXPECT_EQ(copy.toVector(), expected);
            EXPECT_EQ(copy.openQuantity(), [&] {
                Decimal sum;
                for (const Lot& l : expected) sum += l.effectiveQuantity();
                return sum;
            }());
            copy.push_back(model.front());
            expected.push_back(model.front());
            EXPECT_EQ(copy.toVector(), expected);
            EXPECT_EQ(list.toVector(), model);
            EXPECT_EQ(list.openQuantity(), LotList(model).openQuantity());
        }
        // Every third lot dropped from a copy, the rest still shared with the original.
        LotList thinned = list;
        std::size_t seen = 0;
        thinned.removeIf([&](const Lot&) { return seen++ % 3 == 1; });
        EXPECT_EQ(seen, n);
        std::vector<Lot> kept;
        for (std::size_t i = 0; i < n; ++i)
            if (i % 3 != 1) kept.push_back(model[i]);
        EXPECT_EQ(thinned.toVector(), kept);
        EXPECT_EQ(list.toVector(), model);
        EXPECT_TRUE(thinned.sharesLot(0, list, 0));
        // A lot at dust after a change of a lot normalises to zero and goes.
        LotList dusty = list;
        dusty[n - 1].quantity = d("0.0000000000001");
        dusty.normalizeOwned();
        dusty.removeClosed();
        EXPECT_EQ(dusty.toVector(), std::vector<Lot>(model.begin(), model.end() - 1));
        EXPECT_EQ(list.toVector(), model);
    }
}

// After an event the projection normalises only what the event changed; that must give the book
// normalising everything gives.
TEST(AccountState, NormalisingWhatChangedEqualsNormalisingEverything) {
    AccountState before("acct", "USD");
    before.addCash("USD", d("100.5"));
    before.addCash("EUR", d("7"));
    before.position("AAPL", "USD").lots.push_back(lot("10", "1", "100"));
    before.position("MSFT", "USD").lots.push_back(lot("3", "1", "30"));
    before.realized = d("12.25");
    before.fees = d("1");
    before.normalize();

    struct Case {
        const char* name;
        void (*change)(AccountState&);
    };
    const std::vector<Case> cases = {
        {"nothing", [](AccountState&) {}},
        {"cash past 12 places", [](AccountState& b) { b.addCash("EUR", d("0.0000000000006")); }},
        {"new currency", [](AccountState& b) { b.addCash("GBP", d("2.1234567890126")); }},
        {"totals past 12 places and to dust",
         [](AccountState& b) {
             b.realized += d("0.00000000000049");
             b.income = d("0.0000000000001");
             b.netContribution = d("5.5555555555555");
         }},
        {"total back to an earlier value", [](AccountState& b) { b.fees = d("1.0000000000000"); }},
        {"lot past 12 places",
         [](AccountState& b) { b.mutablePosition("AAPL")->lots[0].cost = d("99.9999999999996"); }},
        {"lot to dust", [](AccountState& b) { b.mutablePosition("MSFT")->lots[0].quantity = d("0.0000000000001"); }},
        {"new position",
         [](AccountState& b) { b.position("NVDA", "USD").lots.push_back(lot("1", "1", "3.3333333333333")); }},
        {"position totals", [](AccountState& b) { b.mutablePosition("AAPL")->income = d("0.12345678901234"); }},
    };
    auto expectSame = [](const AccountState& a, const AccountState& b) {
        EXPECT_EQ(a.cash(), b.cash());
        for (auto [x, y] : {std::pair{&a.netContribution, &b.netContribution},
                            {&a.realized, &b.realized},
                            {&a.income, &b.income},
                            {&a.fees, &b.fees}}) {
            EXPECT_EQ(*x, *y);
            EXPECT_EQ(x->scale(), y->scale());
        }
        ASSERT_EQ(a.positionCount(), b.positionCount());
        for (std::size_t i = 0; i < a.positionCount(); ++i) EXPECT_EQ(a.positionAt(i), b.positionAt(i));
        EXPECT_EQ(a.findPosition("NVDA") != nullptr, b.findPosition("NVDA") != nullptr);
        EXPECT_EQ(a.disposals.size(), b.disposals.size());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountState changed = before;
        c.change(changed);
        AccountState everything = changed;
        everything.normalize();
        changed.normalizeChanged(before);
        expectSame(changed, everything);

        // Changed in place, by a book that still shares its parts with a kept copy (a keyframe) and
        // by one that owns them after an earlier change: a commit gives the same book, and an undo
        // gives the book back.
        for (const bool owned : {false, true}) {
            SCOPED_TRACE(owned ? "owned" : "shared");
            AccountState::Change change;
            for (const bool commit : {true, false}) {
                AccountState book = before;
                if (owned) {
                    book.beginChange(change);
                    book.addCash("USD", Decimal());
                    book.mutablePosition("AAPL");
                    book.commitChange();
                }
                const AccountState kept = book;
                book.beginChange(change);
                c.change(book);
                book.disposals.push_back(LotDisposal{});
                if (commit) {
                    book.commitChange();
                    AccountState expected = everything;
                    expected.disposals.push_back(LotDisposal{});
                    expectSame(book, expected);
                } else {
                    book.undoChange();
                    expectSame(book, before);
                }
                expectSame(kept, before);
            }
        }
    }
}

// Two books that part at one point add different assets at the same slot: each finds its own
// positions, in any order of ids, and never the other's.
TEST(AccountState, BranchesAddingPositionsFindOnlyTheirOwn) {
    AccountState book("acc", "USD");
    std::vector<std::string> ids;
    for (int i = 0; i < 70; ++i) ids.push_back("asset-" + intText((i * 37) % 70));
    for (int i = 0; i < 40; ++i) book.position(ids[i], "USD");
    AccountState left = book;
    AccountState right = book;
    for (int i = 40; i < 70; ++i) left.position(ids[i], "USD");
    for (int i = 69; i >= 40; --i) right.position(ids[i] + "-r", "EUR");
    right.position(ids[3], "JPY");  // already held: no new slot

    for (int i = 0; i < 40; ++i) {
        ASSERT_NE(book.findPosition(ids[i]), nullptr) << ids[i];
        EXPECT_EQ(book.findPosition(ids[i])->assetId, ids[i]);
        EXPECT_EQ(left.findPosition(ids[i]), book.findPosition(ids[i]));
        EXPECT_EQ(right.findPosition(ids[i])->currency, "USD");
    }
    for (int i = 40; i < 70; ++i) {
        EXPECT_EQ(book.findPosition(ids[i]), nullptr);
        EXPECT_EQ(right.findPosition(ids[i]), nullptr);
        ASSERT_NE(left.findPosition(ids[i]), nullptr);
        EXPECT_EQ(left.findPosition(ids[i])->assetId, ids[i]);
        EXPECT_EQ(left.findPosition(ids[i] + "-r"), nullptr);
        ASSERT_NE(right.findPosition(ids[i] + "-r"), nullptr);
        EXPECT_EQ(right.findPosition(ids[i] + "-r")->currency, "EUR");
    }
    EXPECT_EQ(book.positionCount(), 40u);
    EXPECT_EQ(left.positionCount(), 70u);
    EXPECT_EQ(right.positionCount(), 70u);
    // Insertion order stays the book's order.
    EXPECT_EQ(left.positionAt(40).assetId, ids[40]);
    EXPECT_EQ(right.positionAt(40).assetId, ids[69] + "-r");
    EXPECT_EQ(book.findPosition("asset-"), nullptr);
    EXPECT_EQ(book.findPosition("asset-99"), nullptr);
}

// A position is found by the slot found last while that slot still holds it: not after an undone change
// took the slot away, nor once another asset took the slot over.
TEST(AccountState, TheSlotFoundLastIsTakenOnlyWhileItHoldsThePosition) {
    AccountState book("acc", "USD");
    book.position("AAA", "USD");
    AccountState::Change change;
    book.beginChange(change);
    book.position("BBB", "EUR");
    ASSERT_NE(book.findPosition("BBB"), nullptr);
    book.undoChange();
    EXPECT_EQ(book.findPosition("BBB"), nullptr);
    EXPECT_EQ(book.positionCount(), 1u);
    book.position("CCC", "JPY");  // the slot BBB had
    EXPECT_EQ(book.findPosition("BBB"), nullptr);
    ASSERT_NE(book.findPosition("CCC"), nullptr);
    EXPECT_EQ(book.findPosition("CCC")->currency, "JPY");
    for (const char* id : {"AAA", "CCC", "AAA", "BBB"}) {
        SCOPED_TRACE(id);
        const PositionState* found = book.findPosition(id);
        if (std::string(id) == "BBB") {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->assetId, id);
        }
    }
}

// Ids that agree in their first bytes, ids that are prefixes of others, the empty id and bytes above
// 0x7f are all told apart, whatever order they were added in.
TEST(AccountState, PositionsAreFoundByTheirWholeId) {
    const std::vector<std::string> ids = {
        "00000000-aaaa",
        "00000000-aaab",
        "00000000",
        "0000000",
        "000",
        "00000000-",
        "",
        "\xe4\xb8\xad\xe6\x96\x87-1",
        "\xe4\xb8\xad\xe6\x96\x87-2",
        "A",
        "AB",
        std::string("AB\0C", 4),
        "ABCDEFGHIJ",
        "ABCDEFGHI",
        "zzzzzzzzzzzz",
    };
    for (int order = 0; order < 3; ++order) {
        SCOPED_TRACE(order);
        AccountState book("acc", "USD");
        for (std::size_t k = 0; k < ids.size(); ++k) {
            const std::size_t i = order == 0 ? k : order == 1 ? ids.size() - 1 - k : (k * 7) % ids.size();
            book.position(ids[i], "USD").realized = Decimal(static_cast<std::int64_t>(i));
        }
        ASSERT_EQ(book.positionCount(), ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const PositionState* found = book.findPosition(ids[i]);
            ASSERT_NE(found, nullptr) << i;
            EXPECT_EQ(found->realized, Decimal(static_cast<std::int64_t>(i)));
        }
        for (const char* missing :
             {"00000000-aaa", "00000000-aaac", "000000000", "0000", "AB\x01", "ABCDEFGH", "\xe4"}) {
            EXPECT_EQ(book.findPosition(missing), nullptr) << missing;
        }
    }
}

// A book changed in place carves its records from its own arena. What the copies kept of it (the
// keyframes) outlives the book and may be let go on another thread while the book's thread goes on
// carving and reusing; a book taken to another thread changes there as anywhere. Each state must
// equal the same steps taken on a book of the heap, changed without a change open.
TEST(AccountState, RecordsOfBooksChangedInPlaceOutliveTheBookOnAnyThread) {
    auto step = [](AccountState& b, int i) {
        b.addCash(i % 3 == 0 ? "EUR" : "USD", Decimal(i));
        PositionState& p = b.position("asset-" + intText((i * 7) % 45), "USD");
        p.lots.push_back(lot(intText(i % 9 + 1).c_str(), "1", "10"));
        if (p.lots.size() > 3) {
            p.lots[0].quantity = Decimal(i % 50 + 1);  // never closed: a commit would drop it
            p.lots.removeIf([](const Lot& l) { return l.quantity == Decimal(3); });
        }
        p.income += Decimal(1);
        b.netContribution += Decimal(i);
    };
    auto same = [](const AccountState& a, const AccountState& b) {
        if (a.cash() != b.cash() || a.netContribution != b.netContribution) return false;
        if (a.positionCount() != b.positionCount()) return false;
        for (std::size_t i = 0; i < a.positionCount(); ++i) {
            if (!(a.positionAt(i) == b.positionAt(i))) return false;
        }
        return true;
    };
    AccountState::Change change;
    auto changeInPlace = [&](AccountState& book, int i) {
        if (i % 7 == 0) {  // a refused event first: its records go back to the arena
            book.beginChange(change);
            step(book, i + 1000);
            book.undoChange();
        }
        book.beginChange(change);
        step(book, i);
        book.commitChange();
    };

    AccountState plain("acc", "USD");
    auto book = std::make_unique<AccountState>("acc", "USD");
    std::mutex mutex;
    std::condition_variable ready;
    std::vector<std::pair<AccountState, AccountState>> kept;  // a keyframe and the state it must hold
    bool done = false;
    int mismatches = 0;
    std::thread dropper([&] {
        for (;;) {
            std::vector<std::pair<AccountState, AccountState>> taken;
            {
                std::unique_lock lock(mutex);
                ready.wait(lock, [&] { return done || !kept.empty(); });
                if (kept.empty() && done) return;
                taken.swap(kept);
            }
            for (const auto& [frame, expected] : taken) mismatches += same(frame, expected) ? 0 : 1;
        }
    });
    std::vector<std::pair<AccountState, AccountState>> held;
    for (int i = 0; i < 3000; ++i) {
        step(plain, i);
        changeInPlace(*book, i);
        if (i % 10 == 0) {
            held.emplace_back(*book, plain);
        } else {
            std::lock_guard lock(mutex);
            kept.emplace_back(*book, plain);
            ready.notify_one();
        }
    }
    {
        std::lock_guard lock(mutex);
        done = true;
        ready.notify_one();
    }
    dropper.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_TRUE(same(*book, plain));

    // The book goes on another thread; the one it came from drops it there, and its keyframes last.
    std::thread([&] {
        for (int i = 3000; i < 3300; ++i) changeInPlace(*book, i);
    }).join();
    for (int i = 3000; i < 3300; ++i) step(plain, i);
    EXPECT_TRUE(same(*book, plain));
    book.reset();
    for (const auto& [frame, expected] : held) EXPECT_TRUE(same(frame, expected));
    // A keyframe taken on as a book carves from an arena of its own.
    AccountState seed = held[held.size() / 2].first;
    AccountState seedPlain = held[held.size() / 2].second;
    for (int i = 0; i < 100; ++i) {
        changeInPlace(seed, i);
        step(seedPlain, i);
    }
    EXPECT_TRUE(same(seed, seedPlain));
    held.clear();
    EXPECT_TRUE(same(seed, seedPlain));
}

TEST(SharedAppendList, ViewsKeepTheirLengthAndBranchesDetach) {
    SharedAppendList<std::string> a;
    for (int i = 0; i < 100; ++i) a.push_back(intText(i));
    SharedAppendList<std::string> b = a;
    SharedAppendList<std::string> c = a;
    b.push_back("b");  // extends the shared buffer in place
    c.push_back("c");  // behind the buffer now: copies
    a.push_back("a");
    EXPECT_EQ(a.size(), 101u);
    EXPECT_EQ(a[100], "a");
    EXPECT_EQ(b[100], "b");
    EXPECT_EQ(c[100], "c");
    EXPECT_EQ(b[57], "57");
    EXPECT_EQ(c.toVector().size(), 101u);
    std::size_t n = 0;
    for (const std::string& s : a) n += s.empty() ? 0 : 1;
    EXPECT_EQ(n, 101u);
}

TEST(SharedAppendList, AppendsOnOneThreadWhileAnotherReadsAnOlderView) {
    SharedAppendList<int> list;
    for (int i = 0; i < 1000; ++i) list.push_back(i);
    const SharedAppendList<int> snapshot = list;
    std::thread writer([&] {
        for (int i = 1000; i < 200000; ++i) list.push_back(i);
    });
    long long sum = 0;
    for (int round = 0; round < 50; ++round) {
        for (int v : snapshot) sum += v;
    }
    writer.join();
    EXPECT_EQ(sum, 50LL * 999 * 1000 / 2);
    EXPECT_EQ(list.size(), 200000u);
    EXPECT_EQ(list[199999], 199999);
}

TEST(KernelRecords, FlowsAndBasisCombine) {
    EXPECT_EQ(combine(FlowSource::noFlow, FlowSource::cashAmount), FlowSource::cashAmount);
    EXPECT_EQ(combine(FlowSource::cashAmount, FlowSource::securityAtMarket), FlowSource::mixedExact);
    EXPECT_EQ(combine(FlowSource::cashAmount, FlowSource::costBasisFallback), FlowSource::mixed);
    EXPECT_EQ(combine(FlowSource::mixedExact, FlowSource::unknown), FlowSource::unknownBoundaryTransfer);
    EXPECT_EQ(combine(FlowSource::mixed, FlowSource::mixed), FlowSource::mixed);
    EXPECT_TRUE(isDegraded(FlowSource::netContributionFallback));
    EXPECT_FALSE(isDegraded(FlowSource::mixedExact));

    EXPECT_EQ(combine(BasisStatus::complete, BasisStatus::unknown), BasisStatus::partialUnknown);
    EXPECT_EQ(combine(BasisStatus::unknown, BasisStatus::notApplicable), BasisStatus::unknown);
    EXPECT_EQ(combine(BasisStatus::complete, BasisStatus::notApplicable), BasisStatus::complete);
    EXPECT_EQ(combine(BasisStatus::notApplicable, BasisStatus::notApplicable), BasisStatus::notApplicable);
    EXPECT_EQ(combine(BasisStatus::partialUnknown, BasisStatus::complete), BasisStatus::partialUnknown);

    DailyFlow none;
    DailyFlow five{d("5"), std::nullopt, FlowSource::cashAmount};
    const DailyFlow sum = none.combine(five);
    EXPECT_EQ(sum.inflow, d("5"));
    EXPECT_EQ(sum.outflow, Decimal(0));
    EXPECT_EQ(sum.source, FlowSource::cashAmount);
    EXPECT_EQ(five.outflowBase(), Decimal(0));
}

TEST(KernelRecords, PerformanceValuesAndActions) {
    DailyValuation v;
    v.totalValueBase = d("100.0000000000004");
    v.liabilityBalanceBase = d("-0.0000000000001");
    v.bookBasisBase = d("50");
    EXPECT_EQ(v.performanceValueBase(), d("100"));
    EXPECT_EQ(v.performanceBookBasisBase(), d("50"));
    EXPECT_EQ(EventAction::none().kind, EventActionKind::none);
    EXPECT_EQ(EventAction::none().quantity(), Decimal(0));
    EventAction split{EventActionKind::split, "AAPL", std::nullopt, d("3"), d("4"), std::nullopt};
    EXPECT_EQ(split.unitPrice(), d("3"));
}

}  // namespace
}  // namespace qv
