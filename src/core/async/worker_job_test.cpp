/*
 * Checks when WorkerJob starts a computation, which result it shows and when it calls back. Where
 * timing matters, a Gate holds the worker until the test releases it, which fixes the order in
 * which old and new jobs finish. The callback needs the owner's event loop, so the tests serve
 * events until a counter or flag changes, and drain for a while longer where no callback may come.
 * Jobs made inline are ready in the same call and need no events.
 */
#include "core/async/worker_job.h"
#include "support/serve_events.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace qv {
namespace {

using testing::serveEventsUntil;

// Lets events run for a while, for what must not happen.
void drainFor(int rounds) {
    // The sleep gives worker threads time to finish and post their calls: 20 rounds take at least
    // about 40 ms.
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
}

// A worker that waits until the test lets it go.
struct Gate {
    // Shared with the returned function, so a worker that is still running keeps the semaphore and
    // the flag alive even when the Gate has gone.
    std::shared_ptr<QSemaphore> open = std::make_shared<QSemaphore>(0);
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    std::function<std::string()> returning(std::string value) const {
        return [open = open, done = done, value] {
            // Blocks the worker's thread. One release() lets one run through, and a release() that
            // comes first is kept for it.
            open->acquire();
            // Set just before the body returns, so the future may not have finished when a test
            // sees it. That is why tests drain after waiting for done.
            done->store(true);
            return value;
        };
    }
    void release() const { open->release(); }
};

using Job = WorkerJob<int, std::string>;

TEST(WorkerJob, TheSameKeyKeepsTheJobAndTheValue) {
    QObject owner;
    int finished = 0;
    Job job(&owner, [&] { ++finished; });
    EXPECT_FALSE(job.started());
    EXPECT_FALSE(job.ready());
    // Atomic because make runs on a worker while the test reads the count.
    std::atomic<int> made = 0;
    auto make = [&made] {
        ++made;
        return std::string("rows");
    };
    EXPECT_TRUE(job.ensure(1, make));
    EXPECT_TRUE(job.started());
    serveEventsUntil([&] { return finished > 0; });
    EXPECT_FALSE(job.ensure(1, make));  // after it finished
    drainFor(20);
    EXPECT_EQ(made.load(), 1);
    EXPECT_EQ(finished, 1);
    ASSERT_TRUE(job.ready());
    EXPECT_EQ(job.error(), nullptr);
    EXPECT_EQ(job.value(), "rows");
    ASSERT_NE(job.key(), nullptr);
    EXPECT_EQ(*job.key(), 1);

    // Asked again while it runs, the running job stays too.
    Gate gate;
    EXPECT_TRUE(job.ensure(2, gate.returning("two")));
    EXPECT_TRUE(job.running());
    // Same key, so this function is not run and the value stays "two".
    EXPECT_FALSE(job.ensure(2, [] { return std::string("never"); }));
    gate.release();
    serveEventsUntil([&] { return finished == 2; });
    EXPECT_EQ(job.value(), "two");
}

TEST(WorkerJob, ANewKeyRestartsAndTheStaleResultIsNotApplied) {
    QObject owner;
    int finished = 0;
    Job job(&owner, [&] { ++finished; });
    Gate first;
    ASSERT_TRUE(job.ensure(1, first.returning("stale")));
    Gate second;
    // Replaces the first job while its worker still waits at the gate; that worker is not stopped,
    // its result just no longer counts.
    ASSERT_TRUE(job.ensure(2, second.returning("fresh")));
    EXPECT_TRUE(job.running());

    // The first one finishes last but is not what the job shows, and tells nobody.
    second.release();
    serveEventsUntil([&] { return finished > 0; });
    first.release();
    serveEventsUntil([&] { return first.done->load(); });
    drainFor(20);
    EXPECT_EQ(finished, 1);
    ASSERT_TRUE(job.ready());
    EXPECT_EQ(job.value(), "fresh");
    EXPECT_EQ(*job.key(), 2);

    // Replaced while both still run, and the stale one finishing first.
    Gate third;
    Gate fourth;
    job.ensure(3, third.returning("stale"));
    job.ensure(4, fourth.returning("four"));
    third.release();
    serveEventsUntil([&] { return third.done->load(); });
    drainFor(20);
    // Still 1 from the "fresh" job: the third finished but had been replaced, and the fourth is
    // held at its gate.
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(job.ready());
    fourth.release();
    serveEventsUntil([&] { return finished == 2; });
    EXPECT_EQ(job.value(), "four");
}

TEST(WorkerJob, NoCallbackOnceTheOwnerOrTheJobIsGone) {
    bool called = false;
    Gate gate;
    {
        auto* owner = new QObject;
        Job job(owner, [&] { called = true; });
        job.ensure(1, gate.returning("late"));
        // The owner goes while the job object still exists and its worker waits, so the callback
        // has nowhere to run.
        delete owner;
        gate.release();
        serveEventsUntil([&] { return gate.done->load(); });
        drainFor(20);
    }
    EXPECT_FALSE(called);

    // A job dropped by an owner that lives on.
    QObject owner;
    Gate other;
    auto job = std::make_unique<Job>(&owner, [&] { called = true; });
    job->ensure(1, other.returning("late"));
    // Drops the run that the callback watches through a weak pointer. The worker goes on and still
    // sets done, but nobody is told.
    job.reset();
    other.release();
    serveEventsUntil([&] { return other.done->load(); });
    drainFor(20);
    EXPECT_FALSE(called);
}

TEST(WorkerJob, WhatMakeThrowsIsTheError) {
    QObject owner;
    int finished = 0;
    Job job(&owner, [&] { ++finished; });
    job.ensure(1, []() -> std::string { throw std::runtime_error("worker"); });
    serveEventsUntil([&] { return finished > 0; });
    ASSERT_TRUE(job.ready());
    ASSERT_NE(job.error(), nullptr);
    EXPECT_THROW(std::rethrow_exception(job.error()), std::runtime_error);  // as thrown, not wrapped
    // value() rethrows the same error rather than returning something for a failed job.
    EXPECT_THROW(job.value(), std::runtime_error);

    // Made here at once: ready in the same call, with its error, and no callback.
    job.ensure(2, []() -> std::string { throw std::logic_error("here"); }, true);
    ASSERT_TRUE(job.ready());
    EXPECT_THROW(std::rethrow_exception(job.error()), std::logic_error);

    // A later success clears it.
    job.ensure(3, [] { return std::string("ok"); }, true);
    EXPECT_EQ(job.error(), nullptr);
    EXPECT_EQ(job.value(), "ok");
    drainFor(10);
    // Three jobs ran but only the one on a worker calls back, so the count is 1.
    EXPECT_EQ(finished, 1);
}

TEST(WorkerJob, TakeUnappliedOncePerFinishedJob) {
    QObject owner;
    int finished = 0;
    Job job(&owner, [&] { ++finished; });
    // Nothing has been started, so there is nothing to take.
    EXPECT_FALSE(job.takeUnapplied());
    job.ensure(1, [] { return std::string("a"); }, true);
    EXPECT_TRUE(job.takeUnapplied());
    EXPECT_FALSE(job.takeUnapplied());
    job.ensure(1, [] { return std::string("b"); }, true);  // same key: nothing new
    EXPECT_FALSE(job.takeUnapplied());

    Gate gate;
    // The mark belongs to a single run, so a new key makes the next result available to take once
    // more.
    job.ensure(2, gate.returning("c"));
    EXPECT_FALSE(job.takeUnapplied());  // still running
    gate.release();
    serveEventsUntil([&] { return finished > 0; });
    EXPECT_TRUE(job.takeUnapplied());
    EXPECT_FALSE(job.takeUnapplied());
}

TEST(WorkerJob, ACustomSameDecidesWhatCountsAsTheSameInputs) {
    // Compares lengths only: "xyz" counts as "abc", so its function is not run and the value stays
    // 3, while "abcd" with its four characters starts a new job.
    struct SameLength {
        bool operator()(const std::string& a, const std::string& b) const { return a.size() == b.size(); }
    };
    QObject owner;
    // The empty braces give no callback, and none is due, since these jobs all run inline.
    WorkerJob<std::string, int, SameLength> job(&owner, {});
    EXPECT_TRUE(job.ensure("abc", [] { return 3; }, true));
    EXPECT_FALSE(job.ensure("xyz", [] { return 0; }, true));
    EXPECT_EQ(job.value(), 3);
    EXPECT_TRUE(job.ensure("abcd", [] { return 4; }, true));
    EXPECT_EQ(job.value(), 4);
}

}  // namespace
}  // namespace qv
