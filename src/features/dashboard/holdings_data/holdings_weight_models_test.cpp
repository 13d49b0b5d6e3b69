/*
 * Checks the path from widget settings and account data to weight slices and their targets.
 * Settings are read from JSON and written back. Slices are mostly built from one handmade snapshot
 * and compared as "id=value" text in order, so a single expectation covers ids, sums and sorting.
 * One test starts from ledger activities instead and runs them through the kernel, which adds
 * currency conversion and account filtering. The last tests cover which target records count and
 * how a slice id leads back to its asset or account.
 */
#include "features/dashboard/holdings_data/holdings_weight_models.h"

#include "core/database/tables/widget_target_records.h"
#include "features/dashboard/domain/dashboard_widget_default_props.h"
#include "kernel/aggregate.h"
#include "kernel/portfolio_kernel.h"
#include "support/dashboard_json_text.h"
#include "support/kernel_ledger.h"
#include "support/scoped_time_zone.h"
#include "support/test_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

using WeightCashMode = HoldingsWeightCashMode;
using WeightGrouping = HoldingsWeightGrouping;

using testing::jsonOf;

// The symbol is derived from the asset id, so a label such as "YSYM" shows that the symbol was
// used because the name was empty. A null price leaves the field unset, which is different from a
// price of zero.
HoldingsWeightHolding weightHolding(const char* asset, const char* name, const char* value,
                                    std::optional<double> volatility = std::nullopt, const char* price = nullptr) {
    HoldingsWeightHolding h;
    h.assetId = asset;
    h.symbol = std::string(asset) + "SYM";
    h.name = name;
    h.value = Decimal(value);
    h.volatility = volatility;
    if (price) h.price = Decimal(price);
    return h;
}

// The market value is given separately and need not equal the sum of the holdings; the account
// tests rely on that. The braces fill the fields in declaration order, so value and cash could be
// swapped without a compile error.
HoldingsWeightAccount weightAccount(const char* id, const char* name, const char* value, const char* cash,
                                    std::vector<HoldingsWeightHolding> holdings) {
    return {id, name, Decimal(value), Decimal(cash), std::move(holdings)};
}

// Keeps the order of the slices, so comparing the result also checks the sorting.
std::vector<std::string> weightSliceIds(const std::vector<HoldingsWeightSlice>& slices) {
    std::vector<std::string> out;
    for (const auto& s : slices) out.push_back(s.id + "=" + s.value.toString());
    return out;
}

// Two brokers holding one asset in common, an account with cash only and an overdrawn one.
HoldingsWeightSnapshot weightSnapshot() {
    HoldingsWeightSnapshot s;
    s.currency = "USD";
    // Chosen so that each rule shows in the numbers: X is 400 + 300 = 700 across two accounts,
    // positive cash is 100 + 500 = 600, and Beta is worth 350 although its holdings sum to 300. Y
    // has no name, X has a price in Beta but not in Alpha, and Z is worth nothing.
    s.accounts = {
        weightAccount("a", "Alpha", "700", "100",
                      {weightHolding("X", "Xeno", "400", 0.1, nullptr), weightHolding("Y", "", "200", 0.3, "20")}),
        weightAccount("b", "Beta", "350", "-200", {weightHolding("X", "Other", "300", 0.1, "30"),
                                                    weightHolding("Z", "Zed", "0", 0.5)}),
        weightAccount("c", "Cash only", "0", "500", {}),
        weightAccount("d", "Empty", "0", "0", {}),
    };
    return s;
}

