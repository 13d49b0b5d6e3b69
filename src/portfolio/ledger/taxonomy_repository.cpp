/*
 * Writes and reads taxonomies, their category trees and the assets' assignments. The public
 * writers hand a lambda to db_.run; some forward to an overload taking an executor, so the same
 * logic can run inside a caller's transaction. A typical write validates its input, opens a
 * transaction, changes the rows, reads them back and passes the stored rows or deleted ids to
 * outbox_. Deletes are soft: they set deleted_at, and nearly all queries here filter on it. The
 * lambdas use this, so the repository has to stay alive until the work it started has finished.
 */
#include "portfolio/ledger/taxonomy_repository.h"

#include "core/error/argument_error.h"
#include "core/ids/sync_ids.h"
#include "core/ids/uuid.h"
#include "core/text/strings.h"
#include "core/time/clock.h"
#include "portfolio/ledger/soft_delete.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

namespace qv {

namespace {

// Shared by liveTaxonomy and liveCategory, so both agree on what counts as existing: a
// soft-deleted row is treated like an unknown id.
constexpr const char* kLiveById = "WHERE id = ? AND deleted_at IS NULL";

std::string taxonomyTable() {
    return TaxonomyRecordsTable::info().name();
}
std::string categoryTable() {
    return TaxonomyCategoryRecordsTable::info().name();
}
std::string assignmentTable() {
    return AssetTaxonomyAssignmentRecordsTable::info().name();
}

// Sorts in memory with compareUtf16 on the names. The sort is stable and both callers select by
// rowid, so entries with equal sort order and equal name keep their insertion order and a move
// gives the same result each time.
template <class Row>
void sortBySortOrderThenName(std::vector<Row>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.sortOrder != b.sortOrder) return a.sortOrder < b.sortOrder;
        return compareUtf16(a.name, b.name) < 0;
    });
}

// The entry moved by offset places, or nothing when the id is unknown or the target leaves the list.
template <class Row>
std::optional<std::vector<Row>> moved(std::vector<Row> rows, const std::string& id, int offset) {
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.id == id; });
    if (it == rows.end()) return std::nullopt;
    // 64-bit arithmetic keeps from + offset from overflowing for an extreme int offset.
    const auto from = static_cast<std::int64_t>(it - rows.begin());
    const std::int64_t to = from + offset;
    if (to < 0 || to >= static_cast<std::int64_t>(rows.size())) return std::nullopt;
    Row entry = std::move(*it);
    // Erasing first makes to the final index. With A, B, C and A moved by 1, from is 0 and to is
    // 1; the erase leaves B, C and the insert at 1 gives B, A, C. The erase invalidates it, so the
    // insert position is computed from begin() again.
    rows.erase(it);
    rows.insert(rows.begin() + to, std::move(entry));
    return rows;
}

// Lets an optional text have one empty form in the table: a missing or blank value becomes null,
// and anything else loses its outer whitespace.
std::optional<std::string> taxonomyTrimmedOrNull(const std::optional<std::string>& text) {
    if (!text || isBlank(*text)) return std::nullopt;
    return trim(*text);
}

}  // namespace

// The database and clock are kept as references, so both must outlive the repository.
TaxonomyRepository::TaxonomyRepository(db::AppDatabase& db, const Clock& clock)
    : db_(db), clock_(clock), outbox_(db, clock) {}

std::optional<TaxonomyRecord> TaxonomyRepository::liveTaxonomy(db::Executor& ex, const std::string& id) {
    return ex.selectOne<TaxonomyRecord>(kLiveById, {id});
}

std::optional<TaxonomyCategoryRecord> TaxonomyRepository::liveCategory(db::Executor& ex, const std::string& id) {
    return ex.selectOne<TaxonomyCategoryRecord>(kLiveById, {id});
}

// Rowid order matters to the backfill: when two categories of a taxonomy match the same name, the
// one first in this list is taken.
std::vector<TaxonomyCategoryRecord> TaxonomyRepository::allCategories(db::Executor& ex) {
    return ex.selectRows<TaxonomyCategoryRecord>("WHERE deleted_at IS NULL ORDER BY rowid");
}

