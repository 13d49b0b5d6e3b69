/*
 * Drives the scheduler through simulated time and checks when it attempts a sync and what follows
 * each run. The rig connects the scheduler's dependencies to plain fields, so a test sets the
 * outcome in advance and afterwards reads counters, forwarded polls or captured log lines. The
 * timers and the scheduler share one fake clock, and advancing the timers is what moves that
 * clock, fires whatever falls due and processes Qt events. A step started by a call such as
 * start() or kick() is therefore checked only after settle() or advanceSeconds().
 */
#include "features/sync/session/sync_scheduler.h"

#include "core/logging/app_logger.h"
#include "core/network/network_info.h"
#include "features/mail/data/mail_records.h"
#include "features/sync/application/sync_engine.h"
#include "features/sync/session/sync_timers.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPromise>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;

void drainSchedulerEvents() {
    // An attempt is a chain of asynchronous steps in which one step may queue the next, so the
    // queue is processed repeatedly. Eight is a fixed bound, not a wait until the queue is idle.
    for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
}

// Timers that fire when the test moves the fake clock past them, earliest first.
class SchedulerFakeTimers final : public SyncTimers {
public:
    explicit SchedulerFakeTimers(testing::FakeClock& clock) : clock_(clock) {}

    std::unique_ptr<SyncTimer> once(std::chrono::milliseconds delay, std::function<void()> fire) override {
        // A period of zero marks the entry as one-shot; advanceSeconds() retires it at its first
        // firing.
        return add(delay, std::chrono::milliseconds(0), std::move(fire));
    }
    std::unique_ptr<SyncTimer> every(std::chrono::milliseconds interval, std::function<void()> fire) override {
        return add(interval, interval, std::move(fire));
    }

    // Walks to the target one timer at a time instead of jumping there, so each callback sees the
    // clock at its own due time. With a 300 s period, advancing 601 s from the start fires at 300
    // and at 600, then leaves the clock at 601. Passing 0 fires only what is already due and
    // drains events.
    void advanceSeconds(double seconds) {
        const std::int64_t target =
            clock_.now().microsecondsSinceEpoch() + static_cast<std::int64_t>(seconds * 1'000'000);
        for (;;) {
            // Draining before every search lets timers created or cancelled by queued work count
            // in the choice of the next one.
            drainSchedulerEvents();
            std::shared_ptr<Entry> next;
            // The strict comparison makes the timer added first win when two fall due at the same
            // moment. The whole list is searched again after each firing, because a callback may
            // add entries or cancel them.
            for (const auto& e : entries_)
                if (e->live && e->due <= target && (!next || e->due < next->due)) next = e;
            if (!next) break;
            clock_.set(DateTime::fromMicrosecondsSinceEpoch(next->due, true));
            // The entry is rescheduled or retired before its callback runs, so a cancel from
            // inside the callback has the last word and is not undone afterwards.
            if (next->period > 0)
                next->due += next->period;
            else
                next->live = false;
            auto fire = next->fire;  // the handle may be dropped while it fires
            fire();
        }
        // The last timer fired may lie before the target; without this step the next delay would
        // be measured from that earlier time.
        clock_.set(DateTime::fromMicrosecondsSinceEpoch(target, true));
        drainSchedulerEvents();
    }

private:
    // Times are in microseconds since the epoch, and the period in microseconds. A dead entry
    // stays in the list and is skipped, so it needs no removal while the list may be in use.
    struct Entry {
        std::int64_t due = 0;
        std::int64_t period = 0;
        std::function<void()> fire;
        bool live = true;
    };
    class Handle final : public SyncTimer {
    public:
        explicit Handle(std::shared_ptr<Entry> e) : entry_(std::move(e)) {}
        // Dropping the handle cancels just as cancel() does. The entry is shared with the list, so
        // it outlives the handle and the flag can still be read.
        ~Handle() override { entry_->live = false; }
        void cancel() override { entry_->live = false; }

