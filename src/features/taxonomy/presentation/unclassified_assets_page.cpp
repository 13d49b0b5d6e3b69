/*
 * Lists the assets that have no taxonomy assignment and lets the user classify them in bulk, one
 * by one, or from their own fields. build() copies the watched assets and assignment map into
 * members, then hands the assets to the view, whose callbacks filter them through pendingAssets()
 * and create the rows. selection_ holds the chosen ids and is the single source for the check
 * boxes, the toolbar action and the bottom bar; updateSelection() copies it to them. The write
 * actions run asynchronously, guard the page with a QPointer, and finish by invalidating
 * providers, which brings new data back through build().
 */
#include "features/taxonomy/presentation/unclassified_assets_page.h"

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "l10n/generated/app_localizations.h"
#include "platform/state/provider.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/valuation_providers.h"
#include "portfolio/ledger/asset_providers.h"
#include "portfolio/ledger/taxonomy_providers.h"
#include "portfolio/ledger/taxonomy_repository.h"
#include "portfolio/presentation/asset_profile_dialog.h"
#include "portfolio/presentation/taxonomy_labels.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFutureInterface>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qv {
namespace {

// Absent and blank fields are skipped, so no stray separator appears: "Equity", "  " and "US" give
// "Equity · US", and an asset with none of the three gives an empty string. Trimming serves only
// the blank test; the text shown keeps its own spaces.
QString unclassifiedSubtitle(const AssetRecord& asset) {
    QStringList parts;
    for (const auto& field : {asset.assetClass, asset.sector, asset.country})
        if (field && !QString::fromStdString(*field).trimmed().isEmpty()) parts << QString::fromStdString(*field);
    return parts.join(QStringLiteral(" · "));
}

// Assigns the assets one after the other from `next` on; the number done. A failure stops the run.
QFuture<int> assignFrom(std::shared_ptr<TaxonomyRepository> repo, std::shared_ptr<const std::vector<std::string>> ids,
                        std::size_t next, std::string taxonomyId, std::string categoryId, QObject* context) {
    // The end of the recursion, and the only place the count comes from. For two ids the calls run
    // with next 0, 1 and 2, and the last one returns 2; an empty list returns 0 without any write.
    if (next >= ids->size()) return readyFuture(static_cast<int>(ids->size()));
    // The next write is started only from the continuation of this one, so two assignments never
    // overlap within a run. The lambda copies the shared pointers, which keeps the repository and
    // the id list alive between steps.
    return continueOn(repo->setAssignment((*ids)[next], taxonomyId, categoryId), context,
                      [=] { return assignFrom(repo, ids, next + 1, taxonomyId, categoryId, context); });
}

}  // namespace

// Only the presence of the asset's id as a key counts, whichever taxonomy the assignment belongs
// to. The order of the input is kept, which gives the rows and "select all" their order.
std::vector<AssetRecord> pendingAssets(const std::vector<AssetRecord>& assets, const TaxonomyAssignmentMap& assignments) {
    std::vector<AssetRecord> out;
    for (const AssetRecord& a : assets)
        if (!assignments.count(a.id)) out.push_back(a);
    return out;
}

