/*
 * Exercises the channel registry from both sides: handlers that answer at once, handlers that
 * answer through a future, event listeners, and callers on the home thread or on plain worker
 * threads. Each test builds its own registry, so no registration carries over. Where a worker
 * needs the home thread for its answer, the test serves events until the worker reports back and
 * joins it only then, because joining first would block the very thread its handler runs on.
 */
#include "platform/channels/channel_registry.h"

#include "support/fake_channel_handler.h"
#include "support/serve_events.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPromise>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace qv {
namespace {

TEST(ChannelRegistry, CallWithoutHandlerIsNotImplemented) {
    ChannelRegistry registry;
    // The exception is caught by hand because its type alone is not enough here: the test also
    // asks whether it reports the not-implemented case.
    try {
        registry.invoke("quenvale/scanner", "scan");
        FAIL() << "expected not-implemented";
    } catch (const ChannelException& e) {
        EXPECT_TRUE(e.isNotImplemented());
    }
}

TEST(ChannelRegistry, HandlerAnswersAndUnknownMethodIsNotImplemented) {
    ChannelRegistry registry;
    testing::FakeChannelHandler fake(registry, "quenvale/preferences");
    fake.answers["get"] = "dark";
    EXPECT_EQ(registry.invoke("quenvale/preferences", "get", {{"key", "theme"}}), "dark");
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].arguments["key"], "theme");
    // The channel has a handler, but the fake holds no answer for this method, so the call still
    // ends in an exception.
    EXPECT_THROW(registry.invoke("quenvale/preferences", "frobnicate"), ChannelException);
}

