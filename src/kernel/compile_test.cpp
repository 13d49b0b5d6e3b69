/*
 * Tests compilation from the outside: a fixture holds a small set of accounts and assets, each
 * test adds activities, compiles them and compares the resulting events, pairs, diagnostics and
 * indexes with values worked out by hand. Cash effects are checked through tables, one activity
 * per compilation, while pairing and ordering are checked on whole lists, since there the legs act
 * on one another. Diagnostic texts are compared word for word and in order, so a change of wording
 * or of reporting order shows up here. The last test covers the minor units of currencies and
 * needs no ledger.
 */
#include "core/text/number_text.h"
#include "kernel/compile.h"
#include "kernel/ledger_order.h"

#include <gtest/gtest.h>
#include "support/kernel_activity.h"
#include "support/test_values.h"

namespace qv {
namespace {

using test_values::d;
// A null text becomes an absent value, so the case tables can write nullptr where an amount is not
// there.
std::optional<Decimal> od(const char* text) {
    if (text == nullptr) return std::nullopt;
    return Decimal(text);
}

// The event's cash leg against a case's net and gross texts: no leg where the net is null. Whether
// there is a leg to check further.
bool cashMatches(const EconomicEvent& e, const char* name, const char* net, const char* gross) {
    // With a null net the gross text is not looked at.
    if (net == nullptr) {
        EXPECT_FALSE(e.cash) << name;
        return false;
    }
    // ADD_FAILURE does not end the test, so the false result keeps this function and its caller
    // from reading a cash leg that is not there.
    if (!e.cash) {
        ADD_FAILURE() << name << ": no cash leg";
        return false;
    }
    EXPECT_EQ(e.cash->amount, d(net)) << name;
    // Compared as optionals: a null gross text demands an absent gross, not a zero one.
    EXPECT_EQ(e.cash->gross, od(gross)) << name;
    return true;
}

// GoogleTest makes a new fixture for each test, so a test may change the facts, as by archiving an
// account, without touching the others.
class Compile : public ::testing::Test {
protected:
    Compile() {
        facts.policy = KernelPolicy{"USD", LocalDate::fromYmd(2024, 12, 31), "UTC"};
        addAccount("acc", "USD");
        // The credit card account is there because interest on it is a charge, where on the other
        // accounts it is income.
        addAccount("card", "USD", KernelAccountKind::creditCard);
        // An account whose currency differs from the USD of the activities below, for booking
        // through an exchange rate.
        addAccount("cny", "CNY");
        addAccount("other", "EUR");
        KernelAsset stock = testing::equityAsset("AAPL");
        facts.assets.put("AAPL", stock);
        stock.id = "MSFT";
        stock.symbol = "MSFT";
        facts.assets.put("MSFT", stock);
        stock.id = "CASH";
        // The symbol, not the id, sets this asset apart as cash. ConversionPairsAndOrder relies on
        // it being refused as a conversion leg.
        stock.symbol = "$CASH-USD";
        facts.assets.put("CASH", stock);
    }
    void addAccount(const char* id, const char* currency, KernelAccountKind kind = KernelAccountKind::securities) {
        KernelAccount a;
        a.id = id;
        a.currency = currency;
        a.kind = kind;
        facts.accounts.put(id, a);
    }
    // Only the amount may be null. Activities share the date 2024-03-01 unless a test changes it,
    // which matters where pairing or ordering goes by day.
    CanonicalActivity activity(const char* id, ActivityType type, const char* amount, const char* fee = "0",
                               const char* tax = "0", const char* account = "acc") {
        CanonicalActivity a;
        a.id = id;
        a.accountId = account;
        a.type = type;
        a.date = LocalDate::fromYmd(2024, 3, 1);
        a.timestamp = DateTime::utc(2024, 3, 1);
        a.amount = od(amount);
        a.fee = d(fee);
        a.tax = d(tax);
        a.currency = "USD";
        return a;
    }
    // Numbers the activities by their place in the list, overwriting any sequence set before, and
    // replaces the activities of an earlier run, so one test can compile many times.
    CompiledLedger run(std::vector<CanonicalActivity> activities) {
        for (std::size_t i = 0; i < activities.size(); ++i) activities[i].sequence = static_cast<int>(i);
        facts.activities = std::move(activities);
        return compileLedger(facts);
    }
    // Finds events by activity id because ordering may move them. The reference points into the
    // ledger, which must outlive it.
    const EconomicEvent& event(const CompiledLedger& ledger, const std::string& activityId) {
        for (const EconomicEvent& e : ledger.events) {
            if (e.activityId == activityId) return e;
        }
        ADD_FAILURE() << "no event " << activityId;
        // A static stand-by gives the caller something valid to refer to after the failure has
        // been recorded.
        static EconomicEvent none;
        return none;
    }
    CanonicalFacts facts;
};

// The amount is written without a sign, as activities carry it. The expected net and gross are
// signed, with cash out negative.
struct CashCase {
    const char* name;
    ActivityType type;
    const char* amount;
    const char* fee;
    const char* tax;
    const char* account;
    const char* net;    // nullptr: no cash effect
    const char* gross;  // nullptr: absent
};

// The amount is the final cash, and the gross is the signed net plus fee and tax. The buy gives
// -1010 + 10 = -1000, the sale 990 + 10 = 1000, the dividend 90 + 10 = 100. For the small
// withdrawal -5 + 10 would turn positive, so no gross is expected.
TEST_F(Compile, CashEffectsOfEveryType) {
    const CashCase cases[] = {
        {"buy", ActivityType::buy, "1010", "10", "0", "acc", "-1010", "-1000"},
        {"sell", ActivityType::sell, "990", "10", "0", "acc", "990", "1000"},
        {"deposit", ActivityType::deposit, "100", "1", "0", "acc", "100", "101"},
        {"withdrawal", ActivityType::withdrawal, "100", "1", "0", "acc", "-100", "-99"},
        {"small withdrawal", ActivityType::withdrawal, "5", "10", "0", "acc", "-5", nullptr},
        {"fee", ActivityType::fee, "5", "0", "0", "acc", "-5", "-5"},
        {"tax", ActivityType::tax, "7", "0", "0", "acc", "-7", "-7"},
        {"dividend", ActivityType::dividend, "90", "0", "10", "acc", "90", "100"},
        {"interest", ActivityType::interest, "3", "0", "0", "acc", "3", "3"},
        {"card interest", ActivityType::interest, "3", "0", "0", "card", "-3", "-3"},
        {"cash in", ActivityType::transferIn, "50", "1", "0", "acc", "50", "51"},
        {"cash out", ActivityType::transferOut, "50", "1", "0", "acc", "-50", "-49"},
        {"credit", ActivityType::credit, "20", "0", "0", "acc", "20", "20"},
        {"zero deposit", ActivityType::deposit, "0", "0", "0", "acc", "0", "0"},
        {"no amount", ActivityType::deposit, nullptr, "0", "0", "acc", nullptr, nullptr},
        {"adjustment", ActivityType::adjustment, "5", "0", "0", "acc", nullptr, nullptr},
        {"unknown", ActivityType::unknown, "5", "0", "0", "acc", nullptr, nullptr},
    };
    for (const CashCase& c : cases) {
        const CompiledLedger ledger = run({activity("x", c.type, c.amount, c.fee, c.tax, c.account)});
        const EconomicEvent& e = ledger.events.at(0);
        // The booking is read only when there is a cash leg to read it from.
        if (cashMatches(e, c.name, c.net, c.gross)) {
            EXPECT_EQ(e.cash->booking, CashBooking::activityCurrency) << c.name;
        }
    }
}

TEST_F(Compile, SubtypesSecurityTransfersAndBookings) {
    // A sale that costs money: one share at 5 less a fee of 10 leaves -5. The amount is given as
    // 5, yet the net must be -5 and the gross -5 + 10 = 5.
    CanonicalActivity negativeSale = activity("neg", ActivityType::sell, "5", "10");
    negativeSale.assetId = "AAPL";
    negativeSale.quantity = d("1");
    negativeSale.unitPrice = d("5");
    // A security transfer without charges moves no cash, so this one must have no cash leg.
    CanonicalActivity transferIn = activity("tin", ActivityType::transferIn, nullptr);
    transferIn.assetId = "AAPL";
    transferIn.isSecurityTransfer = true;
    transferIn.quantity = d("3");
    transferIn.externalTransfer = true;
    // Copied after the fields above are set, so that only the id and the charges differ. The
    // expected leg is -2 both net and gross: the fee alone, without the tax of 1.
    CanonicalActivity charged = transferIn;
    charged.id = "charged";
    charged.fee = d("2");
    charged.tax = d("1");
    // A USD activity in the CNY account with a rate. The leg keeps its USD amounts and carries 7.2
    // along with the accountCurrency booking.
    CanonicalActivity foreign = activity("cnybuy", ActivityType::buy, "100", "0", "0", "cny");
    foreign.assetId = "AAPL";
    foreign.fxRate = d("7.2");
    // Activity and account are both in USD, so a rate being present must not switch the booking to
    // the account's currency.
    CanonicalActivity local = activity("usdbuy", ActivityType::buy, "100");
    local.assetId = "AAPL";
    local.fxRate = d("1");
    // On an adjustment the fee does not enter the gross: 30 stays 30. It appears only in the
    // attribution, beside an income of -30.
    CanonicalActivity roc = activity("roc", ActivityType::adjustment, "30", "1");
    roc.subtype = ActivitySubtype::returnOfCapital;
    roc.assetId = "AAPL";
    CanonicalActivity rebate = activity("rebate", ActivityType::credit, "4", "1");
    rebate.subtype = ActivitySubtype::rebate;
    // With an asset the dividend is reinvested, so no cash leg is expected. ActionsAndRefusals
    // covers the same subtype without an asset.
    CanonicalActivity dripWithAsset = activity("drip", ActivityType::dividend, "12");
    dripWithAsset.subtype = ActivitySubtype::drip;
    dripWithAsset.assetId = "AAPL";
    CanonicalActivity bonusNoAmount = activity("bonus", ActivityType::credit, nullptr);
    bonusNoAmount.subtype = ActivitySubtype::bonus;

    // Compiled together, so the single diagnostic expected below also shows that the other eight
    // activities raise none.
    const CompiledLedger ledger =
        run({negativeSale, transferIn, charged, foreign, local, roc, rebate, dripWithAsset, bonusNoAmount});
    EXPECT_EQ(event(ledger, "neg").cash, (CashEffect{d("-5"), d("5"), CashBooking::activityCurrency, {}}));
    EXPECT_FALSE(event(ledger, "tin").cash);
    EXPECT_EQ(event(ledger, "charged").cash, (CashEffect{d("-2"), d("-2"), CashBooking::activityCurrency, {}}));
    EXPECT_EQ(event(ledger, "cnybuy").cash, (CashEffect{d("-100"), d("-100"), CashBooking::accountCurrency, d("7.2")}));
    EXPECT_EQ(event(ledger, "usdbuy").cash->booking, CashBooking::activityCurrency);
    EXPECT_EQ(event(ledger, "roc").cash, (CashEffect{d("30"), d("30"), CashBooking::activityCurrency, {}}));
    EXPECT_EQ(event(ledger, "rebate").cash, (CashEffect{d("4"), d("5"), CashBooking::activityCurrency, {}}));
    EXPECT_FALSE(event(ledger, "drip").cash);
    EXPECT_FALSE(event(ledger, "bonus").cash);
    EXPECT_EQ(event(ledger, "roc").attributed, (Attributed{d("-30"), d("1"), d("0")}));
    // Stops the test when the count is wrong, as the next lines index into the vector.
    ASSERT_EQ(ledger.diagnostics.size(), 1u);
    EXPECT_EQ(ledger.diagnostics[0].code, DiagnosticCode::missingFinalCash);
    EXPECT_EQ(ledger.diagnostics[0].message, "活动 bonus 缺少最终现金金额，按 0 记账");
}

// The cases share an amount of 10 and a fee of 1, so only the type, subtype and asset vary. A null
// asset leaves the activity without one.
struct SubtypeCashCase {
    const char* name;
    ActivityType type;
    ActivitySubtype subtype;
    const char* asset;
    const char* net;  // nullptr: no cash effect
    const char* gross;
};

// Where the fee counts, the gross is 10 + 1 = 11. The return of capital shows that the type
// matters beside the subtype: 11 on a dividend but 10 on an adjustment. Drip and staking rewards
// give cash only when there is no asset to receive instead.
TEST_F(Compile, CashEffectsOfEverySubtype) {
    using T = ActivityType;
    using S = ActivitySubtype;
    const SubtypeCashCase cases[] = {
        {"drip with asset", T::dividend, S::drip, "AAPL", nullptr, nullptr},
        {"drip without asset", T::dividend, S::drip, nullptr, "10", "11"},
        {"in kind", T::dividend, S::dividendInKind, "AAPL", nullptr, nullptr},
        {"dividend roc", T::dividend, S::returnOfCapital, "AAPL", "10", "11"},
        {"adjustment roc", T::adjustment, S::returnOfCapital, "AAPL", "10", "10"},
        {"staking with asset", T::interest, S::stakingReward, "AAPL", nullptr, nullptr},
        {"staking without asset", T::interest, S::stakingReward, nullptr, "10", "11"},
        {"bonus", T::credit, S::bonus, nullptr, "10", "11"},
        {"refund", T::credit, S::refund, nullptr, "10", "11"},
        {"reimbursement", T::credit, S::reimbursement, nullptr, "10", "11"},
        {"option expiry", T::adjustment, S::optionExpiry, "AAPL", nullptr, nullptr},
        {"notional", T::adjustment, S::notionalDistribution, "AAPL", nullptr, nullptr},
        {"conversion out", T::adjustment, S::conversionOut, "AAPL", nullptr, nullptr},
        {"position open", T::sell, S::positionOpen, "AAPL", "10", "11"},
    };
    for (const SubtypeCashCase& c : cases) {
        CanonicalActivity a = activity("x", c.type, "10", "1");
        a.subtype = c.subtype;
        if (c.asset != nullptr) a.assetId = c.asset;
        // The result can be dropped, as no further field of the leg is checked here.
        cashMatches(run({a}).events.at(0), c.name, c.net, c.gross);
    }
}

// Each activity is looked up by its id, so the checks do not depend on ledger order. Contributions
// are signed, while the cash amount of the withdrawal's flow is positive: -99 against 99.
TEST_F(Compile, ContributionsFlowsAndAttribution) {
    CanonicalActivity card = activity("cardint", ActivityType::interest, "3", "0", "0", "card");
    CanonicalActivity plainCredit = activity("credit", ActivityType::credit, "20");
    CanonicalActivity bonus = activity("bonus", ActivityType::credit, "20");
    bonus.subtype = ActivitySubtype::bonus;
    CanonicalActivity dividend = activity("div", ActivityType::dividend, "90", "0", "10");
    dividend.assetId = "AAPL";
    const CompiledLedger ledger =
        run({activity("dep", ActivityType::deposit, "100", "1"), activity("wd", ActivityType::withdrawal, "100", "1"),
             activity("small", ActivityType::withdrawal, "5", "10"), activity("fee", ActivityType::fee, "5"), card,
             plainCredit, bonus, dividend});
    const EconomicEvent& dep = event(ledger, "dep");
    EXPECT_EQ(dep.contribution().kind, ContributionKind::cashGross);
    // What the user paid in is the amount plus the fee: 100 + 1.
    EXPECT_EQ(dep.contribution().amount, d("101"));
    EXPECT_EQ(dep.flow().boundary, FlowBoundary::external);
    EXPECT_EQ(dep.flow().cashAmount, d("101"));
    // What leaves is what the user receives: 100 − 1.
    const EconomicEvent& wd = event(ledger, "wd");
    EXPECT_EQ(wd.contribution().amount, d("-99"));
    EXPECT_EQ(wd.flow().cashAmount, d("99"));
    // A fee of 10 on a withdrawal of 5 would make what the user receives negative, so both values
    // are held at zero.
    EXPECT_EQ(event(ledger, "small").contribution().amount, Decimal(0));
    EXPECT_EQ(event(ledger, "small").flow().cashAmount, Decimal(0));
    // Absent and zero are told apart: a fee event has no income and no taxes at all, whereas the
    // dividend below has fees of zero.
    EXPECT_EQ(event(ledger, "fee").attributed, (Attributed{std::nullopt, d("5"), std::nullopt}));
    // Interest on the credit card counts as a fee and leaves income absent.
    EXPECT_EQ(event(ledger, "cardint").attributed, (Attributed{std::nullopt, d("3"), std::nullopt}));
    // A plain credit is income and crosses no boundary. The bonus below is the reverse: money from
    // outside, counted as a contribution and not as income.
    EXPECT_EQ(event(ledger, "credit").attributed.income, d("20"));
    EXPECT_EQ(event(ledger, "credit").flow(), EventFlow{});
    EXPECT_EQ(event(ledger, "bonus").flow().boundary, FlowBoundary::external);
    EXPECT_EQ(event(ledger, "bonus").contribution().amount, d("20"));
    EXPECT_EQ(event(ledger, "bonus").attributed.income, std::nullopt);
    // A dividend with an asset names the position that earned it.
    const EconomicEvent& div = event(ledger, "div");
    EXPECT_EQ(div.action.kind, EventActionKind::none);
    EXPECT_EQ(div.action.assetId, "AAPL");
    // The income is taken before tax: 90 received plus 10 withheld.
    EXPECT_EQ(div.attributed, (Attributed{d("100"), d("0"), d("10")}));
}

// A refused activity still becomes an event, marked as ignored, so that later stages can pass over
// it while its id stays in the ledger.
TEST_F(Compile, ActionsAndRefusals) {
    CanonicalActivity buy = activity("buy", ActivityType::buy, "100");
    CanonicalActivity split = activity("split", ActivityType::split, "0");
    split.assetId = "AAPL";
    // No split ratio is set, so the ratio of 2 must come from the quantity.
    split.quantity = d("2");
    CanonicalActivity badSplit = activity("badsplit", ActivityType::split, nullptr);
    badSplit.assetId = "AAPL";
    // A ratio of zero would wipe out the position, so the activity is refused.
    badSplit.splitRatio = d("0");
    // Without an asset there is nothing to reinvest in. The event is kept, its 12 counts as cash,
    // and the diagnostic is a warning instead of an error.
    CanonicalActivity drip = activity("drip", ActivityType::dividend, "12");
    drip.subtype = ActivitySubtype::drip;
    CanonicalActivity unknown = activity("unk", ActivityType::unknown, "1");
    const CompiledLedger ledger = run({buy, split, badSplit, drip, unknown});
    EXPECT_TRUE(event(ledger, "buy").ignored);
    EXPECT_EQ(event(ledger, "split").action.ratio, d("2"));
    EXPECT_FALSE(event(ledger, "split").ignored);
    EXPECT_TRUE(event(ledger, "badsplit").ignored);
    EXPECT_EQ(event(ledger, "drip").action.kind, EventActionKind::drip);
    EXPECT_EQ(event(ledger, "drip").action.assetId, std::nullopt);
    EXPECT_EQ(event(ledger, "drip").cash->amount, d("12"));
    EXPECT_TRUE(event(ledger, "unk").ignored);
    EXPECT_EQ(event(ledger, "buy").id(), "buy:event");
    std::vector<std::string> messages;
    for (const auto& diag : ledger.diagnostics) messages.push_back(diag.message);
    // The messages follow the activities. The valid split adds none, which puts the drip at index
    // 2 for the severity check below.
    EXPECT_EQ(messages,
              (std::vector<std::string>{"BUY 活动 buy 缺少资产，已拒绝", "SPLIT 活动 badsplit 的比例非法，已拒绝",
                                        "drip 活动 drip 缺少资产，按现金收入处理", "活动 unk 类型未知，已拒绝"}));
    EXPECT_EQ(ledger.diagnostics[0].severity, DiagnosticSeverity::error);
    EXPECT_EQ(ledger.diagnostics[2].severity, DiagnosticSeverity::warning);
}

TEST_F(Compile, TransferPairing) {
    // An asset makes the leg a security transfer, measured by its quantity. Without one it is a
    // cash transfer, measured by its amount, and the quantity is given as zero.
    auto leg = [&](const char* id, ActivityType type, const char* group, const char* account, const char* asset,
                   const char* quantity, const char* amount, const char* currency = "USD") {
        CanonicalActivity a = activity(id, type, amount, "0", "0", account);
        a.sourceGroupId = group;
        if (asset != nullptr) {
            a.assetId = asset;
            a.isSecurityTransfer = true;
        }
        a.quantity = d(quantity);
        a.currency = currency;
        return a;
    };
    using T = ActivityType;
    // Each group tries one rule. Quantities of 10 and 10.04 pair, 10 and 10.06 do not. USD to CNY
    // inside one account is an exchange, but "usd " and "USD" count as the same currency and are
    // refused. Across accounts, currencies may differ. One out leg with two in legs, a single leg
    // and two out legs are refused, and so is a quantity of 0.000000005, which counts as none.
    std::vector<CanonicalActivity> legs = {
        leg("o1", T::transferOut, "g1", "acc", "AAPL", "10", nullptr),
        leg("i1", T::transferIn, "g1", "other", "AAPL", "10.04", nullptr),
        leg("o2", T::transferOut, "g2", "acc", "AAPL", "10", nullptr),
        leg("i2", T::transferIn, "g2", "other", "AAPL", "10.06", nullptr),
        leg("o3", T::transferOut, "g3", "acc", nullptr, "0", "100", "USD"),
        leg("i3", T::transferIn, "g3", "acc", nullptr, "0", "720", "CNY"),
        leg("o4", T::transferOut, "g4", "acc", nullptr, "0", "100", "usd "),
        leg("i4", T::transferIn, "g4", "acc", nullptr, "0", "100", "USD"),
        leg("o5", T::transferOut, "g5", "acc", nullptr, "0", "100"),
        leg("i5", T::transferIn, "g5", "other", nullptr, "0", "100", "EUR"),
        leg("x1", T::transferOut, "g6", "acc", nullptr, "0", "1"),
        leg("x2", T::transferIn, "g6", "other", nullptr, "0", "1"),
        leg("x3", T::transferIn, "g6", "other", nullptr, "0", "1"),
        leg("o7", T::transferOut, "g7", "acc", "AAPL", "0.000000005", nullptr),
        leg("i7", T::transferIn, "g7", "other", "AAPL", "0.000000005", nullptr),
        leg("lone", T::transferOut, "g8", "acc", nullptr, "0", "5"),
        leg("y1", T::transferOut, "g9", "acc", nullptr, "0", "1"),
        leg("y2", T::transferOut, "g9", "other", nullptr, "0", "1"),
    };
    // These indexes follow the order of the table above: 4 and 5 are the legs of g3, and 8 is o5.
    // A row added before them shifts them.
    legs[4].externalTransfer = false;
    legs[5].externalTransfer = false;
    legs[8].externalTransfer = true;  // paired anyway: the pair wins
    // Archiving must happen before compiling. It puts the account out of scope, which makes the
    // transfer between two known accounts cross the boundary.
    facts.accounts.find("other")->isArchived = true;
    const CompiledLedger ledger = run(legs);
    ASSERT_EQ(ledger.transferPairs.size(), 3u);
    // The three flags are sameAccountExchange, isConversion and crossesScope.
    EXPECT_EQ(ledger.transferPairs[0], (TransferPair{"g1", "o1", "i1", "acc", "other", false, false, true}));
    // Both legs lie in the same account, so nothing crosses the scope.
    EXPECT_EQ(ledger.transferPairs[1], (TransferPair{"g3", "o3", "i3", "acc", "acc", true, false, false}));
    EXPECT_EQ(ledger.transferPairs[2].key, "g5");
    EXPECT_FALSE(ledger.transferPairs[2].sameAccountExchange);
    std::vector<std::string> messages;
    for (const auto& diag : ledger.diagnostics) {
        // Other diagnostics are passed over, so the list below holds only what is reported under
        // this code.
        if (diag.code == DiagnosticCode::invalidTransferPair) messages.push_back(diag.message);
    }
    // The refusals come in the order of their groups. The note on g5 comes after them although g5
    // stands before g6, because it concerns a mark overridden on a pair that was accepted.
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "转账组 g2 的证券数量不一致（10 / 10.06），按未配对处理",
                            "转账组 g4 在同账户内使用相同币种，按未配对处理",
                            "转账组 g6 不是有效的一出（transfer_out）一入（transfer_in）配对，按未配对处理",
                            "转账组 g7 的证券转账缺少数量，按未配对处理",
                            "转账组 g8 不是有效的一出（transfer_out）一入（transfer_in）配对，按未配对处理",
                            "转账组 g9 不是有效的一出（transfer_out）一入（transfer_in）配对，按未配对处理",
                            "转账组 g5 已配对，忽略 external=true 标记",
                        }));
    // A refused group is reported on its first leg.
    std::vector<std::string> refusedLegs;
    for (const auto& diag : ledger.diagnostics) {
        // This wording is used only for groups without exactly one out and one in leg, so g2, g4
        // and g7 drop out here.
        if (diag.message.find("不是有效") != std::string::npos) refusedLegs.push_back(diag.activityId.value_or(""));
    }
    EXPECT_EQ(refusedLegs, (std::vector<std::string>{"x1", "lone", "y1"}));
    EXPECT_EQ(event(ledger, "o1").flow().boundary, FlowBoundary::external);  // archived side
    EXPECT_EQ(event(ledger, "o1").flow().counterpartyAccountId, "other");
    EXPECT_EQ(event(ledger, "o3").contribution(), EventContribution{});  // exchange nets out
    EXPECT_EQ(event(ledger, "o5").flow().boundary, FlowBoundary::external);
    // Neither paired nor marked as external or internal, so it cannot be told whether the money
    // left the portfolio.
    EXPECT_EQ(event(ledger, "lone").flow().boundary, FlowBoundary::unknown);
    EXPECT_EQ(event(ledger, "i1").pairId, "g1");
}

