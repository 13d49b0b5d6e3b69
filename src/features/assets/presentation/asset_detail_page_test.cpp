/*
 * Tests the asset page against a real SQLite file, a fixed clock and a widget host, from price
 * text up to drawn chart and trade badges. The fixture writes one asset, each test adds the quotes
 * it needs, and opening the page builds a new provider container over that database. Page data
 * arrives asynchronously, so the tests spin the event loop until a label, row or chart point count
 * appears before they check the rest. Rows must therefore be written before the page opens, and
 * widgets looked up only after such a wait. The last test uses the demo ledger in place of the
 * fixture and also saves screenshots.
 */
#include "features/assets/presentation/asset_detail_page.h"

#include "core/database/tables/account_records.h"
#include "core/database/tables/lot_records.h"
#include "core/database/tables/quote_records.h"
#include "core/exposure/feature_exposure.h"
#include "core/formatting/finance_formatter.h"
#include "core/text/number_text.h"
#include "core/widgets/app_page.h"
#include "core/widgets/async_value_view.h"
#include "features/assets/presentation/asset_price_chart.h"
#include "kernel/aggregate.h"
#include "platform/database/database_providers.h"
#include "platform/exposure/exposure_controller.h"
#include "platform/security/clock_provider.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/valuation_providers.h"
#include "support/access_policies.h"
#include "support/database_fixture.h"
#include "support/demo_ledger.h"
#include "support/fake_clock.h"
#include "support/page_fixture.h"
#include "support/scoped_time_zone.h"
#include "support/screens.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>

namespace qv {
namespace {

// Gives an empty string both when the label is missing and when it or a parent below the page is
// hidden, so a wait on the text covers both. Visibility is judged relative to the page, whether or
// not the page itself is on screen.
QString assetPageLabel(QWidget* page, const char* name) {
    auto* label = page->findChild<QLabel*>(name);
    return label && label->isVisibleTo(page) ? label->text() : QString();
}

// The cases sit on the edges of the digit rule: 0 has a magnitude below 1, so it gets four digits,
// and as it is not positive it gets no plus sign even when signed. -0.004 keeps its own minus
// sign, and 12345.678 is rounded to two digits and grouped.
TEST(AssetDetailPrice, FormatsPricesWithTheirDigits) {
    test::ThemedHost host(Brightness::light);
    struct Case {
        const char* value;
        bool signedValue;
        const char* text;
    } cases[] = {{"0.5", false, "0.5000"}, {"12.3", false, "12.30"}, {"-0.004", true, "-0.0040"},
                 {"3", true, "+3.00"},     {"0", true, "0.0000"},      {"12345.678", false, "12,345.68"}};
    for (const auto& c : cases) EXPECT_EQ(formatPriceOnly(&host, Decimal(c.value), c.signedValue), c.text) << c.value;
    // The switch takes no host or container, so it outlasts this test's widgets and must be turned
    // off again at the end. The checks in between are EXPECT, not ASSERT, so that a failure still
    // reaches that reset.
    setPrivacyModeEnabled(true);
    EXPECT_EQ(formatPriceOnly(&host, Decimal("0.5")), kMaskedAmountText);
    EXPECT_EQ(formatPriceOnly(&host, Decimal("3"), true), kMaskedAmountText);
    setPrivacyModeEnabled(false);
}

// One asset over a small database, quotes as each test writes them.
class AssetDetailPageTest : public test::PageTest {
protected:
    // Writes to whatever database the member holds at that moment, which lets a test swap in a new
    // file and call this again. The asset id is fixed, so it is meant to run once per database.
    void SetUp() override {
        await(database->run([](db::Executor& ex) {
            const DateTime t0 = DateTime::utc(2024, 1, 1);
            auto asset = AssetRecordsCompanion::insert("asset-1", "ACME", "Acme Corp", "USD", t0, t0);
            asset.exchangeMic = std::string("XNAS");
            ex.insert(asset);
        }));
    }
    // Writes one quote per day for consecutive days ending on `last`, with the price rising by 1
    // from 100. With a count of 2 and June 13 as the last day, June 12 gets 100 and June 13 gets
    // 101. The ids come from the day, so two calls on one database must not cover the same day.
    void addQuotes(int count, DateTime last, bool ohlc = false) {
        await(database->run([count, last, ohlc](db::Executor& ex) {
            for (int i = 0; i < count; ++i) {
                // The offset runs from 1 - count up to 0, so the final pass lands exactly on
                // `last`.
                const DateTime day = last.addCalendarDays(i - count + 1);
                auto q = QuoteRecordsCompanion::insert("q-" + day.dayKey(), "asset-1", day,
                                                       Decimal(intText(100 + i)), "USD", DateTime::utc(2024, 1, 1));
                // Keeps each day well ordered around its close: day 0 has low 98, open 99, close
                // 100 and high 102. Without these fields a quote carries only its close.
                if (ohlc) {
                    q.open = std::optional<Decimal>(Decimal(intText(99 + i)));
                    q.high = std::optional<Decimal>(Decimal(intText(102 + i)));
                    q.low = std::optional<Decimal>(Decimal(intText(98 + i)));
                }
                ex.insert(q);
            }
        }));
    }
    // The container takes the database and clock held at this call, so a test that replaces either
    // must do so first. The policy override captures the shared flag and reads it only when the
    // provider is computed. The portfolio summary is empty and the kernel result null, so what the
    // page shows here comes from the rows in the database.
    AssetDetailPage* open(const std::string& id = "asset-1") {
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            databaseStateProvider.overrideWithValue(database),
            clockProvider.overrideWith([c = clock](Ref&) -> std::shared_ptr<const Clock> { return c; }),
            accessPolicyProvider.overrideWith(
                [on = experimental](Ref&) { return testing::experimentalFeaturesPolicy(*on); }),
            portfolioSummaryProvider.overrideWithValue(PortfolioSummary{}),
            kernelResultProvider.overrideWithValue(nullptr),
        });
        host = hostOver(*container, Brightness::light);
        auto* page = PageTest::open(*host, new AssetDetailPage(id));
        return page;
    }

