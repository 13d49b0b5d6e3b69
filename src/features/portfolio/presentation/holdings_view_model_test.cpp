/*
 * Checks the view model against one small portfolio whose figures can be added up by hand. The
 * fixture holds two accounts with a short position, a holding without a market value and one
 * without an asset record, and the tests run collectHoldingEntries on it before sorting, grouping
 * or summing the result. The treemap test builds its own entries instead. Where equal sort keys
 * occur, the assertions avoid the tied positions, because their order is not defined.
 */
#include "features/portfolio/presentation/holdings_view_model.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/database/tables/asset_records.h"
#include "core/text/number_text.h"

namespace qv {
namespace {

// Each holding costs 10, so its unrealized result is the market value less 10: 400 gives 390.
// Without a market value both figures stay unset. An empty name becomes the symbol plus " Corp",
// which a name search can also match.
HoldingResult holding(std::string assetId, std::string symbol, const char* qty, std::optional<const char*> mv,
                      std::string name = "") {
    HoldingResult h;
    h.assetId = std::move(assetId);
    h.symbol = std::move(symbol);
    h.name = name.empty() ? h.symbol + " Corp" : std::move(name);
    h.currency = "USD";
    h.quantity = Decimal(qty);
    h.costBasis = Decimal("10");
    if (mv) {
        h.marketValue = Decimal(*mv);
        h.unrealized = Decimal(*mv) - h.costBasis;
    }
    return h;
}

AssetRecord viewAsset(std::string id, std::string type, std::optional<std::string> sector = std::nullopt) {
    AssetRecord a;
    a.id = std::move(id);
    a.symbol = a.id;
    a.instrumentType = std::move(type);
    a.sector = std::move(sector);
    return a;
}

// The total of 1000 is set by hand as 400 + 300 + 300; the short position's -20 is left out. That
// short, "s3", has no asset record, and "s4" has an asset but no market value. Tests change the
// expected numbers together with these values.
struct HoldingsFixture {
    PortfolioSummary summary;
    std::vector<AssetRecord> assets;
    TrackingModes modes;

    HoldingsFixture() {
        summary.baseCurrency = "USD";
        summary.marketValue = Decimal("1000");
        AccountPortfolioResult a;
        a.accountId = "a1";
        a.name = "Broker";
        a.cash = Decimal("50");
        a.holdings = {holding("s1", "aapl", "10", "400", "Apple Inc."), holding("s2", "MSFT", "5", "300"),
                      holding("s3", "zz", "-2", "-20")};
        AccountPortfolioResult b;
        b.accountId = "a2";
        b.name = "Ira";
        b.cash = Decimal("7");
        b.holdings = {holding("s4", "AA", "1", std::nullopt), holding("s5", "APX", "3", "300")};
        summary.accounts = {a, b};
        assets = {viewAsset("s1", "equity", "Tech"), viewAsset("s2", "equity", " Tech"), viewAsset("s4", "bond", "  "),
                  viewAsset("s5", "etf")};
        modes = {{"a1", "transactions"}, {"a2", "holdings"}};
    }

