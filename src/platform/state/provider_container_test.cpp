/*
 * Runs the provider container through its behaviours, from plain reads to thread checks and cycle
 * errors. The providers are constants at namespace scope, while their state lives in the
 * ProviderContainer a test creates, so values do not leak between tests. Build counters, the event
 * log and the pointers to test-owned feeds are shared globals, so a test resets or sets the ones
 * it depends on before the first read. Asynchronous outcomes are produced by hand with promises
 * and stream controllers; drain() then runs the event loop so that deferred rebuilds, deliveries
 * and disposals happen before the checks.
 */
#include "platform/state/provider.h"

#include "core/database/shared_rows.h"
#include "core/text/number_text.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPromise>
#include <QSemaphore>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qv {
namespace {

// Handling one event can post another, as when a finished future changes a state whose dependants
// then rebuild on a later turn. Several passes let such a chain settle. It does not wait for work
// on other threads, so tests with such work call it in a loop with sleeps.
void drain() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// A pending future the test completes by hand.
template <class T>
struct Pending {
    // Held by shared_ptr, so copies of a Pending complete the same promise. If the last handle
    // goes before finish(), QPromise cancels the future.
    std::shared_ptr<QPromise<T>> promise = std::make_shared<QPromise<T>>();
    // Started at once, so a future handed out before completion is running and a provider built on
    // it shows as loading.
    Pending() { promise->start(); }
    QFuture<T> future() const { return promise->future(); }
    // Meant to be called once: the result has to be added before finish(), because a finished
    // promise takes no more results.
    void complete(T value) {
        promise->addResult(std::move(value));
        promise->finish();
    }
    // The error is stored as a std::runtime_error, so tests can check both its text and that its
    // type survives the way through the provider.
    void fail(const std::string& what) {
        promise->setException(std::make_exception_ptr(std::runtime_error(what)));
        promise->finish();
    }
};

// ---- watching ----

inline const StateProvider<int> countProvider{"countProvider", [](Ref&) { return 1; }};
// Counts how often the builder really runs, which tells a cached read from a rebuild.
inline int doubledBuilds = 0;
inline const Provider<int> doubledProvider{"doubledProvider", [](Ref& ref) {
                                               ++doubledBuilds;
                                               // The watch both reads the count and records the
                                               // dependency; a later change of the count makes this
                                               // value out of date.
                                               return ref.watch(countProvider) * 2;
                                           }};
// Maps many counts to two values, so its result can stay equal while its input changes. A count of
// 1 or 3 gives 1, and 4 gives 0.
inline const Provider<int> parityProvider{"parityProvider", [](Ref& ref) { return ref.watch(countProvider) % 2; }};
inline int parityLabelBuilds = 0;
inline const Provider<std::string> parityLabelProvider{
    "parityLabelProvider", [](Ref& ref) {
        ++parityLabelBuilds;
        return std::string(ref.watch(parityProvider) ? "odd" : "even");
    }};

// The count starts at 1, giving 2, and the second read is served from the cache. Setting the count
// to 5 makes the next read build again and return 10.
TEST(ProviderWatch, DerivedValueFollowsWhatItWatches) {
    ProviderContainer c;
    doubledBuilds = 0;
    EXPECT_EQ(c.read(doubledProvider), 2);
    EXPECT_EQ(c.read(doubledProvider), 2);
    EXPECT_EQ(doubledBuilds, 1);

    c.read(countProvider.notifier())->set(5);
    // A read pulls the new value at once, without waiting for the event loop.
    EXPECT_EQ(c.read(doubledProvider), 10);
    EXPECT_EQ(doubledBuilds, 2);
}

// When the listener attaches, the doubled value is 2. Two sets in one turn give a single call with
// previous 2 and next 6; the value 4 in between is never built or heard.
TEST(ProviderWatch, ListenerHearsPreviousAndNextOncePerTurn) {
    ProviderContainer c;
    std::vector<std::pair<std::optional<int>, int>> seen;
    auto sub = c.listen(doubledProvider,
                        [&](const std::optional<int>& prev, const int& next) { seen.emplace_back(prev, next); });
    auto counter = c.read(countProvider.notifier());
    counter->set(2);
    counter->set(3);
    EXPECT_TRUE(seen.empty());  // dependants rebuild on the next turn
    drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, 2);
    EXPECT_EQ(seen[0].second, 6);

    sub.close();
    // The count still changes here, but the closed subscription must leave the list at its one
    // entry.
    counter->set(4);
    drain();
    EXPECT_EQ(seen.size(), 1u);
}

// Checks a chain of three: count, parity, label. The count going from 1 to 3 rebuilds the parity
// to an equal value, so the label is neither rebuilt nor announced; going to 4 changes the parity
// and runs the label once more.
TEST(ProviderWatch, EqualValueStopsThePropagation) {
    ProviderContainer c;
    parityLabelBuilds = 0;
    int heard = 0;
    auto sub = c.listen(parityLabelProvider, [&](const auto&, const auto&) { ++heard; });
    // Listening builds the provider at once, without a read, and that first value does not reach
    // the listener.
    EXPECT_EQ(parityLabelBuilds, 1);
    c.read(countProvider.notifier())->set(3);  // parity stays odd
    drain();
    EXPECT_EQ(parityLabelBuilds, 1);
    EXPECT_EQ(heard, 0);
    c.read(countProvider.notifier())->set(4);
    drain();
    EXPECT_EQ(parityLabelBuilds, 2);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(c.read(parityLabelProvider), "even");
}

// ---- invalidation and onDispose ----

inline std::vector<std::string> events;
// Numbers the builds of serialProvider, so a value tells which build made it.
inline int serial = 0;
inline const Provider<int> serialProvider{
    "serialProvider", [](Ref& ref) {
        const int mine = ++serial;
        // The number is captured by value. The entry therefore names the build being disposed,
        // even though the shared counter has moved on by then.
        ref.onDispose([mine] { events.push_back("dispose " + intText(mine)); });
        return mine;
    }};

// Build 1 is replaced by a read, build 2 by the event loop because a listener is present, and
// build 3 ends with the container. Each adds its own entry to the log.
TEST(ProviderInvalidate, RebuildsAndRunsOnDisposeOfTheOldBuild) {
    events.clear();
    serial = 0;
    {
        ProviderContainer c;
        EXPECT_EQ(c.read(serialProvider), 1);
        c.invalidate(serialProvider);
        // Invalidation only marks the state here: the old build's onDispose callback waits for the
        // rebuild that the next read starts.
        EXPECT_TRUE(events.empty());  // nothing listens: rebuilt when next read
        EXPECT_EQ(c.read(serialProvider), 2);
        EXPECT_EQ(events, std::vector<std::string>{"dispose 1"});

        int heard = 0;
        auto sub = c.listen(serialProvider, [&](const auto&, const int& v) { heard = v; });
        // Two invalidations in one turn collapse into one rebuild; if each started its own, the
        // listener would end on 4 instead of 3.
        c.invalidate(serialProvider);
        c.invalidate(serialProvider);
        drain();
        EXPECT_EQ(heard, 3);  // listened: rebuilt once on the next turn
    }
    // The last entry comes from the container's destructor at the end of the block above.
    EXPECT_EQ(events, (std::vector<std::string>{"dispose 1", "dispose 2", "dispose 3"}));
}