    // Member order matters: initialisers run from top to bottom and destruction runs in reverse.
    // The time zone is set before any date is handled, the directory exists before the database
    // file is opened in it and outlives this handle, and the host goes before the container its
    // page reads from.
    testing::ScopedTimeZone zone{"UTC"};
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("asset.sqlite"));
    // Fixes the present at 15:00 UTC on June 20, 2024; the quote dates in the tests are chosen
    // relative to it.
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>(DateTime::utc(2024, 6, 20, 15));
    std::shared_ptr<bool> experimental = std::make_shared<bool>(true);
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<test::ThemedHost> host;
};

// Three sources quote the same day, and each must keep its own row, while only one of the three
// rows offers deletion. The second half turns the experimental features off under the open page.
TEST_F(AssetDetailPageTest, QuoteRowsPerSourceAndCardsFollowTheFlags) {
    await(database->run([](db::Executor& ex) {
        const DateTime day = DateTime::utc(2024, 6, 18);
        for (const char* source : {"manual", "YAHOO", "EASTMONEY"}) {
            auto q = QuoteRecordsCompanion::insert(std::string("q-") + source, "asset-1", day, Decimal(10), "USD",
                                                   DateTime::utc(2024, 1, 1));
            q.source = std::string(source);
            ex.insert(q);
        }
        auto lot = LotRecordsCompanion::insert("lot-1", "acc", "asset-1", Decimal(5), Decimal(5), Decimal(50), Decimal(50),
                                               "USD", DateTime::utc(2024, 3, 1), DateTime::utc(2024, 3, 1),
                                               DateTime::utc(2024, 3, 1));
        // The account goes in before the lot, so the id "acc" that the lot refers to already
        // exists.
        ex.insert(AccountRecordsCompanion::insert("acc", "Broker", "securities", "USD", DateTime::utc(2024, 1, 1),
                                                  DateTime::utc(2024, 1, 1)));
        ex.insert(lot);
    }));
    auto* page = open();
    ASSERT_TRUE(waitUntil([&] { return page->findChildren<QWidget*>("assetDetailQuoteRow").size() == 3; }));
    EXPECT_EQ(page->findChildren<QWidget*>("assetDetailQuoteDelete").size(), 1);
    ASSERT_TRUE(waitUntil([&] { return page->findChild<QWidget*>("assetDetailLotRow") != nullptr; }));
    // Looks the widget up anew on each call, so it holds no pointer across a rebuild, and treats a
    // missing widget like a hidden one.
    const auto shown = [&](const char* name) {
        auto* w = page->findChild<QWidget*>(name);
        return w && w->isVisibleTo(page);
    };
    EXPECT_TRUE(shown("assetDetailPositions"));
    EXPECT_TRUE(shown("assetDetailLots"));
    EXPECT_TRUE(shown("assetDetailClassifications"));
    EXPECT_TRUE(shown("assetDetailEditProfile"));
    *experimental = false;
    // Changing the bool notifies nobody; invalidating the provider makes the override run again
    // and read the new value.
    container->invalidate(accessPolicyProvider);
    // Only this check waits. Those after it look at once, so the other cards have to change in the
    // same update as the positions card.
    ASSERT_TRUE(waitUntil([&] { return !shown("assetDetailPositions"); }));
    EXPECT_FALSE(shown("assetDetailLots"));
    EXPECT_FALSE(shown("assetDetailActivities"));
    EXPECT_FALSE(shown("assetDetailClassifications"));
    EXPECT_FALSE(shown("assetDetailEditProfile"));
    EXPECT_TRUE(shown("assetDetailAddQuote"));
    EXPECT_TRUE(shown("assetDetailQuotes"));
}

