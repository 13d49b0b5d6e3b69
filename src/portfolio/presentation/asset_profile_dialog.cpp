/*
 * Edits an asset's profile in a dialog and saves it together with its taxonomy categories. The
 * constructor fills the fixed fields from the asset, build() makes one dropdown per taxonomy from
 * the watched providers, and start() loads the stored assignments. These last two meet in
 * selections_, which the dropdowns show and change, so the taxonomies and the assignments may
 * arrive in either order. save() gathers everything, updates the profile first and the assignments
 * after it, and either closes the dialog or gives control back through failed().
 */
#include "portfolio/presentation/asset_profile_dialog.h"

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/forms/busy_button.h"
#include "core/widgets/forms/date_tile.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/forms/switch_row.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "l10n/generated/app_localizations.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider.h"
#include "portfolio/ledger/asset_providers.h"
#include "portfolio/ledger/asset_repository.h"
#include "portfolio/ledger/taxonomy_providers.h"
#include "portfolio/ledger/taxonomy_repository.h"
#include "portfolio/presentation/taxonomy_labels.h"

#include <QDate>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <map>

namespace qv {
namespace {

// A field holding only spaces counts as cleared and gives no value, rather than an empty string.
std::optional<std::string> profileText(const FormTextField* field) {
    const QString t = field->text().trimmed();
    if (t.isEmpty()) return std::nullopt;
    return t.toStdString();
}

std::optional<Decimal> profileDecimal(const FormTextField* field) {
    return Decimal::parse(field->text().trimmed().toStdString());
}

// Text fields and the switch are read only when saving. Option type, underlying asset, expiry and
// categories live in members instead, which the widgets' callbacks keep up to date.
class AssetProfileDialog : public ConsumerWidget {
public:
    AssetProfileDialog(AssetRecord asset, std::vector<AssetRecord> assets, const AppLocalizations& l10n)
        : asset_(std::move(asset)), assets_(std::move(assets)) {
        setObjectName("AssetProfileDialog");
        // Seeded from the asset so that saving without touching these controls sends the stored
        // values back unchanged.
        optionType_ = asset_.optionType;
        underlying_ = asset_.underlyingAssetId;
        expiry_ = asset_.expiry;
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
        outer->setSpacing(spacing::md);
        outer->addWidget(AppDialog::titleLabel(QString::fromStdString(asset_.symbol), this));
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(spacing::sm);
        class_ = field(l10n.taxonomyKindAssetClass(), asset_.assetClass.value_or(""), "assetProfileClass");
        sector_ = field(l10n.taxonomyKindSector(), asset_.sector.value_or(""), "assetProfileSector");
        country_ = field(l10n.assetsCountry(), asset_.country.value_or(""), "assetProfileCountry");
        for (auto* f : {class_, sector_, country_}) column->addWidget(f);
        // Starts empty and hidden; build() fills it and shows it once there is at least one
        // taxonomy.
        taxonomy_ = new QWidget;
        taxonomy_->setObjectName("assetProfileTaxonomies");
        auto* taxColumn = new QVBoxLayout(taxonomy_);
        taxColumn->setContentsMargins(0, spacing::sm, 0, 0);
        taxColumn->setSpacing(spacing::sm);
        taxonomy_->hide();
        column->addWidget(taxonomy_);
        isin_ = field(QStringLiteral("ISIN"), asset_.isin.value_or(""), "assetProfileIsin");
        column->addWidget(isin_);
        alternative_ = new SwitchRow(l10n.assetsAlternative(), l10n.assetsAlternativeSubtitle(), asset_.isAlternative);
        alternative_->setObjectName("assetProfileAlternative");
        column->addWidget(alternative_);
        option_ = new LabelledDropdown(l10n.assetsOptionType());
        option_->setObjectName("assetProfileOptionType");
        // The entry values are the strings kept in optionType_. An asset without an option type
        // passes an empty string, which matches neither entry, and optionType_ stays unset until
        // one is chosen.
        option_->setEntries({{l10n.assetsOptionCall(), QStringLiteral("call")}, {l10n.assetsOptionPut(), QStringLiteral("put")}},
                            QString::fromStdString(optionType_.value_or("")));
        connect(option_, &LabelledDropdown::chosen, this, [this](const QString& v) { optionType_ = v.toStdString(); });
        column->addWidget(option_);
        underlyingBox_ = new LabelledDropdown(l10n.assetsUnderlyingAsset());
        underlyingBox_->setObjectName("assetProfileUnderlying");
        // The empty id stands for no underlying asset; the chosen handler below turns it back into
        // an unset value.
        std::vector<LabelledDropdown::Entry> entries{{l10n.commonNone(), QString()}};
        // The asset itself is left out, so it cannot be picked as its own underlying.
        for (const AssetRecord& a : assets_)
            if (a.id != asset_.id)
                entries.emplace_back(QString::fromStdString(a.symbol + " · " + a.name), QString::fromStdString(a.id));
        // A stored underlying asset that is not offered (no longer active) shows no entry until one is chosen.
        underlyingBox_->setEntries(entries, QString::fromStdString(underlying_.value_or("")));
        connect(underlyingBox_, &LabelledDropdown::chosen, this, [this](const QString& v) {
            underlying_ = v.isEmpty() ? std::nullopt : std::optional<std::string>(v.toStdString());
        });
        column->addWidget(underlyingBox_);
        strike_ = field(l10n.assetsStrike(), asset_.strike ? plainDecimal(*asset_.strike) : std::string(), "assetProfileStrike");
        strike_->input()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        column->addWidget(strike_);
        expiryRow_ = new ListRow;
        expiryRow_->setObjectName("assetProfileExpiry");
        expiryRow_->setTitle(l10n.assetsExpiry());
        expiryRow_->setTrailing(new IconLabel(QStringLiteral("calendar_today"), 20));
        expiryRow_->setClickable(true);
        connect(expiryRow_, &ListRow::clicked, this, [this] { pickExpiry(); });
        column->addWidget(expiryRow_);
        showExpiry();
        multiplier_ = field(l10n.assetsContractMultiplier(), plainDecimal(asset_.contractMultiplier), "assetProfileMultiplier");
        multiplier_->input()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        column->addWidget(multiplier_);
        outer->addWidget(new DialogScrollArea(content), 1);

        auto buttons = createDialogSaveButtons(this, l10n.commonCancel(), l10n.widgetTargetsSave(), QStringLiteral("assetProfile"));
        cancel_ = buttons.cancel;
        save_ = buttons.save;
        outer->addLayout(buttons.row);
        // Closing with false is what makes the caller's future report that nothing was saved.
        connect(cancel_, &QPushButton::clicked, this, [this] {
            if (auto* d = AppDialog::of(this)) d->done(false);
        });
        connect(save_, &QPushButton::clicked, this, [this] { save(); });
    }

