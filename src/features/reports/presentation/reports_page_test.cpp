/*
 * Runs the reports page against a demo ledger in a database and checks what its widgets show and
 * what the providers hold. Each page test starts with a new provider container; open() mounts the
 * page and waits for the figures from the workers, after which a test clicks widgets or writes to
 * providers or the database and waits again. The ledger is shared by the whole suite, so changed
 * rows have to be put back, while the benchmark setting is written anew before each test. The
 * ordering of a custom range is tested alone, without a page.
 */
#include "features/reports/presentation/reports_page.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "core/config/app_kv_store.h"
#include "core/database/executor.h"
#include "core/database/result_row.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/charts/line_chart.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/metric_block.h"
#include "core/widgets/forms/popup_menu.h"
#include "features/reports/data/benchmark_quote_counts.h"
#include "features/reports/presentation/benchmark_card.h"
#include "features/reports/presentation/performance_card.h"
#include "features/reports/presentation/reports_page_range.h"
#include "kernel/aggregate.h"
#include "kernel/performance_result.h"
#include "platform/preferences/preference_controllers.h"
#include "portfolio/data/valuation_providers.h"
#include "support/demo_ledger_kernel.h"
#include "support/demo_ledger_page_fixture.h"
#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"
#include "support/screens.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

namespace qv {
namespace {

class ReportsPageTest : public test::DemoLedgerPageTest {
protected:
    // The base class fills the ledger, so its setup has to run first. If no asset has this symbol,
    // benchmarkId stays empty, which the first test asserts against.
    static void SetUpTestSuite() {
        DemoLedgerPageTest::SetUpTestSuite();
        for (const AssetRecord& a : ledger->assets)
            if (a.symbol == "510300") benchmarkId = a.id;
    }
    // The setting is written before the container exists, so the page finds it on its first read.
    // It is repeated for each test because one of them stores an id that belongs to no asset.
    void SetUp() override {
        await(DatabaseAppKvStore(ledger->database, nullptr).write(kBenchmarkAssetKey, benchmarkId));
        container = testing::demoLedgerContainer(*ledger, clock);
    }

    // Callers must hold on to the returned host while they use page, which is a plain pointer to
    // the widget shown in it. The figures have normally arrived by the time this returns.
    std::unique_ptr<test::ThemedHost> open(Brightness brightness = Brightness::light, QSize size = QSize(1280, 1240),
                                           const QString& lang = QStringLiteral("en"), ReportsPageCards cards = {}) {
        auto host = hostOver(*container, brightness, lang, size);
        page = PageTest::open(*host, new ReportsPage({}, std::move(cards)));
        settle();
        return host;
    }
    // Until the figures and the comparison have come from their workers.
    void settle() {
        // The parts load independently, so each has its own condition. A count above 1 means that
        // more than the "No benchmark" entry is there. The outcome of the wait is not checked
        // here: after a timeout the assertions of the test fail instead.
        waitUntil([this] {
            test::drainEvents();
            BenchmarkCard* card = page->findChild<BenchmarkCard*>();
            // The candidates come from their own query.
            return card && card->settled() && card->dropdown()->count() > 1 &&
                   page->findChild<QWidget*>("PerformanceCard");
        });
        test::drainEvents();
    }
    // Gives an empty list while the card is absent, so it can be polled inside waitUntil().
    QStringList figureLabels() const {
        QStringList out;
        if (auto* card = page->findChild<QWidget*>("PerformanceCard"))
            for (auto* block : card->findChildren<MetricBlock*>())
                out << block->findChild<QLabel*>("metricLabel")->text();
        return out;
    }
    // Puts text and state into one list: "*" marks a checked chip, so {"1M", "*3M"} means that 3M
    // is chosen. One comparison then covers labels, order and selection.
    QStringList chips() const {
        QStringList out;
        for (Chip* c : page->rangeSelector()->chips()) out << (c->isChecked() ? "*" : "") + c->text();
        return out;
    }

