/*
 * Tests the projection health card at three levels: the view function alone, the card over
 * providers fed by hand, and the card beside the two banners over a real database and kernel
 * function. At the second level the provider overrides read a shared Inputs object, so a test
 * changes it, invalidates the providers and drains events before looking at the widgets. At the
 * third level the views themselves start the run, and the tests serve events until the expected
 * texts appear. Widgets are found by object name, so renaming one in the card breaks these tests.
 */
#include "portfolio/presentation/widgets/projection_health_card.h"

#include <gtest/gtest.h>

#include <QLabel>

#include <atomic>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "core/async/stream.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/quote_records.h"
#include "core/localization/l10n_ext.h"
#include "core/text/number_text.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/clamped_label.h"
#include "core/widgets/material_icons.h"
#include "kernel/portfolio_kernel.h"
#include "l10n/generated/app_localizations.h"
#include "platform/compute/kernel_executor_io.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "portfolio/application/projection_coordinator.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/presentation/projection_status_providers.h"
#include "portfolio/presentation/widgets/projection_issues_banner.h"
#include "portfolio/presentation/widgets/projection_issues_provider.h"
#include "portfolio/presentation/widgets/projection_progress_banner.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/fake_kernel_executor.h"
#include "support/scoped_time_zone.h"
#include "support/serve_events.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