// ---- reads

db::WatchHandle TaxonomyRepository::watchTaxonomies(std::function<void(const std::vector<TaxonomyRecord>&)> onData,
                                                    std::function<void(const std::exception_ptr&)> onError) const {
    return db_.watch<std::vector<TaxonomyRecord>>(
        [](db::Executor& ex) {
            return ex.selectRows<TaxonomyRecord>("WHERE deleted_at IS NULL ORDER BY sort_order ASC, name ASC");
        },
        {taxonomyTable()}, std::move(onData), std::move(onError));
}

db::WatchHandle TaxonomyRepository::watchCategories(
    std::function<void(const std::vector<TaxonomyCategoryRecord>&)> onData,
    std::function<void(const std::exception_ptr&)> onError) const {
    return db_.watch<std::vector<TaxonomyCategoryRecord>>(
        [](db::Executor& ex) {
            return ex.selectRows<TaxonomyCategoryRecord>("WHERE deleted_at IS NULL ORDER BY sort_order ASC, name ASC");
        },
        {categoryTable()}, std::move(onData), std::move(onError));
}

db::WatchHandle TaxonomyRepository::watchAllAssignments(
    std::function<void(const std::vector<AssetTaxonomyAssignmentRecord>&)> onData,
    std::function<void(const std::exception_ptr&)> onError) const {
    return db_.watch<std::vector<AssetTaxonomyAssignmentRecord>>(
        [](db::Executor& ex) {
            return ex.selectRows<AssetTaxonomyAssignmentRecord>("WHERE deleted_at IS NULL ORDER BY rowid");
        },
        {assignmentTable()}, std::move(onData), std::move(onError));
}

db::WatchHandle TaxonomyRepository::watchAssignmentsForAsset(
    const std::string& assetId, std::function<void(const std::vector<AssetTaxonomyAssignmentRecord>&)> onData,
    std::function<void(const std::exception_ptr&)> onError) const {
    // assetId is captured by copy because the query closure is stored by the watch and may run
    // after the caller's string is gone.
    return db_.watch<std::vector<AssetTaxonomyAssignmentRecord>>(
        [assetId](db::Executor& ex) {
            return ex.selectRows<AssetTaxonomyAssignmentRecord>(
                "WHERE asset_id = ? AND deleted_at IS NULL ORDER BY rowid", {assetId});
        },
        {assignmentTable()}, std::move(onData), std::move(onError));
}

QFuture<std::vector<AssetTaxonomyAssignmentRecord>> TaxonomyRepository::assignmentsForAsset(
    const std::string& assetId) const {
    return db_.run([assetId](db::Executor& ex) {
        return ex.selectRows<AssetTaxonomyAssignmentRecord>("WHERE asset_id = ? AND deleted_at IS NULL ORDER BY rowid",
                                                            {assetId});
    });
}

// Counts live assignments only, so the result is zero exactly when the assignment check in
// deleteCategory would let the category go.
QFuture<int> TaxonomyRepository::categoryAssignmentCount(const std::string& categoryId) const {
    return db_.run([categoryId](db::Executor& ex) {
        return static_cast<int>(
            ex.selectRows<AssetTaxonomyAssignmentRecord>("WHERE category_id = ? AND deleted_at IS NULL", {categoryId})
                .size());
    });
}

// ---- taxonomies

QFuture<TaxonomyRecord> TaxonomyRepository::saveTaxonomy(std::optional<std::string> id, std::string name,
                                                         TaxonomyKind kind, std::int64_t sortOrder) {
    return db_.run([=, this](db::Executor& ex) { return saveTaxonomy(ex, id, name, kind, sortOrder); });
}