// Builds the dialog's content, shows it and returns at once; the answer arrives through the
// future. The two dropdowns depend on each other: a taxonomy fills the category list, and only a
// chosen category enables the assign button.
QFuture<std::optional<std::pair<std::string, std::string>>> showBulkAssignDialog(
    QWidget* context, const std::vector<TaxonomyRecord>& taxonomies, const std::vector<TaxonomyCategoryRecord>& categories) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    auto* content = new QWidget;
    content->setObjectName("BulkAssignDialog");
    // The side margins are added to the width, so the controls themselves get 420. The dialog's
    // maxWidth below uses the same sum and has to change together with this one.
    content->setMinimumWidth(420 + 2 * spacing::xl);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    column->setSpacing(spacing::md);
    column->addWidget(AppDialog::titleLabel(l10n.taxonomyBulkAssignTitle(), content));
    auto* taxonomyBox = new LabelledDropdown(QString());
    taxonomyBox->setObjectName("bulkTaxonomy");
    std::vector<LabelledDropdown::Entry> entries;
    for (const TaxonomyRecord& t : taxonomies)
        entries.emplace_back(taxonomyDisplayName(l10n, t.kind, QString::fromStdString(t.name)), QString::fromStdString(t.id));
    // The first taxonomy is preselected, so its categories can be offered straight away by the
    // direct fillCategories() call further down.
    taxonomyBox->setEntries(entries, taxonomies.empty() ? QString() : QString::fromStdString(taxonomies.front().id));
    column->addWidget(taxonomyBox);
    auto* categoryBox = new LabelledDropdown(QString());
    categoryBox->setObjectName("bulkCategory");
    column->addWidget(categoryBox);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(spacing::sm);
    actions->addStretch(1);
    QPushButton* cancel = createButton(l10n.commonCancel(), ButtonVariant::text, {}, content);
    cancel->setObjectName("bulkCancel");
    QPushButton* assign = createButton(l10n.taxonomyBulkAssign(), ButtonVariant::filled, {}, content);
    assign->setObjectName("bulkAssign");
    actions->addWidget(cancel);
    actions->addWidget(assign);
    column->addLayout(actions);
    // Choosing a taxonomy offers its categories and clears the chosen one.
    const auto fillCategories = [categoryBox, categories, assign](const QString& taxonomyId) {
        std::vector<LabelledDropdown::Entry> items;
        for (const auto& c : categories)
            if (QString::fromStdString(c.taxonomyId) == taxonomyId)
                items.emplace_back(QString::fromStdString(c.name), QString::fromStdString(c.id));
        categoryBox->setEntries(items, QString());
        // No entry is current after a refill, so the user has to pick a category on purpose
        // instead of accepting the first one.
        categoryBox->combo()->setCurrentIndex(-1);
        assign->setEnabled(false);
    };
    // Fills the list for the preselected taxonomy, for which the user has made no choice that
    // would trigger the connection below.
    fillCategories(taxonomyBox->value());
    QObject::connect(taxonomyBox, &LabelledDropdown::chosen, content, fillCategories);
    QObject::connect(categoryBox, &LabelledDropdown::chosen, content,
                     [assign](const QString& id) { assign->setEnabled(!id.isEmpty()); });
    // Shared between the assign handler and the returned future. It stays empty unless the handler
    // writes to it, so cancelling or dismissing the dialog yields no value.
    auto chosen = std::make_shared<std::optional<std::pair<std::string, std::string>>>();
    QObject::connect(cancel, &QPushButton::clicked, content, [content] {
        if (auto* d = AppDialog::of(content)) d->done();
    });
    QObject::connect(assign, &QPushButton::clicked, content, [content, chosen, taxonomyBox, categoryBox] {
        // Keeps an empty category id from ever being returned as a choice, whatever the state of
        // the button.
        if (categoryBox->value().isEmpty()) return;
        *chosen = std::pair{taxonomyBox->value().toStdString(), categoryBox->value().toStdString()};
        if (auto* d = AppDialog::of(content)) d->done(true);
    });
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 420 + 2 * spacing::xl});
    dialog->setAcceptButton(assign);
    return dialogChosenResult(dialog, chosen);
}

