#include "features/quotes/data/sync_providers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace qv {
namespace {

void drain() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

TEST(SyncIdle, CompletesAtOnceWhenNoSyncRuns) {
    ProviderContainer c;
    auto sub = c.listen(syncIdleProvider, [](const auto&, const auto&) {});
    auto idle = c.read(syncIdleProvider.future());
    drain();
    EXPECT_TRUE(idle.isFinished());
}

TEST(SyncIdle, WaitsForTheFlagToClear) {
    ProviderContainer c;
    c.read(syncInProgressProvider.notifier())->set(true);
    auto sub = c.listen(syncIdleProvider, [](const auto&, const auto&) {});
    auto idle = c.read(syncIdleProvider.future());
    drain();
    EXPECT_FALSE(idle.isFinished());
    c.read(syncInProgressProvider.notifier())->set(true);  // unchanged: still waiting
    drain();
    EXPECT_FALSE(idle.isFinished());
    c.read(syncInProgressProvider.notifier())->set(false);
    drain();
    ASSERT_TRUE(idle.isFinished());
    EXPECT_FALSE(idle.isCanceled());
    EXPECT_TRUE(idle.result());
}

}  // namespace
}  // namespace qv