namespace qv {
namespace {

// An empty failure text leaves the optional unset, so the view adds no failure line. The
// generation and the stage are fixed because the view reads neither.
ProjectionProgress report(ProjectionPhase phase, double fraction = 0, const std::string& failure = {}) {
    ProjectionProgress p;
    p.phase = phase;
    p.generation = 3;
    p.fraction = fraction;
    if (!failure.empty()) p.failure = ProjectionFailure{KernelStage::value, failure};
    return p;
}

// The "@cache" row as a run leaves it: written at 2024-03-05 14:07 UTC.
ProjectionStateRecord cacheRow(std::optional<DateTime> dirtyFrom = std::nullopt,
                               std::optional<std::string> lastError = std::nullopt) {
    // Without arguments this is a healthy row, neither dirty nor failed. The version and the time
    // come back in the expected detail lines, so changing them here means changing those too.
    ProjectionStateRecord r;
    r.scope = "@cache";
    r.version = 7;
    r.dirtyFrom = dirtyFrom;
    r.lastError = std::move(lastError);
    r.updatedAt = DateTime::utc(2024, 3, 5, 14, 7);
    return r;
}

// Ids count from 1, and n = 0 gives an empty list. The card uses only the number of issues, not
// their content.
std::vector<ActivityIssue> issues(int n) {
    std::vector<ActivityIssue> out;
    for (int i = 1; i <= n; ++i)
        out.push_back({ActivityIssueKind::oversold, "act-" + intText(i), "acc-1",
                       "Sell of " + intText(i) + " share(s) exceeds the position"});
    return out;
}

// Enough for tests that only need a computation to succeed; nothing looks inside the result.
std::shared_ptr<const KernelResult> emptyResult() {
    return std::make_shared<const KernelResult>(KernelResult(KernelResult::Parts{}));
}

// Several cases satisfy more than one rule, which is what pins the order. The persisting case has
// a row that is both dirty and failed, yet expects the sync icon; its button is still offered,
// since that flag follows a separate condition.
TEST(ProjectionHealthViewTest, TheFirstMatchingRuleChoosesTheStatus) {
    const AppLocalizations& l10n = l10nOrEnglish(nullptr);
    // Only the presence of the date matters to the view, not which day it is.
    const auto dirty = std::optional<DateTime>(DateTime::local(2024, 3, 1));
    const struct {
        const char* name;
        ProjectionProgress progress;
        std::optional<ProjectionStateRecord> row;
        const char* icon;
        TextColor color;
        const char* status;
        bool recalculate;
    } cases[] = {
        {"failed run beats a healthy row", report(ProjectionPhase::failed, 0.4, "Bad state: boom"), cacheRow(), "error",
         TextColor::error, "Last projection failed", true},
        {"a run beats a stored error", report(ProjectionPhase::persisting, 0.98), cacheRow(dirty, "old failure"),
         "sync", TextColor::primary, "Calculating portfolio... 98%", true},
        {"loading facts without a row", report(ProjectionPhase::loadingFacts), std::nullopt, "sync", TextColor::primary,
         "Calculating portfolio... 0%", false},
        {"no row", report(ProjectionPhase::idle), std::nullopt, "hourglass_empty", TextColor::onSurfaceVariant,
         "Not calculated yet", false},
        {"stored error beats dirty", report(ProjectionPhase::completed, 1), cacheRow(dirty, "disk full"), "error",
         TextColor::error, "Last projection failed", true},
        {"clean row", report(ProjectionPhase::completed, 1), cacheRow(), "check_circle", TextColor::primary,
         "Up to date", false},
        {"dirty row", report(ProjectionPhase::idle), cacheRow(dirty), "update", TextColor::tertiary,
         "Needs recalculation", true},
    };
    // The checks don't stop the loop, so one run reports every case that is wrong, and the
    // streamed name tells which one it was.
    for (const auto& c : cases) {
        const ProjectionHealthView view = projectionHealthView(c.progress, c.row, 0, l10n);
        EXPECT_EQ(view.icon, QString::fromLatin1(c.icon)) << c.name;
        EXPECT_EQ(view.color, c.color) << c.name;
        EXPECT_EQ(view.status, QString::fromUtf8(c.status)) << c.name;
        EXPECT_EQ(view.offersRecalculate, c.recalculate) << c.name;
    }
}

TEST(ProjectionHealthViewTest, DetailLinesInTheirOrderWithTheUpdateInLocalTime) {
    // Must be in place before the view is made, because the update time is converted to local time
    // there.
    testing::ScopedTimeZone tz("Asia/Kolkata");  // +05:30: minutes move too
    const AppLocalizations& l10n = l10nOrEnglish(nullptr);
    const auto view = projectionHealthView(report(ProjectionPhase::failed, 0.4, "Bad state: worker gone"),
                                           cacheRow(std::nullopt, "kernel failed on account a"), 5, l10n);
    // 14:07 UTC plus 5:30 gives 19:37. With a row, a failed report and a stored error, all five
    // possible lines are filled, so the whole order is checked at once.
    const std::vector<QString> expected{"Last updated: 2024-03-05 19:37", "Version: 7", "Ledger issues: 5",
                                        "Bad state: worker gone", "kernel failed on account a"};
    EXPECT_EQ(view.details, expected);

    // With neither a row nor a failure, the issue count is the one line that remains.
    const auto empty = projectionHealthView(report(ProjectionPhase::idle), std::nullopt, 0, l10n);
    EXPECT_EQ(empty.details, std::vector<QString>{"Ledger issues: 0"});
}

// What the test hands the providers; changed between steps.
struct Inputs {
    // Progress is pushed through this stream, whereas the other inputs are read only when their
    // provider builds, so changing those has no effect until the provider is invalidated.
    StreamController<ProjectionProgress> reports;
    std::optional<ProjectionStateRecord> row;
    std::vector<ActivityIssue> issues;
    std::string kernelFailure;  // empty: the kernel result comes
    int kernelBuilds = 0;
};

class ProjectionHealthCardTest : public ::testing::TestWithParam<Brightness> {
protected:
    // The container is attached to the host before the card goes in, so the card can reach it.
    // ensureBuilt() then makes sure the card has built once and is watching its providers before a
    // test changes the inputs.
    ProjectionHealthCardTest() {
        ProviderScope::attach(&host, &container);
        auto* page = new QWidget;
        setKitRole(page, "page");
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
        card = new ProjectionHealthCard;
        column->addWidget(card);
        column->addStretch(1);
        host.setContent(page);
        host.show();
        card->ensureBuilt();
        test::drainEvents();
    }

