/*
 * Runs the page in a themed host against two sources: hand-made disposals put in through provider
 * overrides, and the demo ledger. Each test opens the page, waits until report() is set, drains
 * the pending events and then finds widgets by object name. The provider container belongs to the
 * fixture and not to the host, so a filter set by a click or a direct write lasts for the rest of
 * that test.
 */
#include "features/portfolio/presentation/realized_gains_page.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QTest>

#include <cstdlib>
#include <ctime>

#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/widgets/data_table.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/forms/list_row.h"
#include "features/export/data/export_providers.h"
#include "kernel/portfolio_kernel.h"
#include "platform/channels/channel_names.h"
#include "platform/services/app_service_providers.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/asset_providers.h"
#include "support/database_fixture.h"
#include "support/demo_ledger.h"
#include "support/fake_channel_handler.h"
#include "support/page_fixture.h"
#include "support/scoped_time_zone.h"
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
    // Looks at the first character, so rate must not be a null pointer. A rate with no text marks
    // the base cost and proceeds as unknown and leaves the base amounts at their defaults.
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

// Five sales, newest first: three in 2024 and two in 2023, in USD and HKD. The last one has no
// rate, which is what brings up the missing-rate note.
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

// Replaces the three inputs of realizedGainsProvider with fixed values, while the provider and its
// worker run as they do in the app.
class RealizedGainsPageTest : public test::PageTest {
protected:
    static void SetUpTestSuite() {
        // The year filter is built from local times, so a fixed zone keeps the results the same on
        // each machine. tzset() makes the C library take up the changed variable.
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
        // Four assets for five disposals: "baba" has no record here, so the page also has to cope
        // with a disposal whose asset is not found.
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
    // The page is shown in the returned host, so the caller has to keep that alive while using
    // page.
    std::unique_ptr<test::ThemedHost> open(Brightness brightness = Brightness::light,
                                           const QString& lang = QStringLiteral("en")) {
        auto host = hostOver(*container, brightness, lang, QSize(1280, 1100));
        page = PageTest::open(*host, new RealizedGainsPage);
        // The report is built on a worker, so it is not there when the page opens. Draining the
        // events afterwards lets the widgets catch up with it.
        EXPECT_TRUE(db::testing::waitUntil([&] { return page->report() != nullptr; }));
        test::drainEvents();
        return host;
    }
    // The year chips in order, with a star before a checked one, so one comparison covers both the
    // list and the selection.
    QStringList chips() const {
        QStringList out;
        for (auto* c : page->findChildren<Chip*>("realizedYearChip")) out << (c->isChecked() ? "*" : "") + c->text();
        return out;
    }

    // A fixture member, so it outlives the host that each test body holds as a local.
    std::unique_ptr<ProviderContainer> container;
    RealizedGainsPage* page = nullptr;
};

TEST_F(RealizedGainsPageTest, ShowsTotalsGroupsAndYears) {
    for (auto [brightness, lang] : std::vector<std::pair<Brightness, QString>>{
             {Brightness::light, "en"}, {Brightness::dark, "en"}, {Brightness::light, "zh"}, {Brightness::dark, "zh"}}) {
        auto host = open(brightness, lang);
        ASSERT_NE(page->report(), nullptr);
        // All five sales are listed, including the one without an asset record and without a rate.
        EXPECT_EQ(page->findChild<DataTable*>("realizedDisposalsTable")->model()->rowCount(), 5);
        // One line each for USD and HKD.
        EXPECT_EQ(page->findChildren<QLabel*>("realizedCurrencyLine").size(), 2);
        EXPECT_NE(page->findChild<QLabel*>("realizedMissingFx"), nullptr);
        // Gives names such as "light" and "dark_zh", so the four runs save to different screens.
        const QString suffix = QString(brightness == Brightness::light ? "light" : "dark") +
                               (lang == "en" ? QString() : "_" + lang);
        EXPECT_FALSE(test::saveScreen(host.get(), "realized_gains_page_data_" + suffix).isEmpty());
    }
}

TEST_F(RealizedGainsPageTest, YearChipsFollowTheFilteredReport) {
    auto host = open();
    EXPECT_EQ(chips(), (QStringList{"*All", "2024", "2023"}));
    // The click sets the year filter, which leads to a new report and new chips. That is why
    // chips() looks them up again later instead of reusing these pointers.
    for (auto* c : page->findChildren<Chip*>("realizedYearChip"))
        if (c->text() == "2023") QTest::mouseClick(c, Qt::LeftButton);
    // Waits for the row count and not just for a report, because the page can keep the previous
    // one until the new one arrives.
    ASSERT_TRUE(db::testing::waitUntil([&] { return page->report() && page->report()->rows.size() == 2u; }));
    test::drainEvents();
    // The 2024 chip is gone because the chips are made from the filtered report.
    EXPECT_EQ(chips(), (QStringList{"All", "*2023"}));
    EXPECT_EQ(page->report()->rows.size(), 2u);
    // Written straight to the provider, since the drop-down offers no such account. The year 2023
    // stays set beside it.
    container->read(realizedGainsAccountProvider.notifier())->set(std::string("nobody"));
    ASSERT_TRUE(db::testing::waitUntil([&] { return page->report() && page->report()->rows.empty(); }));
    test::drainEvents();
    EXPECT_EQ(chips(), (QStringList{"All"}));  // no chip selected: a year is set but has no rows here
    EXPECT_NE(page->findChild<QWidget*>("realizedGainsEmpty"), nullptr);
    EXPECT_FALSE(test::saveScreen(host.get(), "realized_gains_page_empty_light").isEmpty());
}

// The demo ledger's three partial sales (in CNY, USD and HKD) through the real pipeline, and the
// export through the file saver and a save panel that answers with a path.
class RealizedGainsDemoTest : public test::PageTest {
protected:
    // Settles the ledger before a page is opened, so the tests start from loaded data.
    RealizedGainsDemoTest() {
        auto overrides = ledger.overrides();
        // Puts the test's own registry in place, so the save request of the export reaches the
        // fake panel below.
        overrides.push_back(channelRegistryProvider.overrideWithValue(&channels));
        container = std::make_unique<ProviderContainer>(overrides);
        ledger.settle(*container);
    }
    std::unique_ptr<test::ThemedHost> open(Brightness brightness, const QString& lang) {
        auto host = hostOver(*container, brightness, lang);
        page = PageTest::open(*host, new RealizedGainsPage);
        // A longer limit than in the fixture above, as here the report rests on the whole ledger
        // calculation.
        EXPECT_TRUE(db::testing::waitUntil([&] { return page->report() != nullptr; }, 30000));
        test::drainEvents();
        return host;
    }

