/*
 * Checks both executors against results computed directly on the test's own thread. Jobs on
 * workers finish through this thread's event loop, so a test starts a job, waits with waitUntil
 * and only then reads the future. A gate around the kernel's compute holds a worker at a known
 * point, which makes the busy and abandoned states testable without relying on timing. Further
 * tests cover sharing and releasing the request, error texts and the choice of executor by
 * environment variable.
 */
#include "platform/compute/kernel_executor_io.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <future>

#include "core/text/number_text.h"
#include "platform/compute/kernel_executor_inline.h"
#include "support/database_fixture.h"
#include "support/kernel_ledger.h"

namespace qv {
namespace {

using db::testing::settle;
using db::testing::waitUntil;
using testing::day;

// A small ledger with figures that can be followed by hand: A1 has 10000 - 1000 + 600 = 9600 in
// cash and keeps 10 - 5 = 5 X. Quotes for X rise from 101 on day 1 to 120 on day 20, so the
// holding is worth 600 at the end. A2 only receives 500.
testing::KernelLedger ledger() {
    testing::KernelLedger l(day(2024, 3, 20));
    l.account("A1").account("A2").asset("X");
    l.activity("d1", "A1", "deposit", day(2024, 3, 1), "10000");
    l.activity("b1", "A1", "buy", day(2024, 3, 4), "1000", "X", "10", "100");
    l.activity("s1", "A1", "sell", day(2024, 3, 11), "600", "X", "5", "120");
    l.activity("d2", "A2", "deposit", day(2024, 3, 2), "500");
    for (int d = 1; d <= 20; ++d) l.quote("X", day(2024, 3, d), intText(100 + d));
    return l;
}

// What a reader sees of a result: each account's last total and the number of days valued.
std::string summary(const KernelResult& r) {
    std::string out;
    for (const auto& [id, series] : r.accountSeries()) {
        out += id + ":" + intText(series.points.size()) + ":" +
               (series.points.empty() ? "" : series.points.back().totalValueBase.toString()) + " ";
    }
    return out;
}

// An empty string means the future succeeded. Call it on a finished future: result() blocks, and
// blocking this thread would also stop the event loop that delivers the outcome.
template <class T>
std::string errorOf(const QFuture<T>& f) {
    try {
        f.result();
    } catch (...) {
        return kernelErrorText(std::current_exception());
    }
    return "";
}

// A compute that holds the worker until the test lets it go, and says when it has ended.
struct Gate {
    std::promise<void> open;
    // A shared future can be waited on by more than one run of the compute, while open may be set
    // only once.
    std::shared_future<void> opened = open.get_future().share();
    std::atomic<bool> ended{false};

    IsolateKernelExecutor::Compute compute(std::function<void()> alsoThrow = nullptr) {
        // Captures the gate itself, so the gate must outlive the worker's use of it. The tests
        // declare it before the executor.
        return [this, alsoThrow](const KernelRunRequest& r, const KernelLogCallback& log,
                                 const KernelProgressCallback& progress) {
            // The kernel runs before the wait, so its progress and log messages are already posted
            // while the worker is held.
            KernelResult result = PortfolioKernel::compute(r, log, progress);
            opened.wait();
            // Set before the optional throw, so a compute that fails also counts as ended.
            ended = true;
            if (alsoThrow) alsoThrow();
            return result;
        };
    }
};

TEST(KernelExecutorTest, AJobRunsOnAWorkerWhileTheEventLoopGoesOn) {
    const testing::KernelLedger l = ledger();
    Gate gate;
    IsolateKernelExecutor executor(gate.compute());
    std::vector<KernelProgress> progress;
    bool progressOnUiThread = true;
    int logLines = 0;
    auto future = executor.run(
        l.request,
        [&](const KernelProgress& p) {
            progressOnUiThread = progressOnUiThread && QThread::currentThread() == qApp->thread();
            progress.push_back(p);
        },
        [&](const std::string&) { ++logLines; });
    EXPECT_TRUE(executor.busy());
    // Certain, not a matter of speed: the worker cannot pass the gate, and no event loop has run
    // to deliver anything.
    EXPECT_FALSE(future.isFinished());

    // The worker waits for a timer of this thread's event loop: the job can end only while the loop runs.
    QTimer::singleShot(0, [&] { gate.open.set_value(); });
    ASSERT_TRUE(waitUntil([&] { return future.isFinished(); }, 30000));
    EXPECT_TRUE(gate.ended);
    EXPECT_EQ(summary(*future.result()), summary(l.run()));
    EXPECT_FALSE(executor.busy());
    EXPECT_TRUE(progressOnUiThread);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), (KernelProgress{KernelStage::normalize, 0, 1}));
    EXPECT_GT(logLines, 0);
}

