/*
 * Checks the projection's stored JSON texts in both directions: what the writers produce is held
 * against golden strings, and what the readers give back is held against the input or against a
 * second reader. Small builders make account states, disposals and day lists, the tests encode and
 * decode them, and helper functions turn the results into text or compare them field by field. The
 * lenient tree readers often serve as the yardstick for the readers that work straight on text.
 * The goldens fix member names, order and defaults, so a change to the stored format shows up here
 * as a failing comparison.
 */
#include "portfolio/data/projection_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/text/number_text.h"
#include "kernel/portfolio_kernel.h"
#include "support/kernel_ledger.h"
#include "support/test_values.h"

namespace qv {


namespace {

using testing::day;

// Builds a lot from a few texts, using one cost for the cost and both book costs and one id for
// the lot and its opening activity. A test that needs these to differ must change the field
// afterwards, as sampleState does for the second lot.
Lot lot(const char* id, const char* qty, const char* ratio, const char* cost, LocalDate acquired, int sequence) {
    Lot l;
    l.id = id;
    l.originalQuantity = Decimal(qty);
    l.splitRatio = Decimal(ratio);
    // The remaining quantity is counted before the split ratio, just like the first quantity. The
    // golden text shows this: lots of 5 at ratio 2 and 3 at ratio 1 give a position quantity of 5
    // × 2 + 3 × 1 = 13.
    l.quantity = Decimal(qty);
    l.cost = Decimal(cost);
    l.bookCostAccount = Decimal(cost);
    l.bookCostBase = Decimal(cost);
    l.acquiredAt = acquired;
    l.currency = "USD";
    l.sequence = sequence;
    l.openActivityId = id;
    return l;
}

// Cash with a zero and a dust bucket, a long position of two lots, a short one and a flat one.
AccountState sampleState() {
    AccountState s("A1", "USD");
    s.addCash("USD", Decimal("1000.5"));
    // An exactly zero bucket is skipped by the writer, so EUR does not appear in the golden text.
    // The bucket has to be present here for that rule to be exercised at all.
    s.addCash("EUR", Decimal(0));
    // This amount is not exactly zero, so its bucket is written, but as dust its text is "0".
    // Reading it back therefore gives a bucket of exactly zero, which the next write drops.
    s.addCash("CAD", Decimal("0.000000001"));
    PositionState& x = s.position("X", "USD");
    x.lots.push_back(lot("b1", "5", "2", "500", day(2024, 1, 3), 1));
    Lot second = lot("b2", "3", "1", "360.123456789012", day(2024, 1, 5), 2);
    // The base book cost is set apart from the cost so that a reader taking one for the other is
    // noticed. The position's base book cost becomes 500 + 330 = 830, while its cost is
    // 860.123456789012.
    second.bookCostBase = Decimal("330");
    second.acquisitionFxToBase = Decimal("0.9");
    // One lot with an unknown base book cost is enough to make the whole position's
    // "bookCostBaseKnown" false in the golden text, even though the first lot's cost is known.
    second.bookCostBaseKnown = false;
    second.fee = Decimal("1");
    second.transferred = true;
    x.lots.push_back(second);
    // Has 13 decimal places, one more than the stored text keeps. The last digit is a 5, so the
    // half rounds away from zero and the text becomes 12.345678901235.
    x.realized = Decimal("12.3456789012345");
    PositionState& shortPosition = s.position("S", "USD");
    // A short position is a lot with a negative quantity and a negative cost. The signs have to
    // pass through the text as they are, since the position's totals are sums over its lots.
    shortPosition.lots.push_back(lot("s1", "-5", "1", "-250", day(2024, 2, 1), 3));
    // This position holds no lots but has a realised gain. It must still be written, with an empty
    // lot list, or the gain of a closed position would be lost when the state is read back.
    PositionState& flat = s.position("Z", "USD");
    flat.realized = Decimal("3");
    s.netContribution = Decimal("2000");
    s.realized = Decimal("15.3456789012345");
    s.fees = Decimal("0.000000004");
    return s;
}

// The expected object form of sampleState, compared character by character, so member order and
// the text of each default count too. A position's quantity and costs are sums over its lots, for
// example 500 + 360.123456789012 = 860.123456789012, and the lots themselves follow with their own
// fields.
const char* const kStateGolden =
    R"({"currency":"USD","cash":{"USD":"1000.5","CAD":"0"},"positions":[)"
    R"({"assetId":"X","currency":"USD","quantity":"13","costBasis":"860.123456789012","bookCostAccount":"860.123456789012",)"
    R"("bookCostBase":"830","bookCostBaseKnown":false,"realized":"12.345678901235","realizedBase":"0","income":"0",)"
    R"("incomeBase":"0","fees":"0","taxes":"0","lots":[)"
    R"({"id":"b1","originalQuantity":"5","splitRatio":"2","remainingQuantity":"5","costBasis":"500",)"
    R"("bookCostAccount":"500","bookCostBaseOverride":"500","acquiredAt":"2024-01-03T00:00:00.000","currency":"USD",)"
    R"("sequence":1,"acquisitionFxToAccount":null,"acquisitionFxToBase":null,"openActivityId":"b1","fee":"0","tax":"0",)"
    R"("transferred":false,"bookCostBaseKnown":true},)"
    R"({"id":"b2","originalQuantity":"3","splitRatio":"1","remainingQuantity":"3","costBasis":"360.123456789012",)"
    R"("bookCostAccount":"360.123456789012","bookCostBaseOverride":"330","acquiredAt":"2024-01-05T00:00:00.000",)"
    R"("currency":"USD","sequence":2,"acquisitionFxToAccount":null,"acquisitionFxToBase":"0.9","openActivityId":"b2",)"
    R"("fee":"1","tax":"0","transferred":true,"bookCostBaseKnown":false}]},)"
    R"({"assetId":"S","currency":"USD","quantity":"-5","costBasis":"-250","bookCostAccount":"-250","bookCostBase":"-250",)"
    R"("bookCostBaseKnown":true,"realized":"0","realizedBase":"0","income":"0","incomeBase":"0","fees":"0","taxes":"0",)"
    R"("lots":[{"id":"s1","originalQuantity":"-5","splitRatio":"1","remainingQuantity":"-5","costBasis":"-250",)"
    R"("bookCostAccount":"-250","bookCostBaseOverride":"-250","acquiredAt":"2024-02-01T00:00:00.000","currency":"USD",)"
    R"("sequence":3,"acquisitionFxToAccount":null,"acquisitionFxToBase":null,"openActivityId":"s1","fee":"0","tax":"0",)"
    R"("transferred":false,"bookCostBaseKnown":true}]},)"
    R"({"assetId":"Z","currency":"USD","quantity":"0","costBasis":"0","bookCostAccount":"0","bookCostBase":"0",)"
    R"("bookCostBaseKnown":true,"realized":"3","realizedBase":"0","income":"0","incomeBase":"0","fees":"0","taxes":"0",)"
    R"("lots":[]}],)"
    R"("netContribution":"2000","netContributionBase":"0","realized":"15.345678901235","realizedBase":"0","income":"0",)"
    R"("incomeBase":"0","fees":"0","taxes":"0"})";

// Writes the sample state, compares it with the golden text, reads it back and writes it again.
// The second write matters because the first one normalises amounts: what has been read back must
// then be stable apart from the dust bucket.
TEST(ProjectionCodec, AccountStateIsWrittenWithEveryLotAndReadBackWhole) {
    const AccountState state = sampleState();
    const std::string text = encodeAccountState(state);
    EXPECT_EQ(text, kStateGolden);

    // The account id is not part of the text. The caller hands it in, as it comes from the key or
    // row under which the state is stored.
    const AccountState back = decodeAccountState("A1", decodeJson(text));
    EXPECT_EQ(back.id(), "A1");
    ASSERT_EQ(back.positionCount(), 3u);
    // Lots, the short position and the flat one survive exactly.
    EXPECT_EQ(back.positionAt(0).lots, state.positionAt(0).lots);
    // Positions are compared by index, which also checks that they come back in the order in which
    // they were written: X, S, then Z.
    EXPECT_EQ(back.positionAt(1).lots, state.positionAt(1).lots);
    EXPECT_EQ(back.positionAt(1).quantity(), Decimal(-5));
    EXPECT_EQ(back.positionAt(2).realized, Decimal(3));
    EXPECT_TRUE(back.positionAt(2).lots.empty());
    // Cash: the zero bucket is not written; dust reads back as 0.
    ASSERT_EQ(back.cash().size(), 2u);
    EXPECT_EQ(back.cash()[0], (CashBucket{"USD", Decimal("1000.5")}));
    EXPECT_EQ(back.cash()[1], (CashBucket{"CAD", Decimal(0)}));
    // Totals come back normalised at 12 places, dust as 0.
    EXPECT_EQ(back.realized, Decimal("15.345678901235"));
    EXPECT_EQ(back.fees, Decimal(0));
    // Written again: the same text, less the bucket that is now exactly zero.
    std::string again = kStateGolden;
    // Removes the ten characters of ,"CAD":"0" from the expected text. The first write kept that
    // bucket because its amount was 0.000000001; the amount read back is exactly 0, so the bucket
    // is now skipped like the EUR one.
    again.erase(again.find(R"(,"CAD":"0")"), 10);
    EXPECT_EQ(encodeAccountState(back), again);
}

// A state read from its keyframe form is the state read from its object form, to the last field;
// the lots are the very lots it held.
void expectSameState(const AccountState& back, const AccountState& state) {
    // The yardstick is the state after a round trip through the object form, not the state given,
    // because both forms round to 12 places. A realised 12.3456789012345 would differ from the
    // 12.345678901235 that either form reads back.
    const AccountState viaObjects = decodeAccountState(state.id(), decodeJson(encodeAccountState(state)));
    EXPECT_EQ(back.currency(), viaObjects.currency());
    EXPECT_EQ(back.cash(), viaObjects.cash());
    // Must hold before the loop, which indexes both states with the same counter. A failed ASSERT
    // returns from this helper alone, so the calling test goes on with its next check.
    ASSERT_EQ(back.positionCount(), viaObjects.positionCount());
    for (std::size_t i = 0; i < back.positionCount(); ++i) {
        SCOPED_TRACE(back.positionAt(i).assetId);
        EXPECT_EQ(back.positionAt(i), viaObjects.positionAt(i));
        // Lots are compared with the given state directly, without the detour. This works as long
        // as the sample's lot amounts have at most 12 decimal places; a longer one would come back
        // rounded and fail here.
        EXPECT_EQ(back.positionAt(i).lots, state.positionAt(i).lots);
    }
    // Covers what the checks above do not compare one by one, such as the account's contributions,
    // income, fees and taxes, since these are all part of the object text.
    EXPECT_EQ(encodeAccountState(back), encodeAccountState(viaObjects));
}

// The sample with lot ids as the kernel makes them (the opening activity's id and a tail), one lot
// whose id does not begin with its opener's and one without an opener.
AccountState keyframeSample() {
    AccountState s = sampleState();
    PositionState& x = *s.mutablePosition("X");
    // The id now begins with its opener "b1", so the keyframe row splits it into "b1" and the tail
    // ":event:0", and a reader joins the two again.
    x.lots[0].id = "b1:event:0";
    // The id "b2" does not begin with "t9", so no tail can express it. The row then holds the
    // whole id inside an array of its own, ["b2"], which tells a reader not to put the opener in
    // front.
    x.lots[1].openActivityId = "t9";
    // Differs from the 0.9 of the base rate set in sampleState, so swapping the two neighbouring
    // rate fields of a lot row would change the result.
    x.lots[1].acquisitionFxToAccount = Decimal("1.25");
    // Without an opener the row begins with null and the id follows as a plain text, "s1", which
    // is then the complete id.
    s.mutablePosition("S")->lots[0].openActivityId.reset();
    return s;
}

// The expected keyframe form of keyframeSample. A lot row is read by place alone: opener, id part,
// first quantity, split ratio, remaining quantity, cost, two book costs, day, currency, sequence,
// two exchange rates, fee, tax and two flags, 17 fields in all. Changing the order would give
// stored rows another meaning without any name to reveal it. The closed position Z ends after its
// six totals, with no lot array.
const char* const kKeyframeGolden =
    R"({"currency":"USD","cash":{"USD":"1000.5","CAD":"0"},"positions":[)"
    R"(["X","USD","12.345678901235","0","0","0","0","0",[)"
    R"(["b1",":event:0","5","2","5","500","500","500","2024-01-03","USD",1,null,null,"0","0",false,true],)"
    R"(["t9",["b2"],"3","1","3","360.123456789012","360.123456789012","330","2024-01-05","USD",2,"1.25","0.9","1","0",)"
    R"(true,false]]],)"
    R"(["S","USD","0","0","0","0","0","0",)"
    R"([[null,"s1","-5","1","-5","-250","-250","-250","2024-02-01","USD",3,null,null,"0","0",false,true]]],)"
    R"(["Z","USD","3","0","0","0","0","0"]],)"
    R"("netContribution":"2000","netContributionBase":"0","realized":"15.345678901235","realizedBase":"0","income":"0",)"
    R"("incomeBase":"0","fees":"0","taxes":"0"})";

// Keyframes hold positions and lots as rows; read back, every lot, the short and the closed position
// are exactly what the object form gives.
TEST(ProjectionCodec, KeyframeFormIsCompactAndReadsBackWhole) {
    // Reads one keyframe text by both routes, through the tree and straight from the text, and
    // holds both to the object form. The two readers exist side by side, so a new field in the row
    // has to be added to both.
    const AccountState state = keyframeSample();
    const std::string text = KeyframeStateEncoder().encode(state);
    EXPECT_EQ(text, kKeyframeGolden);
    // The rows exist to save space, so the test demands less than half the size of the object form
    // for the same state.
    EXPECT_LT(text.size() * 2, encodeAccountState(state).size());
    expectSameState(decodeAccountState("A1", decodeJson(text)), state);
    // Read straight from the text, the same state; other forms are left to the tree reader.
    const auto direct = decodeKeyframeStateText("A1", text);
    ASSERT_TRUE(direct);
    expectSameState(*direct, state);
    EXPECT_EQ(encodeAccountState(*direct), encodeAccountState(decodeAccountState("A1", decodeJson(text))));
    // The strict reader takes the keyframe form alone. The object form, a text one character
    // short, an object lacking members and an empty text each give no state, which tells the
    // caller to try the tree reader.
    for (const std::string& other : {encodeAccountState(state), text.substr(0, text.size() - 1),
                                     std::string(R"({"currency":"USD","netContribution":"1"})"), std::string()}) {
        EXPECT_FALSE(decodeKeyframeStateText("A1", other)) << other;
    }
}

// Rows cut short or holding values of the wrong kind read with each field's default, never fail.
TEST(ProjectionCodec, KeyframeRowsOfTheWrongShapeTakeDefaults) {
    // The first row mixes wrong kinds into the totals: null and an unparsable text give 0, while
    // the plain number 7 is accepted as an amount. Of the rows after it, the empty one and the one
    // led by a number are skipped, leaving X, Y and W.
    const AccountState s = decodeAccountState(
        "A1", decodeJson(R"({"currency":"USD","positions":[)"
                         R"(["X","USD",null,"x",7,{},[],true,[["o",":0","4"],7,[1,{"a":1},"x",null]]],)"
                         R"(["Y"],[],[5,"USD"],["W","USD","1","1","1","1","1","1",{}]]})"));
    ASSERT_EQ(s.positionCount(), 3u);
    const PositionState& x = s.positionAt(0);
    EXPECT_EQ(x.realized, Decimal(0));
    EXPECT_EQ(x.realizedBase, Decimal(0));
    EXPECT_EQ(x.income, Decimal(7));
    // The lot list has three entries, but the bare 7 is not an array and is dropped. The other two
    // become lots however little of them can be used.
    ASSERT_EQ(x.lots.size(), 2u);
    EXPECT_EQ(x.lots[0].id, "o:0");
    EXPECT_EQ(x.lots[0].openActivityId, std::optional<std::string>("o"));
    EXPECT_EQ(x.lots[0].originalQuantity, Decimal(4));
    // The row stops after its third field, so the rest takes defaults. A split ratio defaults to 1
    // rather than 0 because it multiplies the quantity; the remaining quantity is 0 and is not
    // filled in from the first quantity.
    EXPECT_EQ(x.lots[0].splitRatio, Decimal(1));
    EXPECT_EQ(x.lots[0].quantity, Decimal(0));
    EXPECT_EQ(x.lots[0].acquiredAt, LocalDate::fromEpochDay(0));
    EXPECT_TRUE(x.lots[0].bookCostBaseKnown);
    EXPECT_FALSE(x.lots[0].transferred);
    EXPECT_EQ(x.lots[1].originalQuantity, Decimal(0));
    // Here the ratio's place is filled with null instead of being cut off, and the default is the
    // same 1.
    EXPECT_EQ(x.lots[1].splitRatio, Decimal(1));
    // A row cut short after its asset id; rows not led by an asset id are skipped.
    EXPECT_EQ(s.positionAt(1).assetId, "Y");
    EXPECT_TRUE(s.positionAt(1).lots.empty());
    EXPECT_EQ(s.positionAt(1).realized, Decimal(0));
    // Lots that are not an array: none.
    EXPECT_EQ(s.positionAt(2).assetId, "W");
    EXPECT_TRUE(s.positionAt(2).lots.empty());
    EXPECT_EQ(s.positionAt(2).taxes, Decimal(1));
}

// One account's successive states through one encoder: changed, unchanged, added, dropped and
// reordered positions all give exactly the text of a fresh encode.
TEST(ProjectionCodec, StateEncoderReusingUnchangedPositionsWritesWhatAFreshEncodeWrites) {
    // The states step through the cases of text reuse. X is changed while S and Z stay, N is
    // added, then X and Z go and N moves ahead of S, then nothing changes, and finally the first
    // state returns. The list is filled completely before encoding starts: the encoder keeps
    // pointers to positions of the state before, and a growing vector could move them.
    std::vector<AccountState> states;
    states.push_back(sampleState());
    AccountState sold = states.back();
    sold.mutablePosition("X")->lots[1].quantity = Decimal("1");
    sold.mutablePosition("X")->realized = Decimal("20");
    sold.addCash("USD", Decimal("7"));
    states.push_back(sold);
    AccountState bought = sold;
    bought.position("N", "EUR").lots.push_back(lot("n1", "2", "1", "40", day(2024, 3, 1), 4));
    states.push_back(bought);
    // Built from scratch rather than by removing positions, so that N comes before S. A reused
    // text has to be placed by the new state's order and not by the one it was first written in.
    AccountState rebuilt("A1", "USD");
    rebuilt.position("N", "EUR") = *bought.findPosition("N");
    rebuilt.position("S", "USD") = *bought.findPosition("S");
    states.push_back(rebuilt);
    // The same state again, so that a step without any change is also covered.
    states.push_back(rebuilt);
    states.push_back(sampleState());

    KeyframeStateEncoder encoder;
    for (std::size_t i = 0; i < states.size(); ++i) {
        SCOPED_TRACE(i);
        // An encoder made for this call has no earlier state and so cannot reuse anything. Its
        // text shows what the long-lived encoder must produce with its reused parts.
        EXPECT_EQ(encoder.encode(states[i]), KeyframeStateEncoder().encode(states[i]));
        // Encodes the same state a second time with the long-lived encoder, so that here each
        // position equals the one just remembered. The text put together in this way must still
        // read back as the whole state.
        expectSameState(decodeAccountState("A1", decodeJson(encoder.encode(states[i]))), states[i]);
    }
}

TEST(ProjectionCodec, StateWithoutLotsReadsAsOneLotPerPosition) {
    // An object form without "lots", with odd values mixed in: a position that is a bare number, a
    // null fee, an unparsable total and an unknown member. None of them may stop the rest from
    // being read.
    const OrderedJson old =
        decodeJson(R"({"currency":"USD","cash":{"USD":"10","USD ":"x"},"positions":[7,)"
                   R"({"assetId":"X","currency":"USD","quantity":"30","costBasis":"900","bookCostAccount":"900",)"
                   R"("bookCostBase":"800","bookCostBaseKnown":false,"realized":"5","fees":null},)"
                   R"({"assetId":"Y","quantity":"1","bookCostBaseKnown":null}],"realized":"abc","future":{"x":1}})");
    const AccountState s = decodeAccountState("A9", old);
    ASSERT_EQ(s.positionCount(), 2u);
    const PositionState& x = s.positionAt(0);
    ASSERT_EQ(x.lots.size(), 1u);
    const Lot& l = x.lots[0];
    // The one lot standing for the position gets an id made of "snapshot:" and the asset id. With
    // split ratio 1 its first and remaining quantities are both the position's 30, and it carries
    // the position's whole cost of 900.
    EXPECT_EQ(l.id, "snapshot:X");
    EXPECT_EQ(l.quantity, Decimal(30));
    EXPECT_EQ(l.originalQuantity, Decimal(30));
    EXPECT_EQ(l.splitRatio, Decimal(1));
    EXPECT_EQ(l.cost, Decimal(900));
    EXPECT_EQ(l.bookCostBase, Decimal(800));
    // The position form has no purchase day, so the lot gets epoch day 0, 1970-01-01. That is a
    // placeholder and says nothing about how long the position was held.
    EXPECT_EQ(l.acquiredAt, LocalDate::fromEpochDay(0));
    EXPECT_FALSE(l.bookCostBaseKnown);
    EXPECT_EQ(x.realized, Decimal(5));
    EXPECT_TRUE(s.positionAt(1).lots[0].bookCostBaseKnown);  // null reads as known
    EXPECT_EQ(s.realized, Decimal(0));                       // unparsable gives 0
    EXPECT_EQ(s.findCash("USD ")->amount, Decimal(0));
    // An array is not a map of accounts, and the result is an empty map, not an error.
    EXPECT_TRUE(decodeAccountStates(decodeJson("[1]")).empty());
}

TEST(ProjectionCodec, DisposalsAndIssues) {
    LotDisposal d;
    d.id = "d1";
    d.accountId = "A1";
    d.assetId = "X";
    d.disposalActivityId = "sell";
    d.date = day(2024, 3, 5);
    d.quantity = Decimal("15");
    // The excess lies in the 13th decimal place, so the text rounds to "1600"; the realised
    // 347.9999999999996 likewise becomes "348".
    d.costBasis = Decimal("1600.0000000000004");
    d.proceeds = Decimal("1948");
    d.realized = Decimal("347.9999999999996");
    d.currency = "USD";
    d.baseCurrency = "EUR";
    d.proceedsBaseKnown = false;
    JsonWriter w;
    writeDisposal(w, d);
    EXPECT_EQ(
        w.text(),
        R"({"id":"d1","accountId":"A1","assetId":"X","disposalActivityId":"sell","date":"2024-03-05T00:00:00.000",)"
        R"("quantity":"15","costBasis":"1600","costBasisBase":"0","proceeds":"1948","proceedsBase":"0",)"
        R"("realized":"348","realizedBase":"0","realizedAccount":"0","currency":"USD","baseCurrency":"EUR",)"
        R"("costBasisBaseKnown":true,"proceedsBaseKnown":false})");
    // Adds three entries to the written one: a number, which is skipped, a disposal with an
    // unreadable date and one without a date. Both of the latter are kept with epoch day 0, so
    // three records come back in order.
    auto back = decodeDisposals(decodeJson("[" + w.text() + R"(,3,{"id":"d2","date":"not a date"},{"id":"d3"}])"));
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0].date, day(2024, 3, 5));
    EXPECT_EQ(back[0].realized, Decimal(348));
    EXPECT_FALSE(back[0].proceedsBaseKnown);
    EXPECT_TRUE(back[0].costBasisBaseKnown);
    EXPECT_EQ(back[1].date, LocalDate::fromEpochDay(0));
    EXPECT_EQ(back[2].date, LocalDate::fromEpochDay(0));