// ---- families ----

struct Range {
    // A family key. Members are found by comparing both fields, and the type supplies equality and
    // ordering but no hash.
    std::string account;
    int days = 0;
    friend bool operator==(const Range&, const Range&) = default;
    friend auto operator<=>(const Range&, const Range&) = default;
};

// Counts builds across all members of the family together, not per key.
inline int rangeBuilds = 0;
inline const ProviderFamily<std::string, Range> rangeLabelProvider{
    "rangeLabelProvider", [](Ref& ref, const Range& r) {
        ++rangeBuilds;
        // The label joins the account, the days and the current count, so Range{"acc", 30} with a
        // count of 1 gives "acc/30/1". The watch ties each member to the count separately.
        return r.account + "/" + intText(r.days) + "/" + intText(ref.watch(countProvider));
    }};
// The future is already finished when the builder returns it, so a test can read the length
// without draining the event loop.
inline const FutureProviderFamily<int, std::string> lengthProvider{
    "lengthProvider", [](Ref&, const std::string& s) { return readyFuture(static_cast<int>(s.size())); }};

// The equal keys a and b cause one build between them, and a key with 7 days causes the second.
TEST(ProviderFamily, ValueEqualKeysShareOneMember) {
    ProviderContainer c;
    rangeBuilds = 0;
    Range a{"acc", 30};
    Range b{std::string("ac") + "c", 30};  // a different object, equal by value
    EXPECT_EQ(c.read(rangeLabelProvider(a)), "acc/30/1");
    EXPECT_EQ(c.read(rangeLabelProvider(b)), "acc/30/1");
    EXPECT_EQ(rangeBuilds, 1);
    EXPECT_EQ(c.read(rangeLabelProvider(Range{"acc", 7})), "acc/7/1");
    EXPECT_EQ(rangeBuilds, 2);
    EXPECT_TRUE(c.contains(rangeLabelProvider(b)));
    // Asking about a key that was never read reports false; the question itself must not count as
    // a use of that member.
    EXPECT_FALSE(c.contains(rangeLabelProvider(Range{"other", 30})));

    // Hashable keys work the same way.
    EXPECT_EQ(c.read(lengthProvider("abc")).requireValue(), 3);
    EXPECT_EQ(c.read(lengthProvider(std::string("ab") + "c")).requireValue(), 3);
}

// The build count goes from 2 to 3 when one member is invalidated, since the other is still
// cached, and from 3 to 5 when the whole family is.
TEST(ProviderFamily, InvalidatingTheFamilyRebuildsEveryMemberAndOneMemberOnlyItself) {
    ProviderContainer c;
    rangeBuilds = 0;
    c.read(rangeLabelProvider(Range{"a", 1}));
    c.read(rangeLabelProvider(Range{"b", 1}));
    EXPECT_EQ(rangeBuilds, 2);
    // This argument is a single member of the family; the later call passes the family itself,
    // which reaches both members.
    c.invalidate(rangeLabelProvider(Range{"a", 1}));
    c.read(rangeLabelProvider(Range{"a", 1}));
    c.read(rangeLabelProvider(Range{"b", 1}));
    EXPECT_EQ(rangeBuilds, 3);
    c.invalidate(rangeLabelProvider);
    c.read(rangeLabelProvider(Range{"a", 1}));
    c.read(rangeLabelProvider(Range{"b", 1}));
    EXPECT_EQ(rangeBuilds, 5);
}

// ---- asynchronous values ----

inline std::map<std::string, Pending<int>>* pendingByName = nullptr;
// Numbers the starts of loadProvider; the number becomes the key under which a test finds the
// matching promise.
inline int loadStarts = 0;
// The first build waits on "load1", the second on "load2" and so on. The map's operator[] creates
// the promise when the key is new, so each build gets its own. The pointer must be set before the
// first build, which AsyncFixture does.
inline const FutureProvider<int> loadProvider{"loadProvider", [](Ref&) {
                                                  ++loadStarts;
                                                  auto key = "load" + intText(loadStarts);
                                                  return (*pendingByName)[key].future();
                                              }};

struct AsyncFixture : ::testing::Test {
    // Belongs to the fixture and so outlives a container declared in the test body. A build's
    // promise can then be completed even after its container is gone.
    std::map<std::string, Pending<int>> pending;
    void SetUp() override {
        pendingByName = &pending;
        loadStarts = 0;
    }
    // Cleared before the map is destroyed with the fixture, so the global does not keep pointing
    // at a dead object.
    void TearDown() override { pendingByName = nullptr; }
};

// Listening starts the load, but the initial loading state is not delivered. The listener hears
// one change, the arrival of 42.
TEST_F(AsyncFixture, LoadingThenData) {
    ProviderContainer c;
    std::vector<AsyncValue<int>> seen;
    auto sub = c.listen(loadProvider, [&](const auto&, const AsyncValue<int>& v) { seen.push_back(v); });
    EXPECT_TRUE(c.read(loadProvider).isLoading());
    EXPECT_FALSE(c.read(loadProvider).hasValue());
    // Finishing the promise is not enough by itself: the outcome reaches the provider through the
    // event loop, hence the drain after it.
    pending["load1"].complete(42);
    drain();
    auto v = c.read(loadProvider);
    ASSERT_TRUE(v.isData());
    EXPECT_EQ(v.requireValue(), 42);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(*seen[0].valueOrNull(), 42);
}

// The error keeps its text and its type, and requireValue() throws it again instead of returning a
// value.
TEST_F(AsyncFixture, LoadingThenErrorWithItsText) {
    ProviderContainer c;
    auto sub = c.listen(loadProvider, [](const auto&, const auto&) {});
    pending["load1"].fail("disk on fire");
    drain();
    auto v = c.read(loadProvider);
    ASSERT_TRUE(v.isError());
    EXPECT_EQ(v.errorText(), "disk on fire");
    EXPECT_THROW(v.requireValue(), std::runtime_error);
    // The three callbacks stand for data, error and loading. With no earlier data held, a failed
    // load takes the error one.
    EXPECT_EQ(v.when([](const int&) { return std::string("data"); },
                     [](const std::exception_ptr&, const QString&) { return std::string("error"); },
                     [] { return std::string("loading"); }),
              "error");
}