TEST_F(AssetDetailPageTest, StaleChipFromTheEighthWholeDay) {
    // Quotes are dated at midnight and the clock stands at 15:00. Seven days back is June 13, 7
    // days and 15 hours ago, which counts as 7 whole days and is not stale; June 12 gives 8 and
    // is.
    for (auto [daysAgo, stale] : {std::pair{7, false}, std::pair{8, true}}) {
        // A fresh database per case.
        database = db::testing::openDatabase(dir.file("stale" + intText(daysAgo) + ".sqlite"));
        // The framework ran this only on the fixture's first database; the new file has no asset
        // until it runs again.
        SetUp();
        addQuotes(2, DateTime::utc(2024, 6, 20 - daysAgo));
        auto* page = open();
        ASSERT_TRUE(waitUntil([&] { return !assetPageLabel(page, "assetDetailPrice").trimmed().isEmpty(); }));
        EXPECT_EQ(assetPageLabel(page, "assetDetailPrice"), "101.00");
        // The closes are 100 and 101, so the change is 1.00, or 1 percent. Only the start of the
        // text is compared, which leaves the digits of the percentage open.
        EXPECT_TRUE(assetPageLabel(page, "assetDetailChange").startsWith("+1.00 (+1")) << daysAgo;
        // Tests whether the chip exists at all, so a chip that was created but hidden would fail
        // the fresh case.
        EXPECT_EQ(page->findChild<QWidget*>("assetDetailStale") != nullptr, stale) << daysAgo;
        EXPECT_TRUE(assetPageLabel(page, "assetDetailMeta").endsWith(" · USD · XNAS"));
    }
}

TEST_F(AssetDetailPageTest, UnknownAssetShowsTheEmptyStateAndOneQuoteNoChange) {
    auto* page = open("missing");
    auto* view = page->findChild<AsyncValueViewBase*>("assetDetailView");
    ASSERT_TRUE(waitUntil([&] { return view->showing() == AsyncValueViewBase::Showing::empty; }));
    EXPECT_EQ(page->appPage()->title(), "Asset profiles");

    // The same database is used again; the second opening sees the new quote because it starts
    // from a new container.
    addQuotes(1, DateTime::utc(2024, 6, 19));
    page = open();
    ASSERT_TRUE(waitUntil([&] { return assetPageLabel(page, "assetDetailPrice") == "100.00"; }));
    // With no earlier quote to compare against, the label must not be created, rather than be left
    // blank.
    EXPECT_EQ(page->findChild<QLabel*>("assetDetailChange"), nullptr);
    EXPECT_EQ(page->appPage()->title(), "ACME");
    // One day: no initial range and no hover details.
    page->chart()->showDetailsAt(QPointF(300, 100));
    EXPECT_FALSE(page->chart()->highlightedIndex());
}