    // The first message is not ASCII, and the expected text holds it as plain UTF-8 instead of
    // escape sequences.
    const std::vector<ActivityIssue> issues = {{ActivityIssueKind::missingAmount, "a1", "A1", "没有金额"},
                                               {ActivityIssueKind::oversold, "a2", "A1", "m"}};
    const std::string text = encodeIssues(issues);
    EXPECT_EQ(text, R"([{"kind":"MISSING_AMOUNT","activityId":"a1","accountId":"A1","message":"没有金额"},)"
                    R"({"kind":"OVERSOLD","activityId":"a2","accountId":"A1","message":"m"}])");
    EXPECT_EQ(decodeIssues(decodeJson(text)), issues);
    EXPECT_EQ(encodeIssues(std::vector<ActivityIssue>{}), "[]");
    struct KindCase {
        const char* stored;
        ActivityIssueKind kind;
    };
    // A stored kind is matched without regard to case, as "oversold" shows. A name that is not
    // known, or an empty one, reads as rejected, so the issue stays in the list although its exact
    // kind is lost.
    for (const KindCase& c :
         {KindCase{"oversold", ActivityIssueKind::oversold},
          KindCase{"MISSING_AMOUNT", ActivityIssueKind::missingAmount}, KindCase{"LOST", ActivityIssueKind::rejected},
          KindCase{"", ActivityIssueKind::rejected}}) {
        auto read = decodeIssues(decodeJson(std::string(R"([{"kind":")") + c.stored + R"("}])"));
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].kind, c.kind) << c.stored;
    }
}