    void focusFirst() { class_->input()->setFocus(Qt::OtherFocusReason); }

    // Loads the asset's stored category assignments into selections_. Called once the dialog is
    // shown; if the repository cannot be read, the rest of the dialog stays usable and the boxes
    // show no stored category.
    void start() {
        // The dialog can be closed while the load is still running, so the callback checks this
        // pointer before touching any member.
        QPointer<AssetProfileDialog> self(this);
        std::shared_ptr<TaxonomyRepository> repo;
        try {
            repo = container().read(taxonomyRepositoryProvider);
        } catch (...) {
            return;
        }
        // The assignments are asked for only after ensureDefaults has finished. The lambda holds
        // the shared pointer, which keeps the repository alive until that second call.
        auto loaded = continueOn(repo->ensureDefaults(), this, [repo, id = asset_.id] { return repo->assignmentsForAsset(id); });
        whenFinished(loaded, this, [self](const QFuture<std::vector<AssetTaxonomyAssignmentRecord>>& done) {
            if (!self) return;
            std::vector<AssetTaxonomyAssignmentRecord> rows;
            try {
                // result() rethrows a failure of the load; selections_ then keeps only what the
                // user has chosen.
                rows = done.result();
            } catch (...) {
                return;
            }
            self->selections_.clear();
            // Rows marked deleted are skipped, so a removed assignment is neither shown nor sent
            // back by save().
            for (const auto& a : rows)
                if (!a.deletedAt) self->selections_.emplace_back(a.taxonomyId, a.categoryId);
            self->selectionsLoaded_ = true;
            // Updates the boxes that exist by now. Boxes built later take their value from
            // selections_ in build().
            self->showSelections();
        });
    }

protected:
    // Rebuilds the taxonomy section from the watched lists. It can run again whenever a provider
    // changes, so it keeps no choice in the widgets themselves: the values come from selections_.
    void build() override {
        std::vector<TaxonomyRecord> taxonomies;
        std::vector<TaxonomyCategoryRecord> categories;
        try {
            // A provider without a value yet leaves its list empty, which hides the section until
            // the data arrives.
            if (const auto* t = watch(taxonomiesProvider).valueOrNull()) taxonomies = *t;
            if (const auto* c = watch(taxonomyCategoriesProvider).valueOrNull()) categories = *c;
        } catch (...) {
        }
        // Unchanged data keeps the existing dropdowns instead of replacing them under the user. On
        // a first run with both lists empty it also returns here, which is fine because the
        // constructor already hid the section.
        if (taxonomies == taxonomies_ && categories == categories_) return;
        taxonomies_ = std::move(taxonomies);
        categories_ = std::move(categories);
        const AppLocalizations& l10n = l10nOrEnglish(this);
        auto* column = taxonomy_->layout();
        // takeAt hands the layout item to the caller, and deleting the item does not delete its
        // widget, so both are released here. deleteLater postpones the widget's end until control
        // is back in the event loop, in case one of its own signals is still being handled.
        while (QLayoutItem* item = column->takeAt(0)) {
            if (QWidget* w = item->widget()) w->deleteLater();
            delete item;
        }
        // The map points to the widgets just released; showSelections() would otherwise write to
        // deleted boxes.
        boxes_.clear();
        taxonomy_->setVisible(!taxonomies_.empty());
        if (taxonomies_.empty()) return;
        auto* heading = new QLabel(l10n.taxonomySection());
        heading->setTextFormat(Qt::PlainText);
        setTextStyle(heading, TextStyle::titleSmall);
        column->addWidget(heading);
        for (const TaxonomyRecord& t : taxonomies_) {
            auto* box = new LabelledDropdown(taxonomyDisplayName(l10n, t.kind, QString::fromStdString(t.name)));
            box->setObjectName("assetProfileTaxonomy");
            box->setProperty("taxonomyId", QString::fromStdString(t.id));
            std::vector<LabelledDropdown::Entry> entries{{l10n.taxonomyNoSelection(), QString()}};
            for (const auto& c : categories_)
                if (c.taxonomyId == t.id) entries.emplace_back(QString::fromStdString(c.name), QString::fromStdString(c.id));
            // Reading the value from selections_ carries a choice over a rebuild. A taxonomy
            // without one passes the empty id, which is the "no selection" entry.
            box->setEntries(entries, QString::fromStdString(selectionOf(t.id).value_or("")));
            // The id is copied because t refers to an element of taxonomies_, which a later build
            // replaces.
            connect(box, &LabelledDropdown::chosen, this, [this, id = t.id](const QString& v) {
                select(id, v.isEmpty() ? std::nullopt : std::optional<std::string>(v.toStdString()));
            });
            column->addWidget(box);
            boxes_[t.id] = box;
        }
    }

private:
    // Makes a text field whose submit signal saves the dialog, just as the save button does.
    FormTextField* field(const QString& label, const std::string& text, const char* name) {
        auto* f = new FormTextField(label);
        f->setObjectName(name);
        f->setText(QString::fromStdString(text));
        connect(f, &FormTextField::submitted, this, [this] { save(); });
        return f;
    }

