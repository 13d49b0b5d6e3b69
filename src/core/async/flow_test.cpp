/*
 * Drives Flow, a chain of steps that each wait for a future, and judges it by how its own future
 * ends: with a value, an error, a default value or a cancellation. Futures come from QtConcurrent
 * workers, from Pending, which the test finishes by hand to fix the order of events, or ready
 * made. A step bound to an owner or context runs on the test's thread, so the tests serve events
 * through qWaitFor() or settle() before they look. Checks that something did not run follow such a
 * round, which would have let a wrongly queued call through.
 */
#include "core/async/flow.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPromise>
#include <QTest>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {
namespace {

// Lets calls already posted to this thread run. It does not wait for new ones, so it cannot
// replace qWaitFor() where a worker still has to finish.
void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// A future the test finishes by hand.
template <class T>
struct Pending {
    QPromise<T> promise;
    // Started but not finished, so a step on future() has to wait for the test. Destroying a
    // QPromise before finish() cancels its future, so a Pending must live as long as the wait it
    // controls.
    Pending() { promise.start(); }
    QFuture<T> future() { return promise.future(); }
    // The result goes in before finish(), because a continuation may run inside finish() and read
    // it there.
    void give(T value) {
        promise.addResult(std::move(value));
        promise.finish();
    }
    void throwIt(const std::string& text) {
        promise.setException(std::make_exception_ptr(std::runtime_error(text)));
        promise.finish();
    }
};

// Waits for the future and turns its stored exception into text: the message of a runtime_error,
// "other" for another type, and an empty string when nothing was thrown.
std::string failureText(const QFuture<int>& done) {
    try {
        // waitForFinished() is not const, so it is called on a copy, which shares the same state.
        QFuture<int>(done).waitForFinished();
    } catch (const std::runtime_error& e) {
        return e.what();
    } catch (...) {
        return "other";
    }
    return "";
}

TEST(Flow, StepsRunInTurnOnTheOwnerThreadAndFinishWithTheValue) {
    QObject owner;
    Flow<int> flow(&owner);
    std::vector<std::string> seen;
    QThread* ranOn = nullptr;
    // Begins as a non-null pointer, so the check for null below also proves that the end hook ran.
    std::exception_ptr endedWith = std::make_exception_ptr(0);
    flow.onEnd([&](std::exception_ptr e) { endedWith = e; });
    QFuture<int> out = flow.start([&] {
        // The step keeps its own copy of flow. Copies are handles to one flow: finish() on the
        // innermost copy ends the flow the test holds, with 20 + 1 = 21.
        flow.step(QtConcurrent::run([] { return 20; }), [&, flow](const int& v) {
            ranOn = QThread::currentThread();
            seen.push_back("first " + std::to_string(v));
            flow.step(QtConcurrent::run([] {}), [&, flow, v] {
                seen.emplace_back("second");
                flow.finish(v + 1);
            });
        });
    });
    // No events were served since start(), so the steps cannot have reached finish(), however fast
    // the worker was.
    EXPECT_TRUE(flow.running());
    ASSERT_TRUE(QTest::qWaitFor([&] { return out.isFinished(); }));
    ASSERT_TRUE(out.isFinished());
    EXPECT_EQ(out.result(), 21);
    EXPECT_EQ(seen, (std::vector<std::string>{"first 20", "second"}));
    EXPECT_EQ(ranOn, QThread::currentThread());
    EXPECT_EQ(endedWith, nullptr);
    EXPECT_FALSE(flow.running());
    // An ended flow takes no more steps and keeps its outcome.
    bool late = false;
    // This future is ready already, so it is the ended flow that keeps the step from running.
    flow.step(QtFuture::makeReadyFuture(1), [&](const int&) { late = true; });
    flow.finish(99);
    flow.fail(std::make_exception_ptr(std::runtime_error("late")));
    settle();
    EXPECT_FALSE(late);
    EXPECT_EQ(out.result(), 21);
}

TEST(Flow, FailuresEndTheFlowWithTheErrorAsThrown) {
    // A failed future, an exception of a step, of the start body, and a cancelled future told to count as a
    // failure: each fails the flow with its own error, and no later step runs.
    struct Case {
        const char* name;
        // Called as the start body, with the flow and the flag that a wrongly run later step would
        // set.
        std::function<void(Flow<int>&, bool&)> run;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"future fails",
         [](Flow<int>& f, bool& later) {
             // QtConcurrent carries an exception that is no QException inside a
             // QUnhandledException. The flow has to unwrap it, or the runtime_error handlers below
             // would not catch it.
             f.step(QtConcurrent::run([]() -> int { throw std::runtime_error("worker"); }),
                    [&later](const int&) { later = true; });
         },
         "worker"},
        {"step throws",
         [](Flow<int>& f, bool& later) {
             // Asks for a further step on a ready future and then throws: the throw has to win
             // over the step already asked for.
             f.step(QtConcurrent::run([] { return 1; }), [f, &later](const int&) {
                 f.step(QtFuture::makeReadyFuture(2), [&later](const int&) { later = true; });
                 throw std::runtime_error("step");
             });
         },
         "step"},
        {"start throws", [](Flow<int>&, bool&) { throw std::runtime_error("start"); }, "start"},
        {"cancelled counts as failure",
         [](Flow<int>& f, bool& later) {
             // Cancelled without a stored exception. The last argument of step() supplies the
             // error; without it a cancelled future drops the flow quietly.
             QFutureInterface<int> cancelled;
             cancelled.reportStarted();
             cancelled.reportCanceled();
             cancelled.reportFinished();
             f.step(
                 cancelled.future(), [&later](const int&) { later = true; },
                 std::make_exception_ptr(std::runtime_error("was cancelled")));
         },
         "was cancelled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QObject owner;
        Flow<int> flow(&owner);
        bool later = false;
        std::string ended;
        flow.onEnd([&](std::exception_ptr e) {
            try {
                // A null pointer means an end without error and leaves the text empty, which
                // matches no case.
                if (e) std::rethrow_exception(e);
            } catch (const std::runtime_error& r) {
                ended = r.what();
            }
        });
        // The case runs inside start(), which turns a throw of the body itself into a failure of
        // the flow instead of letting it reach the test.
        QFuture<int> out = flow.start([&] { c.run(flow, later); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return out.isFinished(); }));
        settle();
        ASSERT_TRUE(out.isFinished());
        EXPECT_EQ(failureText(out), c.error);
        EXPECT_EQ(ended, c.error);
        EXPECT_FALSE(later);
    }
}

