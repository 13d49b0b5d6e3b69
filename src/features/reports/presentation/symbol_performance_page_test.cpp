/*
 * Checks which asset the symbol performance page falls back to, how its five figures are written,
 * and that a live page shows what the kernel measures. The first test calls the model functions
 * with hand-made values. The second settles a demo ledger in a provider container, builds the page
 * over it once per brightness and reads the labels back from the widget tree by object name. It
 * measures the same asset itself and compares the texts, so the check follows the ledger's data
 * and not fixed numbers.
 */
#include "features/reports/presentation/symbol_performance_page.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "core/database/tables/asset_records.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "features/reports/presentation/account_performance_model.h"
#include "features/reports/presentation/symbol_performance_model.h"
#include "kernel/performance_result.h"
#include "kernel/portfolio_kernel.h"
#include "support/database_fixture.h"
#include "support/demo_ledger.h"
#include "support/page_fixture.h"
#include "support/scoped_time_zone.h"
#include "support/screens.h"
#include "support/themed_host.h"

namespace qv {
namespace {

// Only the id and the quote mode are filled in, which is all these cases of the asset choice tell
// apart.
AssetRecord symbolAsset(const char* id, const char* mode) {
    AssetRecord a;
    a.id = id;
    a.quoteMode = mode;
    return a;
}

TEST(SymbolPerformanceModel, TheChosenAssetElseTheFirstPricedFromTheMarket) {
    const std::vector<AssetRecord> assets = {symbolAsset("house", "manual"), symbolAsset("aapl", "market"),
                                             symbolAsset("msft", "market")};
    // "house" stands first but is priced by hand, so the fallback passes over it and takes "aapl",
    // the earlier of the two market assets.
    EXPECT_EQ(effectiveSymbolAsset(std::nullopt, assets), "aapl");
    EXPECT_EQ(effectiveSymbolAsset(std::string("house"), assets), "house");
    // With no market asset there is nothing to fall back to: a manual one is not taken as a
    // substitute.
    EXPECT_EQ(effectiveSymbolAsset(std::nullopt, {symbolAsset("house", "manual")}), std::nullopt);
    // No result: five dashes; a drawdown is shown negated, with a sign like the rest.
    EXPECT_EQ(symbolPerformanceTexts(nullptr), std::vector<std::string>(5, "\u2014"));
    // The money-weighted return stays unset and gives the dash in second place. Zero is a value,
    // not a gap: 0 becomes "0.00%" without a sign, while 0.2 becomes "+20.00%" and the drawdown of
    // -0.1234 becomes "+12.34%".
    PerformanceResult r;
    r.returns.twr = 0.1234;
    r.returns.annualizedTwr = 0;
    r.risk.volatility = 0.2;
    r.risk.maxDrawdown = -0.1234;
    EXPECT_EQ(symbolPerformanceTexts(&r),
              (std::vector<std::string>{"+12.34%", "\u2014", "0.00%", "+20.00%", "+12.34%"}));
}

class SymbolPerformancePageTest : public test::PageTest {
protected:
    // The ledger's overrides have to be in the container before settle() works through it.
    SymbolPerformancePageTest() {
        container = std::make_unique<ProviderContainer>(ledger.overrides());
        result = ledger.settle(*container);
    }

    // Members are built in this order and destroyed in reverse: the time zone is in force before
    // the ledger is made, and the container goes before the ledger whose overrides it uses.
    testing::ScopedTimeZone zone{"UTC"};
    testing::DemoLedger ledger;
    std::unique_ptr<ProviderContainer> container;
    std::shared_ptr<const KernelResult> result;
};

TEST_F(SymbolPerformancePageTest, MeasuresTheFirstMarketAssetToTheEndOfTodayAndOpensIt) {
    ASSERT_NE(result, nullptr);
    std::vector<std::string> opened;
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        test::drainEvents();  // the page before lets go of its choice
        auto host = hostOver(*container, brightness, "en");
        auto* page = new SymbolPerformancePage([&](const std::string& id) { opened.push_back(id); });
        host->setContent(page);
        host->show();
        page->ensureBuilt();
        // The figures come from a worker, so the card is polled for up to 30 seconds before
        // anything is read from it.
        ASSERT_TRUE(waitUntil([&] { return page->findChild<QWidget*>("symbolPerformanceCard") != nullptr; }, 30000));
        test::drainEvents();
        auto* picker = page->findChild<LabelledDropdown*>("symbolPerformanceAsset");
        ASSERT_NE(picker, nullptr);
        // Nothing has been picked in this round, so this is the page's own default.
        const std::string chosen = picker->value().toStdString();
        EXPECT_FALSE(chosen.empty());
        // What the card shows is the kernel's figure for the range ending with today.
        const auto measured = measureSymbol(*result, chosen, ValuationRange::oneYear, ledger.clock->now());
        const auto texts = symbolPerformanceTexts(measured.get());
        QStringList shown;
        for (auto* l : page->findChild<QWidget*>("symbolPerformanceCard")->findChildren<QLabel*>("metricValue"))
            shown << l->text();
        // Asserted before the loop below, which indexes five entries.
        ASSERT_EQ(shown.size(), 5);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(shown[i].toStdString(), texts[static_cast<std::size_t>(i)]);
        // Without this, two rows of dashes would match each other and the comparison would prove
        // nothing.
        EXPECT_NE(texts[0], "\u2014");
        EXPECT_EQ(texts[1], "\u2014");  // a price series has no money-weighted return
        EXPECT_FALSE(test::saveScreen(host.get(), QString("symbol_performance_page_data_") +
                                                      (brightness == Brightness::light ? "light" : "dark"))
                         .isEmpty());
        // Called by name through the meta-object, so the test need not know the button's type.
        QMetaObject::invokeMethod(page->findChild<QObject*>("symbolPerformanceOpenAsset"), "click");
        ASSERT_FALSE(opened.empty());
        EXPECT_EQ(opened.back(), chosen);
        // Another asset from the list is measured in its place.
        ASSERT_GE(picker->count(), 2);
        const QString other = picker->valueAt(picker->count() - 1);
        // Emitting the signal stands in for the user's pick from the open list.
        emit picker->chosen(other);
        ASSERT_TRUE(waitUntil([&] {
            // Looked up again on each poll, since showing new content may replace the picker and
            // leave the earlier pointer dangling.
            auto* p = page->findChild<LabelledDropdown*>("symbolPerformanceAsset");
            return p && p->value() == other;
        }));
    }
}

}  // namespace
}  // namespace qv