    // Gives no value in two cases: the taxonomy has no entry, or its entry was set to no category.
    // For display they are the same; for saving they differ, see select().
    std::optional<std::string> selectionOf(const std::string& taxonomyId) const {
        for (const auto& [t, c] : selections_)
            if (t == taxonomyId) return c;
        return std::nullopt;
    }

    // Changes the taxonomy's entry in place, so choosing repeatedly never adds a second one.
    // Clearing keeps the entry: if t1 had c1 and the user picks no selection, the pair becomes t1
    // with no value, and save() passes that on. Erasing the pair would leave t1 out of the changes
    // altogether.
    void select(const std::string& taxonomyId, std::optional<std::string> categoryId) {
        for (auto& entry : selections_)
            if (entry.first == taxonomyId) {
                entry.second = std::move(categoryId);
                return;
            }
        selections_.emplace_back(taxonomyId, std::move(categoryId));
    }

    // The loaded assignments replace whatever was chosen meanwhile.
    void showSelections() {
        for (auto& [id, box] : boxes_) box->setValue(QString::fromStdString(selectionOf(id).value_or("")));
    }

    void showExpiry() {
        const AppLocalizations& l10n = l10nOrEnglish(this);
        expiryRow_->setSubtitle(expiry_ ? QString::fromStdString(expiry_->dayKey()) : l10n.commonOptional());
    }

    // Opens the date picker on the current expiry, or on today when there is none. Only expiry_
    // and the row's text change here; nothing is stored before save().
    void pickExpiry() {
        const QDate initial = expiry_ ? QDate(int(expiry_->date().year), expiry_->date().month, expiry_->date().day)
                                      : QDate::currentDate();
        QPointer<AssetProfileDialog> self(this);
        whenFinished(showDatePickerDialog(this, initial), this, [self](const QFuture<QDate>& done) {
            const QDate day = done.result();
            // An invalid date means no day was picked, and the expiry stays as it was.
            if (!self || !day.isValid()) return;
            self->expiry_ = DateTime::local(day.year(), day.month(), day.day());
            self->showExpiry();
        });
    }

