#pragma once

#include "core/database/app_database.h"
#include "core/database/sync/sync_outbox_service.h"
#include "core/database/tables/asset_taxonomy_assignment_records.h"
#include "core/database/tables/taxonomy_category_records.h"
#include "core/database/tables/taxonomy_records.h"
#include "portfolio/domain/taxonomy_kind.h"

#include <QFuture>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

class Clock;

struct TaxonomyCategoryInput {
    std::optional<std::string> id;
    std::string taxonomyId;
    std::optional<std::string> parentId;  // none makes it a root category
    std::string name;
    std::optional<std::string> color;
    std::int64_t sortOrder = 0;
    bool isResidual = false;
};

// taxonomy id → category id, or none to clear; applied in this order.
using TaxonomyAssignmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The writer of taxonomies, their category trees and the assets' assignments (one category per asset and
// taxonomy). Every write is one transaction with its change-log events; inside another write's transaction
// it joins it, and its failure fails the whole. Argument errors are ArgumentError, state errors
// std::logic_error, each with the message the user sees.
class TaxonomyRepository {
public:
    TaxonomyRepository(db::AppDatabase& db, const Clock& clock);

    // Live rows. Taxonomies and categories by sort order, then name; assignments in no order.
    db::WatchHandle watchTaxonomies(std::function<void(const std::vector<TaxonomyRecord>&)> onData,
                                    std::function<void(const std::exception_ptr&)> onError = {}) const;
    db::WatchHandle watchCategories(std::function<void(const std::vector<TaxonomyCategoryRecord>&)> onData,
                                    std::function<void(const std::exception_ptr&)> onError = {}) const;
    db::WatchHandle watchAllAssignments(std::function<void(const std::vector<AssetTaxonomyAssignmentRecord>&)> onData,
                                        std::function<void(const std::exception_ptr&)> onError = {}) const;
    db::WatchHandle watchAssignmentsForAsset(
        const std::string& assetId, std::function<void(const std::vector<AssetTaxonomyAssignmentRecord>&)> onData,
        std::function<void(const std::exception_ptr&)> onError = {}) const;
    QFuture<std::vector<AssetTaxonomyAssignmentRecord>> assignmentsForAsset(const std::string& assetId) const;
    QFuture<int> categoryAssignmentCount(const std::string& categoryId) const;

    QFuture<TaxonomyRecord> saveTaxonomy(std::optional<std::string> id, std::string name, TaxonomyKind kind,
                                         std::int64_t sortOrder);
    QFuture<TaxonomyCategoryRecord> saveCategory(TaxonomyCategoryInput input);
    // Moves an entry by a signed number of places among its siblings; out of range or unknown ids do nothing.
    QFuture<void> moveTaxonomy(std::string id, int offset);
    QFuture<void> moveCategory(std::string id, int offset);
    // A system taxonomy is refused; a custom one goes with its categories and assignments.
    QFuture<void> deleteTaxonomy(std::string id);
    // Refused while live children or live assignments use the category.
    QFuture<void> deleteCategory(std::string id);
    // Assigns the asset in one taxonomy, or clears that assignment when categoryId is none.
    QFuture<void> setAssignment(std::string assetId, std::string taxonomyId, std::optional<std::string> categoryId);
    // All or nothing.
    QFuture<void> setAssignments(std::string assetId, TaxonomyAssignmentChanges assignments);
    // Moves every live assignment of one category to another of the same taxonomy; the number moved.
    QFuture<int> migrateCategoryAssignments(std::string fromCategoryId, std::string toCategoryId);

    // The five system taxonomies and their seed categories, each created only when its id has no row; no
    // change-log events.
    QFuture<void> ensureDefaults();
    // Fills the system taxonomies (and the custom-group one) from the assets' own fields where an asset has
    // no assignment yet; the number of assignments made.
    QFuture<int> backfillFromAssetFields();
    // Purges assignment rows whose taxonomy or category is not live; the number removed. No change-log events.
    QFuture<int> repairOrphanAssignments();

    // The same on the caller's executor, joining its transaction.
    TaxonomyRecord saveTaxonomy(db::Executor& ex, const std::optional<std::string>& id, const std::string& name,
                                TaxonomyKind kind, std::int64_t sortOrder);
    TaxonomyCategoryRecord saveCategory(db::Executor& ex, const TaxonomyCategoryInput& input);
    void setAssignment(db::Executor& ex, const std::string& assetId, const std::string& taxonomyId,
                       const std::optional<std::string>& categoryId);
    void ensureDefaults(db::Executor& ex);
    int backfillFromAssetFields(db::Executor& ex);
    int repairOrphanAssignments(db::Executor& ex);

private:
    static std::optional<TaxonomyRecord> liveTaxonomy(db::Executor& ex, const std::string& id);
    static std::optional<TaxonomyCategoryRecord> liveCategory(db::Executor& ex, const std::string& id);
    static std::vector<TaxonomyCategoryRecord> allCategories(db::Executor& ex);
    void reindexCategories(db::Executor& ex, const std::vector<TaxonomyCategoryRecord>& ordered);
    TaxonomyRecord ensureCustomGroupTaxonomy(db::Executor& ex);
    TaxonomyCategoryRecord ensureCustomCategory(db::Executor& ex, const std::string& taxonomyId,
                                                const std::string& name);

    db::AppDatabase& db_;
    const Clock& clock_;
    db::SyncOutboxService outbox_;
};

}  // namespace qv