TaxonomyRecord TaxonomyRepository::saveTaxonomy(db::Executor& ex, const std::optional<std::string>& givenId,
                                                const std::string& name, TaxonomyKind kind, std::int64_t sortOrder) {
    const DateTime now = clock_.nowUtc();
    // Only a live row counts as existing. An id that is unknown or soft-deleted takes the creation
    // path below, with a new creation time and isSystem false.
    const std::optional<TaxonomyRecord> existing = givenId ? liveTaxonomy(ex, *givenId) : std::nullopt;
    const std::string id = givenId ? *givenId : newUuidV4();
    const std::string trimmed = trim(name);
    // Thrown before the transaction opens, so a blank name writes nothing. The error carries the
    // name as it was given, not the trimmed one.
    if (trimmed.empty()) throw ArgumentError("name", "分类名称不能为空", name);
    TaxonomyRecord result;
    // The row, its read-back and its change-log event share one transaction, so a failure in any
    // of them leaves neither a row without an event nor an event without a row.
    ex.transaction([&] {
        TaxonomyRecordsCompanion c;
        c.id = id;
        c.name = trimmed;
        c.kind = std::string(storedString(kind));
        // The system flag can't be set through this method; it is carried over from the live row.
        // Losing it on an edit would make a seeded taxonomy deletable in deleteTaxonomy.
        c.isSystem = existing ? existing->isSystem : false;
        c.sortOrder = sortOrder;
        c.createdAt = existing ? existing->createdAt : now;
        c.updatedAt = now;
        // Clearing the mark revives a soft-deleted row saved under the same id; without it the
        // live read below would find nothing and the save would fail.
        c.deletedAt = std::nullopt;
        ex.upsert(c);
        // Read back so that the event and the returned record hold what the table now has, not
        // just the fields set here.
        const auto row = liveTaxonomy(ex, id);
        if (!row) throw std::logic_error("分类保存失败");
        outbox_.recordTaxonomy(ex, *row);
        result = *row;
    });
    return result;
}

QFuture<void> TaxonomyRepository::moveTaxonomy(std::string id, int offset) {
    return db_.run([=, this](db::Executor& ex) {
        auto rows = ex.selectRows<TaxonomyRecord>("WHERE deleted_at IS NULL ORDER BY rowid");
        // The positions given out below are indexes in this sorted list, so it has to contain
        // every live taxonomy.
        sortBySortOrderThenName(rows);
        const auto ordered = moved(std::move(rows), id, offset);
        if (!ordered) return;
        ex.transaction([&] {
            for (std::size_t k = 0; k < ordered->size(); ++k) {
                const auto position = static_cast<std::int64_t>(k);
                const TaxonomyRecord& row = (*ordered)[k];
                // Rows already in place keep their update time and get no event. With A, B, C at
                // 0, 1, 5 and C moved by -1, the order is A, C, B: A is skipped, C goes from 5 to
                // 1 and B from 1 to 2. Gaps and ties in the old numbers disappear on the way.
                if (row.sortOrder == position) continue;
                TaxonomyRecordsCompanion c;
                c.sortOrder = position;
                c.updatedAt = clock_.nowUtc();
                ex.update(c, "id = ?", {row.id});
                if (const auto stored = liveTaxonomy(ex, row.id)) outbox_.recordTaxonomy(ex, *stored);
            }
        });
    });
}

QFuture<void> TaxonomyRepository::deleteTaxonomy(std::string id) {
    return db_.run([=, this](db::Executor& ex) {
        const auto taxonomy = liveTaxonomy(ex, id);
        if (!taxonomy) return;
        if (taxonomy->isSystem) throw std::logic_error("系统分类不能删除");
        const DateTime now = clock_.nowUtc();
        ex.transaction([&] {
            // The ids must be collected before the rows are marked: afterwards the deleted_at
            // filter would no longer match them and their events would be lost. Rows deleted
            // earlier are left out and get no second event.
            const auto assignments = ex.selectRows<AssetTaxonomyAssignmentRecord>(
                "WHERE taxonomy_id = ? AND deleted_at IS NULL ORDER BY rowid", {id});
            const auto categories = ex.selectRows<TaxonomyCategoryRecord>(
                "WHERE taxonomy_id = ? AND deleted_at IS NULL ORDER BY rowid", {id});
            markDeleted<AssetTaxonomyAssignmentRecordsCompanion>(ex, now, "taxonomy_id = ? AND deleted_at IS NULL",
                                                                 {id});
            markDeleted<TaxonomyCategoryRecordsCompanion>(ex, now, "taxonomy_id = ? AND deleted_at IS NULL", {id});
            markDeleted<TaxonomyRecordsCompanion>(ex, now, "id = ?", {id});
            // Events go from the leaves up: assignments, then categories, then the taxonomy they
            // belong to.
            for (const auto& a : assignments) outbox_.recordDelete(ex, SyncEntity::assetTaxonomyAssignment, a.id);
            for (const auto& c : categories) outbox_.recordDelete(ex, SyncEntity::taxonomyCategory, c.id);
            outbox_.recordDelete(ex, SyncEntity::taxonomy, id);
        });
    });
}