TEST_F(AssetDetailPageTest, HoverTouchesOnlyTheDetailLayers) {
    addQuotes(180, DateTime::utc(2024, 6, 19), true);
    auto* page = open();
    // The chart is made with the page's body, once the asset is read.
    ASSERT_TRUE(waitUntil([&] { return page->chart() && page->chart()->data().points.size() == 180u && page->chart()->isVisible(); }));
    AssetPriceChart* chart = page->chart();
    test::drainEvents();
    // Taken after pending events are drained, so that drawing left over from opening the page does
    // not count against the hover moves.
    const int renders = chart->renderCount();
    EXPECT_TRUE(chart->data().candleMode);
    // The last of 180 points has index 179, and 179 - 30 = 149; the range starts half a step to
    // the left of that point.
    EXPECT_EQ(chart->visibleRange().min, 148.5);  // from 30 days before the last
    const double a = chart->pixelOfIndex(149);
    const double b = chart->pixelOfIndex(179);
    // Spreads 31 positions evenly over the days 149 to 179: 0 gives the first, 30 the last, and 31
    // wraps to the first again. The event is delivered synchronously with no button held, so it is
    // a hover and not a drag.
    const auto hover = [&](int i) {
        const QPointF at(a + (b - a) * (i % 31) / 30.0, 120);
        QMouseEvent move(QEvent::MouseMove, at, chart->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(chart, &move);
    };
    // The first pass meets every day once; later passes move over days already met.
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 31; ++i) hover(i);
    const double firstPass = timer.nsecsElapsed() / 1e6 / 31;
    constexpr int kMoves = 310;
    timer.restart();
    // Ten sweeps of 31 moves without entering the event loop, so repaints that Qt defers stay out
    // of this figure; the next loop processes events to include them.
    for (int i = 0; i < kMoves; ++i) hover(i);
    const double perMove = timer.nsecsElapsed() / 1e6 / kMoves;
    timer.restart();
    for (int i = 0; i < 31; ++i) {
        hover(i);
        QApplication::processEvents();  // with the layers' repaint
    }
    const double painted = timer.nsecsElapsed() / 1e6 / 31;
    std::printf("hover at 180 points: %.3f ms first, %.3f ms again, %.3f ms with the repaint\n", firstPass, perMove,
                painted);
    EXPECT_LT(perMove, 5.0);  // under 1 ms on an idle machine; generous for loaded CI runners
    // Holds even after the loop that let repaints happen: hovering may redraw the detail layers
    // but must not render the chart itself again.
    EXPECT_EQ(chart->renderCount(), renders);
    ASSERT_TRUE(chart->highlightedIndex());
    EXPECT_TRUE(chart->findChild<QWidget*>("asset_detail_chart_tooltip")->isVisible());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(chart, &leave);
    EXPECT_FALSE(chart->highlightedIndex());
}

