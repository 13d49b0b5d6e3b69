/*
 * Checks the P&L statistics editor from its plain rules up to its page and its two dialogs. The
 * rule tests call the functions directly. The page tests run against a dashboard fixture whose
 * workspace shows what was really stored, while the benchmark dialog gets its own container with
 * assets, quote statistics and the quote sync replaced. Widgets react through the event loop, so a
 * test acts, pumps events for a while and then looks at the widgets, the stored workspace or the
 * returned future.
 */
#include "features/dashboard/presentation/pnl/pnl_statistics_widget_editor_page.h"

#include "core/database/quote_rows.h"
#include "core/localization/l10n_ext.h"
#include "core/text/number_text.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_snackbar.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/pnl/pnl_widget_providers.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "features/dashboard/presentation/pnl/pnl_statistics_benchmark_dialog.h"
#include "features/dashboard/presentation/pnl/pnl_statistics_editor_dialogs.h"
#include "features/quotes/data/quote_sync_service.h"
#include "features/reports/data/benchmark_quote_counts.h"
#include "portfolio/ledger/asset_providers.h"
#include "support/dashboard_fixture.h"
#include "support/themed_host.h"
#include "support/thread_cpu_timer.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPushButton>
#include <QFutureInterface>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

// The condition is never true, so the pump runs for the full time instead of stopping early.
void pnlEditorWait(int ms) {
    testing::DashboardFixture::pump([] { return false; }, ms);
}

AssetRecord pnlEditorAsset(const std::string& id, const std::string& symbol, const std::string& name) {
    AssetRecord a;
    a.id = id;
    a.symbol = symbol;
    a.name = name;
    a.quoteCurrency = "USD";
    return a;
}

// The day is a day of March 2026 and also forms the id, so the same asset and day twice would give
// two rows with one id. The price is the same throughout, as these tests look at counts and dates
// only.
QuoteRecord pnlEditorQuote(const std::string& assetId, int day) {
    QuoteRecord q;
    q.id = assetId + "-" + intText(day);
    q.assetId = assetId;
    q.day = DateTime::utc(2026, 3, day);
    q.close = *Decimal::parse("10");
    q.currency = "USD";
    q.source = "manual";
    q.createdAt = DateTime::utc(2026, 3, day);
    return q;
}

// The live rows per asset and their latest day, as the database's one query counts them.
BenchmarkQuoteStats pnlEditorStats(const std::vector<QuoteRecord>& rows) {
    BenchmarkQuoteStats stats;
    for (const auto& row : rows) {
        // Skipped before the entry is created, so an asset with nothing but deleted rows gets no
        // entry at all.
        if (row.deletedAt) continue;
        auto& s = stats[row.assetId];
        // A fresh entry has no real last day yet, so the first row sets it without a comparison;
        // this has to happen before the count goes up. Days 1, 2, 9 and 5 end with a count of 4
        // and day 9.
        if (s.count == 0 || row.day.isAfter(s.lastDay)) s.lastDay = row.day;
        ++s.count;
    }
    return stats;
}

// The assets come unsorted and cover the ways to drop out: the cash asset has three quotes but a
// cash symbol, written in lower case with spaces around it, "one" has a single quote, and "none"
// has no entry in the stats.
TEST(PnlBenchmarkCandidates, NeedTwoQuotesSkipCashAndSortBySymbol) {
    const std::vector<AssetRecord> assets = {
        pnlEditorAsset("b", "b", "Bee"),        pnlEditorAsset("cash", " $cash-usd ", "Cash"),
        pnlEditorAsset("A", "A", "Upper A"),    pnlEditorAsset("one", "ONE", "One quote"),
        pnlEditorAsset("a", "a", "Lower a"),    pnlEditorAsset("none", "NONE", "No quotes"),
    };
    std::vector<QuoteRecord> rows;
    for (const char* id : {"b", "cash", "A", "a"})
        for (int d = 1; d <= 3; ++d) rows.push_back(pnlEditorQuote(id, d));
    rows.push_back(pnlEditorQuote("one", 1));
    // Gives "b" a fourth row after a gap, so its count of 4 and its last day, March 9, differ from
    // those of the others.
    rows.push_back(pnlEditorQuote("b", 9));
    const auto candidates = pnlBenchmarkCandidates(assets, pnlEditorStats(rows));
    // "A" and "a" are separate assets, and the upper-case one sorts first because symbols are
    // compared byte by byte.
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0].asset.symbol, "A");
    EXPECT_EQ(candidates[1].asset.symbol, "a");
    EXPECT_EQ(candidates[2].asset.symbol, "b");
    EXPECT_EQ(candidates[2].quoteCount, 4);
    EXPECT_EQ(candidates[2].lastQuoteDay, DateTime::utc(2026, 3, 9));
    // Exactly two rows make a candidate.
    EXPECT_EQ(pnlBenchmarkCandidates({pnlEditorAsset("one", "ONE", "x")},
                                     pnlEditorStats({pnlEditorQuote("one", 1), pnlEditorQuote("one", 2)}))
                  .size(),
              1u);
}

