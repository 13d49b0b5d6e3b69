/*
 * Checks the row mappers first and then the requests and facts built on top of them. Small
 * builders give complete rows with plain defaults, and each test overrides only the fields it is
 * about. The accounting rules are run from a table, and the sliced activity mapping is compared
 * with mapping the rows one at a time. The last test sends the same quotes through the copying and
 * the in-place route and expects equal results after normalisation.
 */
#include "portfolio/data/kernel_input_mapper.h"

#include <gtest/gtest.h>

#include "core/text/number_text.h"
#include "portfolio/data/kernel_request_builder.h"
#include "support/scoped_time_zone.h"

namespace qv {
namespace {

// Without a meta text the method comes from the column alone, which is why both are parameters.
AccountRecord account(const std::string& id, std::optional<std::string> meta = std::nullopt,
                      const std::string& method = "fifo") {
    AccountRecord r;
    r.id = id;
    r.name = "Account " + id;
    r.type = "securities";
    r.currency = "USD";
    r.costBasisMethod = method;
    r.trackingMode = "transactions";
    r.metaJson = std::move(meta);
    return r;
}

// The default type "equity" keeps an asset out of the exchange rates; tests that want a rate pass
// "fx".
AssetRecord mapperAsset(const std::string& id, const std::string& symbol, const std::string& instrumentType = "equity") {
    AssetRecord r;
    r.id = id;
    r.symbol = symbol;
    r.name = symbol;
    r.kind = "investment";
    r.instrumentType = instrumentType;
    r.quoteCurrency = "USD";
    r.contractMultiplier = Decimal(1);
    return r;
}

// The id joins asset and day, so two quotes of one asset on one day also share their id. The day
// is a local midnight while createdAt is 20:00 UTC, which lets a test tell the two apart.
QuoteRecord mapperQuote(const std::string& assetId, const char* close, int dayOfMonth) {
    QuoteRecord q;
    q.id = assetId + intText(dayOfMonth);
    q.assetId = assetId;
    q.day = DateTime::local(2024, 3, dayOfMonth);
    q.close = Decimal(close);
    q.currency = "CNY";
    q.source = "yahoo";
    q.createdAt = DateTime::utc(2024, 3, dayOfMonth, 20);
    return q;
}

// Each case checks the issue and the method together, because an unsupported setting still leaves
// a method on the account.
TEST(KernelInputMapper, AccountingSettings) {
    struct Case {
        const char* meta;  // null: no meta text
        const char* column;
        const char* issue;  // null: none
        CostBasisMethod method;
    };
    // The cases cover each early return of accountingOf and the order of its checks. The one with
    // a bad profile, scope and strategy expects only the profile issue, since that check comes
    // first, and keeps the lifo chosen before it. Stored spaces survive in the issue text, hence
    // the two spaces before "avg". A column of "LIFO" is not recognised and falls back to fifo,
    // while a "bogus" column does no harm once the meta names a method.
    const Case cases[] = {
        {nullptr, "lifo", nullptr, CostBasisMethod::lifo},
        {"   ", "hifo", nullptr, CostBasisMethod::hifo},
        {"[]", "lifo", "account meta 不是 JSON 对象", CostBasisMethod::lifo},
        {"not json", "fifo", "account meta JSON 无法解析", CostBasisMethod::fifo},
        {"{}", "wac", nullptr, CostBasisMethod::wac},
        {R"({"accounting":null})", "wac", nullptr, CostBasisMethod::wac},
        {R"({"accounting":3})", "fifo", "accounting meta 不是对象", CostBasisMethod::fifo},
        {R"({"accounting":{"costBasisMethod":" lifo ","poolingScope":"Account"}})", "fifo", nullptr,
         CostBasisMethod::lifo},
        {R"({"accounting":{"costBasisMethod":"FIFO"}})", "hifo", "不支持的 cost basis method: FIFO",
         CostBasisMethod::hifo},
        {R"({"accounting":{"costBasisMethod":" avg "}})", "fifo", "不支持的 cost basis method:  avg ",
         CostBasisMethod::fifo},
        {R"({"accounting":{"costBasisMethod":"hifo","lotSelectionStrategy":"specific"}})", "fifo",
         "不支持的 lot selection strategy: specific", CostBasisMethod::hifo},
        {R"({"accounting":{"costBasisMethod":"lifo","costBasisProfile":"us-tax","poolingScope":"global",)"
         R"("lotSelectionStrategy":"x"}})",
         "fifo", "不支持的 cost basis profile: us-tax", CostBasisMethod::lifo},
        {R"({"accounting":{"poolingScope":"global "}})", "fifo", "不支持的 pooling scope: global ",
         CostBasisMethod::fifo},
        {R"({"accounting":{"costBasisMethod":5,"costBasisProfile":" Generic "}})", "lifo", nullptr,
         CostBasisMethod::lifo},
        {R"({"accounting":{"costBasisMethod":"lifo"}})", "bogus", nullptr, CostBasisMethod::lifo},
        {R"({"other":1})", "LIFO", nullptr, CostBasisMethod::fifo},
    };
    for (const Case& c : cases) {
        // Names the meta text of the failing case in the output.
        SCOPED_TRACE(c.meta ? c.meta : "(none)");
        // The null test has to come first, as a std::string must not be built from a null pointer.
        auto row = account("a", c.meta ? std::optional<std::string>(c.meta) : std::nullopt, c.column);
        // Goes through mapKernelAccounts rather than accountingOf, so that carrying the issue over
        // to the account is covered too.
        const KernelAccount mapped = mapKernelAccounts({row})[0];
        EXPECT_EQ(mapped.costBasisMethod, c.method);
        EXPECT_EQ(mapped.accountingIssue, c.issue ? std::optional<std::string>(c.issue) : std::nullopt);
    }
}

TEST(KernelInputMapper, AccountsAssetsActivitiesAndQuotes) {
    AccountRecord a = account("a");
    a.type = "brokerage";
    // Spaces and capitals are ignored for this setting, so the account still counts as holdings.
    a.trackingMode = " Holdings ";
    a.currency = " usd";
    a.groupName = "G";
    a.isArchived = true;
    AccountRecord card = account("c");
    card.type = "credit_card";
    // One letter short of "holdings", and therefore expected as transactions below.
    card.trackingMode = "holding";
    const auto accounts = mapKernelAccounts({a, card});
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[0].kind, KernelAccountKind::securities);
    EXPECT_EQ(accounts[0].trackingMode, KernelTrackingMode::holdings);
    EXPECT_EQ(accounts[0].currency, "USD");
    EXPECT_EQ(accounts[0].groupName, "G");
    EXPECT_TRUE(accounts[0].isArchived);
    EXPECT_EQ(accounts[0].name, "Account a");
    EXPECT_EQ(accounts[1].kind, KernelAccountKind::creditCard);
    EXPECT_EQ(accounts[1].trackingMode, KernelTrackingMode::transactions);

