/*
 * Connects the taxonomy repository to the provider graph. The other providers here watch the
 * repository provider, which in turn watches the database provider, so a new database reaches them
 * all through that one link. The streams wrap the repository's watch calls with queryStream, and
 * the overall assignment stream also folds its rows into a nested map before passing them on.
 */
#include "portfolio/ledger/taxonomy_providers.h"

#include "core/time/clock.h"
#include "platform/database/database_providers.h"
#include "portfolio/ledger/repository_providers.h"
#include "portfolio/ledger/taxonomy_repository.h"

namespace qv {

TaxonomyAssignmentMap assignmentMap(const std::vector<AssetTaxonomyAssignmentRecord>& rows) {
    TaxonomyAssignmentMap out;
    // Indexing adds the asset's inner map on its first row. An asset without rows has no key at
    // all, so readers must allow for a missing asset.
    for (const auto& row : rows) out[row.assetId][row.taxonomyId] = row.categoryId;
    return out;
}

const Provider<std::shared_ptr<TaxonomyRepository>> taxonomyRepositoryProvider{
    "taxonomyRepositoryProvider",
    [](Ref& ref) { return sharedRepository<TaxonomyRepository>(ref.watch(appDatabaseProvider), systemClock()); }};

const StreamProvider<std::vector<TaxonomyRecord>> taxonomiesProvider{
    "taxonomiesProvider", [](Ref& ref) {
        auto repo = ref.watch(taxonomyRepositoryProvider);
        return queryStream<std::vector<TaxonomyRecord>>(
            [repo](auto onData, auto onError) { return repo->watchTaxonomies(onData, onError); });
    }};

const StreamProvider<std::vector<TaxonomyCategoryRecord>> taxonomyCategoriesProvider{
    "taxonomyCategoriesProvider", [](Ref& ref) {
        auto repo = ref.watch(taxonomyRepositoryProvider);
        return queryStream<std::vector<TaxonomyCategoryRecord>>(
            [repo](auto onData, auto onError) { return repo->watchCategories(onData, onError); });
    }};

const StreamProvider<TaxonomyAssignmentMap> taxonomyAssignmentsProvider{
    "taxonomyAssignmentsProvider", [](Ref& ref) {
        auto repo = ref.watch(taxonomyRepositoryProvider);
        return queryStream<TaxonomyAssignmentMap>([repo](auto onData, auto onError) {
            // The map is rebuilt in full from the rows of each delivery, so a removed assignment
            // disappears without further work.
            return repo->watchAllAssignments(
                [onData](const std::vector<AssetTaxonomyAssignmentRecord>& rows) { onData(assignmentMap(rows)); },
                onError);
        });
    }};

const StreamProviderFamily<std::vector<AssetTaxonomyAssignmentRecord>, std::string> assetTaxonomyAssignmentsProvider{
    "assetTaxonomyAssignmentsProvider", [](Ref& ref, const std::string& assetId) {
        auto repo = ref.watch(taxonomyRepositoryProvider);
        // The asset id is captured by copy, because the watch can start after the reference passed
        // to the builder is gone.
        return queryStream<std::vector<AssetTaxonomyAssignmentRecord>>([repo, assetId](auto onData, auto onError) {
            return repo->watchAssignmentsForAsset(assetId, onData, onError);
        });
    }};

// The value true carries no data; it marks that seeding has finished.
const FutureProvider<bool> taxonomyBootstrapProvider{
    "taxonomyBootstrapProvider",
    [](Ref& ref) { return ref.watch(taxonomyRepositoryProvider)->ensureDefaults().then([] { return true; }); }};

}  // namespace qv