// Follows one map through a chain of changes, so each expectation rests on the steps before it.
// Switching the amounts off leaves both lines without a mode and therefore disabled, which is the
// first refusal.
TEST(PnlLineChoice, SwitchesEnableLinesAndConfirmRefusesEmptyChoices) {
    const auto& l = l10nOrEnglish(nullptr);
    auto lines = PnlStatisticsConfig::defaultLines();
    lines = pnlLinesWithMode(lines, PnlStatisticsLine::cumulative, false, false);
    EXPECT_FALSE(lines[PnlStatisticsLine::cumulative].enabled);
    lines = pnlLinesWithMode(lines, PnlStatisticsLine::period, false, false);
    EXPECT_EQ(pnlLineChoiceError(l, lines), "Select at least one line.");
    lines[PnlStatisticsLine::benchmark].enabled = true;  // the benchmark passes through and counts
    EXPECT_EQ(pnlLineChoiceError(l, lines), "");
    // Starts from a line with everything off: the percent alone comes on, and the line is enabled
    // along with it without being told.
    lines = pnlLinesWithMode(lines, PnlStatisticsLine::period, true, true);
    EXPECT_EQ(lines[PnlStatisticsLine::period], (PnlLineOptions{true, false, true}));
    // Set by hand, because pnlLinesWithMode cannot produce an enabled line without a mode. The
    // period and benchmark lines are fine at this point, so the refusal comes from this one alone.
    lines[PnlStatisticsLine::cumulative] = {true, false, false};
    EXPECT_EQ(pnlLineChoiceError(l, lines), "Each enabled line needs amount or TWR.");
}

TEST(PnlStatisticsEditorSave, RefusalsComeInOrder) {
    const auto& l = l10nOrEnglish(nullptr);
    // The three values of a line's options are enabled, amount and percent, in that order. An
    // empty refusal means the draft may be saved.
    struct Case {
        PnlLineOptions cumulative, period, benchmark;
        std::optional<std::string> benchmarkId;
        const char* refusal;
    };
    // The second case breaks two rules, a line without a mode and a benchmark without an asset,
    // and the missing mode is reported first. The third keeps only the missing asset, the fourth
    // supplies it, and the last shows that a disabled benchmark needs none.
    const Case cases[] = {
        {{}, {}, {}, std::nullopt, "Select at least one line."},
        {{true, false, false}, {}, {true, true, false}, std::nullopt, "Each enabled line needs amount or TWR."},
        {{true, true, false}, {}, {true, true, false}, std::nullopt, "Select a benchmark asset."},
        {{true, true, false}, {}, {true, true, false}, std::string("gold"), ""},
        {{true, true, false}, {}, {false, true, false}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        PnlStatisticsConfig config;
        config.lines = {{PnlStatisticsLine::cumulative, c.cumulative},
                        {PnlStatisticsLine::period, c.period},
                        {PnlStatisticsLine::benchmark, c.benchmark}};
        config.benchmarkAssetId = c.benchmarkId;
        EXPECT_EQ(PnlStatisticsWidgetEditorPage::saveRefusal(l, config), c.refusal);
    }
}

// Opens the editor page in a themed host on top of the dashboard fixture. Drafts and close
// requests are only collected, so the page stays alive after it asks to be closed and a test can
// go on using it.
class PnlStatisticsEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        controller = fixture.controller();
        // The workspace arrives through the event loop, so the setup waits until it shows at least
        // one tab before a test adds or opens a widget.
        testing::DashboardFixture::pump([&] { return fixture.shown().tabs.size() > 0; }, 500);
    }
    PnlStatisticsWidgetEditorPage* open(const std::string& id, Brightness brightness = Brightness::light) {
        host = std::make_unique<test::ThemedHost>(brightness, "en", QSize(760, 1100));
        // Attached before the page becomes the host's content, so the fixture's providers are in
        // place when the page is shown.
        ProviderScope::attach(host.get(), &fixture.container());
        page = new PnlStatisticsWidgetEditorPage(id, "home", DashboardOrientation::portrait);
        page->onDraft = [this](const DashboardWidgetDraft& d) { drafts.push_back(d); };
        page->onClose = [this] { ++closes; };
        host->setContent(page);
        host->show();
        pnlEditorWait(50);
        return page;
    }
    // Adds a statistics widget to the "home" tab and returns the id it was stored under, or an
    // empty string when none is found. The props have to be valid JSON, since the parse result is
    // used unchecked. The first widget of the type is taken, so this suits one call per test.
    std::string addExisting(const char* props) {
        DashboardNewWidget n;
        n.definition = dashboardWidgetRegistry().find("pnl_statistics");
        n.props = *parseDashboardJson(props);
        n.size = DashboardWidgetSize::medium;
        n.tabId = "home";
        controller->addWidget(n);
        pnlEditorWait(50);
        // Kept in a local variable because the tab pointer points into it.
        const auto workspace = fixture.shown();
        const auto* tab = workspace.findTab("home");
        for (const auto& w : tab->layout(DashboardOrientation::portrait).widgets)
            if (w.type == "pnl_statistics") return w.id;
        return {};
    }

    // Members are destroyed in reverse order, so the host goes before the fixture whose container
    // its scope refers to.
    testing::DashboardFixture fixture;
    std::shared_ptr<DashboardWorkspaceController> controller;
    std::unique_ptr<test::ThemedHost> host;
    PnlStatisticsWidgetEditorPage* page = nullptr;
    std::vector<DashboardWidgetDraft> drafts;
    int closes = 0;
};