// The worker computes over the caller's shared request itself: a large one is not copied on the UI thread.
TEST(KernelExecutorTest, ASharedRequestReachesTheWorkerUncopied) {
    const testing::KernelLedger l = ledger();
    auto request = std::make_shared<const KernelRunRequest>(l.request);
    std::atomic<const KernelRunRequest*> seen{nullptr};
    IsolateKernelExecutor executor(
        [&seen](const KernelRunRequest& r, const KernelLogCallback& log, const KernelProgressCallback& progress) {
            // Only the address is kept, to be compared below with that of the caller's object.
            seen = &r;
            return PortfolioKernel::compute(r, log, progress);
        });
    auto future = executor.run(request, {});
    ASSERT_TRUE(waitUntil([&] { return future.isFinished(); }, 30000));
    EXPECT_EQ(seen.load(), request.get());
    EXPECT_EQ(summary(*future.result()), summary(l.run()));
}

// The run lets the request's activities go once normalised only where it holds the request alone: the
// kernel's copy of a large ledger need not last the whole run, but a request the caller still holds stays
// whole and runs again to the same result.
TEST(KernelExecutorTest, OnlyARequestHandedOverAloneLosesItsActivitiesToTheRun) {
    const testing::KernelLedger l = ledger();
    const KernelResult direct = l.run();
    const std::size_t activities = l.request.input.activities.size();

    // A copy of its own, since this call empties the activities; l.request must stay whole for the
    // runs below.
    KernelRunRequest alone = l.request;
    const KernelResult released = PortfolioKernel::computeAsSoleHolder(alone, nullptr, nullptr);
    EXPECT_TRUE(alone.input.activities.empty());
    EXPECT_EQ(summary(released), summary(direct));
    // The facts in the result still hold the activities that the request gave up.
    EXPECT_EQ(released.facts().activities.size(), direct.facts().activities.size());

    // No compute is passed in, because a given one would bypass the choice between keeping and
    // releasing the activities.
    IsolateKernelExecutor executor;
    // This pointer and the worker's make at least two references, so the run must leave the
    // activities alone. The second round would show a loss caused by the first.
    auto kept = std::make_shared<const KernelRunRequest>(l.request);
    for (int run = 0; run < 2; ++run) {
        auto future = executor.run(kept, {});
        ASSERT_TRUE(waitUntil([&] { return future.isFinished(); }, 30000));
        EXPECT_EQ(summary(*future.result()), summary(direct)) << "run " << run;
        EXPECT_EQ(kept->input.activities.size(), activities) << "run " << run;
    }
    // The temporary pointer is moved through to the worker, which becomes the sole holder. The
    // result must not differ for it.
    auto handedOver = executor.run(std::make_shared<const KernelRunRequest>(l.request), {});
    ASSERT_TRUE(waitUntil([&] { return handedOver.isFinished(); }, 30000));
    EXPECT_EQ(summary(*handedOver.result()), summary(direct));
    EXPECT_EQ(handedOver.result()->facts().activities.size(), direct.facts().activities.size());
}

TEST(KernelExecutorTest, OneJobAtATimeAndAnAbandonedJobDeliversNothing) {
    const testing::KernelLedger l = ledger();
    Gate gate;
    IsolateKernelExecutor executor(gate.compute());
    int heard = 0;
    auto first = executor.run(l.request, [&](const KernelProgress&) { ++heard; });
    auto second = executor.run(l.request, {});
    // Refusal needs no turn of the event loop, and the first job goes on undisturbed.
    ASSERT_TRUE(second.isFinished());
    EXPECT_EQ(errorOf(second), "Bad state: KernelExecutor 同时只能运行一个任务");

    executor.dispose();
    ASSERT_TRUE(first.isFinished());  // at once, though the worker still runs
    EXPECT_EQ(errorOf(first), "Bad state: kernel isolate 在返回结果前退出");
    EXPECT_FALSE(executor.busy());
    // No event loop has run since the job started, so this is still 0. Progress the worker has
    // already queued must be dropped as well, not just what it posts later.
    const int heardAtDispose = heard;

    // A new job may start while the abandoned one still runs.
    IsolateKernelExecutor other;
    auto next = other.run(l.request, {});
    gate.open.set_value();
    ASSERT_TRUE(waitUntil([&] { return gate.ended.load() && next.isFinished(); }, 30000));
    // The gate reports its end before the worker posts its result, so the wait above may return
    // too early to catch a late message. This leaves time for one to show up.
    settle(100);
    EXPECT_EQ(heard, heardAtDispose);
    EXPECT_EQ(summary(*next.result()), summary(l.run()));
}

