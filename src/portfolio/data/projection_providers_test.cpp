/*
 * Checks, on database files in a temporary directory, that the provider keeps one repository per
 * database and gives it the container's clock.
 */
#include "portfolio/data/projection_providers.h"

#include <gtest/gtest.h>

#include "core/database/app_database.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "portfolio/data/projection_repository.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

TEST(ProjectionProviders, ASwappedDatabaseGetsANewRepository) {
    // Declared first, so it is destroyed last, after the container and the databases opened in it.
    testing::TempDir dir;
    auto first = db::testing::openDatabase(dir.file("one.sqlite"));
    auto second = db::testing::openDatabase(dir.file("two.sqlite"));
    ProviderContainer c({databaseStateProvider.overrideWithValue(first)});
    auto repo = c.read(projectionRepositoryProvider);
    ASSERT_TRUE(repo);
    EXPECT_EQ(c.read(projectionRepositoryProvider), repo);
    EXPECT_EQ(db::testing::await(repo->load()), nullptr);  // nothing stored yet
    c.read(databaseStateProvider.notifier())->set(second);
    // The old repository is still held by `repo`, so a new one cannot land on its address and pass
    // for it.
    EXPECT_NE(c.read(projectionRepositoryProvider), repo);
}

TEST(ProjectionProviders, TheRepositoryStampsRowsWithTheContainersClock) {
    testing::TempDir dir;
    auto database = db::testing::openDatabase(dir.file("one.sqlite"));
    // A fixed instant: a row stamped from the real clock would not match it.
    const DateTime at = DateTime::utc(2031, 7, 9, 8);
    ProviderContainer c({databaseStateProvider.overrideWithValue(database),
                         clockProvider.overrideWithValue(std::make_shared<const testing::FakeClock>(at))});
    auto repo = c.read(projectionRepositoryProvider);
    db::testing::await(repo->saveFailure(3, "boom"));
    const auto state = db::testing::await(repo->state());
    ASSERT_TRUE(state.has_value());
    // Compared as microseconds since the epoch, so a local or UTC form makes no difference.
    EXPECT_EQ(state->updatedAt.microsecondsSinceEpoch(), at.microsecondsSinceEpoch());
}

}  // namespace
}  // namespace qv