// The stored states and disposals are read without a tree (the accounts on several threads); whatever
// the text, they must give what the tree readers give.
TEST(ProjectionCodec, TextReadersOfStatesAndDisposalsAgreeWithTheTreeReaders) {
    // No expected values are listed for the texts that follow; the tree reader's answer is the
    // expectation. A new odd text can be added to the lists without working out its result, but a
    // change to the tree reader moves the yardstick too.
    const std::string state = encodeAccountState(sampleState());
    // Puts the given positions between other members and adds a second account after the first. A
    // reader that loses its place inside the positions would then misread "realized", "fees" or
    // the account A2.
    auto withPositions = [](const std::string& positions) {
        return R"({"A1":{"currency":"USD","cash":{"USD":"1","EUR":"2"},"positions":)" + positions +
               R"(,"realized":"2","fees":"0.5"},"A2":{"currency":"EUR"}})";
    };
    // One position with 3000 lots, for the reader's path through a long lot list. The sequence
    // numbers and ids differ from lot to lot, so a lost or swapped lot changes the comparison
    // text.
    std::string manyLots = R"([{"assetId":"X","currency":"USD","realized":"3","lots":[)";
    for (int i = 0; i < 3000; ++i) {
        manyLots += (i ? "," : "") + std::string(R"({"id":"l)") + intText(i) +
                    R"(","originalQuantity":"2","remainingQuantity":"1.5","costBasis":"30.25","sequence":)" +
                    intText(i) + R"(,"acquiredAt":"2024-03-05T00:00:00.000","transferred":true})";
    }
    manyLots += "]}]";
    // Mixes well-formed texts with repeated accounts and members, wrong kinds, cut texts and
    // trailing characters. Where a text as a whole is not valid JSON, as with "tru" in the second
    // account, the tree reader gives no accounts, so the text reader must also give up the
    // accounts it could read before the damage.
    const std::vector<std::string> stateTexts = {
        "{\"A1\":" + state + ",\"A2\":" + state + "}",
        "{\"A1\":" + state + ",\"A1\":{\"currency\":\"EUR\"},\"A3\":5,\"A4\":null}",
        "{\"A1\":{\"currency\":7,\"cash\":[1],\"positions\":{\"x\":1}}}",
        "{}",
        "[" + state + "]",
        "{\"A1\":" + state + ",\"A2\":{\"currency\":tru}}",
        "{\"A1\":" + state + ",\"A2\":{}",
        "{\"A1\":" + state + "} x",
        "",
        // Positions in the keyframe form, the form without lots, and lots the flat reader leaves to the tree.
        "{\"A1\":" + KeyframeStateEncoder().encode(sampleState()) + "}",
        withPositions(R"([{"assetId":"X","currency":"USD","quantity":"2","costBasis":"20","bookCostBase":"18"}])"),
        withPositions(R"([{"assetId":"X","currency":"USD","lots":[{"id":"l1","remainingQuantity":"2"},3]}])"),
        withPositions(R"([{"assetId":"X","lots":[{"id":{"n":1},"costBasis":[1]},{"id":"l2"}]}])"),
        withPositions(R"([{"assetId":"X","lots":[{"id":"l1","sequence":7,"remainingQuantity":2.5,"fee":1e3,)"
                      R"("transferred":1,"bookCostBaseKnown":false,"openActivityId":null,"acquiredAt":"2024-02-30",)"
                      R"("splitRatio":null,"extra":{"a":[1]}}]}])"),
        withPositions(R"([{"assetId":"X","lots":[{"id":"l1"}],"lots":[{"id":"l2"}],"currency":"EUR","currency":"U"}])"),
        withPositions(R"([{"assetId":"X","lots":null},5,"Y",["Z","USD","1"],[],{"assetId":"W","lots":{"a":1}}])"),
        withPositions(R"([{"assetId":"X","lots":[{"id":tru}]}])"),
        withPositions(R"([{"assetId":"X","lots":[{"id":"l1"}],"lots":[{"id":tru}]}])"),
        withPositions(R"([{"assetId":"X","lots":[{"id":"l1"}]},{"assetId":"Y","currency":tru}])"),
        withPositions("null"),
        withPositions(R"({"x":1})"),
        withPositions(manyLots),
        R"({"A1":{"positions":[{"assetId":"X","lots":[{"id":"a"}]}],"positions":[{"assetId":"Y"}],"cash":{"USD":"1"}}})",
    };
    // Turns a map of states into one text in iteration order, so that a difference in the order of
    // accounts or lots counts as well as one in their contents.
    auto statesText = [](const InsertionOrderedMap<AccountState>& states) {
        std::string out;
        for (const auto& [id, s] : states) {
            out += id + "=" + encodeAccountState(s) + ";";
            for (const PositionState& p : s.positions()) {
                for (const Lot& l : p.lots) out += l.id + ":" + l.acquiredAt.dayKey() + ",";
            }
        }
        return out;
    };
    for (const std::string& t : stateTexts) {
        // Some of the texts run to thousands of lots, so the trace shows just the first 60
        // characters.
        SCOPED_TRACE(t.substr(0, 60));
        EXPECT_EQ(statesText(decodeAccountStatesText(t)), statesText(decodeAccountStates(decodeJson(t))));
    }

    const std::string disposal =
        R"({"id":"d1","accountId":"A1","assetId":"X","disposalActivityId":"sell","date":"2024-03-05T00:00:00.000",)"
        R"("quantity":"15","costBasis":"1600","costBasisBase":"0","proceeds":"1948","proceedsBase":"0",)"
        R"("realized":"348","realizedBase":"0","realizedAccount":"0","currency":"USD","baseCurrency":"EUR",)"
        R"("costBasisBaseKnown":true,"proceedsBaseKnown":false})";
    std::string many = "[";
    // Leaves the array open on purpose. The texts below each add their own ending, so the odd
    // entry comes after 5000 well-formed ones and is met when the reader is already far into the
    // list.
    for (int i = 0; i < 5000; ++i) many += (i ? "," : "") + disposal;
    const std::vector<std::string> disposalTexts = {
        "[" + disposal + "]",
        many + "]",
        many + R"(,{"id":"d2","quantity":2.5,"realized":3,"date":"later","costBasisBaseKnown":null}])",
        many + R"(,{"accountId":"A9","id":"d3","id":"d4","proceedsBaseKnown":0}])",
        many + R"(,{"id":{"nested":1},"extra":[1,{"a":2}]}])",
        many + R"(,3,"x",{"id":"d5"}])",
        many + R"(,{"id":"d6"])",
        "{}",
        "",
    };
    for (const std::string& t : disposalTexts) {
        // Traces the end of the text instead of its beginning, because the long texts share their
        // first 5000 entries and differ in the last few characters.
        SCOPED_TRACE(t.substr(t.size() > 60 ? t.size() - 60 : 0));
        EXPECT_EQ(decodeDisposalsText(t), decodeDisposals(decodeJson(t)));
    }
    // A count fixed in advance. Agreement between the two readers alone would also hold if both of
    // them returned nothing.
    EXPECT_EQ(decodeDisposalsText(many + "]").size(), 5000u);
}