TEST(Flow, AGoneOwnerDropsTheFlowBeforeItsNextStep) {
    // Without a dropped error a flow ends with the default value (nothing for void), with one it fails; the
    // end hook, which may touch the owner, does not run.
    Pending<int> wait;
    auto owner = std::make_unique<QObject>();
    Flow<bool> flow(owner.get());
    bool stepped = false, endRan = false;
    flow.onEnd([&](std::exception_ptr) { endRan = true; });
    flow.step(wait.future(), [&, flow](const int&) {
        stepped = true;
        flow.finish(true);
    });
    // The drop happens inside the owner's destruction: the checks that follow pass without any
    // event being served.
    owner.reset();
    EXPECT_FALSE(flow.running());
    ASSERT_TRUE(flow.future().isFinished());
    // false is the default of bool, while the step would have finished with true, so the two
    // outcomes can be told apart.
    EXPECT_FALSE(flow.future().result());
    // The awaited future finishes only now, when the flow has ended, and must not wake the step.
    wait.give(1);
    settle();
    EXPECT_FALSE(stepped);
    EXPECT_FALSE(endRan);
    EXPECT_EQ(flow.owner(), nullptr);

    Pending<int> second;
    auto other = std::make_unique<QObject>();
    Flow<int> failing(other.get());
    // Set before the owner goes, since the drop ends the flow at once with whatever error it has
    // by then.
    failing.setDroppedError(std::make_exception_ptr(std::runtime_error("aborted")));
    failing.step(second.future(), [failing](const int& v) { failing.finish(v); });
    other.reset();
    EXPECT_EQ(failureText(failing.future()), "aborted");
    // Steps asked for after the owner has gone do not run either.
    bool afterwards = false;
    failing.step(QtFuture::makeReadyFuture(3), [&](const int&) { afterwards = true; });
    second.give(2);
    settle();
    EXPECT_FALSE(afterwards);
}

TEST(Flow, ACancelledOrReplacedFlowTakesNoFurtherStep) {
    QObject owner;
    Pending<int> first;
    Flow<int> current(&owner);
    std::vector<int> seen;
    // The copy stays with this first flow when the variable is given another one below. Captured
    // by reference, a late old step would finish the new flow.
    current.step(first.future(), [&, current](const int& v) {
        seen.push_back(v);
        current.finish(v);
    });
    // Taken before the restart, because current.future() later belongs to the new flow.
    QFuture<int> old = current.future();
    // Restarted: the old flow is cancelled and a new one put in its place.
    current.cancel();
    current = Flow<int>(&owner);
    Pending<int> second;
    current.step(second.future(), [&, current](const int& v) {
        seen.push_back(v);
        current.finish(v);
    });
    ASSERT_TRUE(old.isFinished());
    // cancel() finished it with the default value, 0 for int, and not with an error.
    EXPECT_EQ(old.result(), 0);
    // The old future even finishes first, yet its 1 must not show up in seen.
    first.give(1);
    second.give(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return current.future().isFinished(); }));
    settle();
    EXPECT_EQ(seen, std::vector<int>{2});
    EXPECT_EQ(current.future().result(), 2);

    // A future that was cancelled drops the flow, and so does an owner no longer alive (no longer shown).
    QFutureInterface<void> cancelled;
    cancelled.reportStarted();
    cancelled.reportCanceled();
    cancelled.reportFinished();
    Flow<> quiet(&owner);
    bool ran = false;
    quiet.step(cancelled.future(), [&] { ran = true; });
    bool shown = true;
    Flow<> hidden(&owner);
    hidden.setAlive([&] { return shown; });
    hidden.step(QtConcurrent::run([] {}), [&] { ran = true; });
    // Changed after the step was asked for but before events are served, so the flow has to ask
    // again when the step is due.
    shown = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return quiet.future().isFinished() && hidden.future().isFinished(); }));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(quiet.running());
    EXPECT_FALSE(hidden.running());
}

