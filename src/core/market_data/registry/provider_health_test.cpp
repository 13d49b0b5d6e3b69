/*
 * Checks the health service with scripted providers whose probes move the clock, throw or hang.
 * Caching is tested on a fake clock, so five minutes pass at once, while time-outs really wait but
 * use short limits. Hung probes block on a shared gate that is opened at the end, so their
 * detached threads can finish.
 */
#include "core/market_data/registry/provider_health.h"

#include "core/market_data/models/market_data_error.h"
#include "core/market_data/provider/market_data_provider.h"
#include "support/fake_clock.h"
#include "support/market_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace qv {
namespace {

using namespace std::chrono_literals;

// Lets a hung probe go once the test is over.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        // The predicate makes the order irrelevant: a probe that arrives after the release passes
        // straight through.
        cv.wait(lock, [&] { return open; });
    }
};

class ScriptedProvider final : public testing::StubMarketProvider {
public:
    // Counts before running the script, so a probe that throws is counted too. `probes` is
    // constructed after the base, so the callback must not run during base construction.
    ScriptedProvider(std::string id, std::function<void()> onProbe)
        : StubMarketProvider(std::move(id), 0, [this, onProbe = std::move(onProbe)] {
              ++probes;
              onProbe();
          }) {}

    // Atomic because probing threads increment it while the test thread reads it.
    std::atomic<int> probes{0};
};

class ProviderHealthTest : public ::testing::Test {
protected:
    // Runs even when a fatal assertion ends the test early, so a blocked probe is still let go.
    void TearDown() override { gate->release(); }

    testing::FakeClock clock;
    // Shared ownership keeps the gate alive for a detached probe that outlives the fixture.
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

TEST_F(ProviderHealthTest, ProbesConcurrentlyAndKeepsResultsFiveMinutes) {
    // The start time is taken before the probing thread exists, so moving the clock inside the
    // probe gives a latency of exactly 42 ms.
    auto yahoo = std::make_shared<ScriptedProvider>("YAHOO", [this] { clock.advanceMilliseconds(42); });
    auto sina = std::make_shared<ScriptedProvider>(
        "SINA", [] { throw MarketDataException(MarketDataErrorType::providerError, "SINA", "HTTP 503"); });
    ProviderHealthService health({yahoo, sina}, clock);
    EXPECT_EQ(health.isReachable("YAHOO"), std::nullopt);
    const DateTime start = clock.now();

    auto first = health.check();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_TRUE(first.at("YAHOO").reachable);
    EXPECT_EQ(first.at("YAHOO").checkedAt, start);
    EXPECT_EQ(first.at("YAHOO").latencyMs(), 42);
    EXPECT_EQ(first.at("YAHOO").error, std::nullopt);
    EXPECT_FALSE(first.at("SINA").reachable);
    EXPECT_EQ(first.at("SINA").error, "MarketDataException(providerError: SINA: HTTP 503)");
    EXPECT_EQ(health.isReachable("SINA"), false);

    const auto copy = health.lastResults();
    clock.set(start.addSeconds(299));
    health.check();
    EXPECT_EQ(yahoo->probes, 1);
    clock.set(start.addSeconds(300));  // exactly the TTL is not yet due
    health.check();
    EXPECT_EQ(yahoo->probes, 1);
    // SINA may have started after the other probe moved the clock by 42 ms. Its age is then
    // 300.958 s, still over the limit, so both are due.
    clock.set(start.addSeconds(301));
    auto third = health.check();
    EXPECT_EQ(yahoo->probes, 2);
    EXPECT_EQ(sina->probes, 2);
    EXPECT_EQ(third.at("YAHOO").checkedAt, start.addSeconds(301));
    EXPECT_EQ(copy.at("YAHOO").checkedAt, start);  // a copy handed out earlier stays as it was

    // No time has passed since the last round, so only the force flag can cause this third probe.
    health.check(true);
    EXPECT_EQ(yahoo->probes, 3);
}

TEST_F(ProviderHealthTest, HungProbeTimesOutAsUnreachable) {
    // A local copy lets the probe capture the shared pointer itself instead of the fixture.
    auto gate = this->gate;
    auto tencent = std::make_shared<ScriptedProvider>("TENCENT", [gate] { gate->wait(); });
    auto yahoo = std::make_shared<ScriptedProvider>("YAHOO", [] {});
    ProviderHealthService health({tencent, yahoo}, clock, std::nullopt, 50ms);

    auto results = health.check();
    EXPECT_FALSE(results.at("TENCENT").reachable);
    ASSERT_TRUE(results.at("TENCENT").error);
    EXPECT_NE(results.at("TENCENT").error->find("timed out"), std::string::npos);
    EXPECT_TRUE(results.at("YAHOO").reachable);

    gate->release();  // the late answer of the abandoned probe changes nothing
    // Gives the released thread time to store its late result before the check below.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(health.isReachable("TENCENT"), false);
}

TEST_F(ProviderHealthTest, TimeOutLatencyFollowsTheClock) {
    auto gate = this->gate;
    auto tencent = std::make_shared<ScriptedProvider>("TENCENT", [gate] { gate->wait(); });
    // A real clock is needed here: on a fake one that nobody moves, the measured latency of a
    // time-out would be zero.
    SystemClock real;
    ProviderHealthService health({tencent}, real, std::nullopt, 200ms);
    auto status = health.check().at("TENCENT");
    EXPECT_GE(status.latencyMs(), 200);
    EXPECT_LT(status.latencyMs(), 2000);
}

}  // namespace
}  // namespace qv