    static inline std::string benchmarkId;
    std::unique_ptr<ProviderContainer> container;
    // Set when a test mounts the page; it does not own the widget.
    ReportsPage* page = nullptr;
};

TEST_F(ReportsPageTest, ShowsThePerformanceAndTheBenchmarkLine) {
    ASSERT_FALSE(benchmarkId.empty());
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        auto host = open(brightness);
        ASSERT_NE(page->findChild<QWidget*>("PerformanceCard"), nullptr);
        // All eight figures are expected because no profile has been chosen;
        // ProfilesChooseTheFigures covers a shorter set.
        EXPECT_EQ(figureLabels(), (QStringList{"TWR", "XIRR", "Annualized", "Volatility", "Max drawdown",
                                               "Book return", "Income", "Days"}));
        BenchmarkCard* card = page->performanceBlock()->benchmarkCard();
        ASSERT_NE(card, nullptr);
        ASSERT_TRUE(card->comparison());
        EXPECT_EQ(card->comparison()->benchmarkAssetId, benchmarkId);
        EXPECT_EQ(card->dropdown()->value().toStdString(), benchmarkId);
        // Every asset of the ledger has daily quotes, so every one is offered after "No benchmark".
        EXPECT_EQ(card->dropdown()->count(), static_cast<int>(ledger->assets.size()) + 1);
        // One series for the portfolio and one for the benchmark; two values are the fewest that
        // make a line.
        ASSERT_EQ(card->chart()->series().size(), 2u);
        EXPECT_GE(card->chart()->series()[1].values.size(), 2u);
        EXPECT_TRUE(card->chart()->isVisible());
        EXPECT_FALSE(card->findChild<QWidget*>("benchmarkNoData")->isVisible());
        EXPECT_TRUE(page->rangeSelector()->accounts()->isVisible());  // three demo accounts
        EXPECT_EQ(page->rangeSelector()->accounts()->textAt(0), "All accounts");
        EXPECT_FALSE(test::saveScreen(host.get(), QStringLiteral("reports_page_benchmark_") +
                                                      (brightness == Brightness::light ? "light" : "dark"))
                         .isEmpty());
    }
}

TEST_F(ReportsPageTest, TheSummaryCardsShowTheLinksAndTheHoldingsAllocation) {
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        auto host = open(brightness, QSize(1280, 1800), QStringLiteral("en"), summaryReportCards());
        // open() waits only for the performance and the benchmark, so the links need a wait of
        // their own.
        waitUntil([this] {
            test::drainEvents();
            return page->findChild<QWidget*>("reportLinks") != nullptr;
        });
        ASSERT_NE(page->findChild<QWidget*>("reportLinks"), nullptr);
        EXPECT_EQ(page->findChildren<QWidget*>("reportLink").size(), 6);
        EXPECT_FALSE(page->findChildren<QWidget*>("allocationLine").isEmpty());
        EXPECT_FALSE(test::saveScreen(host.get(), QStringLiteral("reports_page_cards_") +
                                                      (brightness == Brightness::light ? "light" : "dark"))
                         .isEmpty());
    }
}

// Edits three activities while the page is open, so the card has to appear by itself, and then
// restores them, so it has to disappear again.
TEST_F(ReportsPageTest, TheChargesCardAddsUpTheChargeLinesOfTheLiveActivities) {
    // The demo ledger records no charge lines, so the page starts without the card.
    auto host = open(Brightness::light, QSize(1280, 1800), QStringLiteral("en"), summaryReportCards());
    waitUntil([this] {
        test::drainEvents();
        return page->findChild<QWidget*>("reportLinks") != nullptr;
    });
    EXPECT_EQ(page->findChild<QWidget*>("ChargesCard"), nullptr);

    const std::vector<std::pair<std::string, std::string>> charged = {
        {"seed-activity-cny-05", R"({"charges":[{"category":"fee","label":"Commission","amount":"5"},)"
                                 R"({"category":"tax","label":"Stamp duty","amount":"17.5"}]})"},
        {"seed-activity-usd-02", R"({"charges":[{"category":"fee","label":"Commission","amount":"1"}]})"},
        // A removed activity's charges no longer count.
        {"seed-activity-cny-07", R"({"charges":[{"category":"fee","label":"Commission","amount":"100"}]})"}};
    // The original values, kept as SqlValue so that a NULL would be restored as NULL and not as an
    // empty text.
    std::vector<std::pair<std::string, db::SqlValue>> before;
    // A non-null deleted_at marks the row as removed, and created_at serves as a ready timestamp.
    // Restoring passes removed = false, which sets deleted_at to NULL and so suits rows that were
    // live at the start. The TableUpdate names the changed table next to the raw SQL, as the open
    // page has to notice the change.
    const auto setMetadata = [this](const std::string& id, const db::SqlValue& text, bool removed) {
        await(ledger->database->run([&](db::Executor& ex) {
            ex.execute(removed ? "UPDATE activity_records SET metadata_json = ?, deleted_at = created_at WHERE id = ?"
                               : "UPDATE activity_records SET metadata_json = ?, deleted_at = NULL WHERE id = ?",
                       {text, db::SqlValue(id)}, {db::TableUpdate{"activity_records", db::UpdateKind::Update}});
        }));
    };
    // Has to run before the first setMetadata(), which overwrites these values.
    await(ledger->database->run([&](db::Executor& ex) {
        for (const auto& [id, text] : charged)
            before.emplace_back(id, ex.select("SELECT metadata_json FROM activity_records WHERE id = ?", {id}).at(0).at(0));
    }));
    for (const auto& [id, text] : charged) setMetadata(id, db::SqlValue(text), id == "seed-activity-cny-07");

    QWidget* card = nullptr;
    waitUntil([&] {
        test::drainEvents();
        return (card = page->findChild<QWidget*>("ChargesCard")) != nullptr;
    });
    ASSERT_NE(card, nullptr);
    // Joins the labels of each row with "=", so a name and its amount read as "Fees=6".
    const auto texts = [](const QList<QWidget*>& rows) {
        QStringList out;
        for (auto* row : rows) {
            QStringList parts;
            for (auto* label : row->findChildren<QLabel*>()) parts << label->text();
            out << parts.join("=");
        }
        return out;
    };
    // Fees are 5 + 1 = 6, taxes 17.5, and the total 6 + 17.5 = 23.5. If the removed activity still
    // counted, the fees would be 106.
    EXPECT_EQ(texts(card->findChildren<QWidget*>("reportMetric")),
              (QStringList{"Fees=6", "Taxes=17.5", "Total charges=23.5"}));
    // The two commissions of 5 and 1 are merged into one line by their label, and the larger
    // amount is expected first.
    EXPECT_EQ(texts(card->findChildren<QWidget*>("chargeLine")), (QStringList{"Stamp duty=17.5", "Commission=6"}));
    EXPECT_FALSE(test::saveScreen(host.get(), QStringLiteral("reports_page_charges_light")).isEmpty());

    // Later tests use the same ledger, so the rows go back to their old values; the open page must
    // then drop the card.
    for (const auto& [id, text] : before) setMetadata(id, text, false);
    waitUntil([this] {
        test::drainEvents();
        return page->findChild<QWidget*>("ChargesCard") == nullptr;
    });
    EXPECT_EQ(page->findChild<QWidget*>("ChargesCard"), nullptr);
}