TEST_F(AssetDetailPageTest, LongPressShowsDetailsAndAMoveFirstPans) {
    addQuotes(90, DateTime::utc(2024, 6, 19), true);
    auto* page = open();
    // The chart is made with the page's body, once the asset is read.
    ASSERT_TRUE(waitUntil([&] { return page->chart() && page->chart()->data().points.size() == 90u && page->chart()->isVisible(); }));
    AssetPriceChart* chart = page->chart();
    // Day 80 has to be on screen for the press to hit it. With 90 points the last index is 89, so
    // the initial range starts near 59.
    const QPoint at(static_cast<int>(chart->pixelOfIndex(80)), 100);
    QTest::mousePress(chart, Qt::LeftButton, Qt::NoModifier, at);
    // The button stays down while the wait runs the event loop, which lets the long press fire;
    // releasing it must then end the details at once.
    ASSERT_TRUE(waitUntil([&] { return chart->detailsMode(); }, 3000));
    EXPECT_EQ(chart->highlightedIndex(), 80);
    QTest::mouseRelease(chart, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_FALSE(chart->detailsMode());
    EXPECT_FALSE(chart->highlightedIndex());

    // Moving 13 px before the press is long pans instead: the visible days move, no details.
    const auto before = chart->visibleRange();
    QTest::mousePress(chart, Qt::LeftButton, Qt::NoModifier, at);
    // The left button is passed as held, which makes this move a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(at.x() + 13, at.y()), chart->mapToGlobal(QPointF(at.x() + 13, at.y())),
                     Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(chart, &move);
    // Waits past the long-press time with the button still down, so the absence of details shows
    // that the move called the press off, not that it was too early.
    QTest::qWait(AssetPriceChart::kLongPressMs + 100);
    EXPECT_FALSE(chart->detailsMode());
    // Dragging to the right brings earlier days into view, so the lower bound falls.
    EXPECT_LT(chart->visibleRange().min, before.min);
    QTest::mouseRelease(chart, Qt::LeftButton, Qt::NoModifier, QPoint(at.x() + 13, at.y()));

    // Zooming refits the price axis to the visible days.
    chart->zoomBy(0.5, 85);
    // Computes the expected axis from the range as it stands after the zoom. Both results are
    // optional, so they are checked before being dereferenced.
    const auto fitted = price_chart::fitPriceRange(chart->data().points, chart->visibleRange().min,
                                                   chart->visibleRange().max);
    ASSERT_TRUE(chart->priceRange() && fitted);
    EXPECT_EQ(*chart->priceRange(), *fitted);
}

// The demo ledger's Apple page, in both themes.
TEST(AssetDetailDemo, ApplePageWithTradesInBothThemes) {
    testing::ScopedTimeZone zone{"UTC"};
    testing::DemoLedger ledger;
    auto overrides = ledger.overrides();
    overrides.push_back(
        accessPolicyProvider.overrideWith([](Ref&) { return testing::experimentalFeaturesPolicy(true); }));
    ProviderContainer container(std::move(overrides));
    ledger.settle(container);
    // The page is opened by asset id, so the id is looked up by symbol first.
    const std::string apple = db::testing::await(ledger.database->run([](db::Executor& ex) {
        return ex.selectValue("SELECT id FROM asset_records WHERE symbol = 'AAPL'", {})->toText();
    }));
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        test::ThemedHost host(brightness, QStringLiteral("en"), QSize(1280, 1500));
        ProviderScope::attach(&host, &container);
        auto* page = test::PageTest::open(host, new AssetDetailPage(apple));
        // The chart pointer is null until the page body exists, so it is tested before its data.
        // Position rows arrive separately and get a wait of their own.
        ASSERT_TRUE(db::testing::waitUntil([&] { return page->chart() && page->chart()->data().points.size() == 180u; }, 30000));
        ASSERT_TRUE(db::testing::waitUntil([&] { return page->findChild<QWidget*>("assetDetailPositionRow") != nullptr; }, 30000));
        EXPECT_FALSE(page->chart()->data().markers.empty());
        EXPECT_EQ(page->appPage()->title(), "AAPL");
        test::drainEvents();
        host.save("asset_detail_page_demo");
        // Index 175 of 180 lies within the range first shown, so the details can be captured
        // before any zooming.
        const double x = page->chart()->pixelOfIndex(page->chart()->data().points.size() - 5);
        page->chart()->showDetailsAt(QPointF(x, 100));
        host.save("asset_detail_page_hover");
        // The whole range shows the trade badges: the buy of January and the sell of November.
        page->chart()->hideDetails();
        page->chart()->resetZoom();
        QStringList badges;
        // Hidden badge labels are skipped, so only those drawn for the current range are
        // collected; the joined list is printed if the check fails.
        for (auto* badge : page->chart()->findChildren<QLabel*>("priceChartMarker"))
            if (badge->isVisible()) badges << badge->text();
        EXPECT_TRUE(badges.contains("Sell")) << badges.join(',').toStdString();
        host.save("asset_detail_page_markers");
    }
}

}  // namespace
}  // namespace qv