// ---- categories

QFuture<TaxonomyCategoryRecord> TaxonomyRepository::saveCategory(TaxonomyCategoryInput input) {
    return db_.run([this, input = std::move(input)](db::Executor& ex) { return saveCategory(ex, input); });
}

// All checks run before the transaction opens: the taxonomy must be live, the parent must be live
// and in the same taxonomy, the move must not create a loop, and the name must not be blank. The
// parent check keeps each tree inside one taxonomy.
TaxonomyCategoryRecord TaxonomyRepository::saveCategory(db::Executor& ex, const TaxonomyCategoryInput& in) {
    if (!liveTaxonomy(ex, in.taxonomyId)) throw std::logic_error("分类体系不存在");
    if (in.parentId) {
        const auto parent = liveCategory(ex, *in.parentId);
        if (!parent || parent->taxonomyId != in.taxonomyId) throw std::logic_error("父分类不属于当前分类体系");
        // Only a category with a given id can already be somebody's ancestor; a new one gets a
        // fresh id below, so no chain can lead to it.
        if (in.id) {
            // Stored parents may form a loop (merged remote changes, restored data): stop at a seen node.
            std::unordered_set<std::string> seen;
            std::optional<TaxonomyCategoryRecord> current = parent;
            // Walks from the new parent towards the root, looking for the category being saved.
            // With A over B over C, putting A under C visits C, B, then A and throws. A category
            // named as its own parent is caught in the first round. The walk also ends at an
            // ancestor that is no longer live.
            while (current && seen.insert(current->id).second) {
                if (current->id == *in.id) throw std::logic_error("不能把分类移动到自己的子分类下");
                current = current->parentId ? liveCategory(ex, *current->parentId) : std::nullopt;
            }
        }
    }
    const std::string name = trim(in.name);
    if (name.empty()) throw ArgumentError("name", "分类项名称不能为空", in.name);
    const DateTime now = clock_.nowUtc();
    const std::optional<TaxonomyCategoryRecord> existing = in.id ? liveCategory(ex, *in.id) : std::nullopt;
    const std::string id = in.id ? *in.id : newUuidV4();
    TaxonomyCategoryRecord result;
    ex.transaction([&] {
        // The input replaces the whole row: a missing parent makes the category a root, a missing
        // color is stored as null and the sort order falls back to 0. A caller that edits one
        // field must pass the current values of the others.
        TaxonomyCategoryRecordsCompanion c;
        c.id = id;
        c.taxonomyId = in.taxonomyId;
        c.parentId = in.parentId;
        c.name = name;
        c.color = taxonomyTrimmedOrNull(in.color);
        c.sortOrder = in.sortOrder;
        c.isResidual = in.isResidual;
        c.createdAt = existing ? existing->createdAt : now;
        c.updatedAt = now;
        c.deletedAt = std::nullopt;
        ex.upsert(c);
        const auto row = liveCategory(ex, id);
        if (!row) throw std::logic_error("分类项保存失败");
        outbox_.recordTaxonomyCategory(ex, *row);
        result = *row;
    });
    return result;
}