TEST(ProjectionCodec, AccountSnapshotsRoundTrip) {
    // The entries carry irregular parts on purpose: a position without "assetId", one whose
    // "assetId" differs from its key, a position that is a number, and a list entry that is a
    // text. The last two are dropped, the first two are kept.
    const OrderedJson list = decodeJson(
        R"([{"date":"2024-03-04T00:00:00.000","cash":{"USD":"10.5"},"liabilities":{},)"
        R"("positions":{"X":{"currency":"USD","quantity":"2","costBasis":"20","bookCostAccount":"20","bookCostBase":"18",)"
        R"("bookCostKnown":false},"K":{"assetId":"Y","quantity":"1"},"bad":5},"netContribution":"100","taxes":"1"},)"
        R"("skip"])");
    const std::vector<DailyAccountSnapshot> snapshots = decodeAccountSnapshotList(list);
    ASSERT_EQ(snapshots.size(), 1u);
    const DailyAccountSnapshot& s = snapshots[0];
    EXPECT_EQ(s.date, day(2024, 3, 4));
    ASSERT_NE(s.positions->find("X"), nullptr);  // no "assetId": the key
    EXPECT_FALSE(s.positions->find("X")->bookCostKnown);
    ASSERT_NE(s.positions->find("Y"), nullptr);  // filed under its "assetId"
    EXPECT_EQ(s.positions->find("K"), nullptr);
    EXPECT_EQ(s.netContribution, Decimal(100));

    JsonWriter w;
    writeAccountSnapshot(w, s);
    // The decoded snapshot is written in full, so members absent from the input now appear with
    // their defaults: an empty currency, zero amounts and a known book cost for Y. Y also stands
    // under its asset id, no longer under K.
    EXPECT_EQ(w.text(),
              R"({"date":"2024-03-04T00:00:00.000","cash":{"USD":"10.5"},"liabilities":{},"positions":{)"
              R"("X":{"assetId":"X","currency":"USD","quantity":"2","costBasis":"20","bookCostAccount":"20",)"
              R"("bookCostBase":"18","bookCostKnown":false},"Y":{"assetId":"Y","currency":"","quantity":"1",)"
              R"("costBasis":"0","bookCostAccount":"0","bookCostBase":"0","bookCostKnown":true}},)"
              R"("netContribution":"100","netContributionBase":"0","realized":"0","realizedBase":"0","income":"0",)"
              R"("incomeBase":"0","fees":"0","taxes":"1"})");
    // Wraps the same list in a map by account. The entry of A2 is a number instead of a list, and
    // the account is left out rather than given an empty list.
    const AccountSnapshotMap byAccount =
        decodeAccountSnapshots(decodeJson(R"({"A1":)" + encodeJson(list) + R"(,"A2":3})"));
    ASSERT_EQ(byAccount.size(), 1u);
    EXPECT_EQ(byAccount.find("A1")->size(), 1u);
}

// Days of one account as the kernel keeps them: each position in its slot, shared with the day
// before while unchanged, a closed one's slot emptied, a new one appended. A re-laid day builds a
// fresh map in the listed order, as a list merged from a stored one and a refold does.
struct SnapshotDay {
    std::vector<std::pair<std::string, std::string>> positions;  // asset id, quantity
    bool relaid = false;
};

// Lays out each day from the one before: it copies that day's slots, empties or replaces those
// that changed and appends what is new. X and Y followed by Y and W thus give the slots "-, Y, W".
// Days are numbered from 2024-03-01, so the dates rise strictly, as the readers that start in the
// middle of a list require.
std::vector<DailyAccountSnapshot> snapshotDays(const std::vector<SnapshotDay>& days) {
    std::vector<DailyAccountSnapshot> out;
    auto previous = std::make_shared<const PositionSnapshotMap>();
    for (std::size_t d = 0; d < days.size(); ++d) {
        // The copy shares the position objects of the day before. A position that does not change
        // stays the same object, and a replaced one gets a new object while the earlier day keeps
        // its own.
        PositionSnapshotMap map = days[d].relaid ? PositionSnapshotMap() : *previous;
        auto make = [](const std::string& id, const std::string& qty) {
            return std::make_shared<const PositionSnapshot>(
                PositionSnapshot{id, "USD", Decimal(qty), Decimal(qty) * Decimal(10), Decimal(qty), Decimal(qty)});
        };
        if (days[d].relaid) {
            // Writing to the slot just past the end appends. On a re-laid day the listed order is
            // therefore the slot order, which is how the tests get days whose order differs from
            // the day before.
            for (const auto& [id, qty] : days[d].positions) map.setSlot(map.slotCount(), make(id, qty));
        } else {
            for (std::size_t i = 0; i < map.slotCount(); ++i) {
                const auto& entry = map.slot(i);
                if (!entry) continue;
                auto it = std::find_if(days[d].positions.begin(), days[d].positions.end(),
                                       [&](const auto& p) { return p.first == entry->assetId; });
                if (it == days[d].positions.end()) {
                    // The slot is emptied instead of erased, so that the positions behind it keep
                    // their places.
                    map.setSlot(i, nullptr);
                } else if (!(entry->quantity == Decimal(it->second))) {
                    map.setSlot(i, make(it->first, it->second));
                }
            }
            for (const auto& [id, qty] : days[d].positions) {
                // An asset that was closed and is bought again is not found any more, so it gets a
                // new slot at the end and not its earlier one. X and Y, then Y, then Y and X give
                // "-, Y, X".
                if (map.find(id) == nullptr) map.setSlot(map.slotCount(), make(id, qty));
            }
        }
        DailyAccountSnapshot s;
        s.date = day(2024, 3, 1).addDays(static_cast<int>(d));
        s.cash = std::make_shared<const DailyAccountSnapshot::AmountMap>();
        s.liabilities = s.cash;
        s.positions = std::make_shared<const PositionSnapshotMap>(std::move(map));
        s.netContribution = Decimal(static_cast<int>(d));
        // Has to come before the snapshot is moved into the list, since the move takes the pointer
        // to the positions with it.
        previous = s.positions;
        out.push_back(std::move(s));
    }
    return out;
}