// Walks a new widget from a refused save to an accepted one on the same page, which shows that a
// refusal leaves the draft editable.
TEST_F(PnlStatisticsEditorTest, NewWidgetRefusesIncompleteDraftsThenHandsBackTheMergedProps) {
    open("new");
    EXPECT_TRUE(page->isCreating());
    for (const char* name : {"pnl_statistics_size_medium", "pnl_statistics_size_large", "pnl_statistics_period_daily",
                             "pnl_statistics_period_monthly", "pnl_statistics_show_title", "pnl_statistics_lines",
                             "pnl_statistics_benchmark", "pnl_statistics_display_currency", "pnl_statistics_accounts"})
        EXPECT_NE(page->findChild<QWidget*>(name), nullptr) << name;
    EXPECT_EQ(page->findChild<QWidget*>("pnl_statistics_lines")->accessibleDescription().toStdString(),
              "Cumulative P&L（Amount）  Daily P&L（TWR）");
    host->save("pnl_statistics_editor");
    // The benchmark line without an asset is refused; nothing is handed back.
    page->setBenchmark(std::nullopt, {true, true, false});
    page->save();
    EXPECT_TRUE(drafts.empty());
    ASSERT_NE(host->messenger()->current(), nullptr);
    EXPECT_TRUE(host->messenger()->current()->findChild<QLabel*>() != nullptr);
    page->setBenchmark(std::string("gold"), {true, true, false});
    // Only the period is set here; the one-year range expected below has to come from the page
    // itself.
    page->setPeriod(PnlStatisticsPeriod::monthly);
    page->setSize(DashboardWidgetSize::large);
    page->setAccounts(false, {"b", "a"});
    page->save();
    // An assertion rather than an expectation, since front() on an empty list would be undefined.
    // A count of one also shows that the refused save handed back nothing later on.
    ASSERT_EQ(drafts.size(), 1u);
    const auto& d = drafts.front();
    EXPECT_EQ(d.type, "pnl_statistics");
    EXPECT_EQ(d.size, DashboardWidgetSize::large);
    const auto config = PnlStatisticsConfig::fromProps(d.props);
    EXPECT_EQ(config.period, PnlStatisticsPeriod::monthly);
    EXPECT_EQ(config.range, PnlStatisticsRange::year1);
    EXPECT_EQ(config.benchmarkAssetId, std::optional<std::string>("gold"));
    ASSERT_TRUE(d.dataSource);
    // The accounts were given as b, a and come out as a, b, so the order in which they were picked
    // does not show in the stored text.
    EXPECT_EQ(dashboardJsonText(*d.dataSource), R"({"kind":"accounts","accountIds":["a","b"]})");
}