TEST(HoldingsWeightConfigTest, ReadsAndWritesProps) {
    // Values are trimmed but case matters: "Risk" falls back to the asset grouping, while "
    // account " is accepted. An unknown mode such as "bogus" gives that field's default. The asset
    // and risk modes turn "separate" into include; the account mode keeps it.
    const struct {
        const char* props;
        WeightGrouping grouping;
        WeightCashMode asset, account, risk;
    } cases[] = {
        {"{}", WeightGrouping::asset, WeightCashMode::exclude, WeightCashMode::separate, WeightCashMode::exclude},
        {R"({"grouping":"Risk","assetCashMode":"separate","riskCashMode":" separate "})", WeightGrouping::asset,
         WeightCashMode::include, WeightCashMode::separate, WeightCashMode::include},
        {R"({"grouping":" account ","accountCashMode":"include","assetCashMode":"bogus"})", WeightGrouping::account,
         WeightCashMode::exclude, WeightCashMode::include, WeightCashMode::exclude},
        {R"({"grouping":"risk","accountCashMode":"Separate","riskCashMode":"include"})", WeightGrouping::risk,
         WeightCashMode::exclude, WeightCashMode::separate, WeightCashMode::include},
    };
    for (const auto& c : cases) {
        const auto config = HoldingsWeightConfig::fromProps(jsonOf(c.props));
        EXPECT_EQ(config.grouping, c.grouping) << c.props;
        EXPECT_EQ(config.assetCashMode, c.asset) << c.props;
        EXPECT_EQ(config.accountCashMode, c.account) << c.props;
        EXPECT_EQ(config.riskCashMode, c.risk) << c.props;
    }
    // The risk grouping must pick riskCashMode; the asset mode is still at its default, exclude,
    // so a wrong pick would show.
    EXPECT_EQ(HoldingsWeightConfig::fromProps(jsonOf(R"({"grouping":"risk","riskCashMode":"include"})")).cashMode(),
              WeightCashMode::include);
    // Two sources of defaults, the stored default props and the struct's initializers, have to
    // stay in step.
    EXPECT_EQ(HoldingsWeightConfig::fromProps(defaultHoldingsWeightProps()), HoldingsWeightConfig{});
    // Comparing text also fixes the key order and shows that an unset currency is written as null
    // rather than left out.
    EXPECT_EQ(dashboardJsonText(HoldingsWeightConfig{}.toProps()),
              R"({"showTitle":true,"grouping":"asset","assetCashMode":"exclude","accountCashMode":"separate",)"
              R"("riskCashMode":"exclude","riskThresholds":{"lowMax":0.15,"mediumMax":0.25,"highMax":0.4},)"
              R"("displayCurrency":null})");
    // Each edited field differs from its default, so one lost while writing or reading would break
    // the equality.
    HoldingsWeightConfig edited;
    edited.showTitle = false;
    edited.grouping = WeightGrouping::risk;
    edited.displayCurrency = "EUR";
    EXPECT_EQ(HoldingsWeightConfig::fromProps(edited.toProps()), edited);
    // Equal configurations must have equal hashes, or lookups in hashed containers would miss
    // them.
    EXPECT_EQ(std::hash<HoldingsWeightConfig>{}(HoldingsWeightConfig::fromProps(edited.toProps())),
              std::hash<HoldingsWeightConfig>{}(edited));
}

TEST(HoldingsWeightSlicesTest, AssetSlicesSumAccountsAndSortByValueThenLabel) {
    // Cash gets a slice of its own here and stays last, although its 600 is more than the 200 of
    // Y.
    const auto slices = buildHoldingsWeightSlices(WeightCashMode::include, WeightGrouping::asset, weightSnapshot(), {});
    EXPECT_EQ(weightSliceIds(slices), (std::vector<std::string>{"asset:X=700", "asset:Y=200", "cash=600"}));
    EXPECT_EQ(slices[0].label, "Xeno");  // the first holding names the slice
    // An asset slice has one member per account holding the asset, labelled with the account's
    // name and in snapshot order.
    EXPECT_EQ(slices[0].members, (std::vector<HoldingsWeightSliceMember>{{"Alpha", Decimal(400), false},
                                                                           {"Beta", Decimal(300), false}}));
    EXPECT_EQ(slices[0].price, Decimal(30)) << "a later holding supplies the missing price";
    EXPECT_EQ(slices[1].label, "YSYM");
    // Negative cash is ignored, never netted.
    EXPECT_EQ(slices[2].members, (std::vector<HoldingsWeightSliceMember>{{"Alpha", Decimal(100), true},
                                                                           {"Cash only", Decimal(500), true}}));
    // Leaving cash out removes its slice and does not touch the asset sums.
    EXPECT_EQ(weightSliceIds(buildHoldingsWeightSlices(WeightCashMode::exclude, WeightGrouping::asset, weightSnapshot(), {})),
              (std::vector<std::string>{"asset:X=700", "asset:Y=200"}));

    HoldingsWeightSnapshot ties;
    // The three values are equal as numbers, 10.00 included, so the label decides. "alpha" is put
    // in before "Alpha" so that a sort which merely kept the input order on a tie would fail.
    ties.accounts = {weightAccount("a", "A", "30", "0",
                                   {weightHolding("1", "alpha", "10"), weightHolding("2", "Alpha", "10"),
                                    weightHolding("3", "beta", "10.00")})};
    const auto tied = buildHoldingsWeightSlices(WeightCashMode::exclude, WeightGrouping::asset, ties, {});
    ASSERT_EQ(tied.size(), 3u);
    EXPECT_EQ(tied[0].label, "Alpha");
    EXPECT_EQ(tied[1].label, "alpha");
    EXPECT_EQ(tied[2].label, "beta");
}