TEST_F(Compile, ConversionPairsAndOrder) {
    // A null group leaves the conversion to be paired by account and day, while a given group is
    // used as it is.
    auto conv = [&](const char* id, ActivitySubtype subtype, const char* asset, int day, const char* group) {
        CanonicalActivity a = activity(id, ActivityType::adjustment, nullptr);
        a.subtype = subtype;
        a.assetId = asset;
        a.quantity = d("5");
        a.date = LocalDate::fromYmd(2024, 3, day);
        a.timestamp = DateTime::utc(2024, 3, day);
        if (group != nullptr) a.sourceGroupId = group;
        return a;
    };
    using S = ActivitySubtype;
    CanonicalActivity charged = conv("fo", S::conversionOut, "AAPL", 3, "fee");
    charged.fee = d("1");
    // Four days keep the automatic groups apart: a good pair on day 1, a single leg on day 2, a
    // pair with a fee on day 3, and a leg in the cash asset on day 4.
    std::vector<CanonicalActivity> list = {
        conv("in", S::conversionIn, "MSFT", 1, nullptr),  // before its out leg by sequence
        activity("middle", ActivityType::deposit, "1"),       conv("out", S::conversionOut, "AAPL", 1, nullptr),
        conv("lonely", S::conversionOut, "AAPL", 2, nullptr), charged,
        conv("fi", S::conversionIn, "MSFT", 3, "fee"),        conv("cash", S::conversionIn, "CASH", 4, nullptr),
    };
    const CompiledLedger ledger = run(list);
    ASSERT_EQ(ledger.transferPairs.size(), 1u);
    // Without a group id, the key is made from the account and the date.
    EXPECT_EQ(ledger.transferPairs[0].key, "conv:auto:acc:2024-03-01");
    EXPECT_TRUE(ledger.transferPairs[0].isConversion);
    // The out leg has sequence 2 and its in leg 0, yet it must come first, so that the position is
    // taken out before it is put in elsewhere. The deposit in between keeps its place after the in
    // leg.
    EXPECT_EQ(ledger.events[0].activityId, "out");
    EXPECT_EQ(ledger.events[1].activityId, "in");
    EXPECT_EQ(ledger.events[2].activityId, "middle");
    std::vector<std::string> messages;
    for (const auto& diag : ledger.diagnostics) messages.push_back(diag.message);
    // The cash asset is refused before the legs are grouped, so its message comes first and its
    // day brings no second one. A group refused for its charges is reported once for each of its
    // two legs.
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "转换活动 cash 的资产不是可转换证券，按未配对处理",
                            "转换组 conv:auto:acc:2024-03-02 不是有效的一出一入配对，活动 lonely 将被忽略",
                            "转换组 conv:fee 带有费用或税，两条活动都将被忽略",
                            "转换组 conv:fee 带有费用或税，两条活动都将被忽略",
                        }));
}