// Monthly brings the one-year range and daily the one-month range, in both directions. The click
// at the end takes the way of the real button instead of the setter.
TEST_F(PnlStatisticsEditorTest, PeriodSwitchKeepsRangeAndPeriodPaired) {
    open("new");
    page->setPeriod(PnlStatisticsPeriod::monthly);
    EXPECT_EQ(page->draftConfig().range, PnlStatisticsRange::year1);
    page->setPeriod(PnlStatisticsPeriod::daily);
    EXPECT_EQ(page->draftConfig().range, PnlStatisticsRange::month1);
    QTest::mouseClick(page->findChild<QAbstractButton*>("pnl_statistics_period_monthly"), Qt::LeftButton);
    EXPECT_EQ(page->draftConfig().period, PnlStatisticsPeriod::monthly);
}

TEST_F(PnlStatisticsEditorTest, ExistingWidgetKeepsUnknownKeysAndWritesOnlyOnSave) {
    // Besides a range, the props carry two keys the config does not know, one at the top and one
    // inside a line, to see whether both outlive a save.
    const std::string id = addExisting(R"({"range":"6m","extra":7,"lines":{"cumulative":{"enabled":true,"amount":true,"note":"x"}}})");
    ASSERT_FALSE(id.empty());
    open(id, Brightness::dark);
    EXPECT_EQ(page->draftConfig().range, PnlStatisticsRange::month6);
    page->setShowTitle(false);
    auto workspace = fixture.shown();
    const auto* stored = workspace.findTab("home")->layout(DashboardOrientation::portrait).find(id);
    // The props do not mention the title, so the stored widget reads as showing it, while the open
    // draft has already switched it off.
    EXPECT_TRUE(PnlStatisticsConfig::fromProps(stored->props).showTitle) << "nothing written before Save";
    host->save("pnl_statistics_editor_existing");
    // Escape asks to close without saving. The fixture only counts that, so the same page can
    // still be saved below, which brings the count to 2.
    QTest::keyClick(page, Qt::Key_Escape);
    EXPECT_EQ(closes, 1);
    page->save();
    pnlEditorWait(50);
    // The earlier pointer belongs to the old copy of the workspace, so the widget has to be looked
    // up again after the save. The fixture never writes a draft back, so a changed title can only
    // come from the page.
    workspace = fixture.shown();
    stored = workspace.findTab("home")->layout(DashboardOrientation::portrait).find(id);
    ASSERT_NE(stored, nullptr);
    EXPECT_FALSE(PnlStatisticsConfig::fromProps(stored->props).showTitle);
    EXPECT_EQ(dashboardJsonText(stored->props["extra"]), "7");
    EXPECT_EQ(dashboardJsonText(stored->props["lines"]["cumulative"]["note"]), "\"x\"");
    EXPECT_EQ(closes, 2);
}

// Opens the benchmark dialog over a container with replaced providers. The test decides when a
// quote sync ends: the dialog gets a future that stays open until finishSync is called.
class PnlBenchmarkDialogTest : public ::testing::Test {
protected:
    PnlBenchmarkDialogContent* open(std::vector<AssetRecord> assets, std::vector<QuoteRecord> quotes,
                                    std::optional<std::string> current, Brightness brightness = Brightness::light) {
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            assetsProvider.overrideWithValue(std::move(assets)),
            benchmarkQuoteStatsProvider.overrideWithValue(pnlEditorStats(quotes)),
            // The dialog must never walk the quote rows itself: each read of them is counted.
            quotesProvider.overrideWith([this](Ref&) {
                ++quoteRowReads;
                return Stream<QuoteRows>::value(QuoteRows());
            }),
            pnlBenchmarkAssetSyncProvider.overrideWithValue(PnlBenchmarkAssetSync([this](const std::string& id) {
                syncedIds.push_back(id);
                // Copies of a future interface share one state, so each sync starts with a new
                // one; the finished state of the last sync would otherwise be handed out again.
                syncAnswer = QFutureInterface<SyncSummary>();
                syncAnswer.reportStarted();
                return syncAnswer.future();
            })),
        });
        host = std::make_unique<test::ThemedHost>(brightness, "en", QSize(720, 720));
        ProviderScope::attach(host.get(), container.get());
        host->show();
        // The future is kept so a test can tell a saved selection from an open dialog. The content
        // is then looked up by its type, and the pointer is null when no dialog came up.
        result = showPnlBenchmarkDialog(host->content() ? host->content() : host.get(), current, "USD");
        pnlEditorWait(80);
        content = host->findChild<PnlBenchmarkDialogContent*>();
        return content;
    }
    // Needs a sync that has been started, since it completes the future handed out last. The
    // result has to be reported before the finish, as a finished future takes no more results. The
    // wait lets the dialog react.
    void finishSync(AssetSyncResult r) {
        SyncSummary s;
        s.results.push_back(std::move(r));
        syncAnswer.reportResult(s);
        syncAnswer.reportFinished();
        pnlEditorWait(50);
    }

    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<test::ThemedHost> host;
    QFuture<std::optional<PnlBenchmarkSelection>> result;
    PnlBenchmarkDialogContent* content = nullptr;
    std::vector<std::string> syncedIds;
    QFutureInterface<SyncSummary> syncAnswer;
    int quoteRowReads = 0;
};