// The pointers lead into the given list, so that list must outlive their use and must not grow in
// the meantime.
std::vector<const DailyAccountSnapshot*> pointersTo(const std::vector<DailyAccountSnapshot>& list) {
    std::vector<const DailyAccountSnapshot*> out;
    for (const DailyAccountSnapshot& s : list) out.push_back(&s);
    return out;
}

TEST(ProjectionCodec, StoredSnapshotsKeepOnlyPositionChangesAndReadBackWhole) {
    struct Case {
        const char* name;
        std::vector<SnapshotDay> days;
        // The stored text of the last day, in part.
        std::vector<const char*> contains;
        // Texts that must not occur in the last day. A pattern such as "X": with the colon matches
        // X as a member name, but not as a value, as in a list of removed ids.
        std::vector<const char*> lacks;
    };
    // Each case ends in the day under test. Changes are applied by replacing positions in place
    // and appending new ones, so an order is stored when that would give a different one: adding W
    // to a day holding Y gives Y, W, and for W, Y the text needs "positionOrder":["W","Y"]. For Y,
    // X after X, Y the order is the sole difference and the changes are empty.
    const std::vector<Case> cases = {
        {"one position changes",
         {{{{"X", "1"}, {"Y", "2"}, {"Z", "3"}}}, {{{"X", "1"}, {"Y", "5"}, {"Z", "3"}}}},
         {R"("positionChanges":{"Y":{"assetId":"Y","currency":"USD","quantity":"5")", R"("positionsRemoved":[])"},
         {R"("X":)", R"("positions":)"}},
        {"one closed, one opened after it",
         {{{{"X", "1"}, {"Y", "2"}}}, {{{"Y", "2"}, {"W", "4"}}}},
         {R"("positionChanges":{"W":)", R"("positionsRemoved":["X"])"},
         {R"("Y":)"}},
        {"nothing held any more", {{{{"X", "1"}}}, {{}}}, {R"("positionChanges":{},"positionsRemoved":["X"])"}, {}},
        {"a re-laid map in the same order",
         {{{{"X", "1"}, {"Y", "2"}}}, {{{"X", "1"}, {"Y", "3"}, {"V", "1"}}, true}},
         {R"("positionChanges":{"Y":)", R"("V":)"},
         {R"("X":)"}},
        {"a re-laid map over emptied slots",
         {{{{"X", "1"}, {"Y", "2"}, {"Z", "3"}}},
          {{{"Y", "2"}, {"Z", "3"}}},
          {{{"Y", "2"}, {"Z", "4"}, {"V", "1"}}, true}},
         {R"("positionChanges":{"Z":{"assetId":"Z","currency":"USD","quantity":"4")", R"(},"V":{)",
          R"("positionsRemoved":[])"},
         {R"("Y":)"}},
        {"a re-laid map in another order",
         {{{{"X", "1"}, {"Y", "2"}}}, {{{"Y", "2"}, {"X", "1"}}, true}},
         {R"("positionChanges":{},"positionsRemoved":[],"positionOrder":["Y","X"])"},
         {R"("positions":)"}},
        {"a new position in an emptied slot before others",
         {{{{"X", "1"}, {"Y", "2"}}}, {{{"Y", "2"}}}, {{{"W", "3"}, {"Y", "2"}}, true}},
         {R"("positionChanges":{"W":)", R"("positionOrder":["W","Y"])"},
         {R"("Y":{)"}},
        {"a slot emptied and filled by an earlier-placed asset",
         {{{{"X", "1"}, {"Y", "2"}}}, {{{"Y", "2"}}}, {{{"Y", "2"}, {"X", "7"}}}},
         {R"("positionChanges":{"X":)"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<DailyAccountSnapshot> days = snapshotDays(c.days);
        const std::string stored = encodeStoredSnapshotList(pointersTo(days));
        // Cuts out the last day by searching backwards for the start of a snapshot, which works
        // because "date" is a snapshot's first member.
        const std::string lastDay = stored.substr(stored.rfind(R"({"date":)"));
        for (const char* text : c.contains) EXPECT_NE(lastDay.find(text), std::string::npos) << text << "\n" << lastDay;
        for (const char* text : c.lacks) EXPECT_EQ(lastDay.find(text), std::string::npos) << text << "\n" << lastDay;
        // The first day is always whole.
        const std::string firstDay = stored.substr(0, stored.find(R"(},{"date":)"));
        EXPECT_NE(firstDay.find(R"("positions":)"), std::string::npos) << firstDay;

        const std::vector<DailyAccountSnapshot> read = decodeAccountSnapshotList(decodeJson(stored));
        // Compared in the whole form, where each day lists its positions completely. A change
        // applied to the wrong day or in the wrong order shows up here, whatever form the stored
        // text took.
        EXPECT_EQ(encodeAccountSnapshotList(pointersTo(read)), encodeAccountSnapshotList(pointersTo(days)));
        // Read back, the whole form is what it always was; a second round gives the same text.
        EXPECT_EQ(encodeStoredSnapshotList(pointersTo(read)), stored);
    }
}

// Each snapshot's slots, an asset id or "-" for an emptied one, with its whole text.
std::string slotsAndDays(const std::vector<DailyAccountSnapshot>& list) {
    // Adds the slot layout to the text. Two maps with the same positions in the same order but
    // with different emptied slots write the same JSON, so the JSON alone would not show such a
    // difference.
    std::string out;
    for (const DailyAccountSnapshot& s : list) {
        for (std::size_t i = 0; i < s.positions->slotCount(); ++i) {
            const auto& slot = s.positions->slot(i);
            out += (slot ? slot->assetId.str() : std::string("-")) + " ";
        }
        out += encodeAccountSnapshotList({&s}) + "\n";
    }
    return out;
}

// Read from a day on, a stored list gives what a whole read gives from the last snapshot before that
// day, each position in the same slot.
TEST(ProjectionCodec, AStoredListReadFromADayEqualsTheWholeReadFromThere) {
    // The first list changes, closes, reopens and empties positions in place, with one day equal
    // to the day before. The second one mixes in re-laid days, so that stored orders have to be
    // passed on too. The third has a single day, with nothing before or after it.
    const std::vector<std::vector<SnapshotDay>> lists = {
        {{{{"X", "1"}, {"Y", "2"}, {"Z", "3"}}}, {{{"X", "1"}, {"Y", "5"}, {"Z", "3"}}}, {{{"X", "1"}, {"Z", "3"}}},
         {{{"X", "2"}, {"Z", "3"}, {"Y", "1"}}}, {{{"X", "2"}, {"Z", "3"}, {"Y", "1"}}}, {{}}, {{{"W", "4"}}}},
        {{{{"X", "1"}, {"Y", "2"}}}, {{{"Y", "2"}, {"X", "1"}}, true}, {{{"Y", "2"}}}, {{{"W", "3"}, {"Y", "2"}}, true},
         {{{"W", "3"}, {"Y", "2"}, {"X", "7"}}}, {{{"Y", "2"}, {"Z", "4"}, {"V", "1"}}, true}},
        {{{{"X", "1"}}}},
    };
    for (std::size_t n = 0; n < lists.size(); ++n) {
        const std::vector<DailyAccountSnapshot> days = snapshotDays(lists[n]);
        const std::string stored = encodeStoredSnapshotList(pointersTo(days));
        const std::vector<DailyAccountSnapshot> whole = decodeAccountSnapshotList(decodeJson(stored));
        // Runs from a day before the first snapshot to days after the last, so both ends are
        // covered: a start with no earlier snapshot, which gives the whole list, and a start after
        // the end, which gives the last snapshot alone.
        for (int offset = -1; offset <= static_cast<int>(days.size()) + 1; ++offset) {
            const LocalDate from = day(2024, 3, 1).addDays(offset);
            SCOPED_TRACE("list " + intText(n) + " from " + from.dayKey());
            const auto tail = decodeStoredSnapshotTail(stored, from);
            ASSERT_TRUE(tail);
            // From the last snapshot before the day, else from the first.
            std::size_t first = 0;
            // Finds the last snapshot dated before the start and stays at 0 when there is none.
            // For seven days from 2024-03-01 and a start of 2024-03-04 this is index 2, the
            // snapshot of 2024-03-03.
            for (std::size_t i = 0; i < whole.size(); ++i) {
                if (whole[i].date < from) first = i;
            }
            const std::vector<DailyAccountSnapshot> expected(whole.begin() + static_cast<std::ptrdiff_t>(first),
                                                             whole.end());
            EXPECT_EQ(slotsAndDays(*tail), slotsAndDays(expected));
            // Cut before a day: those of them dated before it, and always the first.
            for (int cut = -1; cut <= static_cast<int>(days.size()) + 1; ++cut) {
                const LocalDate before = day(2024, 3, 1).addDays(cut);
                const auto cutTail = decodeStoredSnapshotTail(stored, from, before);
                ASSERT_TRUE(cutTail);
                std::vector<DailyAccountSnapshot> kept;
                for (const DailyAccountSnapshot& s : expected) {
                    // The first snapshot stays even if it is dated on or after the cut, because it
                    // is the state the caller starts from. With a start of 2024-03-05 and a cut at
                    // 2024-03-02, just the snapshot of 2024-03-04 remains.
                    if (kept.empty() || s.date < before) kept.push_back(s);
                }
                EXPECT_EQ(slotsAndDays(*cutTail), slotsAndDays(kept)) << "before " << before.dayKey();
            }
        }
    }
}

TEST(ProjectionCodec, AStoredListReadFromADayFollowsTheDecodedFormsOddities) {
    const LocalDate from = day(2024, 3, 6);
    // Texts the writer does not produce but the tree reader accepts. The reader that starts in the
    // middle has to treat their irregular parts in the same way while it merely collects positions
    // from the days it passes over.
    const std::vector<std::string> texts = {
        // Changes without an earlier snapshot, an id met twice, members that are not positions.
        R"([{"date":"2024-03-04T00:00:00.000","positionChanges":{"X":{"quantity":"2"},"bad":1,"X":{"quantity":"3"}},)"
        R"("positionsRemoved":["Q",5]},{"date":"2024-03-05T00:00:00.000","positionChanges":{"Y":{"assetId":"Z",)"
        R"("quantity":"1"}}},{"date":"2024-03-06T00:00:00.000","positionsRemoved":["X"],"fees":"1"}])",
        // A day that is no snapshot, a name with an escape, a reorder naming an unknown asset.
        R"([7,{"date":"2024-03-03T00:00:00.000","positions":{"AB":{"quantity":"4"},"C":{"quantity":"5"}}},)"
        R"({"date":"2024-03-04T00:00:00.000","positionChanges":{},"positionsRemoved":[],"positionOrder":["Q","C"]},)"
        R"({"date":"2024-03-07T00:00:00.000","positions":null,"positionChanges":{"D":{"quantity":"1"}}}])",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::vector<DailyAccountSnapshot> whole = decodeAccountSnapshotList(decodeJson(text));
        const auto tail = decodeStoredSnapshotTail(text, from);
        ASSERT_TRUE(tail);
        std::size_t first = 0;
        // The index counts decoded snapshots, not list entries: the leading 7 in the second text
        // is dropped by the tree reader and takes up no place here.
        for (std::size_t i = 0; i < whole.size(); ++i) {
            if (whole[i].date < from) first = i;
        }
        EXPECT_EQ(slotsAndDays(*tail),
                  slotsAndDays({whole.begin() + static_cast<std::ptrdiff_t>(first), whole.end()}));
    }
    // Out of date order, or not a list: read whole instead.
    EXPECT_FALSE(decodeStoredSnapshotTail(
        R"([{"date":"2024-03-05T00:00:00.000","positions":{}},{"date":"2024-03-04T00:00:00.000","positions":{}}])",
        from));
    // A single object is no list, and the text in the next check breaks off inside a position.
    // Both give nothing instead of a partial list.
    EXPECT_FALSE(decodeStoredSnapshotTail(R"({"date":"2024-03-05T00:00:00.000"})", from));
    EXPECT_FALSE(decodeStoredSnapshotTail(R"([{"date":"2024-03-05T00:00:00.000","positions":{"X":{"q":"1"})", from));
}

// Positions listed whole set them anew: a change before them that cannot be passed on counts for
// nothing, one after them leaves the list to be read whole.
TEST(ProjectionCodec, AStoredListReadFromADayPassesOnOnlyThePositionsAfterTheLastWholeListing) {
    const LocalDate from = day(2024, 3, 6);
    // Makes four days: changes on the 3rd, a whole listing on the 4th, changes on the 5th and
    // changes on the 7th. The two arguments fill the changes on either side of the whole listing.
    auto list = [](std::string_view before, std::string_view after) {
        return std::string(R"([{"date":"2024-03-03T00:00:00.000","positionChanges":)") + std::string(before) +
               R"(},{"date":"2024-03-04T00:00:00.000","positions":{"C":{"quantity":"5"}}},)" +
               R"({"date":"2024-03-05T00:00:00.000","positionChanges":)" + std::string(after) +
               R"(},{"date":"2024-03-07T00:00:00.000","positionChanges":{"D":{"quantity":"1"}}}])";
    };
    const auto clean = decodeStoredSnapshotTail(list("{}", R"({"E":{"quantity":"2"}})"), from);
    ASSERT_TRUE(clean);
    // The start is the 6th, so the snapshot of the 5th is the last one before it and the first one
    // returned, followed by the 7th. It holds C from the whole listing and E from its own changes.
    ASSERT_EQ(clean->size(), 2u);
    // The text {"X" 1} lacks its colon and cannot be read. It belongs to the 3rd, and the whole
    // listing of the 4th replaces the positions up to then, so the result must be the same as for
    // the clean text.
    const auto damagedBefore = decodeStoredSnapshotTail(list(R"({"X" 1})", R"({"E":{"quantity":"2"}})"), from);
    ASSERT_TRUE(damagedBefore);
    EXPECT_EQ(slotsAndDays(*damagedBefore), slotsAndDays(*clean));
    // The same damage now stands after the whole listing. The start is the 8th, so the 5th is
    // passed over and not returned, yet its changes are needed for the positions of the 7th, and
    // leaving them out would give wrong holdings.
    EXPECT_FALSE(decodeStoredSnapshotTail(list("{}", R"({"X" 1})"), day(2024, 3, 8)));
}

// A snapshot's day read from the stored text in place is the day the decoded snapshot has, however
// its date is written.
TEST(ProjectionCodec, AStoredSnapshotsDayReadInPlaceIsItsDecodedDay) {
    // Different spellings of the middle snapshot's date: with and without a time, with escapes in
    // the value or the name, with extra spaces, and with unusable or absent dates. The in-place
    // reader must come to the tree reader's day for each of them.
    const std::vector<std::string> middles = {
        R"("date":"2024-03-05T00:00:00.000")",
        R"("date":"2024-03-05")",
        R"("date":"2024-03-05T00:00:00.000Z")",
        R"("date":"2024-03-05T13:45:00.000")",
        R"("date":"2024-03-0\u0035T00:00:00.000")",
        R"("d\u0061te":"2024-03-06T00:00:00.000")",
        R"("date" : "2024-03-08T00:00:00.000" )",
        R"("date":"not a day")",
        R"("date":"2024-03-05\t")",
        R"("date":20240305)",
        R"("date":null)",
        R"("fees":"1")",
    };
    // Lies after the readable middle dates and before the last snapshot, so a tail read starts at
    // the middle one when its day was understood.
    const LocalDate from = day(2024, 3, 10);
    for (const std::string& middle : middles) {
        SCOPED_TRACE(middle);
        const std::string text = R"([{"date":"2024-03-02T00:00:00.000","positions":{"X":{"quantity":"1"}}},{)" +
                                 middle + R"(,"positionChanges":{"X":{"quantity":"2"}}},)" +
                                 R"({"date":"2024-03-20T00:00:00.000","positionsRemoved":["X"]}])";
        const std::vector<DailyAccountSnapshot> whole = decodeAccountSnapshotList(decodeJson(text));
        ASSERT_EQ(whole.size(), 3u);
        // Taken from the decoded dates, so the table needs no column of expected results. A middle
        // snapshot without a usable date falls before the first one, and the list then counts as
        // out of order.
        const bool ordered = whole[0].date < whole[1].date && whole[1].date < whole[2].date;
        const auto head = storedSnapshotHead(text, day(2024, 3, 20));
        ASSERT_EQ(head.has_value(), ordered);
        if (head) {
            EXPECT_EQ(head->lastDate, whole[1].date);
            // The head ends with the closing brace of the middle snapshot. The comma after it is
            // not included, so that a caller can go on with further snapshots or close the list.
            EXPECT_EQ(head->text, std::string_view(text).substr(0, text.find(R"(,{"date":"2024-03-20)")));
        }
        const auto tail = decodeStoredSnapshotTail(text, from);
        // The tail reader refuses a date that goes backwards, whereas the head reader asks for
        // strictly rising dates. That is why the two conditions are written separately.
        ASSERT_EQ(tail.has_value(), !(whole[1].date < whole[0].date));
        if (tail) {
            std::size_t first = 0;
            for (std::size_t i = 0; i < whole.size(); ++i) {
                if (whole[i].date < from) first = i;
            }
            EXPECT_EQ(slotsAndDays(*tail),
                      slotsAndDays({whole.begin() + static_cast<std::ptrdiff_t>(first), whole.end()}));
        }
    }
}

TEST(ProjectionCodec, StoredSnapshotsShareUnchangedPositionsWhenRead) {
    const std::vector<DailyAccountSnapshot> days =
        snapshotDays({{{{"X", "1"}, {"Y", "2"}}}, {{{"X", "1"}, {"Y", "3"}}}, {{{"X", "1"}, {"Y", "3"}}}});
    const std::vector<DailyAccountSnapshot> read =
        decodeAccountSnapshotList(decodeJson(encodeStoredSnapshotList(pointersTo(days))));
    ASSERT_EQ(read.size(), 3u);
    // Compares addresses, not contents. X is unchanged over the three days, so the first and the
    // last day must hold the same object; equal copies would fail.
    EXPECT_EQ(read[0].positions->find("X"), read[2].positions->find("X"));
    EXPECT_NE(read[0].positions->find("Y"), read[1].positions->find("Y"));
    EXPECT_EQ(read[1].positions->find("Y")->quantity, Decimal(3));
    // A day without position changes shares the whole map of the day before, not just the
    // positions in it.
    EXPECT_EQ(read[2].positions, read[1].positions);
}

TEST(ProjectionCodec, StoredChangesWithoutAnEarlierSnapshotStartFromNothing) {
    // The first day lists changes although no day precedes it, so they are applied to an empty set
    // of positions. Removing the unknown Q, the number 5 among the removed ids and the malformed
    // "bad" have no effect.
    const std::vector<DailyAccountSnapshot> read = decodeAccountSnapshotList(
        decodeJson(R"([{"date":"2024-03-04T00:00:00.000","positionChanges":{"X":{"quantity":"2"},"bad":1},)"
                   R"("positionsRemoved":["Q",5]},{"date":"2024-03-05T00:00:00.000","positionsRemoved":["X"]}])"));
    ASSERT_EQ(read.size(), 2u);
    ASSERT_NE(read[0].positions->find("X"), nullptr);
    EXPECT_EQ(read[0].positions->size(), 1u);
    EXPECT_EQ(read[1].positions->size(), 0u);
}

TEST(ProjectionCodec, SplitObjectGivesEachMemberAsItsText) {
    const auto members =
        splitJsonObject(R"( {"a" : {"x":"}]\"{","y":[1,{}]}, "b\u0041":"t\"}", "c":-1.5e3 ,"d":null} )");
    ASSERT_TRUE(members);
    ASSERT_EQ(members->size(), 4u);
    EXPECT_EQ((*members)[0].first, "a");
    EXPECT_EQ((*members)[0].second, R"({"x":"}]\"{","y":[1,{}]})");
    EXPECT_EQ((*members)[1].first, "bA");
    EXPECT_EQ((*members)[1].second, R"("t\"}")");
    EXPECT_EQ((*members)[2].second, "-1.5e3");
    EXPECT_EQ((*members)[3].second, "null");
    EXPECT_TRUE(splitJsonObject("{}")->empty());
    struct Case {
        const char* text;
        bool whole;      // with every value checked
        bool structure;  // with only the extent of each value checked
    };
    // The last two rows separate the two modes: "tru" and a doubled comma inside an array are not
    // valid values, but it is still clear where they end. The rows before them break the object
    // itself and fail either way.
    for (const Case& c : std::vector<Case>{{"", false, false},
                                           {"[1]", false, false},
                                           {R"({"a":1)", false, false},
                                           {R"({"a":"1})", false, false},
                                           {R"({"a":[1})", false, false},
                                           {R"({"a":1} x)", false, false},
                                           {R"({"a":1,})", false, false},
                                           {R"({a:1})", false, false},
                                           {R"({"a":1, x"b":2})", false, false},
                                           {R"({"a":})", false, false},
                                           {R"({"a":tru})", false, true},
                                           {R"({"a":[1,,2]})", false, true}}) {
        EXPECT_EQ(splitJsonObject(c.text).has_value(), c.whole) << c.text;
        EXPECT_EQ(splitJsonObject(c.text, false).has_value(), c.structure) << c.text;
    }
}