    void save() {
        // Submitting a text field gets here without the save button, so disabling buttons alone
        // would not prevent a second save while one is running.
        if (saving_) return;
        AssetProfileFields profile;
        profile.assetClass = profileText(class_);
        profile.sector = profileText(sector_);
        profile.country = profileText(country_);
        profile.isin = profileText(isin_);
        profile.isAlternative = alternative_->value();
        profile.optionType = optionType_;
        profile.underlyingAssetId = underlying_;
        profile.strike = profileDecimal(strike_);
        profile.expiry = expiry_;
        profile.contractMultiplier = profileDecimal(multiplier_);
        // Holds every entry of selections_, the loaded ones as well as those the user changed.
        TaxonomyAssignmentChanges changes(selections_.begin(), selections_.end());
        // Locked before the work begins, so that a failure, however early it is reported, finds
        // the state that failed() has to undo.
        saving_ = true;
        cancel_->setEnabled(false);
        save_->setBusy(true);
        closeDialogWhenSaved(
            this,
            [&]() -> QFuture<void> {
                // This lambda sees profile and changes by reference, so it must run before save()
                // returns. The continuation below runs later and therefore copies the id and the
                // changes and shares ownership of the repository.
                auto assets = container().read(assetRepositoryProvider);
                auto taxonomy = container().read(taxonomyRepositoryProvider);
                return continueOn(assets->updateProfile(asset_.id, profile), this,
                                  [taxonomy, id = asset_.id, changes]() -> QFuture<void> {
                                      // With no entries there is nothing to write, and a ready
                                      // future completes the save.
                                      if (changes.empty()) return QtFuture::makeReadyFuture();
                                      return taxonomy->setAssignments(id, changes);
                                  });
            },
            [this](const std::exception_ptr& error) { failed(error); });
    }

    // Shows the error and unlocks the buttons. The fields and selections_ are left alone, so the
    // user can correct something and save again.
    void failed(const std::exception_ptr& error) {
        AppSnackbar::show(this, saveFailureText(error), true);
        saving_ = false;
        cancel_->setEnabled(true);
        save_->setBusy(false);
    }

    // The asset as it was when the dialog opened; edits go to the widgets and the members below,
    // not into this copy.
    AssetRecord asset_;
    std::vector<AssetRecord> assets_;
    std::optional<std::string> optionType_;
    std::optional<std::string> underlying_;
    std::optional<DateTime> expiry_;
    // Pairs of taxonomy id and category id, at most one added per taxonomy by select(). An empty
    // category means "none chosen", which is not the same as having no pair.
    std::vector<std::pair<std::string, std::optional<std::string>>> selections_;
    bool selectionsLoaded_ = false;
    // The lists the current dropdowns were built from, kept so that build() can tell whether
    // anything changed.
    std::vector<TaxonomyRecord> taxonomies_;
    std::vector<TaxonomyCategoryRecord> categories_;
    // Dropdown by taxonomy id. The pointers do not own the widgets and are valid only until the
    // next rebuild.
    std::map<std::string, LabelledDropdown*> boxes_;
    // Set from the start of a save until failed() resets it; after a successful save it stays set
    // while the dialog closes.
    bool saving_ = false;
    FormTextField* class_;
    FormTextField* sector_;
    FormTextField* country_;
    QWidget* taxonomy_;
    FormTextField* isin_;
    SwitchRow* alternative_;
    LabelledDropdown* option_;
    LabelledDropdown* underlyingBox_;
    FormTextField* strike_;
    ListRow* expiryRow_;
    FormTextField* multiplier_;
    QPushButton* cancel_;
    BusyButton* save_;
};

}  // namespace

QFuture<bool> showAssetProfileDialog(QWidget* context, const AssetRecord& asset, const std::vector<AssetRecord>& assets) {
    // The dialog reads its repositories through the scope, so without one it is not opened and the
    // answer is false at once.
    if (!ProviderScope::of(context)) return readyFuture(false);
    auto* content = new AssetProfileDialog(asset, assets, l10nOrEnglish(context));
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 460});
    // Building first puts up the dropdowns for taxonomies already at hand, before the focus is set
    // and start() begins loading the assignments that fill them.
    content->ensureBuilt();
    content->focusFirst();
    content->start();
    return dialogSavedResult(dialog);
}

}  // namespace qv