// Follows four loads: the first gives 1, the second is overtaken, the third gives 3 and the fourth
// fails. The state must reflect the newest build while keeping the last good value beside a
// loading or failed state.
TEST_F(AsyncFixture, RefreshKeepsThePreviousDataAndLateResultsOfOldBuildsAreDropped) {
    ProviderContainer c;
    auto sub = c.listen(loadProvider, [](const auto&, const auto&) {});
    pending["load1"].complete(1);
    drain();

    c.invalidate(loadProvider);
    // The listener makes the rebuild happen on this turn, so "load2" is pending when the state is
    // read next.
    drain();
    auto refreshing = c.read(loadProvider);
    EXPECT_TRUE(refreshing.isLoading());
    // Loading and refreshing hold together: a load is running and an earlier value is still there.
    EXPECT_TRUE(refreshing.isRefreshing());
    EXPECT_EQ(*refreshing.valueOrNull(), 1);
    // Shown as the kept data by default.
    EXPECT_EQ(refreshing.when([](const int& v) { return v; }, [](auto&&, auto&&) { return -1; }, [] { return 0; }), 1);

    // Invalidates while "load2" is still pending. Its build is over from the rebuild onwards,
    // although its promise can still be completed.
    c.invalidate(loadProvider);
    drain();
    EXPECT_EQ(loadStarts, 3);
    pending["load3"].complete(3);
    pending["load2"].complete(2);  // an older build finishing last changes nothing
    drain();
    EXPECT_EQ(c.read(loadProvider).requireValue(), 3);

    // After an error the earlier data is kept too.
    c.invalidate(loadProvider);
    drain();
    pending["load4"].fail("offline");
    drain();
    auto failed = c.read(loadProvider);
    EXPECT_TRUE(failed.isError());
    // The value kept is 3, the last one accepted. The dropped 2 must not show up here.
    EXPECT_EQ(*failed.valueOrNull(), 3);
}

TEST_F(AsyncFixture, ResultOfADisposedContainerIsDropped) {
    {
        ProviderContainer c;
        // Starts the load without a listener, so the container is destroyed with the future still
        // pending.
        c.read(loadProvider);
    }
    pending["load1"].complete(1);  // no crash, nothing to update
    drain();
}

TEST(AsyncValues, WorkOnAnotherThreadLandsOnTheContainerThread) {
    // The work waits for the gate, so that it finishes after the listener is there: work done before would be
    // the provider's first state, which a listener does not hear.
    static QSemaphore gate;
    static const FutureProvider<int> workerProvider{"workerProvider", [](Ref&) {
                                                        return QtConcurrent::run([] {
                                                            gate.acquire();
                                                            return 7;
                                                        });
                                                    }};
    ProviderContainer c;
    // Written inside the callback and compared with the test's thread at the end. Staying null
    // means that the listener never heard the value.
    QThread* heardOn = nullptr;
    auto sub = c.listen(workerProvider, [&](const auto&, const AsyncValue<int>& v) {
        if (v.isData()) heardOn = QThread::currentThread();
    });
    gate.release();
    // Generous bounds: on a loaded machine the pool can take a while to start the task. Listeners hear of
    // the value at the next flush, which may come an event after the value is readable.
    for (int i = 0; i < 2000 && (!c.read(workerProvider).isData() || heardOn == nullptr); ++i) {
        QThread::msleep(5);
        drain();
    }
    EXPECT_EQ(c.read(workerProvider).requireValue(), 7);
    EXPECT_EQ(heardOn, QThread::currentThread());

    // What the worker threw arrives as itself, not wrapped by the thread pool.
    static const FutureProvider<int> failingWorkerProvider{
        "failingWorkerProvider",
        [](Ref&) { return QtConcurrent::run([]() -> int { throw std::runtime_error("no disk"); }); }};
    // This worker has no gate: only the final state is checked, so it does not matter whether it
    // throws before or after the listener attaches.
    auto sub2 = c.listen(failingWorkerProvider, [](const auto&, const auto&) {});
    for (int i = 0; i < 2000 && c.read(failingWorkerProvider).isLoading(); ++i) {
        QThread::msleep(5);
        drain();
    }
    EXPECT_EQ(c.read(failingWorkerProvider).errorText(), "no disk");
    EXPECT_THROW(c.read(failingWorkerProvider).requireValue(), std::runtime_error);
}

// ---- the future of an asynchronous provider ----

inline int totalBuilds = 0;
// Watches the future of the load rather than its state. The build hands back a continuation at
// once and stays valid while the load is running; it runs again only when the load is restarted
// and has a new future.
inline const FutureProvider<int> totalProvider{"totalProvider", [](Ref& ref) {
                                                   ++totalBuilds;
                                                   return continueOn(ref.watch(loadProvider.future()), ref.context(),
                                                                     [](int v) { return v * 10; });
                                               }};

// The loaded 4 becomes 40 within the first build. Restarting the load causes the second build,
// whose 5 becomes 50, and the third load's error passes through the continuation without reaching
// the multiplication.
TEST_F(AsyncFixture, WatchingTheFutureWaitsForTheOutcomeAndFollowsRestarts) {
    ProviderContainer c;
    totalBuilds = 0;
    auto sub = c.listen(totalProvider, [](const auto&, const auto&) {});
    EXPECT_TRUE(c.read(totalProvider).isLoading());
    pending["load1"].complete(4);
    drain();
    EXPECT_EQ(c.read(totalProvider).requireValue(), 40);
    EXPECT_EQ(totalBuilds, 1);  // the outcome alone does not rebuild

    c.invalidate(loadProvider);
    drain();
    // The rebuild comes from the restart, before "load2" has any outcome.
    EXPECT_EQ(totalBuilds, 2);
    pending["load2"].complete(5);
    drain();
    EXPECT_EQ(c.read(totalProvider).requireValue(), 50);

    // A failure reaches the dependant as its error.
    c.invalidate(loadProvider);
    drain();
    pending["load3"].fail("no kernel");
    drain();
    EXPECT_EQ(c.read(totalProvider).errorText(), "no kernel");
}

// ---- streams ----

inline StreamController<int>* ticks = nullptr;
// Auto-dispose ties the stream subscription to the presence of listeners, which the first stream
// test observes through the controller's listener count.
inline const StreamProvider<int> tickProvider{"tickProvider", [](Ref&) { return ticks->stream(); },
                                              Disposal::autoDispose};