// Gives each asset quotes on March 1 and 2, just enough to make it a candidate.
std::vector<QuoteRecord> pnlEditorQuotesFor(std::initializer_list<const char*> ids) {
    std::vector<QuoteRecord> rows;
    for (const char* id : ids)
        for (int d = 1; d <= 2; ++d) rows.push_back(pnlEditorQuote(id, d));
    return rows;
}

TEST_F(PnlBenchmarkDialogTest, ShowsEachCandidatesCountFromTheQueryAndNeverReadsQuoteRows) {
    std::vector<QuoteRecord> quotes = pnlEditorQuotesFor({"spx", "gold"});
    // Day 5 is added after day 9, so the last date has to be the latest one and not the one added
    // last.
    quotes.push_back(pnlEditorQuote("spx", 9));
    quotes.push_back(pnlEditorQuote("spx", 5));
    open({pnlEditorAsset("gold", "GLD", "Gold"), pnlEditorAsset("spx", "SPX", "S&P 500")}, quotes, std::nullopt);
    ASSERT_NE(content, nullptr);
    auto* model = content->list()->model();
    // The row for no benchmark comes first, then the two candidates by symbol: GLD in row 1 and
    // SPX in row 2.
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->index(1, 0).data().toString(), "Gold");
    EXPECT_EQ(model->index(1, 0).data(PnlBenchmarkListModel::SubtitleRole).toString(), "2 quotes · Last Mar 2, 2026");
    EXPECT_EQ(model->index(2, 0).data(PnlBenchmarkListModel::SubtitleRole).toString(), "4 quotes · Last Mar 9, 2026");
    EXPECT_EQ(quoteRowReads, 0);
}

// The only asset has no quotes and so drops out, which leaves the row for no benchmark and the
// hint.
TEST_F(PnlBenchmarkDialogTest, NoCandidatesShowsTheNoneAndNoAssetRowsAndSavesNoBenchmark) {
    open({pnlEditorAsset("x", "X", "Lonely")}, {}, std::nullopt);
    ASSERT_NE(content, nullptr);
    auto* model = content->list()->model();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(0, 0).data().toString(), "No benchmark");
    EXPECT_EQ(model->index(1, 0).data().toString(), "No assets with enough quotes. Add an asset first.");
    EXPECT_EQ(model->index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    host->save("pnl_statistics_benchmark_dialog_empty");
    QTest::mouseClick(content->saveButton(), Qt::LeftButton);
    testing::DashboardFixture::pump([&] { return result.isFinished(); }, 500);
    ASSERT_TRUE(result.isFinished());
    // The outer optional says that the dialog was saved and not dismissed; the empty asset id
    // inside it says that no benchmark was chosen.
    const auto chosen = result.result();
    ASSERT_TRUE(chosen);
    EXPECT_FALSE(chosen->assetId);
    EXPECT_EQ(chosen->options, (PnlLineOptions{false, true, false}));
}