    // Sorted by plain byte order to make the comparison independent of the collecting order. Upper
    // case comes first, hence "MSFT" before "aapl" in the expected lists.
    std::vector<std::string> symbols(const HoldingsViewState& state) const {
        auto c = collectHoldingEntries(summary, assets, modes, state);
        std::vector<std::string> out;
        for (const auto& e : c.entries) out.push_back(e.holding.symbol);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST(HoldingsViewModel, FiltersAndSearch) {
    HoldingsFixture f;
    struct Case {
        const char* what;
        HoldingsViewState state;
        std::vector<std::string> symbols;
    };
    HoldingsViewState base;
    // Each case starts from a copy of the default state, so changes do not leak from one case to
    // the next.
    auto with = [&](auto change) {
        HoldingsViewState s = base;
        change(s);
        return s;
    };
    // " AP " is trimmed and folded to "ap", which occurs in "aapl" and "apx", while "apple"
    // matches only the name "Apple Inc.". The last case shows shorts again, so that "zz" is
    // dropped for its missing asset and not for its negative quantity.
    const Case cases[] = {
        {"open only hides shorts", base, {"AA", "APX", "MSFT", "aapl"}},
        {"open only off shows shorts", with([](auto& s) { s.onlyOpen = false; }), {"AA", "APX", "MSFT", "aapl", "zz"}},
        {"blank search", with([](auto& s) { s.search = "   "; }), {"AA", "APX", "MSFT", "aapl"}},
        {"search symbol or name", with([](auto& s) { s.search = " AP "; }), {"APX", "aapl"}},
        {"search by name", with([](auto& s) { s.search = "apple"; }), {"aapl"}},
        {"account filter", with([](auto& s) { s.accountFilter = "a2"; }), {"AA", "APX"}},
        {"type filter", with([](auto& s) { s.typeFilter = "equity"; }), {"MSFT", "aapl"}},
        {"type filter hides missing asset",
         with([](auto& s) {
             s.typeFilter = "equity";
             s.onlyOpen = false;
         }),
         {"MSFT", "aapl"}},
    };
    for (const auto& c : cases) EXPECT_EQ(f.symbols(c.state), c.symbols) << c.what;
}

TEST(HoldingsViewModel, CashWeightsEditableAndTypes) {
    HoldingsFixture f;
    HoldingsViewState s;
    auto all = collectHoldingEntries(f.summary, f.assets, f.modes, s);
    // 50 + 7, from both accounts.
    EXPECT_EQ(all.visibleCash, Decimal("57"));
    EXPECT_EQ(all.types, (std::vector<std::string>{"bond", "equity", "etf"}));
    s.accountFilter = "a1";
    auto one = collectHoldingEntries(f.summary, f.assets, f.modes, s);
    EXPECT_EQ(one.visibleCash, Decimal("50"));
    EXPECT_EQ(one.types, all.types);  // the type list ignores the filters
    for (const auto& e : all.entries) {
        EXPECT_EQ(e.editable, e.accountId == "a2") << e.holding.symbol;
        if (e.holding.symbol == "aapl") {
            // 400 of the 1000 total; the fixture sets no weight itself.
            EXPECT_EQ(e.weight, Decimal("0.4"));
        }
        if (e.holding.symbol == "AA") {
            // No market value, so there is nothing to derive a weight from.
            EXPECT_FALSE(e.weight);
        }
    }
    const auto figures = summarizeHoldings(all.entries, all.visibleCash);
    // The short is filtered out by default, leaving four entries: 400 + 300 + 300 and one missing
    // value, at a cost of 10 each. Three of the four have a weight, hence 75%.
    EXPECT_EQ(figures.marketValue, Decimal("1000"));
    EXPECT_EQ(figures.cost, Decimal("40"));
    EXPECT_EQ(figures.coverageText(), "75%");
    EXPECT_EQ(summarizeHoldings({}, Decimal()).coverageText(), "0%");
    HoldingsSummaryFigures twoOfThree;
    twoOfThree.weighted = 2;
    twoOfThree.count = 3;
    EXPECT_EQ(twoOfThree.coverageText(), "67%");
}

TEST(HoldingsViewModel, SortsWithoutRelyingOnTies) {
    HoldingsFixture f;
    HoldingsViewState s;
    s.onlyOpen = false;
    auto entries = collectHoldingEntries(f.summary, f.assets, f.modes, s).entries;
    const auto order = [&](HoldingsSort sort, bool asc) {
        sortHoldingEntries(entries, sort, asc);
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.holding.symbol);
        return out;
    };
    // Ordered by the lower-cased symbols aa, aapl, apx, msft, zz. A case-sensitive order would put
    // "aapl" after "MSFT".
    EXPECT_EQ(order(HoldingsSort::symbol, false), (std::vector<std::string>{"zz", "MSFT", "APX", "aapl", "AA"}));
    EXPECT_EQ(order(HoldingsSort::symbol, true), (std::vector<std::string>{"AA", "aapl", "APX", "MSFT", "zz"}));
    // "MSFT" and "APX" tie at 300 and take positions 1 and 2 in either order, so only the other
    // positions are checked.
    auto byValue = order(HoldingsSort::marketValue, false);
    EXPECT_EQ(byValue.front(), "aapl");
    EXPECT_EQ(byValue.back(), "zz");  // -20 below a missing value counted as zero
    EXPECT_EQ(byValue[3], "AA");
    // Missing day changes count as zero: one positive, one negative, the rest missing.
    entries[0].holding.dayChange = Decimal("5");
    entries[1].holding.dayChange = Decimal("-5");
    // Copied before the next sort, which moves the entries to other positions.
    const std::string up = entries[0].holding.symbol, down = entries[1].holding.symbol;
    auto byDay = order(HoldingsSort::dayChange, true);
    EXPECT_EQ(byDay.front(), down);
    EXPECT_EQ(byDay.back(), up);
}

TEST(HoldingsViewModel, Groups) {
    HoldingsFixture f;
    HoldingsViewState s;
    auto entries = collectHoldingEntries(f.summary, f.assets, f.modes, s).entries;
    const auto label = [](const std::string& t) { return "T:" + t; };
    const auto names = [&](HoldingsGrouping g) {
        std::vector<std::string> out;
        for (const auto& group : buildHoldingGroups(entries, g, label, "Unclassified")) out.push_back(group.name);
        return out;
    };
    EXPECT_EQ(names(HoldingsGrouping::account), (std::vector<std::string>{"Broker", "Ira"}));
    // Two equities share one group, and the names come from the label function, not from the
    // stored type.
    EXPECT_EQ(names(HoldingsGrouping::assetType), (std::vector<std::string>{"T:bond", "T:equity", "T:etf"}));
    // A blank sector and a missing one share the fallback; a leading blank stays in the name.
    EXPECT_EQ(names(HoldingsGrouping::sector), (std::vector<std::string>{" Tech", "Tech", "Unclassified"}));
    // The fixture sets no country on any asset.
    EXPECT_EQ(names(HoldingsGrouping::country), (std::vector<std::string>{"Unclassified"}));
    sortHoldingEntries(entries, HoldingsSort::marketValue, false);
    const auto groups = buildHoldingGroups(entries, HoldingsGrouping::account, label, "Unclassified");
    // 400 + 300 for "Broker"; unrealized is 390 + 290 = 680.
    EXPECT_EQ(groups[0].marketValue, Decimal("700"));
    EXPECT_EQ(groups[0].unrealized, Decimal("680"));
    ASSERT_EQ(groups[0].entries.size(), 2u);
    // The groups hold indices, so they are read through the same sorted list they were built from.
    EXPECT_EQ(entries[groups[0].entries[0]].holding.symbol, "aapl");  // sorted order kept within
    EXPECT_EQ(groups[1].marketValue, Decimal("300"));  // a missing value counts as zero
}

TEST(HoldingsViewModel, TreemapKeepsTheTwentyLargestPositive) {
    std::vector<HoldingEntry> entries;
    // Values run from 10 to 250. The first two entries then lose theirs, one missing and one zero,
    // leaving 23 candidates, of which S3 to S5 fall below the cut of 20.
    for (int i = 1; i <= 25; ++i) {
        HoldingEntry e;
        e.holding = holding("s" + intText(i), "S" + intText(i), "1", intText(i * 10).c_str());
        entries.push_back(e);
    }
    entries[0].holding.marketValue.reset();
    entries[1].holding.marketValue = Decimal("0");
    const auto kept = treemapHoldings(entries);
    ASSERT_EQ(kept.size(), 20u);
    EXPECT_EQ(kept.front().symbol, "S25");
    EXPECT_EQ(kept.back().symbol, "S6");
}

}  // namespace
}  // namespace qv
