/*
 * Drives the breaker with a hand-moved clock, so the waiting time is checked to the second without
 * sleeping. One test walks a circuit through opening, waiting and closing, and the other covers
 * failures while open and the effect of a success. Both rely on the default threshold and
 * duration.
 */
#include "core/market_data/registry/circuit_breaker.h"

#include "support/fake_clock.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(CircuitBreaker, OpensAfterThreeFailuresAndClosesAfter120Seconds) {
    testing::FakeClock clock;
    CircuitBreaker breaker(clock);
    EXPECT_TRUE(breaker.isAllowed("TENCENT"));  // never seen: closed
    breaker.recordFailure("TENCENT");
    breaker.recordFailure("TENCENT");
    EXPECT_TRUE(breaker.isAllowed("TENCENT"));
    breaker.recordFailure("TENCENT");
    EXPECT_FALSE(breaker.isAllowed("TENCENT"));
    EXPECT_TRUE(breaker.isAllowed("YAHOO"));  // per provider

    // At 119 s the wait is one second short. The next step reaches exactly 120 s, and the boundary
    // already counts as elapsed.
    clock.advanceSeconds(119);
    EXPECT_FALSE(breaker.isAllowed("TENCENT"));
    clock.advanceSeconds(1);
    EXPECT_TRUE(breaker.isAllowed("TENCENT"));

    // Fully closed: one failure does not reopen it, three do.
    breaker.recordFailure("TENCENT");
    EXPECT_TRUE(breaker.isAllowed("TENCENT"));
    breaker.recordFailure("TENCENT");
    breaker.recordFailure("TENCENT");
    EXPECT_FALSE(breaker.isAllowed("TENCENT"));
}

TEST(CircuitBreaker, FurtherFailuresRestampAndSuccessResets) {
    testing::FakeClock clock;
    CircuitBreaker breaker(clock);
    for (int i = 0; i < 3; ++i) breaker.recordFailure("SINA");
    clock.advanceSeconds(100);
    breaker.recordFailure("SINA");  // stamps the opening again
    clock.advanceSeconds(100);
    // 200 s have passed since the first opening but only 100 s since the second stamp, so requests
    // stay blocked; 20 s more completes the 120.
    EXPECT_FALSE(breaker.isAllowed("SINA"));
    clock.advanceSeconds(20);
    EXPECT_TRUE(breaker.isAllowed("SINA"));

    breaker.recordFailure("YAHOO");
    breaker.recordFailure("YAHOO");
    breaker.recordSuccess("YAHOO");
    breaker.recordFailure("YAHOO");
    breaker.recordFailure("YAHOO");
    EXPECT_TRUE(breaker.isAllowed("YAHOO"));  // the success started the count again
    for (int i = 0; i < 3; ++i) breaker.recordFailure("YAHOO");
    breaker.recordSuccess("YAHOO");
    EXPECT_TRUE(breaker.isAllowed("YAHOO"));  // a success closes an open circuit
}

}  // namespace
}  // namespace qv