// A window 820 high instead of the usual 1240. The assertions look at the comparison and not at
// translated texts, so the layout shows only in the saved screen.
TEST_F(ReportsPageTest, ChineseAtTheDefaultWindowSize) {
    auto host = open(Brightness::light, QSize(1280, 820), QStringLiteral("zh"));
    ASSERT_NE(page->performanceBlock()->benchmarkCard(), nullptr);
    EXPECT_TRUE(page->performanceBlock()->benchmarkCard()->comparison());
    EXPECT_FALSE(test::saveScreen(host.get(), "reports_page_benchmark_light_zh").isEmpty());
}

TEST_F(ReportsPageTest, ProfilesChooseTheFigures) {
    auto host = open();
    container->read(performanceProfileProvider.notifier())->set(MeasureProfile::dashboard);
    settle();
    // settle() can pass at once, as the card with the earlier figures may still be there. Only the
    // drop from eight labels to two shows that the new profile has arrived.
    waitUntil([this] {
        test::drainEvents();
        return figureLabels().size() == 2;
    });
    EXPECT_EQ(figureLabels(), (QStringList{"TWR", "Days"}));
    // The menu offers the three profiles with the current one ticked.
    const auto& entries = page->profileMenu()->entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].text, "Dashboard");
    EXPECT_EQ(entries[2].iconLigature, "check");
    EXPECT_TRUE(entries[0].iconLigature.isEmpty());
}

TEST_F(ReportsPageTest, ACustomRangeUnselectsTheChipsUntilOneIsTapped) {
    auto host = open();
    // One year is the range before anything has been chosen.
    EXPECT_EQ(chips(), (QStringList{"1M", "3M", "6M", "*1Y", "All"}));
    EXPECT_FALSE(page->rangeSelector()->clearButton()->isVisible());

    AppDialog* dialog = page->rangeSelector()->pickCustomRange();
    test::drainEvents();
    EXPECT_FALSE(test::saveScreen(host.get(), "reports_page_range_dialog_light").isEmpty());
    // Confirmed without touching the tiles, so the stored range is the one the dialog starts with:
    // 30 days back from 10 January 2025 is 11 December 2024.
    QTest::mouseClick(dialog->findChild<QPushButton*>("customRangeConfirm"), Qt::LeftButton);
    test::drainEvents();
    EXPECT_EQ(container->read(customRangeStartProvider), DateTime::local(2024, 12, 11));
    EXPECT_EQ(container->read(customRangeEndProvider), DateTime::local(2025, 1, 10));
    // No star at all, although the preset of one year is still in its provider: a custom start
    // date outranks it.
    EXPECT_EQ(chips(), (QStringList{"1M", "3M", "6M", "1Y", "All"}));
    EXPECT_TRUE(page->rangeSelector()->clearButton()->isVisible());
    settle();
    EXPECT_FALSE(test::saveScreen(host.get(), "reports_page_custom_range_light").isEmpty());

    // Index 1 is the 3M chip. A single click must both store the new preset and remove the two
    // custom dates.
    QTest::mouseClick(page->rangeSelector()->chips()[1], Qt::LeftButton);
    test::drainEvents();
    EXPECT_FALSE(container->read(customRangeStartProvider));
    EXPECT_FALSE(container->read(customRangeEndProvider));
    EXPECT_EQ(chips(), (QStringList{"1M", "*3M", "6M", "1Y", "All"}));
    EXPECT_FALSE(page->rangeSelector()->clearButton()->isVisible());

    // Cancelling the dialog changes nothing.
    dialog = page->rangeSelector()->pickCustomRange();
    test::drainEvents();
    QTest::mouseClick(dialog->findChild<QPushButton*>("customRangeCancel"), Qt::LeftButton);
    test::drainEvents();
    // The tap on 3M had emptied the start date, so a cancelled dialog that stored its days would
    // show up here.
    EXPECT_FALSE(container->read(customRangeStartProvider));
}