// Creates the widgets that last as long as the page. The rows and the selection bar are made later
// by buildList(), so bar_ and barText_ are still null here.
UnclassifiedAssetsPage::UnclassifiedAssetsPage(QWidget* parent) : ConsumerWidget(parent) {
    setObjectName("UnclassifiedAssetsPage");
    const AppLocalizations& l10n = l10nOrEnglish(nullptr);
    view_ = new AsyncValueView<std::vector<AssetRecord>>(
        [this](const std::vector<AssetRecord>& assets, QWidget* previous) { return buildList(assets, previous); });
    view_->setObjectName("unclassifiedView");
    // Emptiness is judged on the pending assets, not on the loaded ones: a portfolio whose assets
    // are all classified shows the empty state. The callback reads assignments_, so that member
    // has to be current before the view gets a value.
    view_->setIsEmpty([this](const std::vector<AssetRecord>& assets) { return pendingAssets(assets, assignments_).empty(); });
    view_->setOnRetry([this] { container().invalidate(assetsProvider); });
    selectAction_ = createIconButton(QStringLiteral("checklist"), l10n.taxonomySelectAll(), "unclassifiedSelectAll",
                                     this, [this] { toggleAll(); });
    QToolButton* autoAction = createIconButton(QStringLiteral("auto_fix_high"), l10n.taxonomyAutoClassify(),
                                               "unclassifiedAutoClassify", this, [this] { autoClassify(); });
    appPage_ = AppPage::fill(this, l10n.taxonomyUnclassifiedTitle(), view_, {selectAction_, autoAction}, nullptr);
}

// Runs again when a watched provider changes. The order matters: assignments_ and assets_ are set
// first, then the view receives the value and may call back into buildList(), and
// updateSelection() comes last because it works on the rows and the bar that exist by then.
void UnclassifiedAssetsPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.taxonomyUnclassifiedTitle());
    view_->setEmpty(l10n.taxonomyUnclassifiedEmpty(), QString(), QStringLiteral("verified"));
    // An assignment map that is loading or failed counts as empty: every asset is pending.
    assignments_.clear();
    try {
        if (const auto* map = watch(taxonomyAssignmentsProvider).valueOrNull()) assignments_ = *map;
    } catch (...) {
    }
    // Kept live for the bulk assignment, which reads them as they are at that moment.
    try {
        watch(taxonomiesProvider);
        watch(taxonomyCategoriesProvider);
    } catch (...) {
    }
    AsyncValue<std::vector<AssetRecord>> assets;
    try {
        assets = watch(assetsProvider);
    } catch (...) {
        // An exception thrown while watching becomes an error value, so the view can show it and
        // offer its retry.
        assets = AsyncValue<std::vector<AssetRecord>>::error(std::current_exception());
    }
    // A copy for toggleAll() and editAsset(), which run outside build(). While the assets are
    // loading without a value, or have failed without one, it is empty and "select all" selects
    // nothing.
    assets_ = assets.valueOrNull() ? *assets.valueOrNull() : std::vector<AssetRecord>{};
    view_->setValue(assets);
    updateSelection();
}