    // The inputs are set before the providers are invalidated, since the overrides read them when
    // they build again. Draining the events then lets the card catch up, so callers can check it
    // straight away.
    void show(const ProjectionProgress& progress, std::optional<ProjectionStateRecord> row, int issueCount = 0) {
        in->row = std::move(row);
        in->issues = issues(issueCount);
        container.invalidate(projectionStateProvider);
        container.invalidate(projectionIssuesProvider);
        in->reports.add(progress);
        test::drainEvents();
    }
    QString status() const { return card->findChild<QLabel*>("projectionHealthStatus")->text(); }
    // Hidden labels are skipped because the card always holds five and a hidden one may still have
    // the text of an earlier view. The result relies on findChildren() giving them in the order
    // they were made.
    std::vector<QString> details() const {
        std::vector<QString> out;
        for (auto* d : card->findChildren<ClampedLabel*>("projectionHealthDetail"))
            if (d->isVisible()) out.push_back(d->fullText());
        return out;
    }
    QPushButton* retry() const { return card->findChild<QPushButton*>("projectionHealthRetry"); }
    QString shownIcon() const { return card->findChild<IconLabel*>("projectionHealthIcon")->ligature(); }

    // The order of these members matters. The time zone is set before anything converts a time,
    // and destruction runs in reverse, so the host goes before the container its widgets use.
    testing::ScopedTimeZone tz{"Europe/Berlin"};
    std::shared_ptr<Inputs> in = std::make_shared<Inputs>();
    // Built on a fake executor, so no kernel runs behind these tests; the progress the card sees
    // comes from the overridden stream below.
    std::shared_ptr<ProjectionCoordinator> coordinator = std::make_shared<ProjectionCoordinator>(
        std::make_unique<testing::FakeKernelExecutor>(), [](const std::string&) {});
    // Each override that needs the inputs captures its own copy of the shared pointer rather than
    // the fixture, so the inputs live as long as the container may call it.
    ProviderContainer container{{
        projectionCoordinatorProvider.overrideWithValue(coordinator),
        projectionProgressProvider.overrideWith([in = in](Ref&) { return in->reports.stream(); }),
        projectionStateProvider.overrideWith([in = in](Ref&) { return readyFuture(in->row); }),
        projectionIssuesProvider.overrideWith([in = in](Ref&) { return readyFuture(in->issues); }),
        kernelResultProvider.overrideWith([in = in](Ref&) {
            // Counted before the failure check, so a build that fails is counted too.
            ++in->kernelBuilds;
            if (!in->kernelFailure.empty())
                return failedFuture<std::shared_ptr<const KernelResult>>(
                    std::make_exception_ptr(std::runtime_error(in->kernelFailure)));
            return readyFuture(emptyResult());
        }),
    }};
    // Reading the test parameter in a member initializer works because GoogleTest sets it before
    // it constructs the fixture.
    test::ThemedHost host{GetParam(), QStringLiteral("en"), QSize(520, 280)};
    ProjectionHealthCard* card = nullptr;
};

TEST_P(ProjectionHealthCardTest, AHealthyCacheIsUpToDateWithoutAButton) {
    show(report(ProjectionPhase::completed, 1), cacheRow());
    EXPECT_EQ(card->findChild<QLabel*>("projectionHealthTitle")->text(), "Portfolio projection");
    EXPECT_EQ(status(), "Up to date");
    EXPECT_EQ(shownIcon(), "check_circle");
    // Berlin is still on winter time on 5 March, one hour ahead of UTC, so 14:07 becomes 15:07.
    EXPECT_EQ(details(), (std::vector<QString>{"Last updated: 2024-03-05 15:07", "Version: 7", "Ledger issues: 0"}));
    EXPECT_FALSE(retry()->isVisible());
    host.save("projection_health_ok");
}

TEST_P(ProjectionHealthCardTest, BeforeTheFirstCalculationNothingIsCalculatedYet) {
    show(report(ProjectionPhase::idle), std::nullopt);
    EXPECT_EQ(status(), "Not calculated yet");
    // The lines for the last update and the version need a row, so neither is shown.
    EXPECT_EQ(details(), std::vector<QString>{"Ledger issues: 0"});
    EXPECT_FALSE(retry()->isVisible());
    host.save("projection_health_nodata");
}

TEST_P(ProjectionHealthCardTest, ADirtyCacheOffersARecalculation) {
    show(report(ProjectionPhase::idle), cacheRow(DateTime::local(2024, 3, 1)), 2);
    EXPECT_EQ(status(), "Needs recalculation");
    // A dirty mark alone adds no detail line, so the count stays last.
    EXPECT_EQ(details().back(), "Ledger issues: 2");
    EXPECT_TRUE(retry()->isVisible());
    EXPECT_EQ(retry()->text(), "Recalculate");
    host.save("projection_health_dirty");
}

TEST_P(ProjectionHealthCardTest, AFailedRunListsItsFailureAndThenTheStoredError) {
    // The stored row is healthy here, so both the status and the button come from the failed
    // report alone.
    show(report(ProjectionPhase::failed, 0.42, "Bad state: kernel isolate failed"), cacheRow());
    EXPECT_EQ(status(), "Last projection failed");
    EXPECT_EQ(details().back(), "Bad state: kernel isolate failed");
    EXPECT_TRUE(retry()->isVisible());

    // The row read again after the failure carries the error too.
    show(report(ProjectionPhase::failed, 0.42, "Bad state: kernel isolate failed"),
         cacheRow(std::nullopt,
                  "Bad state: kernel isolate failed while valuing account Brokerage with a message long "
                  "enough to need more than one line of this card to be read in full"));
    const auto lines = details();
    // Stops the test on a wrong count, because the checks below index the fourth and fifth lines.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], "Bad state: kernel isolate failed");
    EXPECT_TRUE(lines[4].startsWith("Bad state: kernel isolate failed while valuing"));
    EXPECT_TRUE(retry()->isVisible());
    host.save("projection_health_failed");
}

TEST_P(ProjectionHealthCardTest, ARunningCalculationShowsItsPercent) {
    // 0.375 is 37.5 percent, which is shown rounded up to 38. The row is dirty as well, but the
    // active run decides the status.
    show(report(ProjectionPhase::running, 0.375), cacheRow(DateTime::local(2024, 3, 1)), 1);
    EXPECT_EQ(status(), "Calculating portfolio... 38%");
    EXPECT_EQ(shownIcon(), "sync");
    host.save("projection_health_running");
}

TEST_P(ProjectionHealthCardTest, RecalculateReportsAFailureInAnErrorSnackbarAndSuccessQuietly) {
    show(report(ProjectionPhase::idle), cacheRow(DateTime::local(2024, 3, 1)));
    ASSERT_TRUE(retry()->isVisible());
    // The kernel result was never read: the first read builds it.
    const int before = in->kernelBuilds;

    // The row stays dirty throughout this test, so the button remains visible and can be clicked a
    // second time without another show().
    QTest::mouseClick(retry(), Qt::LeftButton);
    test::drainEvents();
    EXPECT_EQ(in->kernelBuilds, before + 1);
    // Success is quiet: no snackbar is up after the first click.
    EXPECT_EQ(host.messenger()->current(), nullptr);

    // Read when the provider builds, so it affects the computation started by the next click and
    // not the one already finished.
    in->kernelFailure = "database is locked";
    QTest::mouseClick(retry(), Qt::LeftButton);
    // Waits for the snackbar itself instead of draining once, and stops the test if none appears,
    // since the lines below use the pointer.
    ASSERT_TRUE(testing::serveEventsUntil([&] { return host.messenger()->current() != nullptr; }));
    EXPECT_EQ(in->kernelBuilds, before + 2);
    QWidget* bar = host.messenger()->current();
    EXPECT_EQ(bar->findChild<QLabel*>("snackbarMessage")->text(), "database is locked");
    EXPECT_EQ(bar->property("isError").toBool(), true);
    host.save("projection_health_recalculate_failed");
}

// The three views over the real pipeline: a small ledger whose second sale sells more than is held.
class ProjectionStatusOverALedgerTest : public ::testing::Test {
protected:
    // The ledger is written and awaited before any view exists, so the first run finds all of it.
    ProjectionStatusOverALedgerTest() {
        db::testing::await(database->run([](db::Executor& ex) {
            const DateTime t = DateTime::local(2024, 1, 1);
            ex.insert(AccountRecordsCompanion::insert("a1", "Broker", "securities", "USD", t, t));
            ex.insert(AssetRecordsCompanion::insert("aaa", "AAAX", "Alpha Inc", "USD", t, t));
            auto deposit =
                ActivityRecordsCompanion::insert("d1", "a1", "deposit", DateTime::local(2024, 2, 1), "USD", t, t);
            deposit.amount = Decimal("10000");
            ex.insert(deposit);
            // Five shares are bought on 3 February and eight sold on the 12th, three more than are
            // held, which gives exactly one issue. The amounts are quantity times 100, so 500 and
            // 800.
            for (const auto& [id, type, d, qty] :
                 {std::tuple{"b1", "buy", 3, "5"}, std::tuple{"s1", "sell", 12, "8"}}) {
                auto trade = ActivityRecordsCompanion::insert(id, "a1", type, DateTime::local(2024, 2, d), "USD", t, t);
                trade.assetId = std::string("aaa");
                trade.quantity = Decimal(qty);
                trade.unitPrice = Decimal("100");
                trade.amount = Decimal(qty) * Decimal("100");
                ex.insert(trade);
            }
            // One quote for each day of February 2024, a leap year, so a price exists on every
            // trade day.
            for (int d = 1; d <= 29; ++d)
                ex.insert(QuoteRecordsCompanion::insert("q" + intText(d), "aaa", DateTime::local(2024, 2, d),
                                                        Decimal("101"), "USD", t));
        }));
        ProviderScope::attach(&host, &container);
        auto* page = new QWidget;
        setKitRole(page, "page");
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
        column->setSpacing(spacing::md);
        column->addWidget(progress = new ProjectionProgressBanner);
        column->addWidget(issuesBanner = new ProjectionIssuesBanner);
        column->addWidget(card = new ProjectionHealthCard);
        column->addStretch(1);
        host.setContent(page);
        host.show();
    }
    // The page is replaced and pending events served while the database is still open. The close
    // is waited for because the directory with the file is removed later, when the members are
    // destroyed.
    ~ProjectionStatusOverALedgerTest() override {
        host.setContent(new QWidget);
        test::drainEvents();
        database->close().waitForFinished();
    }

