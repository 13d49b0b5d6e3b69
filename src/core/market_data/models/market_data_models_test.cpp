/*
 * Checks the small value types of the market-data layer and the rules attached to them: search
 * keys, the currency of an exchange, coverage, the day of a quote, log texts and the fund test.
 * The last test goes through a stub provider to see how unsupported operations fail. The tests
 * share no state apart from the equity helper, which builds their instruments.
 */
#include "core/market_data/models/exchange_metadata.h"
#include "core/market_data/models/instrument_id.h"
#include "core/market_data/models/market_data_error.h"
#include "core/market_data/models/market_quote.h"
#include "core/market_data/models/provider_capabilities.h"
#include "core/market_data/provider/market_data_provider.h"
#include "core/market_data/resolver/symbol_resolver.h"
#include "support/market_test_support.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Leaves currency and instrumentType absent, so a test that needs one sets it afterwards.
InstrumentId equity(std::string symbol, std::optional<std::string> mic = std::nullopt) {
    return InstrumentId{InstrumentKind::equity, std::move(symbol), std::move(mic), std::nullopt, std::nullopt};
}

TEST(MarketDataModels, SearchResultKeyTrimsAndUpperCases) {
    SearchResult hit;
    hit.symbol = "  aapl ";
    hit.type = "Equity";
    hit.currency = "usd";
    // An absent exchange leaves its field empty but keeps the separator, so the fields hold their
    // places.
    EXPECT_EQ(hit.key(), "AAPL||EQUITY|USD");
    hit.currency.reset();
    EXPECT_EQ(hit.key(), "AAPL||EQUITY|");
    hit.mic = " xnas";
    hit.currency = "USD";
    EXPECT_EQ(hit.key(), "AAPL|XNAS|EQUITY|USD");
}

TEST(MarketDataModels, CurrencyForMic) {
    struct Case {
        std::optional<std::string_view> mic;
        std::optional<std::string> currency;
    };
    // The lookup ignores case and surrounding blanks, as " xhkg " shows. Unknown codes, blank text
    // and an absent code all give no currency rather than a default.
    const Case cases[] = {
        {" xhkg ", "HKD"},
        {"XNAS", "USD"},
        {"BATS", "USD"},
        {"BSE", "CNY"},
        {"XBEI", "CNY"},
        {"XKLSE", "MYR"},
        {"XHEL", "EUR"},
        {"XCPH", "DKK"},
        {"XTSX", "CAD"},
        {"XEUR", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {std::nullopt, std::nullopt},
        {"XVTX", std::nullopt},
    };
    // The fallback text only labels a failure; the lookup itself receives the absent value.
    for (const auto& c : cases) EXPECT_EQ(currencyForMic(c.mic), c.currency) << c.mic.value_or("<absent>");
}

TEST(MarketDataModels, CoverageAndCapabilities) {
    Coverage china{std::set<std::string>{"XSHG", "XSHE"}};
    // XNAS is outside the covered set on purpose: fx passes because its kind is checked before the
    // exchange.
    InstrumentId fx{InstrumentKind::fx, "EUR", "XNAS", "USD", std::nullopt};
    EXPECT_TRUE(china.supports(fx));
    EXPECT_TRUE(china.supports(equity("600519")));
    // The set holds upper-case codes, and supports raises the case of the instrument's code before
    // looking it up.
    EXPECT_TRUE(china.supports(equity("600519", "xshg")));
    EXPECT_FALSE(china.supports(equity("AAPL", "XNAS")));
    // No set at all means every exchange, unlike an empty set, which would match no listed code.
    EXPECT_TRUE(Coverage{}.supports(equity("AAPL", "XNAS")));

    ProviderCapabilities caps;
    caps.instrumentKinds = {InstrumentKind::equity};
    EXPECT_TRUE(caps.supportsInstrument(equity("AAPL")));
    EXPECT_FALSE(caps.supportsInstrument(fx));  // kind not listed, whatever the coverage
}

TEST(MarketDataModels, QuoteDayIsTheCalendarDayTheTimeShows) {
    testing::ScopedTimeZone zone("America/New_York");
    MarketQuote quote;
    // 23:30 in New York on this date is 04:30 UTC on the 6th, so converting to UTC first would
    // give the wrong day.
    quote.time = DateTime::local(2024, 3, 5, 23, 30);
    EXPECT_EQ(quote.day(), DateTime::utc(2024, 3, 5));  // not the UTC date (the 6th) of that instant
    // In New York this is still the evening of the 5th, but a UTC time shows its own fields,
    // whatever the local zone.
    quote.time = DateTime::utc(2024, 3, 6, 1, 0);
    EXPECT_EQ(quote.day(), DateTime::utc(2024, 3, 6));
    EXPECT_TRUE(quote.day().isUtc());
}

TEST(MarketDataModels, TextForms) {
    EXPECT_EQ(equity("AAPL", "XNAS").toString(), "InstrumentId(InstrumentKind.equity, AAPL, mic: XNAS)");
    const InstrumentId fx{InstrumentKind::fx, "EUR", std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(fx.toString(), "InstrumentId(InstrumentKind.fx, EUR, mic: null)");

    EXPECT_EQ(MarketDataException(MarketDataErrorType::providerError, "SINA").toString(),
              "MarketDataException(providerError: SINA)");
    EXPECT_EQ(MarketDataException(MarketDataErrorType::validationFailed, "YAHOO", "close <= 0").toString(),
              "MarketDataException(validationFailed: YAHOO: close <= 0)");
    // With neither provider nor message the text ends right after the type, with no stray colon.
    EXPECT_STREQ(MarketDataException(MarketDataErrorType::noProvidersAvailable).what(),
                 "MarketDataException(noProvidersAvailable)");
    // Without a provider the message takes its place after the first colon.
    EXPECT_EQ(MarketDataException(MarketDataErrorType::timeout, std::nullopt, "slow").toString(),
              "MarketDataException(timeout: slow)");
    // Both enums are used as indexes, so the value of the last member is pinned: adding or
    // removing one before it shifts the number.
    EXPECT_EQ(static_cast<int>(MarketDataErrorType::validationFailed), 9);
    EXPECT_EQ(static_cast<int>(InstrumentKind::bond), 5);
}

TEST(MarketDataModels, IsFundIsCaseSensitive) {
    // The kind stays equity throughout; only instrumentType decides whether this is a fund, and an
    // absent one means it is not.
    InstrumentId id = equity("000001");
    EXPECT_FALSE(id.isFund());
    id.instrumentType = "Fund";
    EXPECT_FALSE(id.isFund());
    id.instrumentType = "fund";
    EXPECT_TRUE(id.isFund());
}
TEST(MarketDataModels, ProviderDefaultsAreNotSupported) {
    testing::StubMarketProvider provider("TENCENT", 2);
    try {
        provider.search("aapl");
        // Reached only when search returns normally. Without it a call that throws nothing would
        // skip the catch block and the test would pass.
        FAIL() << "search should throw";
    } catch (const MarketDataException& e) {
        // The operation's name stands in the message, after the provider's id.
        EXPECT_EQ(e.toString(), "MarketDataException(notSupported: TENCENT: search)");
    }
    try {
        provider.getProfile("usAAPL");
        FAIL() << "profile should throw";
    } catch (const MarketDataException& e) {
        EXPECT_EQ(e.toString(), "MarketDataException(notSupported: TENCENT: profile)");
    }
}

}  // namespace
}  // namespace qv