// Reuses the previous body when it still contains the list, and then replaces only the card with
// the rows. Otherwise it creates the body, the scrolling list and the selection bar, and points
// bar_ and barText_ at the new widgets.
QWidget* UnclassifiedAssetsPage::buildList(const std::vector<AssetRecord>& assets, QWidget* previous) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    QWidget* body = previous;
    ScrollColumn* list = body ? body->findChild<ScrollColumn*>("unclassifiedList") : nullptr;
    if (!body || !list) {
        body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        list = new ScrollColumn(880, spacing::lg);
        list->setObjectName("unclassifiedList");
        column->addWidget(list, 1);
        bar_ = new QWidget;
        bar_->setObjectName("unclassifiedSelectionBar");
        auto* row = new QHBoxLayout(bar_);
        row->setContentsMargins(spacing::md, spacing::md, spacing::md, spacing::md);
        row->setSpacing(spacing::md);
        barText_ = new QLabel;
        barText_->setObjectName("unclassifiedSelectionText");
        // Plain text keeps Qt from interpreting the label's content as rich text.
        barText_->setTextFormat(Qt::PlainText);
        row->addWidget(barText_, 1);
        QPushButton* assign = createButton(l10n.taxonomyBulkAssign(), ButtonVariant::filled, QStringLiteral("category"));
        assign->setObjectName("unclassifiedAssign");
        connect(assign, &QPushButton::clicked, this, [this] { assignSelected(); });
        row->addWidget(assign);
        // Starts hidden; updateSelection() is what decides whether the bar is shown.
        bar_->hide();
        column->addWidget(bar_);
    }
    auto* card = new AppCard(QMargins(0, spacing::xs, 0, spacing::xs));
    card->setObjectName("unclassifiedCard");
    bool first = true;
    for (const AssetRecord& asset : pendingAssets(assets, assignments_)) {
        // The rule goes above each row but the first, so three rows get two dividers and none at
        // the card's edges.
        if (!first) {
            auto* rule = new QFrame;
            rule->setFixedHeight(1);
            setKitRole(rule, "divider");
            card->addWidget(rule);
        }
        first = false;
        auto* row = new ListRow;
        row->setObjectName("unclassifiedRow");
        // updateSelection() reads this property to match a row with its asset, so the name must be
        // the same in both places.
        row->setProperty("assetId", QString::fromStdString(asset.id));
        auto* check = new QCheckBox;
        check->setObjectName("unclassifiedCheck");
        // New check boxes take their state from selection_, so a rebuild of the rows doesn't lose
        // what was selected.
        check->setChecked(std::find(selection_.begin(), selection_.end(), asset.id) != selection_.end());
        check->setAccessibleName(QString::fromStdString(asset.symbol));
        // clicked is emitted for user clicks but not for setChecked(), whereas toggled is emitted
        // for both. Connecting to toggled would make updateSelection() call toggle() again.
        connect(check, &QCheckBox::clicked, this, [this, id = asset.id] { toggle(id); });
        row->setLeading(check);
        row->setTitle(QString::fromStdString(asset.symbol + " · " + asset.name));
        row->setSubtitle(unclassifiedSubtitle(asset));
        // The handler holds its own copy of the asset, since the vector being looped over is a
        // temporary that ends with the loop.
        QToolButton* edit = createIconButton(QStringLiteral("chevron_right"), l10n.commonEdit(), "unclassifiedEdit",
                                             this, [this, asset] { editAsset(asset); });
        row->setTrailing(edit);
        row->setClickable(true);
        connect(row, &ListRow::clicked, this, [this, id = asset.id] { toggle(id); });
        card->addWidget(row);
    }
    list->setRows({card});
    return body;
}

// Brings the widgets into line with selection_ and never changes it. Call it after each change to
// the selection and after the rows have been rebuilt.
void UnclassifiedAssetsPage::updateSelection() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    const bool any = !selection_.empty();
    selectAction_->setIcon(material_icons::icon(any ? QStringLiteral("clear_all") : QStringLiteral("checklist"), selectAction_));
    selectAction_->setToolTip(any ? l10n.taxonomyClearSelection() : l10n.taxonomySelectAll());
    selectAction_->setAccessibleName(selectAction_->toolTip());
    // Null until the list has first been built, and again once the view has destroyed it, which
    // the QPointer notices.
    if (bar_) {
        // A selection alone isn't enough: the bar is hidden unless the view is showing its data.
        bar_->setVisible(any && view_->showing() == AsyncValueViewBase::Showing::data);
        barText_->setText(l10n.taxonomyBulkSelected(static_cast<qint64>(selection_.size())));
    }
    for (auto* row : findChildren<ListRow*>("unclassifiedRow")) {
        const std::string id = row->property("assetId").toString().toStdString();
        if (auto* check = qobject_cast<QCheckBox*>(row->leading()))
            check->setChecked(std::find(selection_.begin(), selection_.end(), id) != selection_.end());
    }
}

// Serves both the check box and a click on the row. A new id is appended, so selection_ is in the
// order of selecting, and a bulk run assigns in that order.
void UnclassifiedAssetsPage::toggle(const std::string& assetId) {
    const auto it = std::find(selection_.begin(), selection_.end(), assetId);
    if (it == selection_.end())
        selection_.push_back(assetId);
    else
        selection_.erase(it);
    updateSelection();
}

