/*
 * Feeds the banner progress reports and checks its text, bar, card role and the space it takes. A
 * stream controller replaces the progress provider, so publish() decides what the banner sees,
 * while a real coordinator on a fake executor supplies the progress used before any report
 * arrives. Events are drained after each report, because the banner is rebuilt through the event
 * loop. Every test runs in both brightnesses.
 */
#include "portfolio/presentation/widgets/projection_progress_banner.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>

#include "core/async/stream.h"
#include "core/widgets/kit_style.h"
#include "portfolio/application/projection_coordinator.h"
#include "portfolio/presentation/projection_status_providers.h"
#include "support/fake_kernel_executor.h"
#include "support/serve_events.h"
#include "support/themed_host.h"

namespace qv {
namespace {

// Only a failed report carries a failure; the generation is the same in all reports, so the tests
// differ just in phase and fraction.
ProjectionProgress bannerReport(ProjectionPhase phase, double fraction) {
    ProjectionProgress p;
    p.phase = phase;
    p.generation = 1;
    p.fraction = fraction;
    if (phase == ProjectionPhase::failed) p.failure = ProjectionFailure{KernelStage::project, "Bad state: boom"};
    return p;
}

class ProjectionProgressBannerTest : public ::testing::TestWithParam<Brightness> {
protected:
    // The scope comes before ensureBuilt(), since the first build already watches the progress
    // provider. No report has been sent at that point.
    ProjectionProgressBannerTest() {
        ProviderScope::attach(&host, &container);
        banner = new ProjectionProgressBanner;
        content = host.setBannerAbovePage(banner);
        host.show();
        banner->ensureBuilt();
        test::drainEvents();
    }

    void publish(const ProjectionProgress& p) {
        reports->add(p);
        test::drainEvents();
    }
    bool cardShown() const { return banner->findChild<QWidget*>("projectionProgressCard")->isVisible(); }
    QString percentText() const { return banner->findChild<QLabel*>("projectionProgressText")->text(); }
    // Visibility is checked apart from the text, because the hidden body keeps its labels and
    // findChild() still finds them.
    bool percentShown() const { return banner->findChild<QLabel*>("projectionProgressText")->isVisible(); }
    bool failureShown() const { return banner->findChild<QLabel*>("projectionFailedText")->isVisible(); }