inline int tickSumBuilds = 0;
// Turns an event v into v * 2 through the provider's future, so it needs a new build for an event
// that comes after that future has finished.
inline const FutureProvider<int> tickTimesTwoProvider{"tickTimesTwoProvider", [](Ref& ref) {
                                                          ++tickSumBuilds;
                                                          return continueOn(ref.watch(tickProvider.future()),
                                                                            ref.context(), [](int v) { return v * 2; });
                                                      }};

TEST(StreamProviders, EventsBecomeStatesAndTheSubscriptionEndsWithTheState) {
    // Declared before the container and so destroyed after it; the provider's subscription ends
    // while the controller still exists.
    StreamController<int> controller;
    ticks = &controller;
    ProviderContainer c;
    std::vector<int> seen;
    auto sub = c.listen(tickProvider, [&](const auto&, const AsyncValue<int>& v) {
        if (v.isData()) seen.push_back(v.requireValue());
    });
    EXPECT_TRUE(c.read(tickProvider).isLoading());
    EXPECT_EQ(controller.listenerCount(), 1);
    controller.add(1);
    controller.add(2);
    // No drain is needed: stream events become states and reach a direct listener during add().
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    controller.addError(std::make_exception_ptr(std::runtime_error("feed lost")));
    auto failed = c.read(tickProvider);
    EXPECT_TRUE(failed.isError());
    EXPECT_EQ(failed.errorText(), "feed lost");
    // An error leaves the last event's value, 2, available beside it.
    EXPECT_EQ(*failed.valueOrNull(), 2);

    // Invalidation subscribes anew and cancels the old subscription.
    c.invalidate(tickProvider);
    drain();
    // One, not two: the new build subscribed and the old subscription is gone. No event has come
    // through the new one yet, so the state is still refreshing.
    EXPECT_EQ(controller.listenerCount(), 1);
    EXPECT_TRUE(c.read(tickProvider).isRefreshing());

    sub.close();
    drain();  // auto-dispose: the last listener is gone
    EXPECT_FALSE(c.contains(tickProvider));
    EXPECT_EQ(controller.listenerCount(), 0);
    ticks = nullptr;
}

// The first event, 3, finishes the future that the first build is waiting on and gives 6 without a
// rebuild. The second event, 4, brings a new future and a second build, which gives 8.
TEST(StreamProviders, TheFutureOfAStreamFollowsEveryEvent) {
    StreamController<int> controller;
    ticks = &controller;
    tickSumBuilds = 0;
    {
        ProviderContainer c;
        auto sub = c.listen(tickTimesTwoProvider, [](const auto&, const auto&) {});
        controller.add(3);
        drain();
        EXPECT_EQ(c.read(tickTimesTwoProvider).requireValue(), 6);
        controller.add(4);
        drain();
        EXPECT_EQ(c.read(tickTimesTwoProvider).requireValue(), 8);
        EXPECT_EQ(tickSumBuilds, 2);
    }
    // Destroying the container in the block above has to end the stream subscription as well.
    EXPECT_EQ(controller.listenerCount(), 0);
    ticks = nullptr;
}

// A value that counts its copies (moves are free), as a list of a million rows would feel them.
struct Counted {
    // A plain int, unlike the atomic counters of the row type further down, so it suits only
    // copies made on one thread.
    static inline int copies = 0;
    int value = 0;
    explicit Counted(int v) : value(v) {}
    Counted(const Counted& o) : value(o.value) { ++copies; }
    // The move leaves the counter alone, so a value passed along by moving costs nothing in these
    // checks.
    Counted(Counted&&) noexcept = default;
    Counted& operator=(const Counted& o) {
        value = o.value;
        ++copies;
        return *this;
    }
    Counted& operator=(Counted&&) noexcept = default;
    // Compares the value alone; the copy counter is static and takes no part.
    bool operator==(const Counted&) const = default;
};
inline StreamController<Counted>* countedFeed = nullptr;
inline const StreamProvider<Counted> countedStreamProvider{"countedStreamProvider",
                                                           [](Ref&) { return countedFeed->stream(); }};
inline Pending<Counted>* countedWork = nullptr;
inline const FutureProvider<Counted> countedFutureProvider{"countedFutureProvider",
                                                           [](Ref&) { return countedWork->future(); }};

// An event is copied once, from the stream into the provider; its state and its future then share that copy
// (a future provider copies once out of the future it follows).
TEST(StreamProviders, AnEventIsCopiedOnceAndItsStateAndFutureShareIt) {
    StreamController<Counted> controller;
    countedFeed = &controller;
    Pending<Counted> work;
    countedWork = &work;
    ProviderContainer c;
    auto streamSub = c.listen(countedStreamProvider, [](const auto&, const auto&) {});
    auto futureSub = c.listen(countedFutureProvider, [](const auto&, const auto&) {});
    // Reset after both listeners are attached, so that only copies caused by the event itself are
    // counted.
    Counted::copies = 0;
    controller.add(Counted(7));
    EXPECT_EQ(Counted::copies, 1);
    const AsyncValue<Counted> state = c.read(countedStreamProvider);
    const QFuture<Counted> future = c.read(countedStreamProvider.future());
    ASSERT_TRUE(future.isFinished());
    // Compares addresses, not values: two equal copies would pass a value check, but only a shared
    // object passes this one.
    EXPECT_EQ(state.valueOrNull(), &*future.constBegin());
    EXPECT_EQ(state.requireValue().value, 7);

    // Starts a separate count for the future provider. Its outcome travels through the event loop,
    // so this time the check comes after a drain.
    Counted::copies = 0;
    work.complete(Counted(9));
    drain();
    EXPECT_EQ(Counted::copies, 1);
    const QFuture<Counted> followed = c.read(countedFutureProvider.future());
    ASSERT_TRUE(followed.isFinished());
    EXPECT_EQ(c.read(countedFutureProvider).valueOrNull(), &*followed.constBegin());

    // The shared value outlives the provider's next outcome and the provider itself.
    controller.add(Counted(8));
    // The state taken earlier still holds 7 although the provider has moved on to 8, so a new
    // event must replace the shared value and not overwrite it.
    EXPECT_EQ(state.requireValue().value, 7);
    EXPECT_EQ(c.read(countedStreamProvider).requireValue().value, 8);
    countedFeed = nullptr;
    countedWork = nullptr;
}