TEST(HoldingsWeightSlicesTest, AccountSlicesTakeTheAccountsMarketValue) {
    const auto include = buildHoldingsWeightSlices(WeightCashMode::include, WeightGrouping::account, weightSnapshot(), {});
    // Alpha 700 + 100 cash; Beta 350 though its members sum to 300; cash-only account 500; no slice for Empty.
    EXPECT_EQ(weightSliceIds(include),
              (std::vector<std::string>{"account:a=800", "account:c=500", "account:b=350"}));
    // The cash member has an empty label. Its account has no market value, so the 500 of cash
    // alone is what earns it a slice.
    EXPECT_EQ(include[1].members, (std::vector<HoldingsWeightSliceMember>{{"", Decimal(500), true}}));
    EXPECT_EQ(include[2].members.size(), 1u) << "zero-value holdings are no members";

    // With cash taken out, account c has nothing left and loses its slice, and its 500 joins
    // Alpha's 100 in the shared cash slice.
    const auto separate = buildHoldingsWeightSlices(WeightCashMode::separate, WeightGrouping::account, weightSnapshot(), {});
    EXPECT_EQ(weightSliceIds(separate), (std::vector<std::string>{"account:a=700", "account:b=350", "cash=600"}))
        << "the cash slice comes last even when it is the largest";
    EXPECT_EQ(weightSliceIds(buildHoldingsWeightSlices(WeightCashMode::exclude, WeightGrouping::account, weightSnapshot(), {})),
              (std::vector<std::string>{"account:a=700", "account:b=350"}));
}

TEST(HoldingsWeightSlicesTest, RiskSlicesKeepTierOrder) {
    // The empty braces mean the default thresholds, 0.15, 0.25 and 0.4. X at 0.1 is low and Y at
    // 0.3 is high. Cash counts as low risk, so that tier is 400 + 300 + 600 = 1300.
    const auto risk = buildHoldingsWeightSlices(WeightCashMode::include, WeightGrouping::risk, weightSnapshot(), {});
    EXPECT_EQ(weightSliceIds(risk), (std::vector<std::string>{"risk:low=1300", "risk:high=200"}));
    EXPECT_EQ(risk[0].riskTier, HoldingRiskTier::low);
    EXPECT_EQ(risk[0].label, "");
    EXPECT_EQ(risk[0].members.size(), 4u);  // two holdings, then two cash lines
    EXPECT_TRUE(risk[0].members[3].isCash);
    // Members of a risk slice are named after the holding, not the account, with the symbol
    // standing in for Y's empty name.
    EXPECT_EQ(risk[1].members, (std::vector<HoldingsWeightSliceMember>{{"YSYM", Decimal(200), false}}));

    const auto excluded = buildHoldingsWeightSlices(WeightCashMode::exclude, WeightGrouping::risk, weightSnapshot(), {});
    EXPECT_EQ(weightSliceIds(excluded), (std::vector<std::string>{"risk:low=700", "risk:high=200"}));

    // Cash alone is enough to create the low tier, even with no holding in it.
    HoldingsWeightSnapshot cashOnly;
    cashOnly.accounts = {weightAccount("c", "C", "0", "50", {})};
    EXPECT_EQ(weightSliceIds(buildHoldingsWeightSlices(WeightCashMode::include, WeightGrouping::risk, cashOnly, {})),
              (std::vector<std::string>{"risk:low=50"}));

    // The values run against the tier order on purpose: 900 without a volatility comes last as
    // unknown, and 1 at 0.01 comes first as low. 0.9 is above the highest threshold, 0.4, and so
    // extreme.
    HoldingsWeightSnapshot smallLow;
    smallLow.accounts = {weightAccount("a", "A", "0", "0",
                                       {weightHolding("1", "big", "900", std::nullopt), weightHolding("2", "s", "1", 0.01),
                                        weightHolding("3", "e", "5", 0.9)})};
    EXPECT_EQ(weightSliceIds(buildHoldingsWeightSlices(WeightCashMode::exclude, WeightGrouping::risk, smallLow, {})),
              (std::vector<std::string>{"risk:low=1", "risk:extreme=5", "risk:unknown=900"}));
}