    // Members are built in this order and destroyed in reverse: the zone is in force before the
    // ledger exists and is dropped after it. The panel takes the registry, so it has to follow it.
    testing::ScopedTimeZone zone{"UTC"};
    testing::DemoLedger ledger;
    testing::TempDir files;
    ChannelRegistry channels;
    testing::FakeChannelHandler panel{channels, channels::kFileSelector};
    std::unique_ptr<ProviderContainer> container;
    RealizedGainsPage* page = nullptr;
};

TEST_F(RealizedGainsDemoTest, ShowsTheKernelsDisposalsAndExportsThemWithBomAndCrlf) {
    for (auto [brightness, lang] : std::vector<std::pair<Brightness, QString>>{
             {Brightness::light, "en"}, {Brightness::dark, "en"}, {Brightness::light, "zh"}, {Brightness::dark, "zh"}}) {
        auto host = open(brightness, lang);
        ASSERT_NE(page->report(), nullptr);
        EXPECT_EQ(page->findChild<DataTable*>("realizedDisposalsTable")->model()->rowCount(), 3);
        // The three sales are in three currencies, so each has a line of its own.
        EXPECT_EQ(page->findChildren<QLabel*>("realizedCurrencyLine").size(), 3);
        const QString suffix = QString(brightness == Brightness::light ? "light" : "dark") +
                               (lang == "en" ? QString() : "_" + lang);
        EXPECT_FALSE(test::saveScreen(host.get(), "realized_gains_page_demo_" + suffix).isEmpty());
    }
    auto host = open(Brightness::light, "en");
    // Sold 10 AAPL at 220 against a cost of 185 each (FIFO), in USD.
    bool apple = false;
    for (const RealizedGainRow& r : page->report()->rows)
        if (r.assetSymbol == "AAPL") {
            apple = true;
            // Proceeds of 2200 less a cost of 1850.
            EXPECT_EQ(r.disposal.realized, Decimal("350"));
            EXPECT_EQ(r.disposal.date, LocalDate::fromYmd(2024, 11, 1));
        }
    // Without this flag the loop would pass unnoticed if no AAPL row were found.
    EXPECT_TRUE(apple);

    const std::string path = files.file("gains.csv");
    // The answer has to be in place before exportCsv() asks the panel for a path.
    panel.answers["getSavePath"] = path;
    QFuture<void> done = page->exportCsv();
    ASSERT_TRUE(db::testing::waitUntil([&] { return done.isFinished(); }));
    ASSERT_EQ(panel.calls.size(), 1u);
    const std::string name = panel.calls[0].arguments["suggestedName"];
    // The middle of the name is the current time, so just its two ends can be compared.
    EXPECT_TRUE(name.starts_with("quenval-realized-gains-") && name.ends_with(".csv")) << name;
    EXPECT_EQ(panel.calls[0].arguments["typeGroups"][0]["label"], "CSV");
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The literal is split after the byte order mark because a hex escape takes in all the hex
    // digits that follow, and the d of "disposed_at" is one.
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF" "disposed_at,asset_symbol,")) << bytes.left(40).toStdString();
    EXPECT_EQ(bytes.count("\r\n"), 3);  // header and three rows: a break between rows only
    // The same count as for the pairs above, so no line feed stands without its carriage return.
    EXPECT_EQ(bytes.count('\n'), 3);
    EXPECT_FALSE(bytes.endsWith("\r\n"));
    EXPECT_TRUE(bytes.contains(",AAPL,")) << bytes.toStdString();
    // A cancelled panel writes nothing more.
    panel.answers["getSavePath"] = nullptr;
    done = page->exportCsv();
    ASSERT_TRUE(db::testing::waitUntil([&] { return done.isFinished(); }));
    EXPECT_EQ(panel.calls.size(), 2u);
}

}  // namespace
}  // namespace qv
