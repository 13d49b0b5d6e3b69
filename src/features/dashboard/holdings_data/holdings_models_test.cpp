/*
 * Exercises the holdings calculations at three levels: hand-written summary rows, saved target
 * records and complete kernel runs. Rows are merged per asset and then converted, while target
 * records are first filtered into a map and then resolved against held quantities. The kernel
 * tests record activities and quotes in a ledger, run it and check the figures or volatility
 * entries derived from the result. A small fixed rate table serves the currency cases, so a pair
 * absent from it stands for a missing rate.
 */
#include "features/dashboard/holdings_data/holdings_models.h"

#include "core/database/tables/widget_target_records.h"
#include "core/text/number_text.h"
#include "kernel/aggregate.h"
#include "kernel/portfolio_kernel.h"
#include "kernel/valuation/symbol_volatility.h"
#include "support/kernel_ledger.h"
#include "support/scoped_time_zone.h"
#include "support/test_values.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

// Null text becomes an empty optional, which keeps an unknown figure apart from a known zero.
std::optional<Decimal> holdingsDec(const char* text) {
    return text ? std::optional<Decimal>(Decimal(text)) : std::nullopt;
}

// Market value, unrealized gain and price may be null. Quantity and cost go straight into Decimal
// and must be real number texts. The symbol is built from the asset id, so asset N gets NSYM,
// which the display name check relies on.
HoldingResult holdingsRow(const char* account, const char* asset, const char* name, const char* quantity,
                          const char* cost, const char* marketValue, const char* unrealized, const char* price) {
    HoldingResult row;
    row.accountId = account;
    row.assetId = asset;
    row.symbol = std::string(asset) + "SYM";
    row.name = name;
    row.quantity = Decimal(quantity);
    row.costBasis = Decimal(cost);
    row.marketValue = holdingsDec(marketValue);
    row.unrealized = holdingsDec(unrealized);
    row.price = holdingsDec(price);
    return row;
}

// A null value kind leaves the field unset, while an empty text sets it to an empty string, so
// both forms can be tested. A null currency likewise leaves the record without one.
WidgetTargetRecord holdingsTarget(const char* subject, const char* key, const char* value, const char* valueKind,
                                  const char* currency = nullptr) {
    WidgetTargetRecord r;
    r.logicalId = "group";
    r.subjectKey = subject;
    r.targetKey = key;
    r.targetValue = Decimal(value);
    if (valueKind) r.valueKind = valueKind;
    if (currency) r.currency = currency;
    return r;
}

// Comparing the ids as one list checks the order and the number of items together.
std::vector<std::string> holdingsIds(const std::vector<HoldingDetailItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.assetId);
    return out;
}

// Rates exist in these two directions only, and the date plays no part. Even USD to USD finds
// nothing, so a same-currency case passes only if the code under test does not depend on a rate
// for it.
const PnlRateLookup kHoldingsRates = [](std::string_view from, std::string_view to,
                                        const DateTime&) -> std::optional<Decimal> {
    if (from == "USD" && to == "EUR") return Decimal("0.5");
    if (from == "GBP" && to == "EUR") return Decimal("1.2");
    return std::nullopt;
};

TEST(HoldingsAggregationTest, SumsRowsPerAssetAndSortsByValueThenName) {
    PortfolioSummary summary;
    summary.baseCurrency = "USD";
    // X appears in two accounts: 2 + 3 units, cost 100 + 200, value 150 + 250 and gain 50 + 50.
    // Its first row has no price, so the price has to come from the second.
    summary.holdings = {
        holdingsRow("a", "X", "Xeno", "2", "100", "150", "50", nullptr),
        holdingsRow("a", "N", "", "1", "10", nullptr, nullptr, "3"),  // no value: sorts as 0
        holdingsRow("b", "X", "Other name", "3", "200", "250", "50", "75"),
        holdingsRow("a", "B", "beta", "1", "0", "40", "40", "40"),
        holdingsRow("b", "A", "Beta", "1", "40", "40", "0", "40"),
        holdingsRow("a", "Z", "Zed", "3", "30", "20", "-10", "6.666"),
    };
    const auto items = aggregateHoldings(summary);
    // 0 (N) < 20 (Z) < 40 "Beta" < 40 "beta" (upper case first by code unit) < 400 (X).
    EXPECT_EQ(holdingsIds(items), (std::vector<std::string>{"N", "Z", "A", "B", "X"}));

    const HoldingDetailItem& x = items[4];
    EXPECT_EQ(x.name, "Xeno");  // the first row names the asset
    EXPECT_EQ(x.quantity, Decimal(5));
    EXPECT_EQ(x.costBasis, Decimal(300));
    EXPECT_EQ(x.marketValue, Decimal(400));
    EXPECT_EQ(x.unrealizedPnl, Decimal(100));
    EXPECT_EQ(x.unrealizedRatio->toString(), "0.33333333");  // truncated at 8
    EXPECT_EQ(x.price, Decimal(75));                          // the first known price

    // N has an empty name and falls back to its symbol. Its value sorts as 0 but stays unknown in
    // the item, and so do the figures that depend on it.
    const HoldingDetailItem& n = items[0];
    EXPECT_EQ(n.displayName(), "NSYM");
    EXPECT_FALSE(n.marketValue);
    EXPECT_FALSE(n.unrealizedPnl);
    EXPECT_FALSE(n.unrealizedRatio);
    EXPECT_FALSE(items[3].unrealizedRatio) << "zero cost gives no ratio";
    // Z lost 10 on a cost of 30, so the ratio keeps the sign of the loss.
    EXPECT_EQ(items[1].unrealizedRatio, Decimal("-0.33333333"));
}

