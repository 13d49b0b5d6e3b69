#include "features/portfolio/presentation/realized_gains_page.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include <cstdlib>
#include <ctime>

#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/forms/list_row.h"
#include "features/accounts/data/account_providers.h"
#include "features/assets/data/asset_providers.h"
#include "features/portfolio/data/kernel_result_provider.h"
#include "features/portfolio/domain/kernel/portfolio_kernel.h"
#include "support/screens.h"
#include "support/themed_host.h"

namespace qv {
namespace {

LotDisposal disposal(const char* account, const char* asset, LocalDate date, const char* qty, const char* cost,
                     const char* proceeds, const char* currency, const char* rate) {
    LotDisposal d;
    d.accountId = account;
    d.assetId = asset;
    d.date = date;
    d.quantity = Decimal(qty);
    d.costBasis = Decimal(cost);
    d.proceeds = Decimal(proceeds);
    d.realized = d.proceeds - d.costBasis;
    d.currency = currency;
    d.baseCurrency = "USD";
    if (*rate) {
        d.costBasisBase = d.costBasis * Decimal(rate);
        d.proceedsBase = d.proceeds * Decimal(rate);
        d.realizedBase = d.realized * Decimal(rate);
    } else {
        d.costBasisBaseKnown = false;
        d.proceedsBaseKnown = false;
    }
    return d;
}

std::shared_ptr<const KernelResult> demoResult() {
    KernelResult::Parts parts;
    parts.facts.policy.baseCurrency = "USD";
    parts.disposals = {
        disposal("ibkr", "aapl", LocalDate::fromYmd(2024, 11, 14), "20", "3100", "4530.60", "USD", "1"),
        disposal("ibkr", "tsla", LocalDate::fromYmd(2024, 8, 2), "10", "2900", "2075.40", "USD", "1"),
        disposal("hk", "tcehy", LocalDate::fromYmd(2024, 5, 21), "100", "32500", "38900", "HKD", "0.128"),
        disposal("ibkr", "msft", LocalDate::fromYmd(2023, 12, 5), "5", "1400", "1850.25", "USD", "1"),
        disposal("hk", "baba", LocalDate::fromYmd(2023, 3, 9), "200", "17600", "16300", "HKD", ""),
    };
    return std::make_shared<const KernelResult>(KernelResult(std::move(parts)));
}

class RealizedGainsPageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    RealizedGainsPageTest() {
        AccountRecord ibkr;
        ibkr.id = "ibkr";
        ibkr.name = "Interactive Brokers";
        AccountRecord hk;
        hk.id = "hk";
        hk.name = "Futu HK";
        std::vector<AssetRecord> assets;
        for (auto [id, symbol, name] : {std::tuple{"aapl", "AAPL", "Apple Inc."}, {"tsla", "TSLA", "Tesla, Inc."},
                                        {"tcehy", "0700.HK", "Tencent"}, {"msft", "MSFT", "Microsoft"}}) {
            AssetRecord a;
            a.id = id;
            a.symbol = symbol;
            a.name = name;
            assets.push_back(a);
        }
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            kernelResultProvider.overrideWithValue(demoResult()),
            assetsProvider.overrideWithValue(assets),
            allAccountsProvider.overrideWithValue(std::vector<AccountRecord>{ibkr, hk}),
        });
    }
    std::unique_ptr<test::ThemedHost> open(Brightness brightness = Brightness::light,
                                           const QString& lang = QStringLiteral("en")) {
        auto host = std::make_unique<test::ThemedHost>(brightness, lang, QSize(1280, 1100));
        ProviderScope::attach(host.get(), container.get());
        page = new RealizedGainsPage;
        host->setContent(page);
        host->show();
        page->ensureBuilt();
        test::drainEvents();
        return host;
    }
    QStringList chips() const {
        QStringList out;
        for (auto* c : page->findChildren<Chip*>("realizedYearChip")) out << (c->isChecked() ? "*" : "") + c->text();
        return out;
    }

    std::unique_ptr<ProviderContainer> container;
    RealizedGainsPage* page = nullptr;
};

TEST_F(RealizedGainsPageTest, ShowsTotalsGroupsAndYears) {
    for (auto [brightness, lang] : std::vector<std::pair<Brightness, QString>>{
             {Brightness::light, "en"}, {Brightness::dark, "en"}, {Brightness::light, "zh"}, {Brightness::dark, "zh"}}) {
        auto host = open(brightness, lang);
        ASSERT_NE(page->report(), nullptr);
        EXPECT_EQ(page->findChildren<ListRow*>("realizedDisposalRow").size(), 5);
        EXPECT_EQ(page->findChildren<QLabel*>("realizedCurrencyLine").size(), 2);
        EXPECT_NE(page->findChild<QLabel*>("realizedMissingFx"), nullptr);
        const QString suffix = QString(brightness == Brightness::light ? "light" : "dark") +
                               (lang == "en" ? QString() : "_" + lang);
        EXPECT_FALSE(test::saveScreen(host.get(), "realized_gains_page_data_" + suffix).isEmpty());
    }
}

TEST_F(RealizedGainsPageTest, YearChipsFollowTheFilteredReport) {
    auto host = open();
    EXPECT_EQ(chips(), (QStringList{"*All", "2024", "2023"}));
    for (auto* c : page->findChildren<Chip*>("realizedYearChip"))
        if (c->text() == "2023") QTest::mouseClick(c, Qt::LeftButton);
    test::drainEvents();
    EXPECT_EQ(chips(), (QStringList{"All", "*2023"}));
    EXPECT_EQ(page->report()->rows.size(), 2u);
    container->read(realizedGainsAccountProvider.notifier())->set(std::string("nobody"));
    test::drainEvents();
    EXPECT_EQ(chips(), (QStringList{"All"}));  // no chip selected: a year is set but has no rows here
    EXPECT_NE(page->findChild<QWidget*>("realizedGainsEmpty"), nullptr);
    EXPECT_FALSE(test::saveScreen(host.get(), "realized_gains_page_empty_light").isEmpty());
}

}  // namespace
}  // namespace qv