TEST(KernelExecutorTest, WorkerFailuresReachTheCaller) {
    const testing::KernelLedger l = ledger();
    Gate gate;
    // Opened beforehand, so the worker passes straight through to the throw.
    gate.open.set_value();
    IsolateKernelExecutor executor(gate.compute([] { throw std::runtime_error("boom"); }));
    auto future = executor.run(l.request, {});
    ASSERT_TRUE(waitUntil([&] { return future.isFinished(); }, 30000));
    // Just the text crosses the threads: the runtime_error arrives as a KernelStateError, with its
    // prefix before "boom".
    EXPECT_EQ(errorOf(future), "Bad state: boom");
    EXPECT_FALSE(executor.busy());

    // An int carries no what(), so the fallback wording for a run is expected.
    IsolateKernelExecutor silent([](const KernelRunRequest&, const KernelLogCallback&,
                                    const KernelProgressCallback&) -> KernelResult { throw 42; });
    auto failed = silent.run(l.request, {});
    ASSERT_TRUE(waitUntil([&] { return failed.isFinished(); }, 30000));
    EXPECT_EQ(errorOf(failed), "Bad state: kernel isolate failed");
}

TEST(KernelExecutorTest, FactsBuildsAndTheInlineExecutorGiveTheKernelsValues) {
    const testing::KernelLedger l = ledger();
    const KernelResult direct = l.run();
    IsolateKernelExecutor isolate;
    InlineKernelExecutor inlineExecutor;
    // Three jobs are under way together. The inline executor takes a facts build and a run at
    // once, as it has no limit of one job.
    auto facts = isolate.buildFacts(l.request);
    auto inlineFacts = inlineExecutor.buildFacts(l.request);
    std::vector<KernelProgress> inlineProgress;
    auto inlineRun = inlineExecutor.run(l.request, [&](const KernelProgress& p) { inlineProgress.push_back(p); });
    EXPECT_FALSE(inlineRun.isFinished());  // a turn of the event loop first
    EXPECT_TRUE(inlineProgress.empty());
    ASSERT_TRUE(
        waitUntil([&] { return facts.isFinished() && inlineFacts.isFinished() && inlineRun.isFinished(); }, 30000));
    EXPECT_EQ(facts.result()->activities.size(), direct.facts().activities.size());
    EXPECT_EQ(inlineFacts.result()->activities.size(), direct.facts().activities.size());
    EXPECT_EQ(summary(*inlineRun.result()), summary(direct));
    EXPECT_FALSE(inlineProgress.empty());
}

TEST(KernelExecutorTest, AnInlineJobOfADestroyedExecutorFailsWithoutCallingBack) {
    const testing::KernelLedger l = ledger();
    bool called = false;
    QFuture<std::shared_ptr<const KernelResult>> future;
    {
        InlineKernelExecutor executor;
        // The executor is gone before the event loop turns, so the timer finds the flag cleared.
        // The callback refers to a local of this test and must stay uncalled.
        future = executor.run(l.request, [&](const KernelProgress&) { called = true; });
    }
    ASSERT_TRUE(waitUntil([&] { return future.isFinished(); }));
    EXPECT_EQ(errorOf(future), "Bad state: kernel executor disposed");
    EXPECT_FALSE(called);
}

TEST(KernelExecutorTest, OnlyTheExactTestModeTextSelectsTheInlineExecutor) {
    const char* before = std::getenv("QUENVALE_TEST_MODE");
    // Copied because setenv may invalidate the pointer from getenv. Afterwards that pointer serves
    // only to tell whether the variable was set.
    const std::string saved = before ? before : "";
    struct Case {
        const char* value;
        const char* type;
    };
    for (const Case& c : {Case{"true", "InlineKernelExecutor"}, Case{"1", "IsolateKernelExecutor"},
                          Case{"TRUE", "IsolateKernelExecutor"}, Case{nullptr, "IsolateKernelExecutor"}}) {
        if (c.value)
            setenv("QUENVALE_TEST_MODE", c.value, 1);
        else
            unsetenv("QUENVALE_TEST_MODE");
        // EXPECT, not ASSERT: a mismatch must not leave the test before the variable is restored.
        EXPECT_EQ(createKernelExecutor()->typeName(), c.type) << (c.value ? c.value : "(unset)");
    }
    // The environment belongs to the whole process, so an unset variable is unset again instead of
    // being left empty.
    if (before)
        setenv("QUENVALE_TEST_MODE", saved.c_str(), 1);
    else
        unsetenv("QUENVALE_TEST_MODE");
}

}  // namespace
}  // namespace qv