TEST(HoldingsAggregationTest, ConvertsIntoTheDisplayCurrency) {
    HoldingDetailItem item;
    item.assetId = "X";
    item.quantity = Decimal(2);
    item.costBasis = Decimal("100.10");
    item.marketValue = Decimal(150);
    item.unrealizedPnl = Decimal("49.90");
    // This ratio does not match 49.90 / 100.10, which is about 0.4985. Finding 0.5 again after the
    // conversion shows that the ratio is carried over and not computed anew.
    item.unrealizedRatio = Decimal("0.5");
    item.price = Decimal(75);
    // The copy keeps its gain of 49.90 although its value is gone. Converting to EUR must drop
    // that gain, because it is derived again from value and cost.
    HoldingDetailItem unpriced = item;
    unpriced.assetId = "N";
    unpriced.marketValue.reset();
    unpriced.price.reset();
    const std::vector<HoldingDetailItem> items{item, unpriced};
    const LocalDate asOf = LocalDate::fromYmd(2026, 3, 31);

    // The same currency returns the items untouched, including the gain of the unpriced one.
    EXPECT_EQ(convertHoldingItems(items, asOf, "USD", kHoldingsRates, "USD"), items);
    // Without a rate the result is empty, so no USD figure can appear under a JPY label.
    EXPECT_TRUE(convertHoldingItems(items, asOf, "USD", kHoldingsRates, "JPY").empty());

    const auto eur = convertHoldingItems(items, asOf, "USD", kHoldingsRates, "EUR");
    ASSERT_EQ(eur.size(), 2u);
    EXPECT_EQ(eur[0].quantity, Decimal(2));
    EXPECT_EQ(eur[0].costBasis.toString(), "50.05");  // exact product, no rounding
    EXPECT_EQ(eur[0].marketValue, Decimal(75));
    EXPECT_EQ(eur[0].unrealizedPnl, Decimal("24.95"));  // recomputed from the converted figures
    EXPECT_EQ(eur[0].unrealizedRatio, Decimal("0.5"));
    EXPECT_EQ(eur[0].price, Decimal("37.5"));
    EXPECT_FALSE(eur[1].marketValue);
    EXPECT_FALSE(eur[1].unrealizedPnl);
    EXPECT_FALSE(eur[1].price);
}

