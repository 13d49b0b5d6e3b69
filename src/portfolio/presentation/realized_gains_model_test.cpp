/*
 * Checks the report builder and its CSV output on small hand-made disposals. A shared fixture
 * fixes the time zone and supplies two accounts, two assets and a disposal factory, and the tests
 * adjust single fields from there. They cover the empty report, the window bounds, unknown base
 * amounts, grouping with its order, and CSV quoting. The last one also holds the directly written
 * export against the row-by-row encoder.
 */
#include "portfolio/presentation/realized_gains_model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"

namespace qv {
namespace {

class RealizedGainsModelTest : public ::testing::Test {
protected:
    // Disposals are placed at local midnight, so a fixed zone keeps the tests independent of the
    // machine's setting. `tzset` makes the C library read the changed variable. The change applies
    // to the whole process and is not undone here.
    static void SetUpTestSuite() {
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }

    // Cost is always 100 and proceeds follow from `realized`: "-12.5" gives 87.5. Base amounts
    // copy the native ones even for EUR, so expected base sums are plain additions with no rate
    // involved. The flags for known base amounts keep their defaults; a test that needs an unknown
    // side clears one.
    static LotDisposal disposal(std::string account, std::string asset, LocalDate date, const char* realized,
                                std::string currency = "USD") {
        LotDisposal d;
        d.accountId = std::move(account);
        d.assetId = std::move(asset);
        d.date = date;
        d.quantity = Decimal("2");
        d.costBasis = Decimal("100");
        d.proceeds = Decimal("100") + Decimal(realized);
        d.realized = Decimal(realized);
        d.costBasisBase = d.costBasis;
        d.proceedsBase = d.proceeds;
        d.realizedBase = d.realized;
        d.currency = std::move(currency);
        d.baseCurrency = "USD";
        return d;
    }