TEST_F(Compile, ConversionGroupsAcrossAccountsOrOnSplitDaysDoNotPair) {
    auto conv = [&](const char* id, ActivitySubtype subtype, const char* asset, const char* account,
                    const char* group) {
        CanonicalActivity a = activity(id, ActivityType::adjustment, nullptr, "0", "0", account);
        a.subtype = subtype;
        a.assetId = asset;
        a.quantity = d("5");
        a.sourceGroupId = group;
        return a;
    };
    using S = ActivitySubtype;
    // Splits the asset of the in legs on the same day as the conversions. For group y this alone
    // prevents pairing, since its legs share an account.
    CanonicalActivity split = activity("split", ActivityType::split, nullptr);
    split.assetId = "MSFT";
    split.splitRatio = d("2");
    const CompiledLedger ledger =
        run({conv("o1", S::conversionOut, "AAPL", "acc", "x"), conv("i1", S::conversionIn, "MSFT", "other", "x"),
             conv("o2", S::conversionOut, "AAPL", "acc", "y"), conv("i2", S::conversionIn, "MSFT", "acc", "y"), split});
    EXPECT_TRUE(ledger.transferPairs.empty());
    std::vector<std::string> messages;
    for (const auto& diag : ledger.diagnostics) {
        if (diag.code == DiagnosticCode::invalidTransferPair) messages.push_back(diag.message);
    }
    // The group across accounts is reported once, the one on the split day once per leg.
    EXPECT_EQ(messages, (std::vector<std::string>{"转换组 conv:x 跨账户，按未配对处理",
                                                  "转换组 conv:y 当日存在拆股，两条活动都将被忽略",
                                                  "转换组 conv:y 当日存在拆股，两条活动都将被忽略"}));
}