// A row of a big table that counts its copies and notes where the marked row of a list is freed.
struct TracedRow {
    // These counters are atomic because rows may be freed on a background thread while the test
    // thread polls them.
    static inline std::atomic<int> copies{0};
    static inline std::atomic<int> freedOnTestThread{0};
    static inline std::atomic<int> freedElsewhere{0};
    static inline std::thread::id testThread;
    // Set on one row per list, so freeing a list of 200,000 rows adds one to a counter instead of
    // 200,000.
    bool marked = false;
    TracedRow() = default;
    TracedRow(const TracedRow& o) : marked(o.marked) { ++copies; }
    // Takes the mark away from the source. Otherwise the emptied row would also be counted when it
    // is destroyed.
    TracedRow(TracedRow&& o) noexcept : marked(std::exchange(o.marked, false)) {}
    TracedRow& operator=(const TracedRow& o) {
        marked = o.marked;
        ++copies;
        return *this;
    }
    TracedRow& operator=(TracedRow&& o) noexcept {
        marked = std::exchange(o.marked, false);
        return *this;
    }
    ~TracedRow() {
        // The conditional picks one of the two counters and the increment applies to the one
        // picked; rows without the mark are not counted.
        if (marked) ++(std::this_thread::get_id() == testThread ? freedOnTestThread : freedElsewhere);
    }
};
using TracedRows = SharedRows<TracedRow>;
inline StreamController<TracedRows>* tracedFeed = nullptr;
inline const StreamProvider<TracedRows> tracedRowsProvider{"tracedRowsProvider",
                                                           [](Ref&) { return tracedFeed->stream(); }};

// The count must be at least 1, because the last row gets the mark and back() on an empty vector
// is undefined. The rows are constructed in place and the vector is moved, so making a list adds
// nothing to the copy counter.
TracedRows tracedRows(std::size_t count) {
    std::vector<TracedRow> rows(count);
    rows.back().marked = true;
    return TracedRows(std::move(rows));
}