    AssetRecord x = mapperAsset("x", "X", "option");
    x.quoteCurrency = " usd ";
    // Differs from the instrument type on purpose, so that swapping the two kinds would fail the
    // checks below.
    x.kind = "alternative";
    x.contractMultiplier = Decimal(100);
    x.strike = Decimal("12.5");
    x.sector = "Tech";
    const KernelAsset mapped = mapKernelAssets({x})[0];
    EXPECT_EQ(mapped.quoteCurrency, "USD");
    EXPECT_EQ(mapped.kind, "option");
    EXPECT_EQ(mapped.assetKind, "alternative");
    // Read through the accessor, whereas the mapper fills storedContractMultiplier.
    EXPECT_EQ(mapped.contractMultiplier(), Decimal(100));
    EXPECT_EQ(mapped.strike, Decimal("12.5"));
    EXPECT_EQ(mapped.sector, "Tech");

    ActivityRecord r;
    r.id = "t";
    r.accountId = "a";
    r.type = "buy";
    r.status = "pending";
    r.activityDate = DateTime::local(2024, 3, 5, 10);
    r.createdAt = DateTime::utc(2024, 3, 5);
    r.updatedAt = DateTime::utc(2024, 3, 6);
    r.quantity = Decimal("1.5");
    r.currency = " usd";
    r.isExternal = false;
    r.notes = "not for the kernel";
    const KernelActivity act = mapKernelActivities({r})[0];
    EXPECT_EQ(act.status, "pending");
    EXPECT_EQ(act.date, r.activityDate);
    EXPECT_EQ(act.timestamp, r.activityDate);
    EXPECT_EQ(act.updatedAt, r.updatedAt);
    EXPECT_EQ(act.quantity, Decimal("1.5"));
    EXPECT_EQ(act.currency, " usd");  // texts pass unchanged
    EXPECT_EQ(act.isExternal, false);

