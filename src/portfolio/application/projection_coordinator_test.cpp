/*
 * Drives the coordinator with an executor whose jobs stay open until the test finishes their
 * promises, so queueing, suspension, failure and disposal can be checked step by step. The fixture
 * hands a FakeExecutor to the coordinator but keeps its job list, and records the log lines and
 * progress reports it receives. Tests submit tagged requests, settle jobs by index through succeed
 * or failJob, then wait for the futures. Two tests do without the fixture: one checks the fraction
 * arithmetic, the other the provider's lifetime.
 */
#include "portfolio/application/projection_coordinator.h"

#include <gtest/gtest.h>

#include <QPromise>

#include "core/text/number_text.h"
#include "platform/compute/kernel_executor.h"
#include "platform/services/app_service_providers.h"
#include "platform/state/provider_container.h"
#include "support/database_fixture.h"
#include "support/kernel_ledger.h"

namespace qv {
namespace {

using db::testing::waitUntil;
using testing::day;

// A request told apart by its base currency.
KernelRunRequest request(const std::string& tag) {
    KernelRunRequest r;
    r.input.policy.baseCurrency = tag;
    return r;
}

// A kernel result told apart the same way.
std::shared_ptr<const KernelResult> resultTagged(const std::string& tag) {
    testing::KernelLedger l(day(2024, 3, 1), tag);
    return std::make_shared<const KernelResult>(l.run());
}

// Jobs finish when the test says so.
class FakeExecutor : public KernelExecutor {
public:
    // What the coordinator passed for one run, kept so that a test can send progress and log lines
    // as a worker would, then settle the promise.
    struct Job {
        std::string tag;
        KernelRequestPtr request;
        KernelProgressCallback onProgress;
        KernelLogCallback onLog;
        std::shared_ptr<QPromise<std::shared_ptr<const KernelResult>>> promise;
    };

    using KernelExecutor::buildFacts;
    using KernelExecutor::run;
    // Only records the call: the promise stays open in the job list, so the coordinator counts as
    // running until the test finishes it.
    QFuture<std::shared_ptr<const KernelResult>> run(KernelRequestPtr r, KernelProgressCallback onProgress,
                                                     KernelLogCallback onLog) override {
        auto promise = std::make_shared<QPromise<std::shared_ptr<const KernelResult>>>();
        promise->start();
        jobs->push_back(Job{r->input.policy.baseCurrency, r, std::move(onProgress), std::move(onLog), promise});
        return promise->future();
    }
    // Returns an empty future; no test here calls buildFacts.
    QFuture<std::shared_ptr<const CanonicalFacts>> buildFacts(KernelRequestPtr) override { return {}; }
    void dispose() override {}
    std::string typeName() const override { return "FakeExecutor"; }

    // Shared with the fixture, which needs the list after the executor itself has moved into the
    // coordinator.
    std::shared_ptr<std::vector<Job>> jobs = std::make_shared<std::vector<Job>>();
};

class ProjectionCoordinatorTest : public ::testing::Test {
protected:
    // The job list must be taken before the fake is moved away. Listening begins before any job,
    // so the idle report is the first entry of reports in each test.
    ProjectionCoordinatorTest() {
        auto fake = std::make_unique<FakeExecutor>();
        jobs = fake->jobs;
        coordinator = std::make_unique<ProjectionCoordinator>(std::move(fake),
                                                              [this](const std::string& line) { log.push_back(line); });
        subscription = coordinator->watch().listen([this](const ProjectionProgress& p) { reports.push_back(p); });
    }

    // The coordinator hears of the finish through whenFinished, so tests wait with settled or
    // waitUntil before they check its effects.
    void succeed(std::size_t job, const std::shared_ptr<const KernelResult>& result) {
        (*jobs)[job].promise->addResult(result);
        (*jobs)[job].promise->finish();
    }
    void failJob(std::size_t job, const std::string& message) {
        (*jobs)[job].promise->setException(std::make_exception_ptr(KernelStateError(message)));
        (*jobs)[job].promise->finish();
    }
    template <class T>
    static bool settled(const QFuture<T>& f) {
        return waitUntil([&] { return f.isFinished(); });
    }
    // Gives the error text of a finished future, or an empty string when it succeeded, so a
    // comparison with a message fails if the job did not.
    static std::string errorOf(const QFuture<std::shared_ptr<const KernelResult>>& f) {
        try {
            f.result();
        } catch (...) {
            return kernelErrorText(std::current_exception());
        }
        return "";
    }
    // Renders each report as phase, generation and message, such as "idle#0 -", where the dash
    // stands for no message; a whole run can then be compared in one expectation.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& p : reports) {
            out.push_back(std::string(memberName(p.phase)) + "#" + intText(p.generation) + " " +
                          p.message.value_or("-"));
        }
        return out;
    }