QFuture<void> TaxonomyRepository::moveCategory(std::string id, int offset) {
    return db_.run([=, this](db::Executor& ex) {
        const auto category = liveCategory(ex, id);
        if (!category) return;
        // Siblings share taxonomy and parent. The comparison uses IS because root categories have
        // a null parent, and "= NULL" matches no row in SQL, which would leave roots with an empty
        // sibling list.
        auto siblings = ex.selectRows<TaxonomyCategoryRecord>(
            "WHERE taxonomy_id = ? AND parent_id IS ? AND deleted_at IS NULL ORDER BY rowid",
            {category->taxonomyId, category->parentId ? db::SqlValue(*category->parentId) : db::SqlValue()});
        sortBySortOrderThenName(siblings);
        const auto ordered = moved(std::move(siblings), id, offset);
        if (ordered) reindexCategories(ex, *ordered);
    });
}

// Expects the complete sibling list in its final order and makes each sort order equal to the
// index. With C, A, B all stored at 0, C is left alone, A becomes 1 and B becomes 2. Passing only
// part of the siblings would give numbers that collide with the rest.
void TaxonomyRepository::reindexCategories(db::Executor& ex, const std::vector<TaxonomyCategoryRecord>& ordered) {
    const DateTime now = clock_.nowUtc();
    ex.transaction([&] {
        for (std::size_t k = 0; k < ordered.size(); ++k) {
            const auto position = static_cast<std::int64_t>(k);
            if (ordered[k].sortOrder == position) continue;
            TaxonomyCategoryRecordsCompanion c;
            c.sortOrder = position;
            c.updatedAt = now;
            ex.update(c, "id = ?", {ordered[k].id});
            if (const auto stored = liveCategory(ex, ordered[k].id)) outbox_.recordTaxonomyCategory(ex, *stored);
        }
    });
}

QFuture<void> TaxonomyRepository::deleteCategory(std::string id) {
    return db_.run([=, this](db::Executor& ex) {
        if (!liveCategory(ex, id)) return;
        // LIMIT 1 is enough since only existence matters. Soft-deleted children don't block the
        // delete, and the children check comes first, so its message is shown when both reasons
        // apply.
        if (ex.selectValue("SELECT 1 FROM taxonomy_category_records WHERE parent_id = ? AND deleted_at IS NULL LIMIT 1",
                           {id}))
            throw std::logic_error("请先删除子分类");
        if (ex.selectValue(
                "SELECT 1 FROM asset_taxonomy_assignment_records WHERE category_id = ? AND deleted_at IS NULL LIMIT 1",
                {id}))
            throw std::logic_error("该分类已被资产使用，请先重新分配");
        const DateTime now = clock_.nowUtc();
        ex.transaction([&] {
            markDeleted<TaxonomyCategoryRecordsCompanion>(ex, now, "id = ?", {id});
            outbox_.recordDelete(ex, SyncEntity::taxonomyCategory, id);
        });
    });
}

// ---- assignments

QFuture<void> TaxonomyRepository::setAssignment(std::string assetId, std::string taxonomyId,
                                                std::optional<std::string> categoryId) {
    return db_.run([=, this](db::Executor& ex) { setAssignment(ex, assetId, taxonomyId, categoryId); });
}