TEST(HoldingsWeightSlicesTest, MetricsOfAKernelResult) {
    // Fixes the time zone so that the ledger's local dates do not depend on the machine running
    // the test.
    testing::ScopedTimeZone zone("Europe/Berlin");
    const auto d = [](int day) { return LocalDate::fromYmd(2026, 3, day); };
    testing::KernelLedger l(d(31));
    // Account a deposits 1000 and pays 400 for 4 X, which leaves 600 in cash; b keeps its 500. The
    // last quote of 150 makes the position worth 4 × 150 = 600.
    l.account("a").account("b").asset("X");
    l.activity("da", "a", "deposit", d(2), "1000");
    l.activity("db", "b", "deposit", d(2), "500");
    l.activity("b1", "a", "buy", d(3), "400", "X", "4", "100");
    l.quote("X", d(3), "100").quote("X", d(31), "150");
    const KernelResult result = l.run();
    // Knows a single pair, USD to EUR. The first request names no currency and must come out
    // unconverted, at 600 + 1100 = 1700.
    const PnlRateLookup rates = [](std::string_view from, std::string_view to,
                                   const DateTime&) -> std::optional<Decimal> {
        if (from == "USD" && to == "EUR") return Decimal("0.5");
        return std::nullopt;
    };
    HoldingsWeightRequest request;
    request.cashMode = WeightCashMode::include;
    const auto usd = buildHoldingsWeightMetrics(rates, request, result, {});
    EXPECT_EQ(usd.accountCount, 2);
    EXPECT_EQ(weightSliceIds(usd.slices), (std::vector<std::string>{"asset:X=600", "cash=1100"}));
    EXPECT_EQ(usd.total(), Decimal(1700));

    // Limited to account a and halved by the rate: the position and the cash go from 600 to 300
    // each, and the unit price from 150 to 75. The 500 of b must not appear.
    request.displayCurrency = "EUR";
    request.accountIds = std::vector<std::string>{"a"};
    const auto eur = buildHoldingsWeightMetrics(rates, request, result, {});
    EXPECT_EQ(eur.displayCurrency, "EUR");
    EXPECT_EQ(eur.accountCount, 1);
    EXPECT_EQ(weightSliceIds(eur.slices), (std::vector<std::string>{"asset:X=300", "cash=300"}));
    EXPECT_EQ(eur.slices[0].price, Decimal(75));

    // Without a rate the result is flagged and has no slices, rather than showing amounts in the
    // wrong currency.
    request.displayCurrency = "JPY";
    const auto yen = buildHoldingsWeightMetrics(rates, request, result, {});
    EXPECT_TRUE(yen.fxMissing);
    EXPECT_TRUE(yen.slices.empty());
}

TEST(HoldingsWeightTargetsTest, KeepsRatioTargetsInRange) {
    const auto record = [](const char* subject, const char* key, const char* value, const char* kind) {
        WidgetTargetRecord r;
        r.logicalId = "g";
        r.subjectKey = subject;
        r.targetKey = key;
        r.targetValue = Decimal(value);
        if (kind) r.valueKind = kind;
        return r;
    };
    // Two subjects survive. The first shows that the subject is trimmed and an empty kind passes
    // as a ratio. For account:a the later record replaces the earlier one, and its zero is a real
    // target, not a missing one. Ratios above 1 or below 0, a blank subject and the kind "amount"
    // are dropped.
    const auto map = buildHoldingsWeightTargetMap({
        record("  asset:X ", "weight", "0.25", ""),
        record("asset:Y", "weight", "1.0001", "ratio"),
        record("asset:Z", "weight", "0.5", "amount"),
        record("asset:W", " weight", "0.5", nullptr),
        record("   ", "weight", "0.5", nullptr),
        record("cash", "weight", "-0.1", nullptr),
        record("account:a", "weight", "1", "ratio"),
        record("account:a", "weight", "0", "ratio"),
    });
    EXPECT_EQ(map, (HoldingsWeightTargetMap{{"asset:X", Decimal("0.25")}, {"account:a", Decimal(0)}}));
}

TEST(HoldingsWeightTargetsTest, SubjectIdsOfSlices) {
    using Kind = HoldingsWeightSliceKind;
    // The prefix has to fit the slice's kind: "account:a" on an asset slice gives nothing, and
    // neither does "asset:X" on an other slice. Blanks around the id are trimmed, and an id of
    // blanks counts as none.
    const struct {
        const char* id;
        Kind kind;
        std::optional<std::string> subject;
    } cases[] = {
        {"asset:X", Kind::asset, "X"},     {"account: a ", Kind::account, "a"}, {"asset:  ", Kind::asset, std::nullopt},
        {"account:a", Kind::asset, std::nullopt}, {"risk:low", Kind::risk, std::nullopt},
        {"cash", Kind::cash, std::nullopt},       {"asset:X", Kind::other, std::nullopt},
    };
    for (const auto& c : cases) {
        HoldingsWeightSlice slice;
        slice.id = c.id;
        slice.kind = c.kind;
        EXPECT_EQ(holdingsWeightSliceSubjectId(slice), c.subject) << c.id;
    }
}

}  // namespace
}  // namespace qv