    std::shared_ptr<StreamController<ProjectionProgress>> reports =
        std::make_shared<StreamController<ProjectionProgress>>();
    // The executor moves into the coordinator; its jobs stay visible to the test.
    std::unique_ptr<testing::FakeKernelExecutor> executor = std::make_unique<testing::FakeKernelExecutor>();
    // Must stay above coordinator: that member's initializer moves executor away and leaves it
    // null, so reading jobs from it afterwards would dereference a null pointer.
    std::shared_ptr<std::vector<testing::FakeKernelExecutor::Job>> jobs = executor->jobs;
    std::shared_ptr<ProjectionCoordinator> coordinator =
        std::make_shared<ProjectionCoordinator>(std::move(executor), [](const std::string&) {});
    ProviderContainer container{{projectionCoordinatorProvider.overrideWithValue(coordinator),
                                 projectionProgressProvider.overrideWith([r = reports](Ref&) { return r->stream(); })}};
    // Comes after container so that it is destroyed first, while the container it is attached to
    // is still alive.
    test::ThemedHost host{GetParam(), QStringLiteral("en"), QSize(480, 150)};
    ProjectionProgressBanner* banner = nullptr;
    QWidget* content = nullptr;
};

TEST_P(ProjectionProgressBannerTest, RunningPhasesShowTheRoundedPercentAndABar) {
    // The percent rounds to the nearest whole, halves upward: 37.5 reads as 38 and 0.5 as 1. The
    // bar keeps the finer value, 375 and 5 of its 1000 steps. The three phases also show that
    // loading and persisting count as running.
    const struct {
        ProjectionPhase phase;
        double fraction;
        const char* text;
        int bar;
    } cases[] = {
        {ProjectionPhase::running, 0.375, "Calculating portfolio... 38%", 375},
        {ProjectionPhase::persisting, 0.98, "Calculating portfolio... 98%", 980},
        {ProjectionPhase::loadingFacts, 0.005, "Calculating portfolio... 1%", 5},
    };
    for (const auto& c : cases) {
        publish(bannerReport(c.phase, c.fraction));
        EXPECT_TRUE(cardShown()) << c.text;
        EXPECT_TRUE(percentShown()) << c.text;
        EXPECT_FALSE(failureShown()) << c.text;
        EXPECT_EQ(percentText(), QString::fromUtf8(c.text));
        EXPECT_EQ(banner->findChild<QProgressBar*>("projectionProgressBar")->value(), c.bar) << c.text;
    }
    // The loop ends on the 1% case, so a mid-run report is sent again for the saved picture.
    publish(bannerReport(ProjectionPhase::running, 0.375));
    host.save("projection_progress_running");
}

TEST_P(ProjectionProgressBannerTest, AFailedRunShowsTheErrorCard) {
    // Starting from a running report proves that the failure swaps the bodies and the card's role,
    // not just that the error body can appear.
    publish(bannerReport(ProjectionPhase::running, 0.4));
    publish(bannerReport(ProjectionPhase::failed, 0.4));
    EXPECT_TRUE(cardShown());
    EXPECT_TRUE(failureShown());
    EXPECT_FALSE(percentShown());
    EXPECT_EQ(banner->findChild<QLabel*>("projectionFailedText")->text(), "Portfolio calculation failed");
    EXPECT_EQ(banner->findChild<QWidget*>("projectionProgressCard")->property("kitRole").toString(),
              "errorContainerCard");
    host.save("projection_progress_failed");
}

TEST_P(ProjectionProgressBannerTest, IdleAndCompletedShowNothingAndTakeNoHeight) {
    for (ProjectionPhase phase : {ProjectionPhase::completed, ProjectionPhase::idle}) {
        // Each round shows the card again first; otherwise the idle case would pass merely because
        // completed had already hidden it.
        publish(bannerReport(ProjectionPhase::running, 0.5));
        ASSERT_TRUE(cardShown());
        publish(bannerReport(phase, 1.0));
        EXPECT_FALSE(cardShown());
        EXPECT_FALSE(banner->isVisible());
        EXPECT_EQ(content->y(), spacing::lg);  // the page's content moves up to its margin
    }
    host.save("projection_progress_idle");
}

TEST_P(ProjectionProgressBannerTest, BeforeTheFirstReportTheCoordinatorsCurrentProgressShows) {
    // The stream has said nothing yet; the coordinator is already running a job.
    auto run = coordinator->run(KernelRunRequest{});
    // Guards the access to the first job below, which would be out of bounds if the run had not
    // started one.
    ASSERT_EQ(jobs->size(), 1u);
    (*jobs)[0].onProgress(KernelProgress{KernelStage::project, 50, 100});
    // The member is reassigned so that cardShown() and percentText() search the new banner, which
    // is first built while the job is running.
    banner = new ProjectionProgressBanner;
    host.setContent(banner);
    banner->ensureBuilt();
    test::drainEvents();
    EXPECT_TRUE(cardShown());
    // Half of the project stage reads as 38%, not 50%, because the figure covers the whole run and
    // this stage is only a part of it.
    EXPECT_EQ(percentText(), "Calculating portfolio... 38%");
}

INSTANTIATE_TEST_SUITE_P(Brightness, ProjectionProgressBannerTest,
                         ::testing::Values(Brightness::light, Brightness::dark),
                         [](const auto& info) { return info.param == Brightness::dark ? "dark" : "light"; });

}  // namespace
}  // namespace qv
