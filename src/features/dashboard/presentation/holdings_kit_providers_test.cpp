/*
 * Checks the wait until the next day key against real daylight-saving changes, and that the day
 * provider has a value as soon as it is listened to. Both tests fix the time zone for their scope,
 * since the results depend on it.
 */
#include "features/dashboard/presentation/holdings_kit_providers.h"

#include "core/async/async_value.h"
#include "core/time/date_time.h"
#include "platform/security/clock_provider.h"
#include "platform/state/provider_container.h"
#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <memory>

namespace qv {
namespace {

TEST(HoldingsKitProvidersTest, NextDayKeyWaitFollowsTheLocalCalendar) {
    testing::ScopedTimeZone zone("Europe/Berlin");
    constexpr std::int64_t hour = 3'600'000;
    struct Case {
        DateTime now;
        std::int64_t want;
    };
    // On 30 March Berlin skips an hour, so from 00:30 to midnight takes 22.5 hours, not 23.5. Each
    // row adds the one second of margin after midnight.
    const Case cases[] = {
        {DateTime::local(2025, 3, 29, 12), 12 * hour + 1000},
        {DateTime::local(2025, 3, 30, 0, 30), 22 * hour + hour / 2 + 1000},  // a 23-hour day
        {DateTime::local(2025, 10, 26, 0, 0), 25 * hour + 1000},              // a 25-hour day
        {DateTime::local(2025, 12, 31, 23, 59, 59), 1000 + 1000},            // year overflow
        {DateTime::utc(2025, 6, 1, 21, 30), 30 * 60 * 1000 + 1000},            // 23:30 in Berlin
    };
    for (const auto& c : cases) EXPECT_EQ(millisecondsUntilNextDayKey(c.now), c.want) << c.now.toIso8601String();
}

TEST(HoldingsKitProvidersTest, CurrentDayEmitsAtOnce) {
    testing::ScopedTimeZone zone("Asia/Hong_Kong");
    testing::FakeClock clock(DateTime::utc(2025, 6, 1, 17, 0));  // 01:00 on June 2nd in Hong Kong
    // The clock lives on the stack, so the shared pointer gets a deleter that does nothing. It is
    // declared before the container and so outlives it.
    ProviderContainer container({clockProvider.overrideWithValue(std::shared_ptr<const Clock>(&clock, [](const Clock*) {}))});
    std::vector<std::string> days;
    // The subscription is held in a variable so that the provider is still being listened to when
    // it is read below.
    auto sub = container.listen(currentDayProvider, [&](const auto&, const AsyncValue<std::string>& next) {
        if (next.hasValue()) days.push_back(*next.valueOrNull());
    });
    const auto now = container.read(currentDayProvider);
    ASSERT_TRUE(now.hasValue());
    EXPECT_EQ(*now.valueOrNull(), "2025-06-02");
}

}  // namespace
}  // namespace qv