void UnclassifiedAssetsPage::toggleAll() {
    // With one of three assets selected, the first press clears the selection and the next one
    // selects all three.
    if (!selection_.empty()) {
        selection_.clear();
    } else {
        for (const AssetRecord& a : pendingAssets(assets_, assignments_)) selection_.push_back(a.id);
    }
    updateSelection();
}

// Makes the assignments, the assets and the figures derived from them load again. The assets are
// included because the profile dialog can save changes to the asset itself.
void UnclassifiedAssetsPage::invalidate() {
    container().invalidate(taxonomyAssignmentsProvider);
    container().invalidate(assetsProvider);
    container().invalidate(kernelResultProvider);
    container().invalidate(portfolioSummaryProvider);
}

void UnclassifiedAssetsPage::assignSelected() {
    std::vector<TaxonomyRecord> taxonomies;
    std::vector<TaxonomyCategoryRecord> categories;
    try {
        if (const auto* t = container().read(taxonomiesProvider).valueOrNull()) taxonomies = *t;
        if (const auto* c = container().read(taxonomyCategoriesProvider).valueOrNull()) categories = *c;
    } catch (...) {
    }
    // Without a taxonomy or a category there is nothing to choose, so no dialog opens. That also
    // holds while either list is still loading or has failed.
    if (taxonomies.empty() || categories.empty()) return;
    // The page can be destroyed while the dialog is open or the writes are running, so each
    // callback checks this pointer before using it.
    QPointer<UnclassifiedAssetsPage> self(this);
    whenFinished(showBulkAssignDialog(this, taxonomies, categories), this,
                 [self](const QFuture<std::optional<std::pair<std::string, std::string>>>& picked) {
                     if (!self || !picked.result()) return;
                     const auto [taxonomyId, categoryId] = *picked.result();
                     // A snapshot taken when the dialog is accepted. Rows toggled while the writes
                     // run don't alter what is being assigned.
                     auto ids = std::make_shared<const std::vector<std::string>>(self->selection_);
                     auto repo = self->container().read(taxonomyRepositoryProvider);
                     // A failure stops the run: the assets done so far keep their category, the selection stays.
                     whenFinished(assignFrom(repo, ids, 0, taxonomyId, categoryId, self), self,
                                  [self](const QFuture<int>& done) {
                                      if (!self) return;
                                      int count = 0;
                                      try {
                                          // result() rethrows an exception stored in the future,
                                          // so a failed run ends in the catch below, without a
                                          // message.
                                          count = done.result();
                                      } catch (...) {
                                          return;
                                      }
                                      self->selection_.clear();
                                      self->updateSelection();
                                      self->invalidate();
                                      AppSnackbar::show(self, l10nOrEnglish(self).taxonomyBulkDone(count));
                                  });
                 });
}

void UnclassifiedAssetsPage::autoClassify() {
    QPointer<UnclassifiedAssetsPage> self(this);
    QFuture<int> done;
    try {
        // This try covers a failure while starting the work; one that happens during it surfaces
        // from result() in the callback.
        done = container().read(taxonomyRepositoryProvider)->backfillFromAssetFields();
    } catch (...) {
        return;
    }
    whenFinished(done, this, [self](const QFuture<int>& finished) {
        if (!self) return;
        int count = 0;
        try {
            count = finished.result();
        } catch (...) {
            return;
        }
        // Unlike invalidate(), this leaves assetsProvider alone and renews only the assignments
        // and the figures that follow from them.
        self->container().invalidate(taxonomyAssignmentsProvider);
        self->container().invalidate(kernelResultProvider);
        self->container().invalidate(portfolioSummaryProvider);
        AppSnackbar::show(self, l10nOrEnglish(self).taxonomyBackfillDone(count));
    });
}

void UnclassifiedAssetsPage::editAsset(const AssetRecord& asset) {
    QPointer<UnclassifiedAssetsPage> self(this);
    whenFinished(showAssetProfileDialog(this, asset, assets_), this, [self](const QFuture<bool>& saved) {
        // A dialog closed without saving gives false, and nothing is reloaded.
        if (self && saved.result()) self->invalidate();
    });
}

}  // namespace qv