    std::shared_ptr<std::vector<FakeExecutor::Job>> jobs;
    // Declared before coordinator and subscription, as reports is: members are destroyed in
    // reverse order, so the callbacks that write to these vectors go first.
    std::vector<std::string> log;
    std::vector<ProjectionProgress> reports;
    std::unique_ptr<ProjectionCoordinator> coordinator;
    Subscription subscription;
};

// R1 starts at once, R2 waits, and R3 takes its place, so three calls lead to two jobs and the
// callers of R2 and R3 share one outcome.
TEST_F(ProjectionCoordinatorTest, TheNewestWaitingRequestWins) {
    auto first = coordinator->run(request("R1"));
    auto second = coordinator->run(request("R2"));
    auto third = coordinator->run(request("R3"));
    ASSERT_EQ(jobs->size(), 1u);
    EXPECT_EQ(coordinator->generation(), 1);
    EXPECT_EQ(reports.back().phase, ProjectionPhase::running);
    EXPECT_EQ(reports.back().message, "已有任务运行，已排队下一次计算");
    // The queued report is a copy of the running job's current one, so it carries generation 1; a
    // waiting request has no number yet.
    EXPECT_EQ(reports.back().generation, 1);

    const auto r1 = resultTagged("R1");
    succeed(0, r1);
    ASSERT_TRUE(settled(first));
    EXPECT_EQ(first.result(), r1);
    ASSERT_TRUE(waitUntil([&] { return jobs->size() == 2; }));
    EXPECT_EQ((*jobs)[1].tag, "R3");  // R2 was replaced and never runs
    EXPECT_EQ(coordinator->generation(), 2);
    // The R2 caller was not answered when its request was replaced, nor by R1's result; it waits
    // for R3.
    EXPECT_FALSE(second.isFinished());

    const auto r3 = resultTagged("R3");
    succeed(1, r3);
    ASSERT_TRUE(settled(second));
    ASSERT_TRUE(settled(third));
    // Pointers are compared, so both futures must hand out the very object the job produced.
    EXPECT_EQ(second.result(), r3);
    EXPECT_EQ(third.result(), r3);
    EXPECT_EQ(coordinator->lastResult(), r3);
    EXPECT_FALSE(coordinator->isRunning());
    EXPECT_EQ(jobs->size(), 2u);
}

// A request of a large ledger is shared with the job, also when it waits its turn: never copied on
// the UI thread.
TEST_F(ProjectionCoordinatorTest, ASharedRequestReachesItsJobUncopied) {
    auto r1 = std::make_shared<const KernelRunRequest>(request("R1"));
    auto r2 = std::make_shared<const KernelRunRequest>(request("R2"));
    auto first = coordinator->run(r1);
    auto second = coordinator->run(r2);
    ASSERT_EQ(jobs->size(), 1u);
    // Equal pointers mean the same request object reached the executor, not an equal copy.
    EXPECT_EQ((*jobs)[0].request, r1);
    succeed(0, resultTagged("R1"));
    ASSERT_TRUE(waitUntil([&] { return jobs->size() == 2; }));
    EXPECT_EQ((*jobs)[1].request, r2);
    succeed(1, resultTagged("R2"));
    ASSERT_TRUE(settled(second));
}

