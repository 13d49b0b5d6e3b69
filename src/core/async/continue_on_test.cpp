/*
 * Tests continueOn for chaining, failure and a context destroyed early, and StreamController for
 * delivery, cancelling and closing. Sources run on pool threads or are held open by a promise,
 * while the test thread pumps events so that continuations can run on it.
 */
#include "core/async/continue_on.h"
#include "core/async/stream.h"
#include "core/text/number_text.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPromise>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {
namespace {

// Pumps this thread's events until done() holds. It gives up silently after 400 rounds with 2 ms
// of sleep each, so the caller has to check the outcome.
void drainUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 400 && !done(); ++i) {
        QCoreApplication::processEvents();
        if (!done()) QThread::msleep(2);
    }
}

TEST(ContinueOn, RunsOnTheContextThreadAndChains) {
    QObject context;
    QThread* ranOn = nullptr;
    auto result = continueOn(QtConcurrent::run([] { return 20; }), &context, [&](const int& v) {
        ranOn = QThread::currentThread();
        return intText(v + 1);
    });
    // Blocking on the result instead would hang: the continuation runs from an event that this
    // thread has to process.
    drainUntil([&] { return result.isFinished(); });
    ASSERT_TRUE(result.isFinished());
    EXPECT_EQ(result.result(), "21");
    EXPECT_EQ(ranOn, QThread::currentThread());

    // A continuation that returns a future is followed; void works both ways.
    int sideEffect = 0;
    auto nested = continueOn(QtConcurrent::run([] {}), &context, [&] {
        sideEffect = 1;
        return QtConcurrent::run([] { return 5; });
    });
    auto last = continueOn(nested, &context, [&](const int& v) { sideEffect += v; });
    drainUntil([&] { return last.isFinished(); });
    // The outer continuation sets 1 and the inner future's 5 is added, which gives 6 only if the
    // nested future was followed.
    EXPECT_EQ(sideEffect, 6);
    EXPECT_FALSE(last.isCanceled());
}

TEST(ContinueOn, FailuresPassThroughAndSkipTheContinuation) {
    QObject context;
    bool called = false;
    auto failed =
        continueOn(QtConcurrent::run([]() -> int { throw std::runtime_error("boom"); }), &context, [&](const int& v) {
            called = true;
            return v;
        });
    drainUntil([&] { return failed.isFinished(); });
    EXPECT_FALSE(called);
    // The original type is rethrown because continueOn strips the QUnhandledException wrapper
    // before storing the error.
    EXPECT_THROW(failed.waitForFinished(), std::runtime_error);

    auto thrown = continueOn(QtConcurrent::run([] { return 1; }), &context,
                             [](const int&) -> int { throw std::logic_error("bad"); });
    drainUntil([&] { return thrown.isFinished(); });
    EXPECT_THROW(thrown.waitForFinished(), std::logic_error);
}

TEST(ContinueOn, ADestroyedContextCancelsInsteadOfRunning) {
    auto promise = std::make_shared<QPromise<int>>();
    promise->start();
    bool called = false;
    QFuture<int> result;
    {
        QObject context;
        result = continueOn(promise->future(), &context, [&](const int& v) {
            called = true;
            return v;
        });
    }
    // No events are pumped before this check: destroying the context deletes its child watcher,
    // and the watcher's destroyed signal cancels the result at once.
    EXPECT_TRUE(result.isFinished());
    EXPECT_TRUE(result.isCanceled());
    // The source finishes late, when no watcher is left to call the continuation.
    promise->addResult(1);
    promise->finish();
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

TEST(Streams, ControllerBroadcastsUntilCancelledOrClosed) {
    StreamController<int> controller;
    std::vector<int> a, b;
    bool bDone = false;
    auto subA =
        controller.stream().map([](const int& v) { return v * 10; }).listen([&](const int& v) { a.push_back(v); });
    auto subB = controller.stream().listen([&](const int& v) { b.push_back(v); }, {}, [&] { bDone = true; });
    // The 1 reaches both listeners, as 10 through the map and as 1 directly; the 2 comes after
    // subA is cancelled and reaches only b.
    controller.add(1);
    subA.cancel();
    controller.add(2);
    controller.close();
    EXPECT_EQ(a, std::vector<int>{10});
    EXPECT_EQ(b, (std::vector<int>{1, 2}));
    EXPECT_TRUE(bDone);
    EXPECT_EQ(controller.listenerCount(), 0);
}

}  // namespace
}  // namespace qv