    private:
        std::shared_ptr<Entry> entry_;
    };
    std::unique_ptr<SyncTimer> add(std::chrono::milliseconds delay, std::chrono::milliseconds period,
                                   std::function<void()> fire) {
        auto e = std::make_shared<Entry>();
        // Milliseconds become microseconds here: a 1000 ms debounce is due 1,000,000 after the
        // present fake time.
        e->due = clock_.now().microsecondsSinceEpoch() + delay.count() * 1000;
        e->period = period.count() * 1000;
        e->fire = std::move(fire);
        entries_.push_back(e);
        return std::make_unique<Handle>(e);
    }
    testing::FakeClock& clock_;
    std::vector<std::shared_ptr<Entry>> entries_;
};

class SchedulerFakeNetwork final : public NetworkInfo {
public:
    bool connected = true;
    bool failQuestion = false;
    std::function<void(bool)> listener;
    bool isConnected() override {
        // The question fails by throwing, which is how the test obtains a network that cannot say
        // whether it is connected.
        if (failQuestion) throw std::runtime_error("no answer");
        return connected;
    }
    NetworkSubscription onStatusChange(std::function<void(bool)> l) override {
        listener = std::move(l);
        // Ending the subscription empties the listener, so a test can see from this field whether
        // the scheduler is still subscribed. The callback captures this object, which must
        // therefore outlive the subscription.
        return NetworkSubscription([this] { listener = nullptr; });
    }
};

// A scheduler over fakes: the sync state, the runs and the snapshot steps are all in the test's hands.
struct SchedulerRig {
    // Declared before the timers, which keep a reference to it.
    testing::FakeClock clock{DateTime::utc(2024, 3, 5, 10)};
    std::shared_ptr<SchedulerFakeTimers> timers = std::make_shared<SchedulerFakeTimers>(clock);
    std::shared_ptr<SchedulerFakeNetwork> network = std::make_shared<SchedulerFakeNetwork>();
    SyncSchedulerState state{true, std::string("ws_1"), std::string("dev_1"), std::nullopt};
    int runs = 0;
    SyncRunSummary summary;
    std::exception_ptr runError;
    // Holds the promise behind the run most recently held back; the test ends that run by adding a
    // result and finishing the promise.
    std::optional<QPromise<SyncRunSummary>> pending;  // when set, runs wait for the test
    bool holdRuns = false;
    std::vector<MailPoll> polls;
    // Snapshot side.
    bool snapshots = false;
    std::optional<SyncSnapshotMark> latest;
    std::optional<DateTime> firstSync;
    int snapshotsCreated = 0;
    bool snapshotFails = false;
    // Declared last and so destroyed first: the callbacks given to the scheduler capture the rig
    // and use the fields above.
    std::unique_ptr<SyncScheduler> scheduler;

    // Call it after choosing `snapshots`, which is read once here to decide whether the snapshot
    // functions exist. The other outcome fields are read inside the callbacks, so a test may
    // change them between runs.
    SyncScheduler& make() {
        SyncSchedulerDeps d;
        d.readState = [this] { return QtFuture::makeReadyFuture(state); };
        d.network = network;
        d.logger = AppLogger("Quenval.同步");
        d.runSync = [this]() -> QFuture<SyncRunSummary> {
            ++runs;
            // Holding takes precedence over `runError`: a held run ends only as the test decides.
            // The run is counted before either check, so held and failing runs count too.
            if (holdRuns) {
                pending.emplace();
                pending->start();
                return pending->future();
            }
            if (runError) return QtFuture::makeExceptionalFuture<SyncRunSummary>(runError);
            return QtFuture::makeReadyFuture(summary);
        };
        d.onMailPoll = [this](const MailPoll& p) { polls.push_back(p); };
        if (snapshots) {
            d.latestSnapshot = [this] { return QtFuture::makeReadyFuture(latest); };
            d.firstSyncAt = [this] { return QtFuture::makeReadyFuture(firstSync); };
            d.createSnapshot = [this]() -> QFuture<void> {
                // Counts tries, including failing ones. Only a success replaces `latest`, with the
                // run's cursor and the current fake time, so the next policy check sees the new
                // snapshot.
                ++snapshotsCreated;
                if (snapshotFails)
                    return QtFuture::makeExceptionalFuture(std::make_exception_ptr(std::runtime_error("outbox busy")));
                latest = SyncSnapshotMark{summary.cursor, clock.nowUtc()};
                return QtFuture::makeReadyFuture();
            };
        }
        d.timers = timers;
        d.clock = &clock;
        scheduler = std::make_unique<SyncScheduler>(d);
        return *scheduler;
    }
    void settle() { timers->advanceSeconds(0); }
};

