/*
 * Tests the form's checks, its choice lists and the mapping to an AssetRequest without any network
 * or clock. The stub timer and backend never call back, so a model built on them never receives a
 * hit, and each expectation depends only on the fields set by hand, the chosen type and the flag.
 */
#include "portfolio/presentation/asset_form_request.h"

#include "portfolio/presentation/asset_search_model.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Drops the callback it is given, so nothing scheduled through it ever runs.
class NoTimer : public AssetSearchTimer {
public:
    void start(int, std::function<void()>) override {}
    void cancel() override {}
};

// Calls neither the result nor the error callback, which leaves a search without an outcome.
class NoBackend : public AssetSearchBackend {
public:
    void search(const std::string&, std::function<void(std::vector<SearchResult>)>,
                std::function<void(std::exception_ptr)>) override {}
    void latest(const SearchResult&, std::function<void(std::optional<MarketQuote>)>) override {}
};

TEST(AssetFormRequestTest, ChecksAndChoices) {
    EXPECT_EQ(validateAssetSymbol("  "), AssetFieldError::symbolRequired);
    EXPECT_EQ(validateAssetName(""), AssetFieldError::nameRequired);
    EXPECT_EQ(validateAssetNumber("abc", false), AssetFieldError::invalidNumber);
    EXPECT_EQ(validateAssetNumber("-5", false), AssetFieldError::none);
    EXPECT_EQ(validateAssetNumber("-1", true), AssetFieldError::invalidNumber);
    EXPECT_EQ(validateAssetNumber("1,234.5", true), AssetFieldError::none);
    EXPECT_FALSE(assetPriceToStore("0"));
    EXPECT_FALSE(assetPriceToStore("-5"));
    EXPECT_EQ(assetPriceToStore("12.5"), Decimal("12.5"));

    // Eight of the thirteen types are not alternative; property is, so as the current type it adds
    // itself and makes nine.
    EXPECT_EQ(assetFormTypes(InstrumentType::equity, false).size(), 8u);
    EXPECT_EQ(assetFormTypes(InstrumentType::property, false).size(), 9u);
    EXPECT_EQ(assetFormTypes(InstrumentType::equity, true).size(), 13u);
    EXPECT_EQ(assetFormCurrencies("USD").size(), 11u);
    EXPECT_EQ(assetFormCurrencies("CHF").back(), "CHF");
}

TEST(AssetFormRequestTest, TheFlagAndTheTypeDecideWhatIsSent) {
    AssetSearchModel form(std::make_shared<NoTimer>(), std::make_shared<NoBackend>(), std::nullopt, "USD");
    form.symbol = "ust10";
    form.name = "Treasury";
    form.chooseType(InstrumentType::bond);
    AssetFormExtras x;
    x.couponRate = "4.25";
    // Unreadable on purpose: the request must leave faceValue empty while couponRate still comes
    // through.
    x.faceValue = "oops";
    x.isin = "US91282CJJ72";
    // OCC layout: root padded to six characters, date as yymmdd, C or P, then the strike in
    // thousandths, so 00150000 means 150.
    x.occ = "AAPL  240119C00150000";
    auto r = assetRequestOf(form, x, false);
    EXPECT_EQ(r.quoteMode, "manual");
    EXPECT_EQ(r.couponRate, Decimal("4.25"));
    EXPECT_FALSE(r.faceValue);
    EXPECT_FALSE(r.isin);
    EXPECT_FALSE(r.occSymbol);
    EXPECT_EQ(r.isAlternative, false);
    r = assetRequestOf(form, x, true);
    EXPECT_EQ(r.isin, "US91282CJJ72");
    EXPECT_EQ(r.optionType, "call");
    EXPECT_EQ(r.strike, Decimal(150));
    // The extras still hold "4.25"; only the change of type keeps it out of the request.
    form.chooseType(InstrumentType::equity);
    EXPECT_FALSE(assetRequestOf(form, x, true).couponRate);
    // Without a selected hit there is no provider, even with auto-update on.
    form.setAutoUpdate(true);
    r = assetRequestOf(form, x, true);
    EXPECT_EQ(r.quoteMode, "market");
    EXPECT_FALSE(r.preferredProvider);
    EXPECT_FALSE(r.exchangeMic);
}

}  // namespace
}  // namespace qv