TEST(ProjectionCodec, DecimalsAtTwelvePlacesWithDust) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The first two cases show a half in the 13th place rounding away from zero on both sides. The
    // next ones mark the edge of dust: 0.00000001 itself still becomes 0, while 0.000000010001 is
    // kept with all its places.
    for (const Case& c : {Case{"1.2345678901235", "1.234567890124"}, Case{"-1.2345678901235", "-1.234567890124"},
                          Case{"0.000000001", "0"}, Case{"0.00000001", "0"}, Case{"-0.00000001", "0"},
                          Case{"0.000000010001", "0.000000010001"}, Case{"100", "100"}, Case{"0", "0"}}) {
        EXPECT_EQ(projectionDecimalText(Decimal(c.in)), c.out) << c.in;
    }
    EXPECT_EQ(projectionDecimal(OrderedJson(nullptr)), Decimal(0));
    EXPECT_EQ(projectionDecimal(OrderedJson("1e3")), Decimal(1000));
    EXPECT_EQ(projectionDecimal(OrderedJson(true)), Decimal(0));
    // A fraction read from JSON must give exactly 0.1. Going through a binary floating-point
    // number could bring in digits that the text does not have.
    EXPECT_EQ(projectionDecimal(decodeJson("[0.1]")[0]), Decimal("0.1"));
}