    std::vector<AccountRecord> accounts() const {
        AccountRecord a;
        a.id = "a1";
        a.name = "Broker";
        AccountRecord b;
        b.id = "a2";
        b.name = "Broker";  // same name as a1
        return {a, b};
    }
    // The comma in the first name forces quoting in the CSV. Tests use the id "gone", absent from
    // this list, to reach the fallback for a missing asset.
    std::vector<AssetRecord> assets() const {
        AssetRecord a;
        a.id = "s1";
        a.symbol = "AAPL";
        a.name = "Apple, Inc.";
        AssetRecord m;
        m.id = "s2";
        m.symbol = "MSFT";
        m.name = "Microsoft";
        return {a, m};
    }
};

// With nothing to sum, the report counts as complete, and the CSV ends right after the header with
// no line break.
TEST_F(RealizedGainsModelTest, EmptyReportAndHeaderOnlyCsv) {
    const auto report = buildRealizedGains(accounts(), assets(), {}, "USD");
    EXPECT_TRUE(report.rows.empty());
    EXPECT_TRUE(report.groups.empty());
    EXPECT_TRUE(report.realizedBase.isZero());
    EXPECT_TRUE(report.proceedsBase.isZero());
    EXPECT_TRUE(report.costBasisBase.isZero());
    EXPECT_FALSE(report.incomplete);
    EXPECT_TRUE(report.realizedByCurrency.empty());
    EXPECT_EQ(realizedGainsCsvBytes(report),
              "\xEF\xBB\xBF"
              "disposed_at,asset_symbol,asset_name,account,quantity,cost_basis,proceeds,realized,currency,"
              "cost_basis_base,proceeds_base,realized_base,base_currency");
}

// Four disposals lie on both sides of each bound, so a bound that is off by a day in either
// direction changes the row count.
TEST_F(RealizedGainsModelTest, WindowBoundsAreInclusive) {
    const std::vector<LotDisposal> ds = {disposal("a1", "s1", LocalDate::fromYmd(2023, 12, 31), "1"),
                                         disposal("a1", "s1", LocalDate::fromYmd(2024, 1, 1), "2"),
                                         disposal("a1", "s1", LocalDate::fromYmd(2024, 12, 31), "3"),
                                         disposal("a1", "s1", LocalDate::fromYmd(2025, 1, 1), "4")};
    RealizedGainsOptions o;
    o.start = DateTime::local(2024, 1, 1);
    // This is the start of 31 December, yet that day's disposal stays, because its own moment is
    // the same midnight.
    o.end = DateTime::local(2024, 12, 31);
    auto report = buildRealizedGains(accounts(), assets(), ds, "USD", o);
    ASSERT_EQ(report.rows.size(), 2u);
    EXPECT_EQ(report.rows[0].disposal.realized, Decimal("3"));  // newest first
    EXPECT_EQ(report.rows[1].disposal.realized, Decimal("2"));
    // A microsecond later start leaves out the disposal at its midnight.
    o.start = DateTime::local(2024, 1, 1).addMicroseconds(1);
    report = buildRealizedGains(accounts(), assets(), ds, "USD", o);
    ASSERT_EQ(report.rows.size(), 1u);
    // Built without options, so the years come from all four disposals, and 2024 is listed once
    // although it has two.
    EXPECT_EQ(realizedGainsYears(buildRealizedGains(accounts(), assets(), ds, "USD")),
              (std::vector<std::int64_t>{2025, 2024, 2023}));
}

TEST_F(RealizedGainsModelTest, PartialBaseAmountsAndCsvCells) {
    auto d = disposal("a1", "gone", LocalDate::fromYmd(2024, 3, 5), "-12.5", "EUR");
    // Only the flag changes: the cost basis field still holds 100 and the realized one -12.5. The
    // zero totals below show that the flag decides, not the stored amount.
    d.costBasisBaseKnown = false;
    d.proceedsBase = Decimal("90.25");
    d.quantity = Decimal("0.250");
    const auto report = buildRealizedGains(accounts(), assets(), {d}, "USD");
    EXPECT_TRUE(report.incomplete);
    EXPECT_EQ(report.proceedsBase, Decimal("90.25"));
    EXPECT_TRUE(report.costBasisBase.isZero());
    EXPECT_TRUE(report.realizedBase.isZero());
    ASSERT_EQ(report.groups.size(), 1u);
    EXPECT_EQ(report.groups[0].key, "gone");  // a missing asset falls back to its id
    EXPECT_FALSE(report.groups[0].complete);
    const auto rows = realizedGainsCsvRows(report);
    ASSERT_EQ(rows.size(), 2u);
    // The two empty cells are the base cost, which is unknown, and the base realized amount, which
    // needs both sides. The native amounts stay filled in, and the quantity 0.250 loses its
    // trailing zero.
    EXPECT_EQ(rows[1], (std::vector<std::string>{"2024-03-05T00:00:00.000", "gone", "gone", "Broker", "0.25", "100",
                                                 "87.5", "-12.5", "EUR", "", "90.25", "", "USD"}));
}

TEST_F(RealizedGainsModelTest, GroupingTotalsAndOrder) {
    const std::vector<LotDisposal> ds = {disposal("a1", "s2", LocalDate::fromYmd(2024, 1, 2), "10"),
                                         disposal("a2", "s1", LocalDate::fromYmd(2024, 3, 2), "10"),
                                         disposal("a2", "s1", LocalDate::fromYmd(2024, 3, 9), "5", "EUR"),
                                         disposal("a1", "s2", LocalDate::fromYmd(2024, 1, 20), "-5")};
    RealizedGainsOptions o;
    // Equal totals order by key: AAPL (10 + 5 = 15) vs MSFT (10 - 5 = 5); then ties below.
    auto report = buildRealizedGains(accounts(), assets(), ds, "USD", o);
    ASSERT_EQ(report.groups.size(), 2u);
    EXPECT_EQ(report.groups[0].key, "AAPL");
    EXPECT_EQ(report.groups[0].realizedBase, Decimal("15"));
    EXPECT_EQ(report.groups[1].key, "MSFT");
    // All four count, the EUR one at its base amount: 10 + 10 + 5 - 5 = 20.
    EXPECT_EQ(report.realizedBase, Decimal("20"));
    // EUR's newest disposal is the newest overall, so EUR comes first.
    ASSERT_EQ(report.realizedByCurrency.size(), 2u);
    EXPECT_EQ(report.realizedByCurrency[0].first, "EUR");
    // Native amounts are kept apart by currency, so USD holds 10 + 10 - 5 = 15 without the 5 in
    // EUR.
    EXPECT_EQ(report.realizedByCurrency[1], (std::pair<std::string, Decimal>{"USD", Decimal("15")}));

    o.grouping = RealizedGrouping::account;  // two accounts named alike share one group
    report = buildRealizedGains(accounts(), assets(), ds, "USD", o);
    ASSERT_EQ(report.groups.size(), 1u);
    EXPECT_EQ(report.groups[0].key, "Broker");

    o.grouping = RealizedGrouping::month;
    // Added to the options already in use. Account a2 has only the two March disposals, so the
    // January group disappears.
    o.accountId = "a2";
    report = buildRealizedGains(accounts(), assets(), ds, "USD", o);
    ASSERT_EQ(report.groups.size(), 1u);
    EXPECT_EQ(report.groups[0].key, "2024-03");
    EXPECT_EQ(report.rows.size(), 2u);

    // Both groups total 7, so the key decides: AAPL comes before MSFT although MSFT is first in
    // the input.
    const std::vector<LotDisposal> tie = {disposal("a1", "s2", LocalDate::fromYmd(2024, 1, 2), "7"),
                                          disposal("a1", "s1", LocalDate::fromYmd(2024, 1, 3), "7")};
    report = buildRealizedGains(accounts(), assets(), tie, "USD");
    EXPECT_EQ(report.groups[0].key, "AAPL");
    EXPECT_EQ(report.groups[1].key, "MSFT");
}

// The first row holds one field for each reason to quote, plus "in side", whose inner space needs
// none. The second row is shorter and starts with an empty field, which shows that rows are
// neither padded nor is an empty field quoted.
TEST_F(RealizedGainsModelTest, CsvQuotingAndLineBreaks) {
    const std::vector<std::vector<std::string>> rows = {
        {"a", "b,c", "say \"hi\"", " lead", "trail ", "x\ny", "p\rq", "in side"}, {"", "z"}};
    EXPECT_EQ(encodeCsvText(rows),
              "a,\"b,c\",\"say \"\"hi\"\"\",\" lead\",\"trail \",\"x\ny\",\"p\rq\",in side\r\n,z");
    const auto report = buildRealizedGains(accounts(), assets(),
                                           {disposal("a1", "s1", LocalDate::fromYmd(2024, 3, 5), "1")}, "USD");
    const std::string bytes = realizedGainsCsvBytes(report);
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    // The leading line break in the searched text proves that the row starts on its own line after
    // the header. The proceeds of 101 are the fixture's 100 plus the realized 1.
    EXPECT_NE(bytes.find("\r\n2024-03-05T00:00:00.000,AAPL,\"Apple, Inc.\",Broker,2,100,101,1,USD,100,101,1,USD"),
              std::string::npos);
    EXPECT_NE(bytes.back(), '\n');
    // The streamed file is exactly the encoded rows.
    auto odd = disposal("a1", "s1", LocalDate::fromYmd(2024, 3, 6), "-1.5");
    // The pair covers the special cells: one row has empty base cells, the other a missing asset.
    // Their days differ, so the remembered day text must also be renewed between rows.
    odd.proceedsBaseKnown = false;
    const auto two = buildRealizedGains(accounts(), assets(), {odd, disposal("a2", "gone", LocalDate::fromYmd(2024, 3, 5), "1")}, "USD");
    EXPECT_EQ(realizedGainsCsvBytes(two), "\xEF\xBB\xBF" + encodeCsvText(realizedGainsCsvRows(two)));
}

}  // namespace
}  // namespace qv