// A table read of 200,000 rows reaches the provider's state, its future and their readers without a row
// copied, and the list it replaces is freed off the container's thread.
TEST(StreamProviders, ABigSharedListIsNeverCopiedNorFreedOnTheContainerThread) {
    // Recorded before any row exists, because the row's destructor compares against it.
    TracedRow::testThread = std::this_thread::get_id();
    StreamController<TracedRows> controller;
    tracedFeed = &controller;
    ProviderContainer c;
    auto sub = c.listen(tracedRowsProvider, [](const auto&, const auto&) {});
    TracedRow::copies = 0;
    TracedRow::freedOnTestThread = 0;
    TracedRow::freedElsewhere = 0;
    {
        // The block limits how long the test holds the first list through state and future. Once
        // it ends, nothing in the test keeps those rows alive.
        TracedRows first = tracedRows(200'000);
        // The buffer's address is taken before the list is moved away; finding the same address
        // later proves that the rows were neither copied nor reallocated.
        const TracedRow* firstRows = first.rows().data();
        controller.add(std::move(first));
        const AsyncValue<TracedRows> state = c.read(tracedRowsProvider);
        const QFuture<TracedRows> future = c.read(tracedRowsProvider.future());
        ASSERT_TRUE(future.isFinished());
        EXPECT_EQ(state.requireValue().rows().data(), firstRows);
        // result() returns a TracedRows by value, yet that object must refer to the same rows as
        // the state.
        EXPECT_TRUE(future.result().sharesRowsWith(state.requireValue()));
        EXPECT_EQ(state.requireValue().size(), 200'000u);

        controller.add(tracedRows(200'000));
        EXPECT_EQ(state.requireValue().rows().data(), firstRows);  // a reader's hold outlives the next read
    }
    EXPECT_EQ(TracedRow::copies, 0);
    // Polls for up to 500 rounds of 10 ms, about 5 seconds, since the rows are freed on another
    // thread at a moment the test does not control.
    for (int i = 0; i < 500 && TracedRow::freedElsewhere == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Exactly one: the first list has been freed, while the second is still the provider's current
    // value, as the size check after this confirms.
    EXPECT_EQ(TracedRow::freedElsewhere, 1);
    EXPECT_EQ(TracedRow::freedOnTestThread, 0);
    EXPECT_EQ(c.read(tracedRowsProvider).requireValue().size(), 200'000u);
    tracedFeed = nullptr;
}

// A value made on the test thread whose one probe, shared by its copies, notes the thread it is freed on.
struct FreedProbe {
    // Compared with the freed counts at the end, to show that no probe is lost or freed twice.
    static inline std::atomic<int> made{0};
    static inline std::atomic<int> freedOnTestThread{0};
    static inline std::atomic<int> freedElsewhere{0};
    static inline std::thread::id testThread;
    FreedProbe() { ++made; }
    // Copying is forbidden, so one value has one probe and its single destruction marks the moment
    // the last holder let go.
    FreedProbe(const FreedProbe&) = delete;
    FreedProbe& operator=(const FreedProbe&) = delete;
    ~FreedProbe() { ++(std::this_thread::get_id() == testThread ? freedOnTestThread : freedElsewhere); }
};
// Copying the value only adds a reference to the probe. The thread recorded is therefore that of
// whichever copy goes last.
struct ProbedValue {
    std::shared_ptr<const FreedProbe> probe;
};
// One promise per build, in build order, so the index in the vector is the number of the build
// counted from 0.
inline std::vector<std::shared_ptr<QPromise<ProbedValue>>>* probedBuilds = nullptr;
inline const FutureProvider<ProbedValue> probedProvider{"probedProvider", [](Ref&) {
                                                            auto promise = std::make_shared<QPromise<ProbedValue>>();
                                                            promise->start();
                                                            probedBuilds->push_back(promise);
                                                            return promise->future();
                                                        }};

// Completes build `i` with a new value and lets go of the test's own hold on it.
void completeProbedBuild(std::size_t i) {
    // Works on the slot itself. The reset below empties the slot but does not remove it, so later
    // builds keep their indexes.
    auto& promise = (*probedBuilds)[i];
    promise->addResult(ProbedValue{std::make_shared<const FreedProbe>()});
    promise->finish();
    // Without this the promise would keep the result alive through the test's vector, and its
    // probe would not be freed when the provider lets go.
    promise.reset();
}

// Sums both threads' counters and waits up to about 5 seconds for them to reach the count. After a
// last drain it requires equality, so one probe freed too many fails as well as one too few. The
// count is the running total since the counters were reset.
bool probesFreed(int count) {
    for (int i = 0; i < 500 && FreedProbe::freedOnTestThread + FreedProbe::freedElsewhere < count; ++i) {
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    drain();
    return FreedProbe::freedOnTestThread + FreedProbe::freedElsewhere == count;
}

// A replaced value, the late outcome of a build that is over, and what a disposed container held are each
// freed once, and never on the container's thread, whoever let go of them last.
TEST(AsyncValues, ValuesLetGoOfAreFreedOnceAndOffTheContainerThread) {
    FreedProbe::testThread = std::this_thread::get_id();
    FreedProbe::made = 0;
    FreedProbe::freedOnTestThread = 0;
    FreedProbe::freedElsewhere = 0;
    std::vector<std::shared_ptr<QPromise<ProbedValue>>> builds;
    probedBuilds = &builds;
    {
        ProviderContainer c;
        auto sub = c.listen(probedProvider, [](const auto&, const auto&) {});
        completeProbedBuild(0);
        drain();
        {
            const AsyncValue<ProbedValue> reader = c.read(probedProvider);  // a reader's copy, dropped first
            ASSERT_TRUE(reader.isData());
        }
        // The read after the invalidation starts build 1 at once instead of on the next turn. The
        // first value is kept beside the loading state until that build completes, which frees it.
        c.invalidate(probedProvider);
        c.read(probedProvider);
        completeProbedBuild(1);  // replaces the first value
        drain();
        ASSERT_TRUE(probesFreed(1));

        // Starts build 2 and then overtakes it with build 3, so that build 2 can be completed
        // after it is over.
        c.invalidate(probedProvider);
        c.read(probedProvider);
        c.invalidate(probedProvider);
        c.read(probedProvider);
        ASSERT_EQ(builds.size(), 4u);
        completeProbedBuild(2);  // late: its build is over
        drain();
        // The second freed value is the late one from build 2. The value of build 1 is still held
        // until build 3 replaces it, which brings the total to three.
        ASSERT_TRUE(probesFreed(2));
        completeProbedBuild(3);
        drain();
        ASSERT_TRUE(probesFreed(3));
        ASSERT_TRUE(c.read(probedProvider).isData());
    }
    // The fourth is the value of build 3, released by the container's destructor.
    ASSERT_TRUE(probesFreed(4));
    EXPECT_EQ(FreedProbe::made, 4);
    EXPECT_EQ(FreedProbe::freedOnTestThread, 0);
    EXPECT_EQ(FreedProbe::freedElsewhere, 4);
    probedBuilds = nullptr;
}

// ---- notifiers ----

class Basket : public Notifier<std::vector<std::string>> {
public:
    std::vector<std::string> build() override {
        ++builds;
        // The watch makes the list depend on the count: a change retires this object and the
        // provider builds a new notifier with an empty list.
        ref().watch(countProvider);  // a new count starts a new basket
        return {};
    }
    void add(const std::string& item) {
        // A notifier that has been retired may still be held by a caller. Returning here makes a
        // late add() do nothing, where state() would throw.
        if (!mounted()) return;
        // Works on a copy and hands the whole list to setState(), so listeners are told of a
        // complete new value instead of an edit in place.
        auto next = state();
        next.push_back(item);
        setState(std::move(next));
    }
    static inline int builds = 0;
};
inline const NotifierProvider<Basket> basketProvider{"basketProvider"};

TEST(Notifiers, StateChangesNotifyAndARebuildRetiresTheOldNotifier) {
    ProviderContainer c;
    int heard = 0;
    auto sub = c.listen(basketProvider, [&](const auto&, const auto&) { ++heard; });
    auto basket = c.read(basketProvider.notifier());
    basket->add("apple");
    basket->add("pear");
    // Two changes made by the notifier itself give two calls at once, without a drain. This
    // differs from derived providers, whose changes within a turn are merged.
    EXPECT_EQ(heard, 2);
    EXPECT_EQ(c.read(basketProvider), (std::vector<std::string>{"apple", "pear"}));

    c.read(countProvider.notifier())->set(9);
    // The count change rebuilds the provider here; the handle held in basket now refers to the
    // retired notifier.
    drain();
    EXPECT_FALSE(basket->mounted());
    basket->add("plum");  // ignored: no longer the live notifier
    EXPECT_TRUE(c.read(basketProvider).empty());
    EXPECT_THROW(basket->state(), ProviderDisposedError);
    auto fresh = c.read(basketProvider.notifier());
    EXPECT_NE(fresh, basket);
    fresh->add("fig");
    EXPECT_EQ(c.read(basketProvider), std::vector<std::string>{"fig"});
}

class Session : public AsyncNotifier<std::string> {
public:
    QFuture<std::string> build() override { return readyFuture<std::string>("guest"); }
    // Hands the work to track(), which puts the state into loading and later takes over the
    // outcome unless newer work has been tracked meanwhile.
    void signIn(QFuture<std::string> work) { track(std::move(work)); }
};
inline const AsyncNotifierProvider<Session> sessionProvider{"sessionProvider"};

// The ready future makes "guest" available right after listening. The second sign-in replaces the
// first as the tracked work, so "ana" stays even though "bob" finishes later.
TEST(Notifiers, AsyncNotifierTracksWorkAndDropsSupersededOutcomes) {
    ProviderContainer c;
    auto sub = c.listen(sessionProvider, [](const auto&, const auto&) {});
    EXPECT_EQ(c.read(sessionProvider).requireValue(), "guest");
    auto session = c.read(sessionProvider.notifier());
    Pending<std::string> slow, fast;
    session->signIn(slow.future());
    EXPECT_TRUE(c.read(sessionProvider).isLoading());
    // Tracking new work keeps the earlier value readable, as a refresh does.
    EXPECT_EQ(*c.read(sessionProvider).valueOrNull(), "guest");
    session->signIn(fast.future());
    fast.complete("ana");
    drain();
    slow.complete("bob");
    drain();
    EXPECT_EQ(c.read(sessionProvider).requireValue(), "ana");
}

// ---- overrides ----

class FakeBasket : public Basket {
public:
    // Does not watch the count, unlike the class it replaces, so its list does not depend on it.
    std::vector<std::string> build() override { return {"fake"}; }
};

// Covers a fixed value, a fixed asynchronous value, a notifier factory, one pinned family member
// and a replaced family builder. The original load builder must not run here: it would use
// pendingByName, which is null outside its fixture.
TEST(Overrides, ValuesFactoriesAndFamilyMembers) {
    ProviderContainer c({
        countProvider.overrideWithValue(20),
        loadProvider.overrideWithValue(99),
        basketProvider.overrideWith([] { return std::make_shared<FakeBasket>(); }),
        rangeLabelProvider(Range{"x", 1}).overrideWithValue("pinned"),
        lengthProvider.overrideWith([](Ref&, const std::string&) { return readyFuture(-1); }),
    });
    EXPECT_EQ(c.read(doubledProvider), 40);  // a dependant sees the override
    EXPECT_EQ(c.read(loadProvider).requireValue(), 99);
    EXPECT_EQ(c.read(basketProvider), std::vector<std::string>{"fake"});
    EXPECT_EQ(c.read(rangeLabelProvider(Range{"x", 1})), "pinned");
    // Only the pinned key is replaced. This other member runs the normal builder and sees the
    // overridden count of 20.
    EXPECT_EQ(c.read(rangeLabelProvider(Range{"x", 2})), "x/2/20");
    EXPECT_EQ(c.read(lengthProvider("anything")).requireValue(), -1);

    // Another container is untouched.
    ProviderContainer plain;
    EXPECT_EQ(plain.read(doubledProvider), 2);
}

// ---- auto-dispose and keep-alive ----

inline int draftDisposals = 0;
inline const StateProvider<std::string> draftProvider{"draftProvider",
                                                      [](Ref& ref) {
                                                          ref.onDispose([] { ++draftDisposals; });
                                                          return std::string("empty");
                                                      },
                                                      Disposal::autoDispose};
// Points at the link owned by the running test. It must be set before cachedProvider is read,
// because the builder writes the link through it.
inline KeepAliveLink* cacheLink = nullptr;
inline const Provider<int> cachedProvider{"cachedProvider",
                                          [](Ref& ref) {
                                              *cacheLink = ref.keepAlive();
                                              return 5;
                                          },
                                          Disposal::autoDispose};
// Forms a chain of two auto-disposed providers, where the watch is the only thing holding the
// draft.
inline const Provider<std::string> draftEchoProvider{
    "draftEchoProvider", [](Ref& ref) { return ref.watch(draftProvider); }, Disposal::autoDispose};

// Closing the last listener does not dispose at once; the check happens on the next turn. A
// listener that arrives before then saves the state, which is why "typed" survives the swap to
// sub3.
TEST(AutoDispose, StateGoesWithItsLastListenerOnTheNextTurn) {
    ProviderContainer c;
    draftDisposals = 0;
    auto sub = c.listen(draftProvider, [](const auto&, const auto&) {});
    c.read(draftProvider.notifier())->set("typed");
    auto sub2 = c.listen(draftProvider, [](const auto&, const auto&) {});
    sub.close();
    drain();
    EXPECT_EQ(c.read(draftProvider), "typed");  // one listener is left
    sub2.close();
    // Swapping listeners within one turn keeps the state.
    auto sub3 = c.listen(draftProvider, [](const auto&, const auto&) {});
    drain();
    EXPECT_EQ(c.read(draftProvider), "typed");
    sub3.close();
    drain();
    EXPECT_FALSE(c.contains(draftProvider));
    // One disposal so far, although the listeners changed several times; the state was kept
    // throughout and went only with sub3.
    EXPECT_EQ(draftDisposals, 1);
    EXPECT_EQ(c.read(draftProvider), "empty");  // a fresh state
    drain();                                    // a bare read does not keep it either
    EXPECT_FALSE(c.contains(draftProvider));

    // A dependant keeps it alive; the chain goes together.
    auto echo = c.listen(draftEchoProvider, [](const auto&, const auto&) {});
    drain();
    EXPECT_TRUE(c.contains(draftProvider));
    // Closing the echo's listener removes the echo, and with it the last user of the draft, all
    // within one drain().
    echo.close();
    drain();
    EXPECT_FALSE(c.contains(draftEchoProvider));
    EXPECT_FALSE(c.contains(draftProvider));

    // Keep-alive providers stay without listeners.
    c.read(countProvider);
    drain();
    EXPECT_TRUE(c.contains(countProvider));
}

TEST(AutoDispose, KeepAliveLinkHoldsTheStateUntilClosed) {
    ProviderContainer c;
    KeepAliveLink link;
    cacheLink = &link;
    // The read has no listener behind it, so the open link alone keeps the state through the
    // following drain().
    EXPECT_EQ(c.read(cachedProvider), 5);
    drain();
    EXPECT_TRUE(c.contains(cachedProvider));
    EXPECT_TRUE(link.isOpen());
    link.close();
    drain();
    EXPECT_FALSE(c.contains(cachedProvider));
    cacheLink = nullptr;
}

// ---- disposal order ----

inline const Provider<int> baseResourceProvider{"baseResourceProvider", [](Ref& ref) {
                                                    // Appends a fixed name on disposal, so the log shows
                                                    // the order in which the chain is taken down.
                                                    ref.onDispose([] { events.push_back("base"); });
                                                    return 1;
                                                }};
inline const Provider<int> middleResourceProvider{"middleResourceProvider", [](Ref& ref) {
                                                      ref.onDispose([] { events.push_back("middle"); });
                                                      return ref.watch(baseResourceProvider) + 1;
                                                  }};
inline const Provider<int> topResourceProvider{"topResourceProvider", [](Ref& ref) {
                                                   ref.onDispose([] { events.push_back("top"); });
                                                   return ref.watch(middleResourceProvider) + 1;
                                               }};

// The values add up as 1, 2 and 3 from base to top. Disposal has to run the other way, so that a
// dependant's callback runs while what it depends on has not been disposed yet.
TEST(Disposal, TheContainerDisposesDependantsBeforeWhatTheyDependOn) {
    events.clear();
    {
        ProviderContainer c;
        // Read the base first so that creation order differs from dependency order.
        c.read(baseResourceProvider);
        EXPECT_EQ(c.read(topResourceProvider), 3);
    }
    EXPECT_EQ(events, (std::vector<std::string>{"top", "middle", "base"}));
}

TEST(Disposal, ARefOutlivingItsBuildRefusesToWork) {
    // Static so that the captureless builder can store its Ref here; the reset at the end keeps
    // that Ref from living until program exit.
    static std::optional<Ref> kept;
    static const Provider<int> leakyProvider{"leakyProvider", [](Ref& ref) {
                                                 kept = ref;
                                                 return ref.watch(countProvider);
                                             }};
    ProviderContainer c;
    c.read(leakyProvider);
    ASSERT_TRUE(kept && kept->mounted());
    c.invalidate(leakyProvider);
    // The Ref is dead as soon as the provider is invalidated, before any read or turn of the event
    // loop has rebuilt it.
    EXPECT_FALSE(kept->mounted());
    EXPECT_THROW(kept->read(countProvider), ProviderDisposedError);
    kept.reset();
}

// Here the state behind the Ref is gone entirely, not merely out of date. Calls on the Ref must
// still end in the documented exception, and its message must still name the provider.
TEST(Disposal, ARefOfAnAutoDisposedProviderFailsCleanlyAfterItsStateIsFreed) {
    static std::optional<Ref> kept;
    static const Provider<int> fleetingProvider{"fleetingProvider",
                                                [](Ref& ref) {
                                                    kept = ref;
                                                    return 7;
                                                },
                                                Disposal::autoDispose};
    ProviderContainer c;
    {
        auto sub = c.listen(fleetingProvider, [](const auto&, const auto&) {});
        EXPECT_EQ(c.read(fleetingProvider), 7);
    }
    drain();
    ASSERT_FALSE(c.contains(fleetingProvider));  // the element is gone, the Ref is not
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->mounted());
    try {
        kept->read(countProvider);
        ADD_FAILURE() << "expected ProviderDisposedError";
    } catch (const ProviderDisposedError& e) {
        EXPECT_NE(std::string(e.what()).find("fleetingProvider"), std::string::npos) << e.what();
    }
    EXPECT_THROW(kept->onDispose([] {}), ProviderDisposedError);
    EXPECT_THROW(kept->keepAlive(), ProviderDisposedError);
    kept.reset();
}

// ---- threads ----

// Runs `fn` on another thread and tells whether it threw ProviderThreadError.
bool refusedOffThread(const std::function<void()>& fn) {
    // Written by the worker and read only after join(), so the two threads never touch it at the
    // same time. An exception of another type would leave the thread function and terminate the
    // program.
    bool refused = false;
    std::thread worker([&] {
        try {
            fn();
        } catch (const ProviderThreadError&) {
            refused = true;
        }
    });
    worker.join();
    return refused;
}

TEST(Threads, EveryEntryPointRefusesCallsFromAnotherThread) {
    static std::optional<Ref> live;
    static const Provider<int> anchoredProvider{"anchoredProvider", [](Ref& ref) {
                                                    live = ref;
                                                    return 1;
                                                }};
    ProviderContainer c;
    c.read(anchoredProvider);
    auto counter = c.read(countProvider.notifier());
    auto basket = c.read(basketProvider.notifier());
    auto sub = c.listen(countProvider, [](const auto&, const auto&) {});
    // Reference value for the check that the refused set() changed nothing.
    const int before = c.read(countProvider);

    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"container read", [&] { c.read(countProvider); }},
        {"container listen", [&] { auto s = c.listen(countProvider, [](const auto&, const auto&) {}); }},
        {"container invalidate", [&] { c.invalidate(countProvider); }},
        {"container flush", [&] { c.flush(); }},
        {"Ref::watch", [&] { live->watch(countProvider); }},
        {"Ref::read", [&] { live->read(countProvider); }},
        {"Ref::invalidateSelf", [&] { live->invalidateSelf(); }},
        {"Notifier::setState", [&] { counter->set(before + 1); }},
        {"Notifier::state", [&] { basket->state(); }},
        {"subscription close", [&] { sub.close(); }},
    };
    // The calls run one after another, each on a thread of its own, while this thread waits in
    // join(). The name tells which entry point failed to refuse.
    for (const auto& [name, call] : calls) EXPECT_TRUE(refusedOffThread(call)) << name;

    // Nothing changed, and the subscription still works on its own thread.
    EXPECT_EQ(c.read(countProvider), before);
    // The refused close() must not have half-closed the subscription; closing it here, on its own
    // thread, works.
    EXPECT_TRUE(sub.isActive());
    EXPECT_TRUE(live->mounted());
    sub.close();
    EXPECT_FALSE(sub.isActive());
    live.reset();
}

TEST(Threads, ASubscriptionDroppedOnAnotherThreadOnlyFallsSilent) {
    ProviderContainer c;
    int heard = 0;
    // Kept in a unique_ptr so that another thread can run the destructor. Destroying a
    // subscription is allowed there, while an explicit close() is refused.
    auto sub =
        std::make_unique<ProviderSubscription>(c.listen(countProvider, [&](const auto&, const auto&) { ++heard; }));
    std::thread([&] { sub.reset(); }).join();  // must neither throw nor touch the element
    c.read(countProvider.notifier())->set(c.read(countProvider) + 1);
    EXPECT_EQ(heard, 0);
}

// ---- shared dependencies ----

// Layer l, node i watches both nodes of layer l - 1: 2^depth paths lead to the bottom.
extern const ProviderFamily<long long, std::pair<int, int>> latticeProvider;
const ProviderFamily<long long, std::pair<int, int>> latticeProvider{
    "latticeProvider", [](Ref& ref, const std::pair<int, int>& node) -> long long {
        // Both nodes of the bottom layer give the count itself, so a node on layer l is worth the
        // count times 2^l.
        if (node.first == 0) return ref.watch(countProvider);
        return ref.watch(latticeProvider({node.first - 1, 0})) + ref.watch(latticeProvider({node.first - 1, 1}));
    }};

// Node {40, 0} rests on two nodes in each of the layers 0 to 39, so 81 states are enough, while
// following each path would take 2^40 steps. The test finishes in reasonable time only if shared
// nodes are visited once.
TEST(SharedDependencies, ReadsWalkEachDependencyOnceWhileSomethingIsStale) {
    ProviderContainer c;
    EXPECT_EQ(c.read(latticeProvider({40, 0})), 1LL << 40);
    // A state marked out of date and never read again must not make reads walk every path.
    c.read(serialProvider);
    c.invalidate(serialProvider);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(c.read(latticeProvider({40, 0})), 1LL << 40);
    // Makes the whole lattice out of date. The other top node is then built on refreshed layers
    // and gives 3 times 2^40.
    c.read(countProvider.notifier())->set(3);
    EXPECT_EQ(c.read(latticeProvider({40, 1})), 3LL << 40);
}

// ---- cycles ----

extern const Provider<int> pingProvider;
// Watches a provider that watches this one back. Neither can finish its first build, so reading
// either has to end in an error.
inline const Provider<int> pongProvider{"pongProvider", [](Ref& ref) { return ref.watch(pingProvider) + 1; }};
const Provider<int> pingProvider{"pingProvider", [](Ref& ref) { return ref.watch(pongProvider) + 1; }};
inline const FutureProvider<int> selfProvider{"selfProvider", [](Ref& ref) {
                                                  // The shortest cycle: the provider asks for its own
                                                  // value during its own build.
                                                  ref.watch(selfProvider);
                                                  return readyFuture(1);
                                              }};

// For plain providers the cycle error leaves read() as an exception that spells out the path. For
// a future provider the same failure in the build becomes its error state, so read() returns
// normally.
TEST(Cycles, AreReportedAsErrorsNotRecursion) {
    ProviderContainer c;
    try {
        c.read(pingProvider);
        FAIL() << "expected a cycle error";
    } catch (const ProviderCycleError& e) {
        EXPECT_NE(std::string(e.what()).find("pingProvider -> pongProvider -> pingProvider"), std::string::npos)
            << e.what();
    }
    auto self = c.read(selfProvider);
    ASSERT_TRUE(self.isError());
    EXPECT_TRUE(self.errorText().contains("selfProvider"));
}

}  // namespace
}  // namespace qv