TEST(SyncScheduler, StartRunsAtOnceKicksCollapseAndRunsNeverOverlap) {
    SchedulerRig rig;
    auto& s = rig.make();
    s.start();
    s.start();  // a second start changes nothing
    rig.settle();
    EXPECT_EQ(rig.runs, 1);

    // The kicks come at 0 to 0.81 s and the clock ends at 1.9 s. One attempt is the right count
    // whether a later kick restarts the one-second delay or joins the one already pending.
    for (int i = 0; i < 10; ++i) {
        s.kick();
        rig.timers->advanceSeconds(0.09);
    }
    rig.timers->advanceSeconds(1);
    EXPECT_EQ(rig.runs, 2) << "ten kicks within a second make one attempt";

    rig.holdRuns = true;
    s.kick();
    rig.timers->advanceSeconds(1);
    EXPECT_EQ(rig.runs, 3);
    s.kick();
    rig.timers->advanceSeconds(1);
    EXPECT_EQ(rig.runs, 3) << "no second run while one is in flight";
    // Result and finish together complete the held future; settling then lets the scheduler clear
    // its in-flight state, without which the next kick could not run.
    rig.pending->addResult(SyncRunSummary{});
    rig.pending->finish();
    rig.settle();
    EXPECT_FALSE(s.inFlight());
    rig.holdRuns = false;
    s.kick();
    rig.timers->advanceSeconds(1);
    EXPECT_EQ(rig.runs, 4);

    // The kicks have used 4.9 s, so this moves to 304.9 s and crosses exactly one tick, the one at
    // 300 s.
    rig.timers->advanceSeconds(300);
    EXPECT_EQ(rig.runs, 5) << "the periodic tick";
}

TEST(SyncScheduler, SkipsWithoutIdentityOrNetworkAndWaitsForTheStoredRetryTime) {
    {
        SchedulerRig rig;
        rig.state.deviceId.reset();
        rig.make().start();
        rig.settle();
        EXPECT_EQ(rig.runs, 0);
    }
    {
        SchedulerRig rig;  // stopped before the sync state was read: signed out meanwhile
        auto& s = rig.make();
        s.start();
        // No events are processed between start and stop, so the attempt must notice the stop
        // before it reaches the run.
        s.stop();
        rig.settle();
        EXPECT_EQ(rig.runs, 0);
        EXPECT_FALSE(s.inFlight());
    }
    {
        SchedulerRig rig;
        rig.state.enabled = false;
        rig.make().start();
        rig.settle();
        EXPECT_EQ(rig.runs, 0);
    }
    {
        SchedulerRig rig;
        // The time lies before the first periodic tick at 300 s, so that tick cannot cause the run
        // seen at 200 s. A retry passed through the one-second debounce would come at 201 s and
        // fail the check.
        rig.state.nextRetryAt = rig.clock.nowUtc().addSeconds(200);
        rig.make().start();
        rig.timers->advanceSeconds(199);
        EXPECT_EQ(rig.runs, 0);
        rig.timers->advanceSeconds(1);
        EXPECT_EQ(rig.runs, 1) << "the retry timer runs at once when it fires";
    }
    {
        testing::LogCapture logs;
        SchedulerRig rig;
        rig.network->connected = false;
        auto& s = rig.make();
        s.start();
        // The span covers the attempt at the start and the tick at 300 s, hence two skip messages
        // and no run.
        rig.timers->advanceSeconds(301);
        EXPECT_EQ(rig.runs, 0);
        EXPECT_EQ(logs.startingWith("同步跳过：网络不可用").size(), 2u);
        rig.network->connected = true;
        ASSERT_TRUE(rig.network->listener);
        // Plays the network's part by calling the scheduler's listener directly; the delay that
        // follows is the default one-second debounce.
        rig.network->listener(true);
        rig.timers->advanceSeconds(0.9);
        EXPECT_EQ(rig.runs, 0);
        rig.timers->advanceSeconds(0.1);
        EXPECT_EQ(rig.runs, 1) << "one attempt a second after the network came back";
        s.stop();
        EXPECT_FALSE(rig.network->listener) << "stop drops the network subscription";
    }
    {
        SchedulerRig rig;
        rig.network->failQuestion = true;
        rig.make().start();
        rig.settle();
        EXPECT_EQ(rig.runs, 1) << "an unanswerable connectivity question counts as connected";
    }
}