TEST_F(ProjectionCoordinatorTest, SuspendHoldsNewJobsUntilResume) {
    coordinator->resume();  // not suspended: nothing, not even a log line
    EXPECT_TRUE(log.empty());

    coordinator->suspend();
    coordinator->suspend();
    // Two calls to suspend leave one line, because the second returns early.
    EXPECT_EQ(log, std::vector<std::string>{"[投影] 已暂停，等待当前操作完成"});
    auto waiting = coordinator->run(request("R1"));
    EXPECT_TRUE(jobs->empty());
    EXPECT_EQ(reports.back().message, "投影暂停中，等待批量操作完成");
    // Generation counts started jobs, so a request that only waits leaves it at 0.
    EXPECT_EQ(coordinator->generation(), 0);

    coordinator->resume();
    EXPECT_EQ(log.back(), "[投影] 已恢复");
    // No wait is needed: resume() starts the pending request before it returns.
    ASSERT_EQ(jobs->size(), 1u);
    EXPECT_EQ(coordinator->generation(), 1);

    // Suspended during a job: the job ends normally, the next request waits for resume.
    coordinator->suspend();
    auto next = coordinator->run(request("R2"));
    const auto r1 = resultTagged("R1");
    succeed(0, r1);
    // This future came from the pending slot, so it is settled by the continuation in startPending
    // that copies the job's outcome.
    ASSERT_TRUE(settled(waiting));
    EXPECT_EQ(waiting.result(), r1);
    // A job wrongly started despite the suspension would come a little later, so the test allows
    // some time before it checks that none did.
    db::testing::settle(50);
    EXPECT_EQ(jobs->size(), 1u);
    EXPECT_FALSE(next.isFinished());
    coordinator->resume();
    ASSERT_EQ(jobs->size(), 2u);
    EXPECT_EQ((*jobs)[1].tag, "R2");
    succeed(1, resultTagged("R2"));
    ASSERT_TRUE(settled(next));
}

TEST_F(ProjectionCoordinatorTest, ProgressReportsOfOneJob) {
    auto future = coordinator->run(request("R1"));
    // This reference into the vector is valid only while no other job is added; a second run()
    // here could move the elements.
    const auto& job = (*jobs)[0];
    job.onProgress({KernelStage::normalize, 0, 1});
    job.onProgress({KernelStage::project, 50, 100});
    job.onLog("kernel line");
    EXPECT_EQ(log, std::vector<std::string>{"kernel line"});

    // A late listener hears the latest report first.
    std::vector<double> late;
    // Subscribes after the project report, so its first value is that report's 0.375 and the two
    // earlier job reports are not replayed.
    auto lateSubscription =
        coordinator->watch().listen([&](const ProjectionProgress& p) { late.push_back(p.fraction); });
    job.onProgress({KernelStage::value, 7, 7});
    succeed(0, resultTagged("R1"));
    ASSERT_TRUE(settled(future));

    EXPECT_EQ(messages(), (std::vector<std::string>{"idle#0 -", "loadingFacts#1 准备投影", "running#1 整理账本",
                                                    "running#1 折叠持仓", "running#1 计算估值", "persisting#1 写入投影",
                                                    "completed#1 投影完成"}));
    std::vector<double> fractions;
    for (const auto& p : reports) fractions.push_back(p.fraction);
    // One value per message above: idle, loadingFacts and normalize at 0 of 1 give 0, project at
    // 50 of 100 gives 0.2 + 0.35 * 0.5 = 0.375, value at 7 of 7 gives 0.9, and the coordinator
    // itself sets 0.98 and 1.
    EXPECT_EQ(fractions, (std::vector<double>{0, 0, 0, 0.375, 0.9, 0.98, 1}));
    EXPECT_EQ(late, (std::vector<double>{0.375, 0.9, 0.98, 1}));
    EXPECT_EQ(reports[3].stage, KernelStage::project);
    EXPECT_EQ(reports[3].done, 50);
    EXPECT_EQ(reports[3].total, 100);
    EXPECT_EQ(coordinator->progress().phase, ProjectionPhase::completed);
}