// The order and the index compilation works out from what it noted per activity equal those of
// sorting the events afresh and indexing them by account id: for activities in ledger order, after an
// out leg moved ahead of its in leg, for activities out of order, with an activity of no known
// account, and with activities numbered otherwise than by position.
TEST_F(Compile, OrderAndIndexEqualThoseBuiltFromTheEvents) {
    auto at = [&](const char* id, ActivityType type, const char* account, int day) {
        CanonicalActivity a = activity(id, type, "10", "0", "0", account);
        a.date = LocalDate::fromYmd(2024, 3, day);
        a.timestamp = DateTime::utc(2024, 3, day);
        return a;
    };
    using T = ActivityType;
    // The out leg comes three places after its in leg on the same day, with unrelated events
    // between. The account of "ghost" is not in the facts, so it yields no event and positions in
    // the ledger differ from those in this list.
    std::vector<CanonicalActivity> late = {
        at("d1", T::deposit, "acc", 1),       at("d2", T::deposit, "other", 1),  at("in", T::transferIn, "other", 2),
        at("ghost", T::deposit, "nobody", 2), at("f1", T::fee, "card", 2),       at("out", T::transferOut, "acc", 2),
        at("d3", T::deposit, "acc", 3),       at("w1", T::withdrawal, "cny", 4),
    };
    // Index 2 is the in leg and 5 the out leg. They share a group so that they pair.
    late[2].sourceGroupId = "g";
    late[5].sourceGroupId = "g";
    std::vector<CanonicalActivity> inOrder = late;
    // Swaps the two legs, which puts the out leg first and leaves nothing to move.
    std::swap(inOrder[2], inOrder[5]);
    std::vector<CanonicalActivity> unsorted = late;
    // Puts the withdrawal of day 4 in front, so the events are not in order as they are made and
    // the full sort has to run.
    std::swap(unsorted[0], unsorted[7]);
    struct Case {
        const char* name;
        std::vector<CanonicalActivity> list;
        // Worked out by hand as a check apart from the computed index. Out of order, d1 has a
        // later sequence than d2 on the same day, so it falls to position 1 and gives {1, 2, 5}.
        std::vector<std::uint32_t> accPositions;
    };
    const std::vector<Case> cases = {
        {"late out leg", late, {0, 2, 5}}, {"in order", inOrder, {0, 2, 5}}, {"out of order", unsorted, {1, 2, 5}}};
    auto fromIds = [](const CompiledLedger& ledger) {
        // Only the events are copied and `indexed` stays false, so indexedEvents() must build the
        // map from the account ids. The lambda returns that map by value, which lets the scratch
        // go out of scope.
        CompiledLedger unindexed;
        unindexed.events = ledger.events;
        std::unordered_map<std::string, std::vector<std::uint32_t>> scratch;
        return indexedEvents(unindexed, scratch);
    };
    auto ids = [](const std::vector<EconomicEvent>& events) {
        std::vector<std::string> out;
        for (const EconomicEvent& e : events) out.push_back(e.activityId);
        return out;
    };
    for (const Case& c : cases) {
        // Starting from 100 makes the sequences differ from the positions, so code that mixed up
        // the two would fail.
        for (const int firstSequence : {0, 100}) {
            SCOPED_TRACE(std::string(c.name) + " from " + intText(firstSequence));
            std::vector<CanonicalActivity> list = c.list;
            for (std::size_t i = 0; i < list.size(); ++i) list[i].sequence = firstSequence + static_cast<int>(i);
            facts.activities = list;
            const CompiledLedger ledger = compileLedger(facts);
            // One fewer than the list: the activity of the unknown account.
            ASSERT_EQ(ledger.events.size(), list.size() - 1);
            // Starts from the reversed order, so the sort has real work to do and cannot pass by
            // leaving the events as they were.
            std::vector<EconomicEvent> resorted(ledger.events.rbegin(), ledger.events.rend());
            sortInLedgerOrder(resorted);
            EXPECT_EQ(ids(ledger.events), ids(resorted));
            EXPECT_EQ(ledger.events[2].activityId, "out");  // ahead of its in leg
            EXPECT_TRUE(ledger.indexed);
            EXPECT_EQ(ledger.eventsByAccount, fromIds(ledger));
            EXPECT_EQ(ledger.eventsByAccount.at("acc"), c.accPositions);
        }
    }
}