void TaxonomyRepository::setAssignment(db::Executor& ex, const std::string& assetId, const std::string& taxonomyId,
                                       const std::optional<std::string>& categoryId) {
    ex.transaction([&] {
        if (!categoryId) {
            const auto live = ex.selectRows<AssetTaxonomyAssignmentRecord>(
                "WHERE asset_id = ? AND taxonomy_id = ? AND deleted_at IS NULL ORDER BY rowid", {assetId, taxonomyId});
            // Clearing what is already clear is a no-op: no write and no event.
            if (live.empty()) return;
            const DateTime now = clock_.nowUtc();
            markDeleted<AssetTaxonomyAssignmentRecordsCompanion>(
                ex, now, "asset_id = ? AND taxonomy_id = ? AND deleted_at IS NULL", {assetId, taxonomyId});
            for (const auto& row : live) outbox_.recordDelete(ex, SyncEntity::assetTaxonomyAssignment, row.id);
            // Leaves only the lambda, so the transaction ends normally and the deletes are kept.
            return;
        }
        const auto category = liveCategory(ex, *categoryId);
        // Together with the row lookup by asset and taxonomy, this keeps an assignment's taxonomy
        // and its category's taxonomy the same.
        if (!category || category->taxonomyId != taxonomyId) throw std::logic_error("分类项不属于当前分类体系");
        const DateTime now = clock_.nowUtc();
        // Deliberately without the deleted_at filter: a cleared assignment is found again and
        // revived by the update, so asset and taxonomy keep one row instead of gaining a second.
        const auto stored = ex.selectOne<AssetTaxonomyAssignmentRecord>("WHERE asset_id = ? AND taxonomy_id = ?",
                                                                        {assetId, taxonomyId});
        AssetTaxonomyAssignmentRecordsCompanion c;
        c.categoryId = *categoryId;
        c.source = std::string("manual");
        c.updatedAt = now;
        c.deletedAt = std::nullopt;
        if (!stored) {
            // The id is derived from asset and taxonomy rather than drawn at random as in the
            // other saves.
            c.id = SyncIds::assetTaxonomyAssignment(assetId, taxonomyId);
            c.assetId = assetId;
            c.taxonomyId = taxonomyId;
            c.createdAt = now;
            ex.insert(c);
        } else {
            // A confidence stored with the earlier category doesn't describe the new choice, so it
            // is cleared. The id and creation time stay as they were.
            c.confidence = std::nullopt;
            ex.update(c, "id = ?", {stored->id});
        }
        const auto row = ex.selectOne<AssetTaxonomyAssignmentRecord>(
            "WHERE asset_id = ? AND taxonomy_id = ? AND deleted_at IS NULL", {assetId, taxonomyId});
        if (row) outbox_.recordAssetTaxonomyAssignment(ex, *row);
    });
}

QFuture<void> TaxonomyRepository::setAssignments(std::string assetId, TaxonomyAssignmentChanges assignments) {
    return db_.run([=, this](db::Executor& ex) {
        ex.transaction([&] {
            // Each call joins the outer transaction, so one rejected category undoes the earlier
            // ones too. If a taxonomy appears twice, the later entry decides.
            for (const auto& [taxonomyId, categoryId] : assignments) setAssignment(ex, assetId, taxonomyId, categoryId);
        });
    });
}

QFuture<int> TaxonomyRepository::migrateCategoryAssignments(std::string fromCategoryId, std::string toCategoryId) {
    return db_.run([=, this](db::Executor& ex) {
        // Comes before the lookups, so equal ids give 0 even when no such category is live.
        if (fromCategoryId == toCategoryId) return 0;
        const auto from = liveCategory(ex, fromCategoryId);
        const auto to = liveCategory(ex, toCategoryId);
        if (!from || !to || from->taxonomyId != to->taxonomyId)
            throw std::logic_error("迁移目标必须属于同一个分类体系");
        const DateTime now = clock_.nowUtc();
        int count = 0;
        ex.transaction([&] {
            const auto rows = ex.selectRows<AssetTaxonomyAssignmentRecord>(
                "WHERE category_id = ? AND deleted_at IS NULL ORDER BY rowid", {fromCategoryId});
            for (const auto& row : rows) {
                AssetTaxonomyAssignmentRecordsCompanion c;
                // Only the category and update time change; source and confidence stay. The
                // taxonomy id needs no change because both categories were checked to share it, so
                // no asset ends up with two rows in one taxonomy.
                c.categoryId = toCategoryId;
                c.updatedAt = now;
                ex.update(c, "id = ?", {row.id});
                if (const auto stored = ex.selectOne<AssetTaxonomyAssignmentRecord>("WHERE id = ?", {row.id}))
                    outbox_.recordAssetTaxonomyAssignment(ex, *stored);
                ++count;
            }
        });
        return count;
    });
}

}  // namespace qv