// Needs neither ledger nor page, hence a plain TEST. The last case is both reversed and wholly in
// the future, so its two ends fall on today.
TEST(ReportsCustomRange, OrderedAndNeverAfterToday) {
    const QDate today(2025, 1, 10);
    struct Case {
        QDate a, b, start, end;
    };
    const Case cases[] = {
        {{2024, 12, 1}, {2024, 12, 31}, {2024, 12, 1}, {2024, 12, 31}},
        {{2024, 12, 31}, {2024, 12, 1}, {2024, 12, 1}, {2024, 12, 31}},  // picked the wrong way round
        {{2024, 12, 1}, {2030, 1, 1}, {2024, 12, 1}, today},              // the future is cut at today
        {{2031, 1, 1}, {2030, 1, 1}, today, today},
    };
    for (const Case& c : cases) EXPECT_EQ(orderedRange(c.a, c.b, today), std::pair(c.start, c.end));
}

TEST_F(ReportsPageTest, AStoredIdThatIsNoCandidateShowsNoBenchmark) {
    // Replaces the id written by SetUp() before the page opens, so the page meets the unknown id
    // on its first read.
    await(DatabaseAppKvStore(ledger->database, nullptr).write(kBenchmarkAssetKey, "deleted-asset"));
    auto host = open();
    BenchmarkCard* card = page->performanceBlock()->benchmarkCard();
    ASSERT_NE(card, nullptr);
    EXPECT_FALSE(card->comparison());
    EXPECT_EQ(card->dropdown()->value(), QString());
    EXPECT_EQ(card->dropdown()->combo()->currentText(), "No benchmark");
    // isHidden() asks only about the widget's own state, whereas isVisible() also depends on its
    // parents being shown.
    EXPECT_FALSE(card->findChild<QWidget*>("benchmarkNoData")->isHidden());
    EXPECT_TRUE(card->chart()->isHidden());
    // The stored row is left as it was.
    EXPECT_EQ(await(DatabaseAppKvStore(ledger->database, nullptr).read(kBenchmarkAssetKey)),
              std::optional<std::string>("deleted-asset"));

    // Choosing one stores it, and the comparison follows.
    const int index = card->dropdown()->combo()->findData(QString::fromStdString(benchmarkId));
    // Index 0 is the "No benchmark" entry and -1 means not found, so a positive index rules out
    // both.
    ASSERT_GT(index, 0);
    card->dropdown()->combo()->setCurrentIndex(index);
    // Qt emits activated() only for a choice made by the user, not for setCurrentIndex(), so the
    // test emits it itself.
    card->dropdown()->combo()->activated(index);
    // settled() alone could still describe the state before the choice, so the comparison must be
    // present as well.
    ASSERT_TRUE(waitUntil([&] {
        test::drainEvents();
        return card->settled() && card->comparison().has_value();
    }));
}

// Mounts the page without open(), because settle() waits for a benchmark card that does not exist
// in the empty state.
TEST_F(ReportsPageTest, NoHoldingsShowOnlyTheEmptyState) {
    PortfolioSummary cashOnly;
    cashOnly.baseCurrency = "USD";
    cashOnly.cash = Decimal("1000");
    // The override supplies a summary with cash of 1000 and no holdings, though the ledger itself
    // has some; the container made by SetUp() is replaced.
    container = testing::demoLedgerContainer(*ledger, clock, {portfolioSummaryProvider.overrideWithValue(cashOnly)});
    auto host = hostOver(*container, Brightness::light);
    page = PageTest::open(*host, new ReportsPage);
    test::drainEvents();
    EXPECT_NE(page->findChild<QWidget*>("reportsEmpty"), nullptr);
    EXPECT_EQ(page->findChild<ReportsRangeSelector*>(), nullptr);
    EXPECT_EQ(page->findChild<PerformanceBlock*>(), nullptr);
    EXPECT_FALSE(test::saveScreen(host.get(), "reports_page_empty_light").isEmpty());
}

}  // namespace
}  // namespace qv