// Pairs are found by key as a search from the front finds them: a transfer whose group id reads as a
// conversion's key comes first, keys of many pairs spread over a grown table, and no pair has a
// key of its own that none holds.
TEST_F(Compile, PairsFoundByKeyAreTheFirstOfTheirKey) {
    // For a transfer the group id itself is the pair's key.
    auto leg = [&](const std::string& id, ActivityType type, const char* account, const std::string& group) {
        CanonicalActivity a = activity(id.c_str(), type, "5", "0", "0", account);
        a.sourceGroupId = group;
        return a;
    };
    auto conv = [&](const char* id, ActivitySubtype subtype, const char* asset) {
        CanonicalActivity a = activity(id, ActivityType::adjustment, nullptr);
        a.subtype = subtype;
        a.assetId = asset;
        a.quantity = d("5");
        // A conversion puts "conv:" in front of its group, so this gives the key "conv:x", the
        // same as that of the first transfer.
        a.sourceGroupId = "x";
        return a;
    };
    std::vector<CanonicalActivity> list = {leg("to", ActivityType::transferOut, "acc", "conv:x"),
                                           leg("ti", ActivityType::transferIn, "other", "conv:x"),
                                           conv("co", ActivitySubtype::conversionOut, "AAPL"),
                                           conv("ci", ActivitySubtype::conversionIn, "MSFT")};
    // With the two pairs above this makes 42. The table starts at 16 slots and must grow to 128 to
    // hold them at most half full.
    for (int i = 0; i < 40; ++i) {
        const std::string group = "g" + intText(i);
        list.push_back(leg("o" + group, ActivityType::transferOut, "acc", group));
        list.push_back(leg("i" + group, ActivityType::transferIn, "other", group));
    }
    const CompiledLedger ledger = run(list);
    ASSERT_EQ(ledger.transferPairs.size(), 42u);
    // Conversions follow the transfers, so the pair with the doubled key stands last.
    EXPECT_EQ(ledger.transferPairs.back().key, "conv:x");
    // With `indexed` false, findPair() scans from the front, which gives the answer the table has
    // to match.
    CompiledLedger unindexed;
    unindexed.transferPairs = ledger.transferPairs;
    for (const TransferPair& pair : ledger.transferPairs) {
        const TransferPair* found = ledger.findPair(pair.key);
        ASSERT_NE(found, nullptr) << pair.key;
        // The two ledgers hold separate vectors, so offsets are compared instead of pointers. For
        // the doubled key both must be 0, not 41.
        EXPECT_EQ(found - ledger.transferPairs.data(), unindexed.findPair(pair.key) - unindexed.transferPairs.data())
            << pair.key;
    }
    // The out leg tells the two pairs apart: "to" belongs to the transfer, "co" to the conversion.
    EXPECT_EQ(ledger.findPair("conv:x")->outActivityId, "to");
    // The bare group id of the conversion is not a key, so the probe must end at an empty slot.
    EXPECT_EQ(ledger.findPair("x"), nullptr);
    EXPECT_EQ(ledger.findPair(""), nullptr);
}