TEST(HoldingsAggregationTest, MetricsOfAKernelResult) {
    // Fixing the zone keeps dates that depend on local midnight the same on every machine.
    testing::ScopedTimeZone zone("Europe/Berlin");
    const auto d = [](int day) { return LocalDate::fromYmd(2026, 3, day); };
    testing::KernelLedger l(d(31));
    l.account("a").account("b").account("old").asset("X").asset("Y");
    // The flag goes to the account added last, here "old", so this line has to follow the chain
    // above.
    l.request.input.accounts.back().isArchived = true;
    l.activity("da", "a", "deposit", d(2), "10000");
    l.activity("db", "b", "deposit", d(2), "10000");
    // X is bought as 10 + 5 units at 100, a cost of 1500. At the closing quote of 120 it is worth
    // 1800, a gain of 300. Y stays at 10 × 30 = 300 and therefore sorts before X.
    l.activity("b1", "a", "buy", d(3), "1000", "X", "10", "100");
    l.activity("b2", "b", "buy", d(3), "500", "X", "5", "100");
    l.activity("b3", "b", "buy", d(3), "300", "Y", "10", "30");
    l.quote("X", d(3), "100").quote("X", d(31), "120");
    l.quote("Y", d(3), "30").quote("Y", d(31), "30");
    const KernelResult result = l.run();

    // With neither a filter nor a display currency, the result covers all accounts in the base
    // currency.
    const auto all = buildHoldingsMetrics(std::nullopt, std::nullopt, kHoldingsRates, result);
    EXPECT_EQ(all.accountCount, 3);  // archived accounts count here
    EXPECT_EQ(all.displayCurrency, "USD");
    EXPECT_FALSE(all.fxMissing);
    ASSERT_EQ(all.items.size(), 2u);
    EXPECT_EQ(all.items[1].assetId, "X");
    EXPECT_EQ(all.items[1].quantity, Decimal(15));
    EXPECT_EQ(all.items[1].marketValue, Decimal(1800));
    EXPECT_EQ(all.items[1].unrealizedPnl, Decimal(300));

    // The null lookup proves that no rate is requested once "usd" and the base currency are
    // normalised.
    const auto usd = buildHoldingsMetrics(std::nullopt, "usd", nullptr, result);
    EXPECT_FALSE(usd.fxMissing) << "the same currency after normalising needs no rate";
    EXPECT_EQ(usd.items.size(), 2u);

    // Account b alone holds 5 X worth 600 USD and 10 Y worth 300 USD. At 0.5 these become 300 and
    // 150 EUR, so X is still the second item.
    const auto eur = buildHoldingsMetrics(std::vector<std::string>{"b"}, "EUR", kHoldingsRates, result);
    EXPECT_EQ(eur.accountCount, 1);
    ASSERT_EQ(eur.items.size(), 2u);
    EXPECT_EQ(eur.items[1].marketValue, Decimal(300));

    // A missing rate is reported by the flag together with an empty list, which tells it apart
    // from a portfolio without holdings.
    const auto yen = buildHoldingsMetrics(std::nullopt, "JPY", kHoldingsRates, result);
    EXPECT_TRUE(yen.fxMissing);
    EXPECT_TRUE(yen.items.empty());

    // An empty filter selects no account, unlike an absent filter, which selects all. An id the
    // kernel does not know is not counted either.
    EXPECT_EQ(buildHoldingsMetrics(std::vector<std::string>{}, std::nullopt, nullptr, result).accountCount, 0);
    EXPECT_EQ(buildHoldingsMetrics(std::vector<std::string>{"ghost"}, std::nullopt, nullptr, result).accountCount, 0);
}

TEST(HoldingTargetsTest, KeepsTargetsByKindAndValueKind) {
    const std::vector<WidgetTargetRecord> records{
        holdingsTarget("X", "build", "1000", "amount"),
        holdingsTarget("X", " take_profit ", "130", "price"),
        holdingsTarget("X", "stop_loss", "800", nullptr),
        holdingsTarget("Y", "build", "99", "price"),      // an entry target is never a price
        holdingsTarget("Y", "stop_loss", "0.5", "ratio"), // holdings targets are not ratios
        holdingsTarget("Y", "weight", "0.5", nullptr),    // not a holdings key
        holdingsTarget("  ", "build", "1", "amount"),     // blank subject
        holdingsTarget("Z", "Build", "1", "amount"),      // keys match exactly
        holdingsTarget("Z", "build", "5", "bogus"),       // an unknown kind is kept
        holdingsTarget("Z", "build", "6", ""),            // the later record wins
    };
    // X keeps all three records: the padded key is trimmed, and a missing value kind is accepted.
    // No record of Y survives, so Y gets no entry at all instead of an empty one.
    const auto map = buildHoldingTargetRecordMap(records);
    ASSERT_EQ(map.size(), 2u);
    ASSERT_EQ(map.at("X").size(), 3u);
    EXPECT_EQ(map.at("X").at(HoldingTargetKind::takeProfit).targetValue, Decimal(130));
    EXPECT_EQ(map.at("Z").at(HoldingTargetKind::build).targetValue, Decimal(6));
    EXPECT_EQ(map.count("Y"), 0u);
}