TEST(Flow, AFlowOnAnotherContextOutlivesItsOwner) {
    QObject context;
    auto owner = std::make_unique<QObject>();
    // With a context of its own the flow lives as long as that context, not as long as the owner.
    Flow<> flow(owner.get(), &context);
    Pending<int> wait;
    std::vector<std::string> seen;
    flow.onEnd([&](std::exception_ptr) { seen.emplace_back("end"); });
    flow.step(wait.future(), [&, flow](const int&) {
        // Such a step can run when owner() is already null, so it has to check before using it.
        seen.emplace_back(flow.owner() ? "owner" : "no owner");
        flow.finish();
    });
    owner.reset();
    EXPECT_TRUE(flow.running());
    wait.give(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return flow.future().isFinished(); }));
    EXPECT_EQ(seen, (std::vector<std::string>{"no owner", "end"}));

    // Its context gone, it is dropped.
    auto shortContext = std::make_unique<QObject>();
    QObject keptOwner;
    Flow<int> dropped(&keptOwner, shortContext.get());
    Pending<int> never;
    dropped.step(never.future(), [dropped](const int& v) { dropped.finish(v); });
    shortContext.reset();
    EXPECT_FALSE(dropped.running());
    // The owner still lives, so the loss of the context alone ended the flow.
    EXPECT_EQ(dropped.owner(), &keptOwner);
}

TEST(Flow, AFlowOnTheFinishingThreadContinuesWhereTheFutureFinished) {
    Flow<std::string> flow = Flow<std::string>::onFinishingThread();
    QThread* ranOn = nullptr;
    Pending<int> wait;
    flow.step(wait.future(), [&, flow](const int& v) {
        ranOn = QThread::currentThread();
        flow.step(QtConcurrent::run([v] { return v * 2; }), [flow](const int& w) { flow.finish(std::to_string(w)); });
    });
    // give() runs the first step on this thread, inside finish(). The value goes from 4 to 4 * 2 =
    // 8 on a pool thread and ends as "8".
    std::unique_ptr<QThread> finisher(QThread::create([&] { wait.give(4); }));
    finisher->start();
    QFuture<std::string> out = flow.future();
    // Blocking without serving events works here because no step needs this thread.
    out.waitForFinished();
    // The result may be there before the thread has ended, and destroying a running QThread aborts
    // the program.
    finisher->wait();
    EXPECT_EQ(out.result(), "8");
    EXPECT_EQ(ranOn, finisher.get());

    // There a cancelled future ends the flow cancelled.
    Flow<int> onWorker = Flow<int>::onFinishingThread();
    QFutureInterface<int> cancelled;
    cancelled.reportStarted();
    bool stepped = false;
    onWorker.step(cancelled.future(), [&](const int&) { stepped = true; });
    cancelled.reportCanceled();
    cancelled.reportFinished();
    // Finished without any events served: the flow ended on this thread during the calls above.
    ASSERT_TRUE(onWorker.future().isFinished());
    EXPECT_TRUE(onWorker.future().isCanceled());
    EXPECT_FALSE(onWorker.running());
    EXPECT_FALSE(stepped);

    // A flow let go of before it ended is cancelled rather than left waiting.
    QFuture<int> abandoned;
    {
        QObject owner;
        // Destroyed before owner, as locals go in reverse order, so the loss of the last handle
        // cancels it and not the loss of the owner.
        Flow<int> forgotten(&owner);
        forgotten.setAlive([] { return true; });
        abandoned = forgotten.future();
    }
    ASSERT_TRUE(abandoned.isFinished());
    EXPECT_TRUE(abandoned.isCanceled());

    // An empty flow runs nothing.
    Flow<> none;
    bool ran = false;
    none.step(QtFuture::makeReadyFuture(), [&] { ran = true; });
    settle();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(none.running());
}

}  // namespace
}  // namespace qv