// Gold is still an asset but has no quotes, so it is no candidate. The dialog has to keep it as
// the current choice and say so, rather than drop it silently.
TEST_F(PnlBenchmarkDialogTest, LostBenchmarkStaysSelectedAndIsFlagged) {
    open({pnlEditorAsset("gold", "GLD", "Gold"), pnlEditorAsset("spx", "SPX", "S&P 500")},
         pnlEditorQuotesFor({"spx"}), std::string("gold"), Brightness::dark);
    auto* flag = content->findChild<QLabel*>("pnl_statistics_benchmark_unavailable");
    ASSERT_NE(flag, nullptr);
    EXPECT_TRUE(flag->isVisible());
    EXPECT_EQ(content->selectedId(), "gold");
    host->save("pnl_statistics_benchmark_dialog_unavailable");
    // Choosing a candidate clears the flag.
    auto* list = content->list();
    // Row 0 stands for no benchmark, so row 1 is the one candidate. The click goes to the
    // viewport, which is the widget that receives a list view's mouse events.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 0)).center());
    EXPECT_EQ(content->selectedId(), "spx");
    EXPECT_FALSE(flag->isVisible());
}

// Runs three syncs in one dialog, so each outcome also has to replace the status left by the one
// before.
TEST_F(PnlBenchmarkDialogTest, QuoteSyncOutcomesSetStatusAndSelection) {
    open({pnlEditorAsset("spx", "SPX", "S&P 500")}, pnlEditorQuotesFor({"spx"}), std::nullopt);
    // Manual pricing: a plain status, nothing selected.
    AssetSyncResult skipped;
    skipped.skipReason = SyncSkipReason{};
    // Gold is not among the assets the dialog was opened with, which matches an asset that has
    // just been added.
    content->syncNewAsset(pnlEditorAsset("gold", "GLD", "Gold"));
    EXPECT_TRUE(content->isSyncing());
    EXPECT_EQ(content->status()->text(), "Syncing quotes…");
    // The button for adding an asset is off while a sync runs.
    EXPECT_FALSE(content->findChild<QAbstractButton*>("pnl_statistics_benchmark_add")->isEnabled());
    finishSync(skipped);
    EXPECT_EQ(syncedIds, std::vector<std::string>{"gold"});
    EXPECT_EQ(content->status()->text(), "This asset uses manual pricing; add at least two quotes.");
    EXPECT_FALSE(content->status()->property("isError").toBool());
    // The empty id is the state the dialog opened with, so a skipped sync leaves the selection
    // alone.
    EXPECT_EQ(content->selectedId(), "");
    EXPECT_FALSE(content->isSyncing());
    // A failure is an error.
    content->syncNewAsset(pnlEditorAsset("gold", "GLD", "Gold"));
    AssetSyncResult failed;
    failed.error = "offline";
    finishSync(failed);
    EXPECT_EQ(content->status()->text(), "Quote sync failed.");
    EXPECT_TRUE(content->status()->property("isError").toBool());
    // Success selects the new asset.
    content->syncNewAsset(pnlEditorAsset("gold", "GLD", "Gold"));
    // A result with neither a skip reason nor an error counts as a success.
    finishSync(AssetSyncResult{});
    EXPECT_EQ(content->status()->text(), "Quotes synced.");
    EXPECT_EQ(content->selectedId(), "gold");
    host->save("pnl_statistics_benchmark_dialog_synced");
}

