/*
 * Drives the taxonomy providers from an empty database to a set of assignments and back by one.
 * Listeners copy each delivered value into locals, and the test polls those locals with waitUntil
 * because writes and stream deliveries are asynchronous. Seeding has to finish before the
 * assignments are written, as these use the ids of seeded taxonomies and categories.
 */
#include "portfolio/ledger/taxonomy_providers.h"

#include "core/database/tables/asset_records.h"
#include "platform/database/database_providers.h"
#include "portfolio/ledger/taxonomy_repository.h"
#include "support/database_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::await;
using db::testing::waitUntil;

// The container's streams over a real database: seeding through the bootstrap, then the assignment map and
// one asset's rows follow every committed change.
TEST(TaxonomyProvidersTest, BootstrapSeedsAndAssignmentStreamsFollowWrites) {
    testing::TempDir dir;
    auto database = db::testing::openDatabase(dir.file("providers.sqlite"));
    // The two assets are put in first, so that the assignments below name assets that exist.
    await(database->run([](db::Executor& ex) {
        for (const char* id : {"a1", "a2"})
            ex.insert(
                AssetRecordsCompanion::insert(id, id, id, "USD", DateTime::utc(2024, 1, 1), DateTime::utc(2024, 1, 1)));
    }));
    ProviderContainer c{{appDatabaseProvider.overrideWithValue(database)}};
    // Declared before the subscription whose callback writes to it, so it is destroyed after that
    // subscription.
    TaxonomyAssignmentMap latest;
    auto sub = c.listen(taxonomyAssignmentsProvider, [&](const auto&, const AsyncValue<TaxonomyAssignmentMap>& next) {
        // No value is there while the stream is still loading; the last one received is then kept.
        if (const auto* v = next.valueOrNull()) latest = *v;
    });
    std::vector<AssetTaxonomyAssignmentRecord> forA1;
    auto subA1 = c.listen(assetTaxonomyAssignmentsProvider("a1"),
                          [&](const auto&, const AsyncValue<std::vector<AssetTaxonomyAssignmentRecord>>& next) {
                              if (const auto* v = next.valueOrNull()) forA1 = *v;
                          });

    ASSERT_TRUE(waitUntil([&] { return c.read(taxonomyBootstrapProvider).isData(); }));
    ASSERT_TRUE(waitUntil([&] {
        const auto* t = c.read(taxonomiesProvider).valueOrNull();
        return t && t->size() == 5;
    }));
    EXPECT_EQ(c.read(taxonomiesProvider).valueOrNull()->front().id, "tax_asset_class");

    auto repo = c.read(taxonomyRepositoryProvider);
    await(repo->setAssignment("a1", "tax_risk", std::string("cat_risk_moderate")));
    await(repo->setAssignment("a1", "tax_sector", std::string("cat_sector_energy")));
    await(repo->setAssignment("a2", "tax_sector", std::string("cat_sector_tech")));
    const TaxonomyAssignmentMap expected{
        {"a1", {{"tax_risk", "cat_risk_moderate"}, {"tax_sector", "cat_sector_energy"}}},
        {"a2", {{"tax_sector", "cat_sector_tech"}}},
    };
    // Awaiting a write does not mean its delivery has arrived, so the comparison is repeated until
    // the map matches. Intermediate maps with one or two of the three assignments may come first.
    EXPECT_TRUE(waitUntil([&] { return latest == expected; }));
    EXPECT_TRUE(waitUntil([&] { return forA1.size() == 2; }));

    // A null category removes the assignment. The asset keeps its sector entry, so its key stays
    // in the map and at() finds it: two entries become one.
    await(repo->setAssignment("a1", "tax_risk", std::nullopt));
    EXPECT_TRUE(waitUntil([&] { return latest.at("a1").size() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return forA1.size() == 1 && forA1[0].taxonomyId == "tax_sector"; }));
}

}  // namespace
}  // namespace qv