TEST_F(Compile, ProgressEveryHundredActivities) {
    std::vector<CanonicalActivity> list;
    for (int i = 0; i < 250; ++i)
        list.push_back(activity(("a" + intText(i)).c_str(), ActivityType::deposit, "1"));
    // The facts are filled without run(), so the sequences have to be set here.
    for (std::size_t i = 0; i < list.size(); ++i) list[i].sequence = static_cast<int>(i);
    facts.activities = list;
    std::vector<KernelProgress> progress;
    YieldingKernelScheduler scheduler;
    const CompiledLedger ledger =
        compileLedgerAsync(facts, scheduler, [&](const KernelProgress& p) { progress.push_back(p); });
    // 250 activities report after 100 and 200, and once more at the end with the full count.
    EXPECT_EQ(progress, (std::vector<KernelProgress>{{KernelStage::compile, 100, 250},
                                                     {KernelStage::compile, 200, 250},
                                                     {KernelStage::compile, 250, 250}}));
    // The final report brings no checkpoint, so there is one checkpoint fewer than there are
    // reports.
    EXPECT_EQ(scheduler.checkpointCount(), 2);
    EXPECT_EQ(ledger.events.size(), 250u);
    // Compiling nothing must also work: the loop does not run, and the indexes are built over
    // empty vectors.
    facts.activities = {};
    const CompiledLedger empty = compileLedger(facts);
    EXPECT_TRUE(empty.events.empty());
    EXPECT_TRUE(empty.diagnostics.empty());
    EXPECT_TRUE(empty.transferPairs.empty());
}

// The leading space and the lower case check that the code is normalised before it is looked up.
TEST(MinorUnit, ByCurrency) {
    EXPECT_EQ(minorUnitAmount(" jpy"), Decimal(1));
    EXPECT_EQ(minorUnitAmount("KWD"), d("0.001"));
    EXPECT_EQ(minorUnitAmount("EUR"), d("0.01"));
}

}  // namespace
}  // namespace qv