TEST_F(PnlBenchmarkDialogTest, ThousandCandidatesScrollInFixedRowsAndScrollToTheSelection) {
    std::vector<AssetRecord> assets;
    std::vector<QuoteRecord> quotes;
    for (int i = 0; i < 1000; ++i) {
        char symbol[16];
        // Padding to four digits makes the order of the symbols match the numbers, so asset 500 is
        // also candidate 500. Without it "S10" would sort before "S9".
        std::snprintf(symbol, sizeof symbol, "S%04d", i);
        assets.push_back(pnlEditorAsset(symbol, symbol, std::string("Asset ") + symbol));
        quotes.push_back(pnlEditorQuote(symbol, 1));
        quotes.push_back(pnlEditorQuote(symbol, 2));
    }
    open(assets, quotes, std::string("S0500"));
    ASSERT_EQ(content->candidates().size(), 1000u);
    auto* list = content->list();
    pnlEditorWait(400);  // the 200 ms scroll to the selection
    // The row for no benchmark moves candidate 500 to row 501. With rows 72 high its top lies at
    // 501 * 72 = 36072, and the smaller of that and the end of the bar is expected.
    EXPECT_EQ(list->verticalScrollBar()->value(), std::min(501 * 72, list->verticalScrollBar()->maximum()));
    host->save("pnl_statistics_benchmark_dialog");
    // Scrolling paints only the rows in view: measure the worst frame of a full sweep.
    double worst = 0;
    testing::ThreadCpuTimer timer;
    for (int step = 0; step < 60; ++step) {
        // Sixty jumps of 1200 reach 70800, close to the end of 1001 rows of 72, which are 72072
        // high. The timer starts after the jump, so the move itself is not part of the frame.
        list->verticalScrollBar()->setValue(step * 1200);
        timer.start();
        // Paints at once, while an update would only queue the work and leave the timer with
        // nothing to measure.
        list->viewport()->repaint();
        worst = std::max(worst, timer.nsecsElapsed() / 1e6);
    }
    double still = 0;
    // Ten repaints without scrolling in between give a figure to compare the sweep with. It is
    // printed along with the time of one scroll step, but only the worst frame of the sweep can
    // fail the test.
    for (int i = 0; i < 10; ++i) {
        timer.start();
        list->viewport()->repaint();
        still = std::max(still, timer.nsecsElapsed() / 1e6);
    }
    timer.start();
    list->verticalScrollBar()->setValue(100);
    const double set = timer.nsecsElapsed() / 1e6;
    std::printf("[ figure ] benchmark list of 1000 rows: worst frame %.2f ms (still %.2f, scroll %.2f)\n", worst, still, set);
    EXPECT_LT(worst, 50.0);
}

// Plays the whole dialog once in each theme with a new host: both lines off, a refused confirm,
// one mode on, an accepted confirm.
TEST(PnlLineSelectionDialog, ConfirmRefusesNoLinesAndReturnsTheSwitchedOptions) {
    for (const auto brightness : {Brightness::light, Brightness::dark}) {
        test::ThemedHost host(brightness, "en", QSize(720, 600));
        host.show();
        auto result = showPnlLineSelectionDialog(&host, PnlStatisticsConfig::defaultLines(), PnlStatisticsPeriod::monthly);
        pnlEditorWait(50);
        auto* row = host.findChild<QWidget*>("pnl_statistics_line_row_period_percent");
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(host.findChild<QAbstractButton*>("pnl_statistics_line_period_percent")->accessibleName(),
                  "Monthly P&L · TWR");
        host.save("pnl_statistics_lines_dialog");
        // Both lines start with the amount alone, so these two clicks leave no line enabled. The
        // benchmark is disabled by default and does not count.
        QTest::mouseClick(host.findChild<QAbstractButton*>("pnl_statistics_line_cumulative_amount"), Qt::LeftButton);
        QTest::mouseClick(host.findChild<QAbstractButton*>("pnl_statistics_line_period_amount"), Qt::LeftButton);
        QTest::mouseClick(host.findChild<QAbstractButton*>("pnl_statistics_lines_confirm"), Qt::LeftButton);
        auto* error = host.findChild<QLabel*>("pnl_statistics_lines_error");
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->text(), "Select at least one line.");
        // A refused confirm must leave the dialog open and its future without an answer.
        EXPECT_FALSE(result.isFinished());
        pnlEditorWait(300);  // the switches' slide
        host.save("pnl_statistics_lines_dialog_error");
        // Turning on one mode enables the period line again, which is enough for the next confirm
        // to pass.
        QTest::mouseClick(host.findChild<QAbstractButton*>("pnl_statistics_line_period_percent"), Qt::LeftButton);
        EXPECT_FALSE(error->isVisible()) << "a toggle clears the error";
        QTest::mouseClick(host.findChild<QAbstractButton*>("pnl_statistics_lines_confirm"), Qt::LeftButton);
        testing::DashboardFixture::pump([&] { return result.isFinished(); }, 500);
        ASSERT_TRUE(result.isFinished());
        const auto lines = result.result();
        ASSERT_TRUE(lines);
        // The switched-off line is still in the map with everything off, rather than missing from
        // it.
        EXPECT_EQ(lines->at(PnlStatisticsLine::cumulative), (PnlLineOptions{false, false, false}));
        EXPECT_EQ(lines->at(PnlStatisticsLine::period), (PnlLineOptions{true, false, true}));
        // The dialog has no row for the benchmark, and its options come back as they went in.
        EXPECT_EQ(lines->at(PnlStatisticsLine::benchmark), (PnlLineOptions{false, true, false}));
    }
}

}  // namespace
}  // namespace qv
