#pragma once

#include "core/database/tables/taxonomy_category_records.h"
#include "core/database/tables/taxonomy_records.h"
#include "platform/state/consumer_widget.h"

#include <QFuture>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class AppPage;
class FormTextField;
class ScrollColumn;
template <class T>
class AsyncValueView;

// What the taxonomy page shows: the taxonomies and every taxonomy's categories.
struct TaxonomyPageData {
    std::vector<TaxonomyRecord> taxonomies;
    std::vector<TaxonomyCategoryRecord> categories;
};

// Classification schemes and their category trees: one collapsible card per taxonomy with its tree, dialogs
// to add and edit taxonomies and categories, moves, migration of a category's assets, deletion and the
// backfill from the assets' own fields.
class TaxonomyPage : public ConsumerWidget {
    Q_OBJECT
public:
    // `push` opens another page (the unclassified assets).
    explicit TaxonomyPage(std::function<void(const std::string& location)> push = {}, QWidget* parent = nullptr);

    AppPage* appPage() const { return appPage_; }

    // The page's actions, as the menus, buttons and rows start them.
    void editTaxonomy(const std::optional<TaxonomyRecord>& taxonomy = std::nullopt);
    void moveTaxonomy(const std::string& id, int offset);
    void deleteTaxonomy(const TaxonomyRecord& taxonomy);
    void backfill();
    void editCategory(const TaxonomyRecord& taxonomy, const std::optional<TaxonomyCategoryRecord>& category = std::nullopt);
    void moveCategory(const std::string& id, int offset);
    void migrateCategory(const TaxonomyCategoryRecord& category);
    void deleteCategory(const TaxonomyCategoryRecord& category);

protected:
    void build() override;

private:
    QWidget* buildCards(const TaxonomyPageData& data, QWidget* previous);
    // The other categories of the category's taxonomy, in list order.
    std::vector<TaxonomyCategoryRecord> migrationCandidates(const TaxonomyCategoryRecord& category) const;
    void refresh(bool taxonomies, bool categories, bool assignments = false);
    // Shows a form dialog with its name field focused; a save refreshes what it changed.
    void showForm(QWidget* content, FormTextField* name, bool taxonomies, bool categories);

    std::function<void(const std::string&)> push_;
    AppPage* appPage_ = nullptr;
    AsyncValueView<TaxonomyPageData>* view_ = nullptr;
    int failedLevel_ = 0;  // which read failed: 0 bootstrap, 1 taxonomies, 2 categories
    TaxonomyPageData data_;
    std::map<std::string, bool> expanded_;
};

// Asks for the category that takes over the assignments of `name`; none on Cancel.
QFuture<std::optional<TaxonomyCategoryRecord>> showMigrationTargetPicker(
    QWidget* context, const std::vector<TaxonomyCategoryRecord>& candidates, const QString& name);

}  // namespace qv