TEST(HoldingTargetsTest, ResolvesValuesInTheDisplayCurrency) {
    const std::vector<WidgetTargetRecord> records{
        holdingsTarget("X", "build", "1000", "amount"),
        holdingsTarget("X", "take_profit", "1000", "amount"),    // 1000 over 8 units
        holdingsTarget("X", "stop_loss", "90", "price"),
        holdingsTarget("Gone", "take_profit", "1000", nullptr),  // no longer held
        holdingsTarget("Y", "build", "100", "amount", " gbp "),  // in pounds
        holdingsTarget("Y", "take_profit", "3", "price", "CHF"), // no rate into euros
        holdingsTarget("W", "take_profit", "10", "amount"),      // 10 over 3 units
    };
    // "Gone" has no quantity here, which is how a position that is no longer held shows up.
    const std::map<std::string, Decimal> quantities{{"X", Decimal(8)}, {"Y", Decimal(1)}, {"W", Decimal(3)}};
    const LocalDate asOf = LocalDate::fromYmd(2026, 3, 31);
    const auto map = buildHoldingTargetRecordMap(records);

    // A take-profit amount is divided by the quantity to give a unit price: 1000 / 8 = 125. The
    // build amount stays a total, and the stop-loss is already a price. Records without a currency
    // count in the base currency, so the null lookup does not affect them.
    const auto usd = resolveHoldingTargetValues(map, asOf, "usd", "USD", nullptr, quantities);
    EXPECT_EQ(usd.at("X").at(HoldingTargetKind::build), Decimal(1000));
    EXPECT_EQ(usd.at("X").at(HoldingTargetKind::takeProfit), Decimal(125));
    EXPECT_EQ(usd.at("X").at(HoldingTargetKind::stopLoss), Decimal(90));
    // 10 / 3 does not end, and the quotient is cut after twelve fraction digits.
    EXPECT_EQ(usd.at("W").at(HoldingTargetKind::takeProfit).toString(), "3.333333333333");
    EXPECT_EQ(usd.count("Gone"), 0u);
    EXPECT_EQ(usd.count("Y"), 0u) << "no service: targets in other currencies drop out";

    // Conversion and division combine for X: 1000 × 0.5 / 8 = 62.5. Y converts directly from
    // pounds, 100 × 1.2 = 120. The missing CHF rate removes only that one target, so the entry of
    // Y remains.
    const auto eur = resolveHoldingTargetValues(map, asOf, "USD", "EUR", kHoldingsRates, quantities);
    EXPECT_EQ(eur.at("X").at(HoldingTargetKind::takeProfit), Decimal("62.5"));
    EXPECT_EQ(eur.at("Y").at(HoldingTargetKind::build), Decimal(120));
    EXPECT_EQ(eur.at("Y").count(HoldingTargetKind::takeProfit), 0u);
}

TEST(HoldingsVolatilityIndexTest, CoversOpenPositionsOfEveryAccount) {
    testing::ScopedTimeZone zone("UTC");
    const LocalDate asOf = LocalDate::fromYmd(2026, 6, 30);
    testing::KernelLedger l(asOf);
    l.account("a").account("card").asset("X").asset("S").asset("$CASH-USD").asset("ART").asset("SOLD");
    // This marks "card", the account added last, as a credit card. Its holding of X must still
    // reach the index.
    l.request.input.accounts.back().kind = KernelAccountKind::creditCard;
    for (auto& asset : l.request.input.assets)
        if (asset.id == "ART") asset.isAlternative = true;
    const LocalDate start = LocalDate::fromYmd(2026, 1, 2);
    l.activity("d1", "a", "deposit", start, "100000");
    l.activity("d2", "card", "deposit", start, "100000");
    l.activity("b1", "card", "buy", start, "100", "X", "1", "100");
    l.activity("s1", "a", "sell", start, "100", "S", "1", "100").subtype = "POSITION_OPEN";  // a short position
    l.activity("b2", "a", "buy", start, "100", "$CASH-USD", "1", "100");
    l.activity("b3", "a", "buy", start, "100", "ART", "1", "100");
    l.activity("b4", "a", "buy", start, "100", "SOLD", "1", "100");
    l.activity("s2", "a", "sell", start, "100", "SOLD", "1", "100");
    // The 170 daily quotes run from 2 January to 20 June, ten days before the valuation date. The
    // closes cycle from 100 to 106, so the prices vary and a volatility can be computed.
    for (int i = 0; i < 170; ++i) {
        const LocalDate day = LocalDate::fromEpochDay(start.epochDay() + i);
        const std::string close = intText(100 + (i % 7));
        for (const char* id : {"X", "S", "$CASH-USD", "ART", "SOLD"}) l.quote(id, day, close);
    }
    const KernelResult result = l.run();
    // The service gets a fixed clock, so its result does not depend on the day the test runs.
    SymbolVolatilityService service([] { return DateTime::utc(2026, 6, 30, 12); });
    const auto index = buildSymbolVolatilityIndex(result, service);
    // Only X and S remain: the cash asset, the alternative asset and the position sold in full are
    // left out.
    EXPECT_EQ(index.size(), 2u);
    ASSERT_EQ(index.count("X"), 1u) << "accounts the summaries leave out count";
    ASSERT_EQ(index.count("S"), 1u) << "short positions count";
    // An entry may exist without a value, so presence and value are checked separately.
    EXPECT_TRUE(index.at("X").has_value());
}

}  // namespace
}  // namespace qv
