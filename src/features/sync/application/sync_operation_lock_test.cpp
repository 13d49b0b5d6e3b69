/*
 * Tests the order in which the lock lets asynchronous and blocking work run, and that a failing
 * action hands the lock on. Steps log their names as they start and the test finishes their
 * promises by hand, so the hand-overs between queued steps happen at known points on its own
 * thread.
 */
#include "features/sync/application/sync_operation_lock.h"

#include <QPromise>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

// An action whose future the test finishes by hand.
struct LockTestStep {
    std::shared_ptr<QPromise<int>> promise = std::make_shared<QPromise<int>>();
    bool started = false;
    std::function<QFuture<int>()> action(std::vector<std::string>& log, std::string name) {
        // Holds the step and the log by reference, so both must outlive the queued action.
        return [this, &log, name] {
            started = true;
            log.push_back(name);
            promise->start();
            return promise->future();
        };
    }
    void finish(int value) {
        promise->addResult(value);
        promise->finish();
    }
    void fail(const std::string& message) {
        promise->setException(std::make_exception_ptr(std::runtime_error(message)));
        promise->finish();
    }
};

TEST(SyncOperationLockOrder, RunsActionsOneAfterAnotherInCallOrder) {
    SyncOperationLock lock;
    std::vector<std::string> log;
    LockTestStep a, b, c, d;
    auto fa = lock.synchronized<int>(a.action(log, "a"));  // an unused lock runs at once
    auto fb = lock.synchronized<int>(b.action(log, "b"));
    auto fc = lock.synchronized<int>(c.action(log, "c"));
    auto fd = lock.synchronized<int>(d.action(log, "d"));  // arrives while three are queued: runs fourth
    EXPECT_TRUE(a.started);
    EXPECT_FALSE(b.started);
    // The gate opens before the failure is reported, so b has started on this thread by the time
    // fail() returns.
    a.fail("first failed");
    EXPECT_THROW(fa.waitForFinished(), std::runtime_error);
    EXPECT_TRUE(b.started);  // a failure does not stop the queue
    EXPECT_FALSE(c.started);
    b.finish(2);
    EXPECT_EQ(fb.result(), 2);
    // Finishing b has already started c, so its promise is ready for a result; d follows in the
    // same way.
    c.finish(3);
    d.finish(4);
    EXPECT_EQ(fc.result(), 3);
    EXPECT_EQ(fd.result(), 4);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(SyncOperationLockOrder, AnActionThatThrowsReleasesTheLock) {
    SyncOperationLock lock;
    auto thrown = lock.synchronized<int>([]() -> QFuture<int> { throw std::runtime_error("no future"); });
    EXPECT_THROW(thrown.waitForFinished(), std::runtime_error);
    // Blocking work on a worker queues behind the same tail.
    EXPECT_EQ(lock.runExclusive([] { return 7; }), 7);
    std::vector<std::string> log;
    LockTestStep held;
    auto f = lock.synchronized<int>(held.action(log, "held"));
    // The step logged its name before this thread existed, so the order holds whether the worker
    // arrives before or after the finish below.
    std::thread worker([&] { lock.runExclusive([&] { log.push_back("worker"); }); });
    held.finish(1);
    worker.join();
    EXPECT_EQ(f.result(), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"held", "worker"}));
}

}  // namespace
}  // namespace qv