    const KernelQuote q = mapKernelQuotes({mapperQuote("x", "7.25", 4)})[0];
    EXPECT_EQ(q.assetId, "x");
    EXPECT_EQ(q.close, Decimal("7.25"));
    EXPECT_EQ(q.day, DateTime::local(2024, 3, 4));
    EXPECT_EQ(q.createdAt, DateTime::utc(2024, 3, 4, 20));
}

// A large list is mapped in slices on several threads: every row lands in its own place.
TEST(KernelInputMapper, ManyActivitiesMapInOrder) {
    std::vector<ActivityRecord> rows;
    // Enough for four full slices of 2048 rows and a last one of 809, so both the slice borders
    // and the short tail are exercised.
    for (int i = 0; i < 9001; ++i) {
        ActivityRecord r;
        // Too long for the short-string buffer of the common standard libraries, so each id needs
        // memory of its own, as in a real ledger.
        r.id = "activity-with-a-long-identifier-" + intText(i);
        r.accountId = i % 2 ? "a" : "b";
        // The remainders by 2, 3, 4, 5 and 7 vary the fields independently, and rows with and
        // without optional values are mixed within every slice.
        r.assetId = i % 3 ? std::optional<std::string>("asset-" + intText(i % 7)) : std::nullopt;
        r.type = "buy";
        r.status = "posted";
        r.activityDate = DateTime::utc(2024, 1, 1).addSeconds(i * 60);
        r.createdAt = DateTime::utc(2024, 1, 1);
        r.amount = Decimal(intText(i) + ".25");
        r.sourceGroupId = i % 5 ? std::nullopt : std::optional<std::string>("group-" + intText(i));
        r.isUserModified = i % 4 == 0;
        rows.push_back(std::move(r));
    }
    const std::vector<KernelActivity> mapped = mapKernelActivities(rows);
    ASSERT_EQ(mapped.size(), rows.size());
    // A single row fits one slice, which makes it the reference for the same row mapped among
    // many. ASSERT stops at the first difference instead of printing thousands.
    for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(mapped[i], mapKernelActivities({rows[i]})[0]) << i;
    // The last row, at the end of the short slice.
    EXPECT_EQ(mapped[9000].id, "activity-with-a-long-identifier-9000");
    EXPECT_EQ(mapped[9000].amount, Decimal("9000.25"));
    // The second row of the third slice, which starts at 4096. 4097 leaves 2 when divided by 3, so
    // it has an asset, and 2 when divided by 7, so that asset is "asset-2".
    EXPECT_EQ(mapped[4097].assetId, "asset-2");

    // The rows at some positions, in their order, map as a copy of those rows does.
    std::vector<std::size_t> picked;
    // The test compares before it decrements, so the body sees 9000 down to 0 and the unsigned
    // index never wraps inside it.
    for (std::size_t i = rows.size(); i-- > 0;) {
        // Drops 3000 of the 9001 rows, leaving gaps as well as the reversed order.
        if (i % 3 != 1) picked.push_back(i);
    }
    // Row 5 is already in the list, since 5 leaves 2 when divided by 3; this adds a duplicate that
    // is also out of order.
    picked.push_back(5);
    std::vector<ActivityRecord> copied;
    for (const std::size_t i : picked) copied.push_back(rows[i]);
    EXPECT_EQ(mapKernelActivities(rows, picked), mapKernelActivities(copied));
    EXPECT_TRUE(mapKernelActivities(rows, {}).empty());
}

TEST(KernelInputMapper, RatesComeFromQuotesOfFxAssetsWithAPair) {
    // Two assets yield a pair, one written without a slash and one with. The others each fail for
    // one reason: a symbol of seven letters, a type in capitals, and an equity.
    const std::vector<AssetRecord> assets = {mapperAsset("p", "usdcny", "fx"), mapperAsset("s", "usd/jpy", "fx"),
                                             mapperAsset("seven", "USDCNYX", "fx"), mapperAsset("caps", "EURUSD", "FX"),
                                             mapperAsset("e", "AAPL")};
    const std::vector<QuoteRecord> quotes = {mapperQuote("p", "7.1", 4), mapperQuote("seven", "1", 4), mapperQuote("caps", "1.1", 4),
                                             mapperQuote("e", "190", 4), mapperQuote("s", "150.5", 5)};
    const auto rates = mapKernelFxRates(assets, quotes);
    ASSERT_EQ(rates.size(), 2u);
    // The stored symbol is "usdcny": it is split in the middle and upper-cased.
    EXPECT_EQ(rates[0].from, "USD");
    EXPECT_EQ(rates[0].to, "CNY");
    // The close is taken over as the rate without inverting it: one USD is 7.1 CNY.
    EXPECT_EQ(rates[0].rate, Decimal("7.1"));
    EXPECT_EQ(rates[0].day, DateTime::local(2024, 3, 4));
    EXPECT_EQ(rates[0].source, "yahoo");
    EXPECT_EQ(rates[1].from, "USD");
    EXPECT_EQ(rates[1].to, "JPY");
    EXPECT_EQ(mapKernelQuotes(quotes).size(), 5u);  // every quote is still a quote
}

TEST(KernelRequestBuilder, RequestAndFactsWithoutActivities) {
    // Fixes the local zone, so that the expected days do not depend on the machine running the
    // test.
    testing::ScopedTimeZone zone("America/New_York");
    // 23:30 in New York on this day is 03:30 UTC on 11 March, so an as-of taken from the UTC date
    // would fail below.
    const KernelPolicy policy = mapKernelPolicy(DateTime::local(2024, 3, 10, 23, 30), " eur ");
    EXPECT_EQ(policy.baseCurrency, "EUR");
    EXPECT_EQ(policy.timezone, "UTC");
    EXPECT_EQ(policy.asOf, LocalDate::fromYmd(2024, 3, 10));

    const std::vector<AssetRecord> assets = {mapperAsset("p", "USD/CNY", "fx"), mapperAsset("e", "AAPL")};
    const std::vector<QuoteRecord> quotes = {mapperQuote("p", "7.1", 4), mapperQuote("e", "190", 4)};
    // Seed states and start dates are keyed by account id; the request should hand both on as
    // given.
    InsertionOrderedMap<AccountState> seeds;
    seeds.put("a", AccountState("a", "USD"));
    InsertionOrderedMap<LocalDate> starts;
    starts.put("a", LocalDate::fromYmd(2024, 3, 2));
    ActivityRecord r;
    r.id = "t";
    r.accountId = "a";
    r.type = "deposit";
    r.activityDate = DateTime::local(2024, 3, 5);
    r.amount = Decimal(10);
    r.currency = "USD";
    const KernelRequest request = buildKernelRequest({account("a")}, {r}, DateTime::local(2024, 3, 10, 9), assets,
                                                     "usd", quotes, std::string("America/New_York"), seeds, starts);
    EXPECT_TRUE(request.includeValuation);
    EXPECT_EQ(request.input.policy.timezone, "America/New_York");
    EXPECT_EQ(request.input.activities.size(), 1u);
    // The quote of the "fx" asset counts twice: it stays a quote and also gives the one exchange
    // rate.
    EXPECT_EQ(request.input.quotes.size(), 2u);
    EXPECT_EQ(request.input.fxRates.size(), 1u);
    EXPECT_TRUE(request.seedStates.contains("a"));
    EXPECT_EQ(*request.startDates.find("a"), LocalDate::fromYmd(2024, 3, 2));

    // Read in place from shared rows, the quotes normalise to the same observations as copied ones.
    auto shared = std::make_shared<std::vector<QuoteRecord>>(quotes);
    shared->push_back(mapperQuote("e", "191", 4));  // a second quote of the day, and one of an unknown asset
    shared->push_back(mapperQuote("x", "5", 5));
    // Copied after both additions, so the two routes start from the same four rows.
    const std::vector<QuoteRecord> copied = *shared;
    const KernelRequest viewed =
        buildKernelRequest({account("a")}, {r}, DateTime::local(2024, 3, 10, 9), assets, "usd",
                           std::make_shared<const QuoteRows>(*shared), std::string("America/New_York"));
    // In-place rows leave the quote list empty; quoteCount() still reports all four through the
    // source.
    EXPECT_TRUE(viewed.input.quotes.empty());
    EXPECT_EQ(viewed.input.quoteCount(), 4u);
    EXPECT_EQ(viewed.input.fxRates.size(), 1u);
    const KernelRequest copy = buildKernelRequest({account("a")}, {r}, DateTime::local(2024, 3, 10, 9), assets, "usd",
                                                  copied, std::string("America/New_York"));
    const CanonicalFacts fromView = normalizeKernelFacts(viewed.input);
    const CanonicalFacts fromCopy = normalizeKernelFacts(copy.input);
    // The two added rows bring no further observation: four rows normalise to two, as many as the
    // original pair gives below.
    ASSERT_EQ(fromView.quotes.size(), 2u);
    // Checked before the loop, which indexes both lists with the same `i`.
    ASSERT_EQ(fromView.quotes.size(), fromCopy.quotes.size());
    for (std::size_t i = 0; i < fromView.quotes.size(); ++i) {
        // Compares the texts themselves, as the two results come from different storage.
        EXPECT_EQ(fromView.quotes[i].assetId.view(), fromCopy.quotes[i].assetId.view());
        EXPECT_EQ(fromView.quotes[i].close, fromCopy.quotes[i].close);
        EXPECT_EQ(fromView.quotes[i].currency.view(), fromCopy.quotes[i].currency.view());
        EXPECT_EQ(fromView.quotes[i].day, fromCopy.quotes[i].day);
    }
    EXPECT_EQ(fromView.diagnostics, fromCopy.diagnostics);
    // Without this the comparison above could pass on two empty lists.
    EXPECT_FALSE(fromView.diagnostics.empty());

    // The route without activities, seed states or start dates, which returns normalised facts
    // directly.
    const CanonicalFacts facts =
        buildKernelFacts({account("a")}, DateTime::local(2024, 3, 10, 9), assets, "usd", quotes);
    EXPECT_TRUE(facts.activities.empty());
    EXPECT_TRUE(facts.accounts.contains("a"));
    EXPECT_EQ(facts.quotes.size(), 2u);
    ASSERT_FALSE(facts.fxRates.empty());
    EXPECT_EQ(facts.fxRates[0].from, "USD");
}

}  // namespace
}  // namespace qv
