#pragma once

#include "core/database/tables/asset_taxonomy_assignment_records.h"
#include "core/database/tables/taxonomy_category_records.h"
#include "core/database/tables/taxonomy_records.h"
#include "platform/state/provider.h"
#include "portfolio/domain/taxonomy_assignment_map.h"

#include <memory>
#include <string>
#include <vector>

namespace qv {

class TaxonomyRepository;

// Follows the live database: a swapped database gives a new repository.
extern const Provider<std::shared_ptr<TaxonomyRepository>> taxonomyRepositoryProvider;
extern const StreamProvider<std::vector<TaxonomyRecord>> taxonomiesProvider;
extern const StreamProvider<std::vector<TaxonomyCategoryRecord>> taxonomyCategoriesProvider;
extern const StreamProvider<TaxonomyAssignmentMap> taxonomyAssignmentsProvider;
extern const StreamProviderFamily<std::vector<AssetTaxonomyAssignmentRecord>, std::string>
    assetTaxonomyAssignmentsProvider;
// Seeds the system taxonomies once per repository; pages wait for it before they show taxonomies.
extern const FutureProvider<bool> taxonomyBootstrapProvider;

// The assignment rows as a map; a later row of the same asset and taxonomy replaces an earlier one.
TaxonomyAssignmentMap assignmentMap(const std::vector<AssetTaxonomyAssignmentRecord>& rows);

}  // namespace qv