TEST(ProjectionCodec, JsonReaderRefusesWhatIsNotOneDocument) {
    // Each of these is refused as a whole: open brackets, two documents in a row, a cut-off word
    // and a byte that is not UTF-8. Failure is reported as a null value, so a caller cannot tell
    // it from a stored null.
    for (const char* bad : {"", "{", "[1,2", "{} {}", "nul", "\"\xff\""}) {
        EXPECT_TRUE(decodeJson(std::string_view(bad)).is_null()) << bad;
    }
    EXPECT_TRUE(decodeJson(std::optional<std::string>()).is_null());
    // Member order survives; big and fractional numbers keep their text.
    const OrderedJson j = decodeJson(R"({"b":1,"a":123456789012345678901234567890,"c":0.10})");
    // A number that would lose digits is kept as a text and is written with quotes from then on.
    // The trailing zero of 0.10 survives, and the members stay in their order, b before a.
    EXPECT_EQ(encodeJson(j), R"({"b":1,"a":"123456789012345678901234567890","c":"0.10"})");
    // Broken UTF-8 in a text is replaced, so that the written text stays readable.
    JsonWriter w;
    w.string("a\xff\x01");
    // The byte that is not UTF-8 becomes the three bytes of the replacement character U+FFFD, and
    // the control character is written as an escape, as JSON requires.
    EXPECT_EQ(w.text(), "\"a\xEF\xBF\xBD\\u0001\"");
    EXPECT_FALSE(decodeJson(w.text()).is_null());
}

TEST(ProjectionCodec, CacheTextOfAKernelResult) {
    // A small real run of the kernel: a deposit of 1000, a purchase of one X for 100 and two
    // quotes. It yields a state with one lot, a flow from the deposit and no disposals, since
    // nothing is sold.
    testing::KernelLedger ledger(day(2024, 1, 10));
    ledger.account("A1").asset("X");
    ledger.activity("dep", "A1", "deposit", day(2024, 1, 2), "1000");
    ledger.activity("buy", "A1", "buy", day(2024, 1, 3), "100", "X", "1", "100");
    ledger.quote("X", day(2024, 1, 3), "100").quote("X", day(2024, 1, 4), "101");
    const KernelResult result = ledger.run();
    const std::string text = encodeProjectionSnapshot(result, "2024-01-10", "USD");
    // The quote rows hold the quotes already: the text repeats them neither as quote versions (which
    // no load reads) nor in its facts.
    EXPECT_EQ(text.rfind(R"({"accountFingerprints":{},"activityVersions":{},"quotesFingerprint":"",)"
                         R"("baseCurrency":"USD","asOfKey":"2024-01-10","facts":{"policy":)",
                         0),
              0u)
        << text.substr(0, 300);
    // The facts hold a marker text where the quotes would be, which tells a reader to take them
    // from the quote rows.
    EXPECT_NE(text.find(R"(,"quotes":"quoteRecords","fxRates":)"), std::string::npos);
    const OrderedJson tree = decodeJson(text);
    std::vector<std::string> keys;
    for (const auto& [k, v] : tree.items()) keys.push_back(k);
    // Compares names and order together, so an added, dropped or moved member of the cache text
    // fails here.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"accountFingerprints", "activityVersions", "quotesFingerprint", "baseCurrency",
                                        "asOfKey", "facts", "accountStateRows", "disposalRows", "issues", "scopeFlows"}));
    EXPECT_EQ(tree["disposalRows"], OrderedJson::array());
    EXPECT_EQ(tree["issues"], OrderedJson::array());
    // The tree reader is given the row form, which it accepts just like the object form.
    const auto states = decodeAccountStates(tree["accountStateRows"]);
    ASSERT_TRUE(states.contains("A1"));
    EXPECT_EQ(states.find("A1")->positionAt(0).lots, result.accountStates().find("A1")->positionAt(0).lots);

    // The flows of the "@scope" days read back exactly, the days without one left out.
    const auto flows = decodeScopeFlows(tree["scopeFlows"]);
    ASSERT_TRUE(flows);
    std::vector<std::pair<std::int64_t, DailyFlow>> expected;
    for (const DailyValuation& p : result.scopeSeries().points) {
        if (!(p.flow == DailyFlow{})) expected.emplace_back(p.date.epochDay(), p.flow);
    }
    // Makes sure that there is something to compare. Without it, the check below would also pass
    // if neither side had any flow.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(*flows, expected);
}