    QString status() const { return card->findChild<QLabel*>("projectionHealthStatus")->text(); }
    std::vector<QString> detailLines() const {
        std::vector<QString> lines;
        for (auto* d : card->findChildren<ClampedLabel*>("projectionHealthDetail"))
            if (d->isVisible()) lines.push_back(d->fullText());
        return lines;
    }

    // Fixes what the local dates in the ledger mean, whatever the zone of the machine running the
    // test.
    testing::ScopedTimeZone zone{"UTC"};
    // Today is fixed at 5 March, after the last quote, so results don't change with the day the
    // test runs.
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>(DateTime::local(2024, 3, 5, 12));
    // Declared before the database, so it is destroyed after it and the file isn't removed under
    // an open database.
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("status.sqlite"));
    // Atomic because the kernel function may run on another thread than the test that sets it. It
    // is shared so the function can hold it independently of the fixture.
    std::shared_ptr<std::atomic<bool>> broken = std::make_shared<std::atomic<bool>>(false);
    ProviderContainer container{{
        databaseStateProvider.overrideWithValue(database),
        clockProvider.overrideWithValue(std::shared_ptr<const Clock>(clock)),
        projectionCoordinatorProvider.overrideWith([broken = broken](Ref&) {
            return std::make_shared<ProjectionCoordinator>(
                std::make_unique<IsolateKernelExecutor>(
                    [broken](const KernelRunRequest& r, const KernelLogCallback& log, const KernelProgressCallback& p) {
                        // Checked on each run rather than when the executor is made, so a test can
                        // switch between failing and working runs. Otherwise the real kernel
                        // computes the result.
                        if (*broken) throw std::runtime_error("valuation ran out of memory");
                        return PortfolioKernel::compute(r, log, p);
                    }),
                nullptr);
        }),
    }};
    test::ThemedHost host{Brightness::light, QStringLiteral("en"), QSize(560, 380)};
    ProjectionProgressBanner* progress = nullptr;
    ProjectionIssuesBanner* issuesBanner = nullptr;
    ProjectionHealthCard* card = nullptr;
};

TEST_F(ProjectionStatusOverALedgerTest, AFinishedRunShowsItsStoredOutcomeAndItsIssues) {
    // The views start the calculation by asking for its issues. The card reads the stored row, which is
    // written only after the coordinator reported the run completed.
    auto* issuesCard = issuesBanner->findChild<QWidget*>("projectionIssuesCard");
    // Both conditions are awaited together, because the card's status and the issues banner are
    // fed by different providers and either can be ready first.
    ASSERT_TRUE(testing::serveEventsUntil([&] { return status() == "Up to date" && issuesCard->isVisible(); }))
        << status().toStdString();
    EXPECT_FALSE(progress->findChild<QWidget*>("projectionProgressCard")->isVisible());
    EXPECT_EQ(issuesBanner->findChild<QLabel*>("projectionIssuesTitle")->text(), "Ledger issues: 1");
    const auto messages = issuesBanner->findChildren<ClampedLabel*>("projectionIssueMessage");
    // The issue names the sale of eight shares, the only activity that exceeds the holding.
    EXPECT_TRUE(messages[0]->fullText().contains("s1")) << messages[0]->fullText().toStdString();
    // The count on the card can arrive after its status, so it gets a wait of its own.
    EXPECT_TRUE(testing::serveEventsUntil([&] {
        for (auto* d : card->findChildren<ClampedLabel*>("projectionHealthDetail"))
            if (d->isVisible() && d->fullText() == "Ledger issues: 1") return true;
        return false;
    }));
    EXPECT_FALSE(card->findChild<QPushButton*>("projectionHealthRetry")->isVisible());
    host.save("projection_status_views");
}

TEST_F(ProjectionStatusOverALedgerTest, AFailedRunShowsItsFailureAndThenTheStoredError) {
    *broken = true;
    // The executor's failure text, as the failed report carries it and as the run stores it.
    const QString failure = "Bad state: valuation ran out of memory";
    // The failed report comes before the error is stored; the card lists both once the row is read.
    ASSERT_TRUE(testing::serveEventsUntil([&] {
        // Five lines need the stored row as well as the failed report. Index 3 is the report's
        // failure and index 4 the stored error, so checking both proves that each arrived.
        const auto lines = detailLines();
        return lines.size() == 5 && lines[3] == failure && lines[4] == failure;
    })) << detailLines().back().toStdString();
    // The issues have no usable value after a failed run, and the card counts that as 0.
    EXPECT_EQ(detailLines()[2], "Ledger issues: 0");
    EXPECT_EQ(status(), "Last projection failed");
    EXPECT_TRUE(progress->findChild<QLabel*>("projectionFailedText")->isVisible());
    EXPECT_TRUE(card->findChild<QPushButton*>("projectionHealthRetry")->isVisible());
    EXPECT_FALSE(issuesBanner->isVisible());  // no result, so no known issues
    host.save("projection_status_views_failed");

    // Recalculate after the cause is gone: the next run succeeds and the card says so.
    *broken = false;
    // The click goes through the whole path: the kernel result is invalidated and read again,
    // which starts a second run on the same ledger.
    QTest::mouseClick(card->findChild<QPushButton*>("projectionHealthRetry"), Qt::LeftButton);
    // This status needs a row with neither a stored error nor a dirty mark, so it also shows that
    // the successful run replaced the failed outcome in the database.
    ASSERT_TRUE(testing::serveEventsUntil([&] { return status() == "Up to date"; })) << status().toStdString();
    EXPECT_FALSE(progress->isVisible());
    EXPECT_EQ(host.messenger()->current(), nullptr);
}

// Runs each card test once per theme. The names returned here become part of the test names, so
// they must be unique and made of characters GoogleTest allows.
INSTANTIATE_TEST_SUITE_P(Brightness, ProjectionHealthCardTest, ::testing::Values(Brightness::light, Brightness::dark),
                         [](const auto& info) { return info.param == Brightness::dark ? "dark" : "light"; });

}  // namespace
}  // namespace qv