// Each stage covers a fixed slice of the whole, and done/total moves within that slice: project
// begins at 0.2 and is 0.35 wide, so half of it gives 0.375.
TEST(ProjectionFractionTest, StageWeights) {
    struct Case {
        KernelProgress progress;
        double fraction;
    };
    // The odd counts are deliberate: 3 of 2 stops at the end of its slice (0.05), -5 of 100 stays
    // at the start (0.2), and a total of 0 also gives the start instead of dividing by zero.
    const std::vector<Case> cases = {
        {{KernelStage::normalize, 0, 1}, 0},      {{KernelStage::normalize, 1, 1}, 0.05},
        {{KernelStage::normalize, 3, 2}, 0.05},   {{KernelStage::compile, 1, 1}, 0.15},
        {{KernelStage::surfaces, 1, 1}, 0.2},     {{KernelStage::project, 0, 0}, 0.2},
        {{KernelStage::project, 50, 100}, 0.375}, {{KernelStage::project, -5, 100}, 0.2},
        {{KernelStage::value, 7, 7}, 0.9},        {{KernelStage::measure, 1, 1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(memberName(c.progress.stage)) + " " + intText(c.progress.done) + "/" +
                     intText(c.progress.total));
        // The tolerance absorbs rounding, since weights such as 0.05 and 0.35 have no exact binary
        // form.
        EXPECT_NEAR(overallProjectionFraction(c.progress), c.fraction, 1e-12);
    }
}

TEST_F(ProjectionCoordinatorTest, AFailedJobReportsAndThePendingRequestRunsNext) {
    auto first = coordinator->run(request("R1"));
    (*jobs)[0].onProgress({KernelStage::project, 10, 100});
    // Queued before the failure on purpose: the waiting report must keep the stage and fraction of
    // the running job, because the failed report reads them from it.
    auto second = coordinator->run(request("R2"));
    failJob(0, "kernel isolate 在返回结果前退出");
    ASSERT_TRUE(settled(first));
    EXPECT_EQ(errorOf(first), "Bad state: kernel isolate 在返回结果前退出");

    // Searched for rather than taken from the end, because the pending request may already have
    // added its own reports.
    const auto failed =
        std::find_if(reports.begin(), reports.end(), [](const auto& p) { return p.phase == ProjectionPhase::failed; });
    ASSERT_NE(failed, reports.end());
    EXPECT_EQ(failed->generation, 1);
    EXPECT_EQ(failed->message, "投影失败");
    ASSERT_TRUE(failed->failure);
    EXPECT_EQ(failed->failure->stage, KernelStage::project);
    EXPECT_EQ(failed->failure->message, "Bad state: kernel isolate 在返回结果前退出");
    // Project at 10 of 100 had reached 0.2 + 0.035 = 0.235, and the failed report stays there
    // instead of falling back to 0.
    EXPECT_NEAR(failed->fraction, 0.2 + 0.35 * 0.1, 1e-12);
    // A failed job never writes to the store, and no earlier job had.
    EXPECT_EQ(coordinator->lastResult(), nullptr);

    ASSERT_TRUE(waitUntil([&] { return jobs->size() == 2; }));
    EXPECT_EQ(coordinator->generation(), 2);
    // The failed report goes out before the pending request starts, so the second job's first
    // report is now the latest.
    EXPECT_EQ(reports.back().phase, ProjectionPhase::loadingFacts);
    failJob(1, "second");
    ASSERT_TRUE(settled(second));
    EXPECT_EQ(errorOf(second), "Bad state: second");
}

TEST_F(ProjectionCoordinatorTest, DisposeEndsTheStreamButLaterRequestsStillRun) {
    bool done = false;
    auto watching = coordinator->watch().listen([](const ProjectionProgress&) {}, {}, [&] { done = true; });
    coordinator->dispose();
    EXPECT_TRUE(done);
    const std::size_t heard = reports.size();
    auto future = coordinator->run(request("R1"));
    ASSERT_EQ(jobs->size(), 1u);
    EXPECT_EQ(coordinator->progress().phase, ProjectionPhase::loadingFacts);
    // The new job did change progress(), as the line above shows, but listeners get nothing after
    // the stream has closed.
    EXPECT_EQ(reports.size(), heard);
    const auto r1 = resultTagged("R1");
    // Called while a job is open: the stored result changes at once and the job is not affected.
    coordinator->remember(r1);
    EXPECT_EQ(coordinator->lastResult(), r1);
    // The fake's dispose() does nothing, so a job started afterwards can still be finished by
    // hand.
    succeed(0, resultTagged("R1"));
    ASSERT_TRUE(settled(future));
}

TEST(ProjectionCoordinatorProviderTest, OneCoordinatorPerContainerDisposedWithIt) {
    bool ended = false;
    // Lives outside the block so that the subscription is still active when the container is
    // destroyed.
    Subscription watching;
    {
        ProviderContainer container({appLoggerProvider.overrideWithValue(AppLogger("Quenval.test"))});
        const auto coordinator = container.read(projectionCoordinatorProvider);
        ASSERT_TRUE(coordinator);
        EXPECT_EQ(container.read(projectionCoordinatorProvider), coordinator);
        // Compared with a freshly created executor instead of a fixed name, so the test holds
        // whichever kind createKernelExecutor picks.
        EXPECT_EQ(coordinator->executor().typeName(), createKernelExecutor()->typeName());
        EXPECT_EQ(coordinator->generation(), 0);
        watching = coordinator->watch().listen([](const ProjectionProgress&) {}, {}, [&] { ended = true; });
        EXPECT_FALSE(ended);
    }
    // The local pointer is released before the container, which then disposes the coordinator and
    // so closes the stream.
    EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace qv