// The sample disposal with amounts beyond 12 places, an id that needs escaping and a name beyond ASCII.
LotDisposal rowsSampleDisposal() {
    LotDisposal d;
    d.id = "d1\"q";
    d.accountId = "A1";
    d.assetId = "股票X";
    d.disposalActivityId = "sell";
    d.date = day(2024, 3, 5);
    d.quantity = Decimal("15");
    d.costBasis = Decimal("1600.0000000000004");
    d.proceeds = Decimal("1948");
    d.realized = Decimal("347.9999999999996");
    d.realizedAccount = Decimal("-0.5");
    d.currency = "USD";
    d.baseCurrency = "EUR";
    d.proceedsBaseKnown = false;
    return d;
}

std::string rowsDisposalText(const std::vector<LotDisposal>& disposals) {
    JsonWriter w;
    w.beginArray();
    for (const LotDisposal& d : disposals) writeDisposalRow(w, d);
    w.endArray();
    return w.take();
}

std::string rowsStatesText(const std::vector<AccountState>& states) {
    JsonWriter w;
    w.beginObject();
    // Uses a new encoder for each account, because an encoder compares a state with the one it
    // wrote before, and that is meant to be an earlier state of the same account.
    for (const AccountState& s : states) w.key(s.id()).raw(KeyframeStateEncoder().encode(s));
    w.endObject();
    return w.take();
}

// The row forms of the cache text read back exactly what the object forms give, in their order, also
// over many records read in parallel.
TEST(ProjectionCodec, RowFormsOfStatesAndDisposalsReadBackWhatTheObjectFormsGive) {
    AccountState second("A2", "EUR");
    second.addCash("EUR", Decimal("7"));
    // Includes an account with cash but no positions and one with nothing at all, so that empty
    // "cash" and "positions" members pass through the strict reader as well.
    const std::vector<AccountState> states = {keyframeSample(), second, AccountState("A3", "USD")};
    const auto back = decodeAccountStateRowsText(rowsStatesText(states));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 3u);
    std::size_t i = 0;
    for (const auto& [id, state] : *back) {
        SCOPED_TRACE(id);
        EXPECT_EQ(id, states[i].id());
        expectSameState(state, states[i]);
        ++i;
    }

    std::vector<LotDisposal> disposals;
    // Enough records for the reader to work on slices in parallel. The ids and dates vary, so
    // slices joined in the wrong order would not compare equal.
    for (int k = 0; k < 10000; ++k) {
        LotDisposal d = rowsSampleDisposal();
        d.id = d.id + intText(k);
        d.date = d.date.addDays(k % 400);
        disposals.push_back(d);
    }
    const std::string text = rowsDisposalText(disposals);
    EXPECT_EQ(text.rfind(R"([["d1\"q0","A1","股票X","sell",19787,"15","1600","0","1948","0","348","0","-0.5","USD","EUR",)"
                         R"(true,false],)",
                         0),
              0u);
    JsonWriter objects;
    objects.beginArray();
    for (const LotDisposal& d : disposals) writeDisposal(objects, d);
    objects.endArray();
    const auto read = decodeDisposalRowsText(text);
    ASSERT_TRUE(read);
    // The expectation goes through the object form because both forms round to 12 places. The
    // given cost of 1600.0000000000004 would not equal the 1600 that is read back.
    EXPECT_EQ(*read, decodeDisposals(decodeJson(objects.text())));
    EXPECT_LT(text.size() * 2, objects.text().size());
    // An empty list is a valid result and differs from no result at all, which stands for a
    // refused text.
    EXPECT_EQ(decodeDisposalRowsText("[]"), std::vector<LotDisposal>());
    EXPECT_EQ(decodeAccountStateRowsText("{}")->size(), 0u);
}

// A row text cut short or changed where the writer never would is refused whole: nothing is read
// from it rather than something else.
TEST(ProjectionCodec, DamagedRowFormsAreRefused) {
    const std::string states = rowsStatesText({keyframeSample()});
    // Two equal disposals. The replacements below change the first match, so in most of the cases
    // the second row stays intact and the reader must still refuse the list as a whole.
    const std::string disposals = rowsDisposalText({rowsSampleDisposal(), rowsSampleDisposal()});
    // The undamaged texts have to be accepted first; otherwise the refusals below would prove
    // nothing about the damage.
    ASSERT_TRUE(decodeAccountStateRowsText(states));
    ASSERT_TRUE(decodeDisposalRowsText(disposals));
    // Changes the first place where the pattern occurs. The check that it occurs is needed: after
    // a change to the format an outdated pattern would yield an empty text, which is refused as
    // well, and the case would pass without testing its damage.
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? std::string() : text.replace(at, from.size(), to);
    };
    for (std::size_t cut : {states.size() - 1, states.size() - 2, states.size() / 2, std::size_t{7}}) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(decodeAccountStateRowsText(states.substr(0, cut)));
    }
    for (std::size_t cut : {disposals.size() - 1, disposals.size() - 3, disposals.size() / 2, std::size_t{1}}) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(decodeDisposalRowsText(disposals.substr(0, cut)));
    }
    // Each text differs from a valid one in a single spot. The strict reader refuses even what the
    // tree reader tolerates, such as a short lot row or a stray 7 among the positions, and also an
    // account listed twice, where it would be unclear which state counts.
    const std::vector<std::string> badStates = {
        replaced(states, R"("1000.5")", R"("1000.x")"),                 // a cash amount
        replaced(states, R"("12.345678901235")", "12.345678901235"),    // a total not as text
        replaced(states, R"("2024-01-03")", R"("2024-13-03")"),         // a lot's day
        replaced(states, R"("USD",1,null)", R"("USD",1.5,null)"),       // a lot's sequence
        replaced(states, R"("USD",1,null)", R"("USD",99999999999,null)"),
        replaced(states, R"(false,true]]])", R"(false]]])"),            // a lot field short
        replaced(states, R"(false,true]]])", R"(false,true,true]]])"),  // one too many
        replaced(states, R"(["Z","USD","3",)", R"(["Z","USD",)"),      // a position total short
        replaced(states, R"("netContributionBase")", R"("netContributionBasis")"),
        replaced(states, R"("taxes":"0"})", R"("taxes":"0","extra":1})"),
        replaced(states, R"("positions":[)", R"("positions":[7,)"),
        replaced(states, R"(":event:0")", ":event:0"),
        replaced(states, R"({"A1":)", R"({"A1":{"currency":"EUR"},"A1":)"),
        replaced(states, R"("A1")", R"("A1\u00")"),
    };
    for (const std::string& text : badStates) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(decodeAccountStateRowsText(text));
    }
    // Covers wrong kinds, a day number some 270000 years ahead, a short row, a raw control
    // character inside a string and a UTF-8 sequence cut after two of its three bytes. A text that
    // is not an array, or is empty, is refused as well.
    const std::vector<std::string> badDisposals = {
        replaced(disposals, "19787", R"("19787")"),
        replaced(disposals, "19787", "99999999"),
        replaced(disposals, R"("1948")", R"("19 48")"),
        replaced(disposals, R"(true,false])", R"(true,0])"),
        replaced(disposals, R"(,true,false])", R"(,true])"),
        replaced(disposals, R"("sell")", "null"),
        replaced(disposals, R"("A1")", R"("A1)" "\x01" R"(")"),
        replaced(disposals, R"("股票X")", "\"\xe8\x82\"") ,  // not UTF-8
        replaced(disposals, "],[", "],3,["),
        "{}",
        "",
    };
    for (const std::string& text : badDisposals) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(decodeDisposalRowsText(text));
    }
}

// A list the writer would not write is no list of flows: the flows are made again instead.
TEST(ProjectionCodec, ScopeFlowsOfTheWrongShapeAreNone) {
    // A row holds the epoch day, the inflow, the outflow and the source of the flow. A null amount
    // means that there is no such amount, which is kept apart from an amount of zero.
    const auto ok = decodeScopeFlows(decodeJson(R"([[19700,"12.5",null,"cashAmount"],[19701,null,"3","securityAtMarket"]])"));
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->size(), 2u);
    EXPECT_EQ(ok->at(0).second.inflow, Decimal("12.5"));
    EXPECT_FALSE(ok->at(0).second.outflow.has_value());
    EXPECT_EQ(ok->at(1).second.outflow, Decimal("3"));
    // A list without entries is a valid answer and means that no day had a flow. It must not be
    // confused with an absent result, which makes the caller work the flows out again.
    EXPECT_TRUE(decodeScopeFlows(decodeJson("[]")));
    // Refused are a row without its source, an unknown source, an amount that does not parse or is
    // a bare number, and a day given as text. The last two lists break the order: days must rise
    // strictly, so both a step backwards and a repeated day are turned down.
    for (const char* text : {"null", "{}", R"([[19700,"1",null]])", R"([[19700,"1",null,"nosuchsource"]])",
                             R"([[19700,"x",null,"cashAmount"]])", R"([[19700,1,null,"cashAmount"]])",
                             R"([["19700","1",null,"cashAmount"]])", R"([[19701,"1",null,"cashAmount"],[19700,"1",null,"cashAmount"]])",
                             R"([[19700,"1",null,"cashAmount"],[19700,"1",null,"cashAmount"]])"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(decodeScopeFlows(decodeJson(text)));
    }
}

}  // namespace
}  // namespace qv
