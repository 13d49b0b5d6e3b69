#include "portfolio/data/cached_projection.h"
#include "support/resident_memory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

constexpr int kCachedTestAccounts = 200;
constexpr int kCachedTestDays = 100;  // one account's points stay below the size the allocator maps on its own

// A projection as a load gives it (its stored rest read), with the series of many accounts over years;
// `between` gets a small block after each account's points, so that freeing the points leaves holes
// among blocks that stay rather than shrinking the heap from its top.
std::shared_ptr<CachedProjection> largeLoadedProjection(std::vector<std::unique_ptr<char[]>>& between) {
    auto cached = std::make_shared<CachedProjection>();
    auto rest = std::make_shared<StoredRest>();
    StoredRest::Parts parts;
    parts.usable = true;
    rest->deliver(std::move(parts));
    cached->rest = rest;
    for (int a = 0; a < kCachedTestAccounts; ++a) {
        ValuationSeries series;
        series.scopeId = "account-" + std::to_string(a);
        series.currency = "USD";
        series.points.reserve(kCachedTestDays);
        for (int d = 0; d < kCachedTestDays; ++d) {
            DailyValuation v;
            v.scopeId = series.scopeId;
            v.date = LocalDate::fromEpochDay(18'000 + d);
            v.accountCurrency = "USD";
            v.totalValue = Decimal::fromUnscaled(100'000 + d, 2);
            series.points.push_back(std::move(v));
        }
        const std::string id = series.scopeId;
        cached->seriesByAccount.put(id, std::move(series));
        between.emplace_back(new char[64]);
    }
    return cached;
}

// A large projection loaded from the store is let go of on a worker while the next step already
// writes: the heap its parts freed must go back once it is gone, or the write's buffers come on top.
TEST(CachedProjectionHeap, ALargeLoadedProjectionHandsItsFreedHeapBackOnceGone) {
    if (const char* why = testing::heapTrimUnavailable()) GTEST_SKIP() << why;
    std::vector<std::unique_ptr<char[]>> between;
    auto cached = largeLoadedProjection(between);
    std::size_t bytes = 0;
    for (const auto& entry : cached->seriesByAccount) bytes += entry.second.points.size() * sizeof(DailyValuation);
    const long freedKiB = static_cast<long>(bytes / 1024);
    ASSERT_GT(freedKiB, 8 * 1024);

    const long before = testing::residentKiB();
    cached.reset();
    long after = testing::residentKiB();
    for (int i = 0; i < 100 && before - after < freedKiB / 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        after = testing::residentKiB();
    }
    EXPECT_GE(before - after, freedKiB / 2) << "resident " << before << " KiB before, " << after << " after";
    EXPECT_EQ(between.size(), static_cast<std::size_t>(kCachedTestAccounts));  // they keep the holes from the top
}

// A copy (as a run keeps one) holds the same parts and is a projection of its own: letting the
// original go leaves the copy whole.
TEST(CachedProjectionHeap, ACopyOutlivesTheProjectionItWasCopiedFrom) {
    std::vector<std::unique_ptr<char[]>> between;
    auto original = largeLoadedProjection(between);
    original->version = 7;
    original->asOfKey = "2026-12-28";
    auto copy = std::make_shared<CachedProjection>(*original);
    CachedProjection source(*original);
    CachedProjection moved(std::move(source));
    original.reset();
    for (const CachedProjection* p : {copy.get(), &moved}) {
        EXPECT_EQ(p->version, 7);
        EXPECT_EQ(p->asOfKey, "2026-12-28");
        ASSERT_EQ(p->seriesByAccount.size(), static_cast<std::size_t>(kCachedTestAccounts));
        const ValuationSeries* last = p->seriesByAccount.find("account-" + std::to_string(kCachedTestAccounts - 1));
        ASSERT_NE(last, nullptr);
        ASSERT_EQ(last->points.size(), static_cast<std::size_t>(kCachedTestDays));
        EXPECT_EQ(last->points.back().totalValue, Decimal::fromUnscaled(100'000 + kCachedTestDays - 1, 2));
        EXPECT_TRUE(p->rest && p->rest->ready());
    }
}

}  // namespace
}  // namespace qv
