#pragma once

#include "core/database/tables/asset_records.h"
#include "core/database/tables/taxonomy_category_records.h"
#include "core/database/tables/taxonomy_records.h"
#include "platform/state/consumer_widget.h"
#include "portfolio/domain/taxonomy_assignment_map.h"

#include <QFuture>
#include <QLabel>
#include <QPointer>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class QToolButton;

namespace qv {

class AppPage;
template <class T>
class AsyncValueView;

// The assets of the list, in its order, that have no live assignment in any taxonomy.
std::vector<AssetRecord> pendingAssets(const std::vector<AssetRecord>& assets, const TaxonomyAssignmentMap& assignments);

// The assets without any classification: several can be selected and given one category of one taxonomy at
// once, each opened in the profile dialog, or all classified from their own fields.
class UnclassifiedAssetsPage : public ConsumerWidget {
    Q_OBJECT
public:
    explicit UnclassifiedAssetsPage(QWidget* parent = nullptr);

    AppPage* appPage() const { return appPage_; }
    const std::vector<std::string>& selection() const { return selection_; }

    void toggle(const std::string& assetId);
    // Selects every pending asset, or empties a selection that is not empty.
    void toggleAll();
    void assignSelected();
    void autoClassify();
    void editAsset(const AssetRecord& asset);

protected:
    void build() override;

private:
    QWidget* buildList(const std::vector<AssetRecord>& assets, QWidget* previous);
    void updateSelection();
    void invalidate();

    std::vector<std::string> selection_;
    std::vector<AssetRecord> assets_;
    TaxonomyAssignmentMap assignments_;
    AppPage* appPage_ = nullptr;
    QToolButton* selectAction_ = nullptr;
    AsyncValueView<std::vector<AssetRecord>>* view_ = nullptr;
    // Inside the list's view, which goes when the page shows its empty state.
    QPointer<QWidget> bar_;
    QPointer<QLabel> barText_;
};

// The taxonomy and category for the selected assets; none when cancelled.
QFuture<std::optional<std::pair<std::string, std::string>>> showBulkAssignDialog(
    QWidget* context, const std::vector<TaxonomyRecord>& taxonomies, const std::vector<TaxonomyCategoryRecord>& categories);

}  // namespace qv