TEST(ChannelRegistry, KeepsRegistrationOrderAndReplacesInPlace) {
    ChannelRegistry registry;
    registry.registerHandler("a", [](auto&, auto&) { return nlohmann::json(1); });
    registry.registerHandler("b", [](auto&, auto&) { return nlohmann::json(2); });
    // Registering "a" again takes over its old place: the list stays a, b instead of becoming b, a
    // or a, b, a, and a call gives 3, not 1.
    registry.registerHandler("a", [](auto&, auto&) { return nlohmann::json(3); });
    EXPECT_EQ(registry.registeredChannels(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(registry.invoke("a", "x"), 3);
    registry.unregisterHandler("a");
    EXPECT_FALSE(registry.hasHandler("a"));
}

TEST(ChannelRegistry, StreamListenersStopWhenSubscriptionDropped) {
    ChannelRegistry registry;
    int seen = 0;
    {
        // The inner scope exists to end the life of `sub`: the 2 arrives while it is alive, the 5
        // after it is gone, so `seen` stays 2 instead of reaching 7.
        auto sub = registry.listen("events", [&](const nlohmann::json& e) { seen += e.get<int>(); });
        registry.publish("events", 2);
    }
    registry.publish("events", 5);
    EXPECT_EQ(seen, 2);
}

TEST(ChannelRegistry, HandlersRunOnTheHomeThreadWhileWorkersWaitForTheirAnswer) {
    ChannelRegistry registry;
    // Atomic because a handler running off the home thread, the very failure counted here, could
    // run on several workers at once.
    std::atomic<int> offHome{0};
    registry.registerHandler("echo", [&](const std::string&, const nlohmann::json& args) {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++offHome;
        return args;
    });
    constexpr int kWorkers = 6;
    std::atomic<int> answered{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i) {
        // `i` is copied because the loop changes it while the threads run; the rest is captured by
        // reference, which holds because every worker is joined before the test returns.
        workers.emplace_back([&, i] {
            // Each worker compares the reply with its own number, so answers swapped between
            // callers would leave `answered` below 6.
            if (registry.invoke("echo", "m", {{"n", i}}) == nlohmann::json{{"n", i}}) ++answered;
        });
    }
    EXPECT_TRUE(testing::serveEventsUntil([&] { return answered == kWorkers; }));
    for (auto& w : workers) w.join();
    EXPECT_EQ(offHome, 0);
}

TEST(ChannelRegistry, AnAsyncHandlerGivesTheHomeThreadAFutureAndRefusesToBlockIt) {
    ChannelRegistry registry;
    // Keeps the promises alive after the handler returns: a QPromise destroyed before it is
    // finished cancels its future.
    std::vector<std::shared_ptr<QPromise<nlohmann::json>>> pending;
    registry.registerAsyncHandler("slow", [&pending](const std::string&, const nlohmann::json&) {
        auto promise = std::make_shared<QPromise<nlohmann::json>>();
        promise->start();
        pending.push_back(promise);
        return promise->future();
    });
    auto answer = registry.call("slow", "m");
    // The handler has already run when `call` returns on the home thread, so the first promise is
    // there without serving any events.
    auto promise = pending.at(0);
    EXPECT_FALSE(answer.isFinished());
    try {
        // Only this thread could finish the promise, further down, so waiting for it here would
        // never end; the registry has to throw instead.
        registry.invoke("slow", "m");
        FAIL() << "blocking the home thread on a pending answer must be refused";
    } catch (const ChannelException& e) {
        EXPECT_EQ(e.code(), ChannelRegistry::kWrongThread);
    }
    promise->addResult(nlohmann::json("done"));
    promise->finish();
    ASSERT_TRUE(answer.isFinished());
    EXPECT_EQ(answer.result(), "done");

    // A handler whose answer comes from a thread of its own may be waited for here.
    std::vector<std::thread> answerers;
    // The closing `true` is what separates this registration from "slow": it lets `invoke` wait on
    // the home thread, where the same kind of pending future was refused before.
    registry.registerAsyncHandler(
        "own-thread",
        [&answerers](const std::string&, const nlohmann::json&) {
            auto own = std::make_shared<QPromise<nlohmann::json>>();
            own->start();
            // The copied pointer keeps the promise alive once the handler has returned, and the
            // pause makes it likely that the future is still pending when `invoke` starts to wait.
            answerers.emplace_back([own] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                own->addResult(nlohmann::json("from its thread"));
                own->finish();
            });
            return own->future();
        },
        true);
    EXPECT_EQ(registry.invoke("own-thread", "m"), "from its thread");
    // A std::thread destroyed while still joinable terminates the process, so the answering thread
    // is joined even though its answer is already in.
    for (auto& t : answerers) t.join();

    // A worker's blocking call waits for the later answer without a nested event loop.
    registry.registerAsyncHandler("later", [](const std::string&, const nlohmann::json&) {
        auto later = std::make_shared<QPromise<nlohmann::json>>();
        later->start();
        // The timer fires from the event loop of the thread the handler runs on, so the home
        // thread must keep serving events while the worker is blocked.
        QTimer::singleShot(5, [later] {
            later->addResult(nlohmann::json(7));
            later->finish();
        });
        return later->future();
    });
    std::atomic<bool> got{false};
    std::thread worker([&] { got = registry.invoke("later", "m") == 7; });
    EXPECT_TRUE(testing::serveEventsUntil([&] { return got.load(); }));
    worker.join();
}

TEST(ChannelRegistry, AFailingHandlerIsAChannelErrorForTheCallerOnEveryPath) {
    ChannelRegistry registry;
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which does not convert to a json answer.
    registry.registerHandler("throws", [](const std::string&, const nlohmann::json&) -> nlohmann::json {
        throw std::runtime_error("disk on fire");
    });
    registry.registerHandler("typed", [](const std::string&, const nlohmann::json& args) -> nlohmann::json {
        return args.at("missing").get<int>();  // a json error, not a channel one
    });
    // A handler that throws a ChannelException itself keeps its own code; the other two are
    // reported under the general handler error.
    registry.registerHandler("denied", [](const std::string&, const nlohmann::json&) -> nlohmann::json {
        throw ChannelException("keychain_timeout", "no answer");
    });
    struct Case {
        const char* channel;
        std::string code;
    };
    // Each failure is provoked twice, first from the home thread and then from a worker, and both
    // callers must see the same code.
    for (const Case& c : {Case{"throws", ChannelRegistry::kHandlerError}, Case{"typed", ChannelRegistry::kHandlerError},
                          Case{"denied", "keychain_timeout"}}) {
        try {
            registry.invoke(c.channel, "m");
            ADD_FAILURE() << c.channel;
        } catch (const ChannelException& e) {
            EXPECT_EQ(e.code(), c.code) << c.channel;
        }
        // The worker's string is read only after join; the flag is what the two threads share.
        std::string fromWorker;
        std::atomic<bool> workerDone{false};
        std::thread worker([&] {
            try {
                registry.invoke(c.channel, "m");
            } catch (const ChannelException& e) {
                fromWorker = e.code();
            }
            // Set after the try block, so the wait also ends when the call wrongly succeeds;
            // `fromWorker` is then empty and the comparison below fails.
            workerDone = true;
        });
        testing::serveEventsUntil([&] { return workerDone.load(); });
        worker.join();
        EXPECT_EQ(fromWorker, c.code) << c.channel;
    }
}

TEST(ChannelRegistry, AThrowingListenerIsLoggedAndTheOthersStillHearTheEvent) {
    ChannelRegistry registry;
    int heard = 0;
    // The throwing listener subscribes first, so an exception that cut the delivery short would
    // show as `heard` staying 0. Both subscriptions are kept in variables because dropping one
    // ends its listening.
    auto bad = registry.listen("events", [](const nlohmann::json&) { throw std::runtime_error("listener bug"); });
    auto good = registry.listen("events", [&](const nlohmann::json& e) { heard += e.get<int>(); });
    EXPECT_NO_THROW(registry.publish("events", 3));
    EXPECT_EQ(heard, 3);
}

}  // namespace
}  // namespace qv