TEST(SyncScheduler, BackgroundPausesAfterTenMinutesAndResumeRestarts) {
    {
        SchedulerRig rig;
        auto& s = rig.make();
        s.start();
        rig.settle();
        s.handleAppBackgrounded();
        rig.timers->advanceSeconds(599);
        EXPECT_EQ(rig.runs, 2);  // the start and the periodic tick at 300 s
        // Resumes at 599 s, one second short of the default pause. A restart here would add a run
        // at once and move the next tick to 899 s, so the tick at 600 s proves that the old timer
        // survived.
        s.handleAppResumed();
        rig.settle();
        EXPECT_EQ(rig.runs, 2) << "a short absence changes nothing";
        EXPECT_TRUE(s.running());
        rig.timers->advanceSeconds(2);
        EXPECT_EQ(rig.runs, 3) << "the periodic timer kept running (tick at 600 s)";
    }
    {
        SchedulerRig rig;
        auto& s = rig.make();
        s.start();
        rig.settle();
        s.handleAppBackgrounded();
        rig.timers->advanceSeconds(601);
        EXPECT_TRUE(s.paused());
        EXPECT_FALSE(s.running());
        // Taken from the rig instead of written as a number, because a periodic tick and the
        // background pause both fall due at 600 s. The 900 s that follow would hold three ticks if
        // the scheduler were still running.
        const int before = rig.runs;
        rig.timers->advanceSeconds(900);
        EXPECT_EQ(rig.runs, before) << "nothing runs while paused";
        s.handleAppResumed();
        rig.settle();
        EXPECT_EQ(rig.runs, before + 1) << "the resume restarts with an immediate attempt";
        EXPECT_TRUE(s.running());
        EXPECT_FALSE(s.paused());
        s.handleAppResumed();
        rig.settle();
        EXPECT_EQ(rig.runs, before + 1) << "a second resume finds nothing to do";
    }
}

TEST(SyncScheduler, LogsEachOutcomeAndForwardsTheMailbox) {
    testing::LogCapture logs;
    SchedulerRig rig;
    rig.summary.pushed = 2;
    rig.summary.pulled = 3;
    rig.summary.applied = 1;
    rig.summary.cursor = 42;
    rig.summary.mail = MailPoll{"active", 7};
    auto& s = rig.make();
    s.start();
    rig.settle();
    EXPECT_EQ(logs.startingWith("自动同步完成 | 推送=2 拉取=3 应用=1 cursor=42").size(), 1u);
    ASSERT_EQ(rig.polls.size(), 1u);
    EXPECT_EQ(rig.polls[0].unreadCount, 7);

    const struct {
        std::exception_ptr error;
        const char* expected;  // none: silent
    } cases[] = {
        {std::make_exception_ptr(SyncStoppedException("snapshot_required", "Snapshot required.")),
         "自动同步停止 | code=snapshot_required"},
        {std::make_exception_ptr(SyncNotConfiguredException(SyncNotConfiguredException::kNotEnabled)), nullptr},
        {std::make_exception_ptr(std::runtime_error("socket closed")), "自动同步失败"},
    };
    for (const auto& c : cases) {
        // Each case has its own capture, so messages of earlier runs cannot satisfy or spoil its
        // check.
        testing::LogCapture one;
        rig.runError = c.error;
        s.kick();
        rig.timers->advanceSeconds(1);
        const auto all = one.all();
        if (c.expected) {
            EXPECT_NE(all.find(c.expected), std::string::npos) << all;
        } else {
            // The expected messages share this beginning, so its absence shows that the
            // not-configured case wrote none of them.
            EXPECT_EQ(all.find("自动同步"), std::string::npos) << all;
        }
        EXPECT_FALSE(s.inFlight());
        EXPECT_TRUE(s.running()) << "a failed run never stops the scheduler";
    }
}

TEST(SyncScheduler, AutomaticSnapshotPolicy) {
    // The rows sit on both sides of each limit. With no snapshot, cursor 499 is too few and 500 is
    // enough, while a first sync 8 days ago suffices at cursor 10. With one at seq 1000 that is 8
    // days old, 1499 is 499 new events and fails, and 1500 passes. At 31 days a single new event
    // is enough; at 6 days even 8000 are not.
    const struct {
        const char* name;
        std::optional<std::int64_t> latestSeq;
        int latestAgeDays;
        std::int64_t cursor;
        std::optional<int> firstSyncDaysAgo;
        bool expected;
    } cases[] = {
        {"none yet, cursor 499, first sync 6 days ago", std::nullopt, 0, 499, 6, false},
        {"none yet, cursor 500", std::nullopt, 0, 500, std::nullopt, true},
        {"none yet, cursor 10, first sync 8 days ago", std::nullopt, 0, 10, 8, true},
        {"none yet, cursor 10, never synced before", std::nullopt, 0, 10, std::nullopt, false},
        {"seq 1000 8 days old, cursor 1499", 1000, 8, 1499, std::nullopt, false},
        {"seq 1000 8 days old, cursor 1500", 1000, 8, 1500, std::nullopt, true},
        {"seq 1000 31 days old, cursor 1001", 1000, 31, 1001, std::nullopt, true},
        {"seq 1000 6 days old, cursor 9000", 1000, 6, 9000, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SchedulerRig rig;
        rig.snapshots = true;
        rig.summary.cursor = c.cursor;
        const DateTime now = rig.clock.nowUtc();
        // Ages are counted back from the fake clock at 86,400 s a day, so they are exact when the
        // run happens at that same time. The age in a row without a seq is ignored.
        if (c.latestSeq) rig.latest = SyncSnapshotMark{*c.latestSeq, now.addSeconds(-86400LL * c.latestAgeDays)};
        if (c.firstSyncDaysAgo) rig.firstSync = now.addSeconds(-86400LL * *c.firstSyncDaysAgo);
        rig.make().start();
        rig.settle();
        EXPECT_EQ(rig.snapshotsCreated, c.expected ? 1 : 0) << c.name;
    }
}

TEST(SyncScheduler, FailedSnapshotBlocksTheNextForAnHour) {
    testing::LogCapture logs;
    SchedulerRig rig;
    rig.snapshots = true;
    rig.snapshotFails = true;
    // With no snapshot yet, cursor 800 is over the 500 needed, so each run qualifies until one
    // succeeds.
    rig.summary.cursor = 800;
    auto& s = rig.make();
    s.start();
    rig.settle();
    EXPECT_EQ(rig.snapshotsCreated, 1);
    EXPECT_EQ(logs.startingWith("自动快照失败，1 小时后再试 | ").size(), 1u);
    rig.snapshotFails = false;
    rig.timers->advanceSeconds(3599);
    EXPECT_EQ(rig.snapshotsCreated, 1) << "runs at 5-minute ticks qualify but wait out the hour";
    // One run at the start plus the ticks from 300 s to 3300 s, which are eleven, make twelve.
    EXPECT_GE(rig.runs, 12);
    // Reaches 3901 s and so crosses the ticks at 3600 s and 3900 s. The snapshot may come at
    // either; if it comes at the first, the second finds `latest` at cursor 800 with nothing new
    // to save.
    rig.timers->advanceSeconds(302);
    EXPECT_EQ(rig.snapshotsCreated, 2);
    EXPECT_EQ(logs.startingWith("自动快照已上传 | cursor=800").size(), 1u);
}

}  // namespace
}  // namespace qv
