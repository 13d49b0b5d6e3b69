/*
 * Shows a dialog for adding an asset, with a symbol search that can fill in the form, and hands
 * the stored record back as a future. An AssetSearchModel holds the search state, name, price,
 * type, currency and switches: signal handlers push the user's edits into it, and its changed
 * callback repaints the widgets through showModel. The remaining texts and the dates live in their
 * widgets until save() collects them. Saving finds or creates the asset, then stores a typed
 * price, then the taxonomy choices, and closes the dialog with the record. A failure on the way
 * leaves the form open for another try.
 */
#include "portfolio/presentation/asset_form_dialog.h"

#include "core/async/continue_on.h"
#include "core/exposure/feature_exposure.h"
#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/text/number_text.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/dialog_save_row.h"
#include "core/widgets/forms/busy_button.h"
#include "core/widgets/forms/date_tile.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/forms/switch_row.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/plain_text_label.h"
#include "core/widgets/progress_spinner.h"
#include "l10n/generated/app_localizations.h"
#include "platform/exposure/exposure_controller.h"
#include "platform/services/app_service_providers.h"
#include "platform/state/consumer_widget.h"
#include "portfolio/data/asset_market_providers.h"
#include "portfolio/ledger/asset_providers.h"
#include "portfolio/ledger/asset_repository.h"
#include "portfolio/ledger/taxonomy_providers.h"
#include "portfolio/ledger/taxonomy_repository.h"
#include "portfolio/presentation/asset_form_request.h"
#include "portfolio/presentation/asset_labels.h"
#include "portfolio/presentation/asset_search_backends.h"
#include "portfolio/presentation/asset_search_model.h"
#include "portfolio/presentation/taxonomy_labels.h"

#include <QFutureInterface>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <map>

// Lets the finished record travel through the dialog's QVariant result: save() packs it with
// fromValue and showAssetFormDialog unpacks it. The macro has to stand outside any namespace and
// before the first such use.
Q_DECLARE_METATYPE(qv::AssetRecord)

namespace qv {
namespace {

// Gives the text a validator returns for a field; none becomes an empty string, meaning there is
// nothing to report.
QString assetFieldMessage(const AppLocalizations& l10n, AssetFieldError error) {
    switch (error) {
    case AssetFieldError::none: return {};
    case AssetFieldError::symbolRequired: return l10n.assetsSymbolRequired();
    case AssetFieldError::nameRequired: return l10n.assetsNameRequired();
    case AssetFieldError::invalidNumber: return l10n.commonInvalidNumber();
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return {};
}

// Puts two fields side by side with equal stretch, so each gets half the width. The top alignment
// keeps their upper edges level when one is taller. Both widgets become children of the new row.
QWidget* assetPair(QWidget* first, QWidget* second, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing::md);
    layout->addWidget(first, 1, Qt::AlignTop);
    layout->addWidget(second, 1, Qt::AlignTop);
    return row;
}

QLabel* assetText(const QString& text, TextStyle style, TextColor color, QWidget* parent) {
    QLabel* label = plainTextLabel(text, style, color, parent);
    label->setWordWrap(true);
    return label;
}

QString hitTitle(const SearchResult& hit) { return QString::fromStdString(hit.symbol + " · " + hit.name); }

// Joins what is known about where a hit trades, preferring the exchange's display name to its raw
// code. Exchange "XYZ" with currency "USD" gives "XYZ · USD"; a missing part takes its separator
// with it, and with neither the result is empty.
QString hitSubtitle(const SearchResult& hit) {
    QStringList parts;
    const std::string& exchange = hit.exchangeDisplay.empty() ? hit.exchange : hit.exchangeDisplay;
    if (!exchange.empty()) parts << QString::fromStdString(exchange);
    if (hit.currency && !hit.currency->empty()) parts << QString::fromStdString(*hit.currency);
    return parts.join(QStringLiteral(" · "));
}

// A date row that shows "Optional" until a day is chosen.
class OptionalDateRow : public ListRow {
public:
    // Leaves the subtitle blank; the owner has to call show() once to write the first "Optional".
    OptionalDateRow(const QString& title, QWidget* parent) : ListRow(parent) {
        setTitle(title);
        setClickable(true);
        setSubtitleShown(true);
        connect(this, &ListRow::clicked, this, [this] {
            // The picker's answer arrives later, when the row may already be gone, so the callback
            // goes through a QPointer instead of using this.
            QPointer<OptionalDateRow> self(this);
            whenFinished(showDatePickerDialog(this, day.isValid() ? day : QDate::currentDate()), this,
                         [self](QFuture<QDate> f) {
                             // A picker closed without an answer, or with an invalid date, leaves
                             // the day chosen earlier in place.
                             if (!self || f.resultCount() == 0 || !f.result().isValid()) return;
                             self->day = f.result();
                             self->show();
                         });
        });
    }
    // Hides QWidget::show(): called on an OptionalDateRow it writes the subtitle and doesn't
    // change the row's visibility. It has to run after each change of day.
    void show() {
        setSubtitle(day.isValid() ? day.toString(QStringLiteral("yyyy-MM-dd")) : l10nOrEnglish(this).commonOptional());
    }
    // Empty when no day was picked, so save() passes on a missing date as missing. Otherwise the
    // day is read as a local date.
    std::optional<DateTime> value() const {
        if (!day.isValid()) return std::nullopt;
        return DateTime::local(day.year(), day.month(), day.day());
    }
    // Null until the user picks a day; its validity is the only mark of whether a date was given.
    QDate day;
};

// The widget pointers are raw because Qt's parent-child tree owns the widgets; only the model is
// owned directly. Each of the model's two callbacks captures this, which is why the model is
// closed before the form goes away.
class AssetFormDialog : public ConsumerWidget {
public:
    // Creates all fixed parts of the form once, whatever the user may access. Dropdown entries and
    // block visibility are left to build(), which runs fillTaxonomies and showModel.
    AssetFormDialog(ProviderContainer& container, std::string defaultCurrency,
                    std::shared_ptr<AssetSearchBackend> backend, const AppLocalizations& l10n)
        : ConsumerWidget(&container) {
        setObjectName("AssetFormDialog");
        setMinimumWidth(460);
        // Logging is optional: if the provider throws, logger_ stays empty and the log calls in
        // this class test it first.
        try {
            logger_ = container.read(taggedLoggerProvider("标的搜索"));
        } catch (...) {
        }
        // A backend given by the caller wins; without one the search goes through the app's search
        // service.
        if (!backend) backend = std::make_shared<ServiceAssetSearchBackend>(container.read(assetSearchServiceProvider), this);
        model_ = std::make_unique<AssetSearchModel>(std::make_shared<QtAssetSearchTimer>(this), std::move(backend),
                                                    logger_, std::move(defaultCurrency));
        // showModel touches widgets that are created further down, so nothing may make the model
        // report a change before the constructor is through.
        model_->changed = [this] { showModel(); };
        model_->symbolWritten = [this](const std::string& text) {
            // Writing the text and placing the cursor emit cursorPositionChanged at once. If the
            // field has focus, that would send the model's own text back to it as user input, so
            // suppress_ stays set for both calls.
            suppress_ = true;
            symbol_->setText(QString::fromStdString(text));
            symbol_->input()->setCursorPosition(symbol_->input()->text().size());
            suppress_ = false;
        };

        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, spacing::xl, 0, spacing::lg);
        outer->setSpacing(spacing::lg);
        auto* title = AppDialog::titleLabel(l10n.activityNewAsset(), this);
        title->setContentsMargins(spacing::xl, 0, spacing::xl, 0);
        outer->addWidget(title);

        auto* form = new QWidget;
        column_ = new QVBoxLayout(form);
        column_->setContentsMargins(spacing::xl, spacing::xs, spacing::xl, spacing::xs);
        column_->setSpacing(spacing::md);

        // 1. Symbol, with the search's busy indicator or the clear button beside it.
        symbol_ = field(l10n.assetsSearchLabel(), "assetSymbol");
        symbol_->setHint(l10n.assetsSearchHint());
        // Looks the localizations up each time it runs instead of capturing the constructor's l10n
        // reference, whose lifetime this widget doesn't control. The other validators do the same.
        symbol_->setValidator(
            [this](const QString& t) { return assetFieldMessage(l10nOrEnglish(this), validateAssetSymbol(t.toStdString())); });
        clear_ = createIconButton(QStringLiteral("close"), l10n.commonDelete(), form);
        clear_->setObjectName("assetSearchClear");
        // Shares the place of the clear button: showModel makes exactly one of the two visible,
        // depending on whether a search is running.
        busy_ = new ProgressSpinner(18, form);
        busy_->setObjectName("assetSearchBusy");
        auto* symbolRow = new QHBoxLayout;
        symbolRow->setSpacing(spacing::sm);
        symbolRow->addWidget(symbol_, 1);
        auto* trailing = new QVBoxLayout;
        trailing->setContentsMargins(0, 20, 0, 0);
        trailing->addWidget(clear_);
        trailing->addWidget(busy_);
        trailing->addStretch(1);
        symbolRow->addLayout(trailing);
        column_->addLayout(symbolRow);

        // 2. Search messages, the hits and the selected hit.
        message_ = assetText({}, TextStyle::bodySmall, TextColor::onSurfaceVariant, form);
        message_->setObjectName("assetSearchMessage");
        column_->addWidget(message_);
        toggle_ = createButton({}, ButtonVariant::text, {}, form);
        toggle_->setObjectName("assetSearchToggle");
        column_->addWidget(toggle_, 0, Qt::AlignRight);
        results_ = new AppCard(QMargins(0, spacing::xs, 0, spacing::xs), form);
        results_->setObjectName("assetSearchResults");
        column_->addWidget(results_);
        summary_ = new AppCard(QMargins(spacing::md, spacing::sm, spacing::md, spacing::sm), form);
        summary_->setObjectName("assetSelectedSummary");
        summaryRow_ = new ListRow(summary_);
        summaryRow_->titleLabel()->setStyleSheet(QStringLiteral("font-weight: 600;"));
        summary_->addWidget(summaryRow_);
        column_->addWidget(summary_);

        // 3-5. Name, type, auto-update.
        name_ = field(l10n.assetsName(), "assetName");
        name_->setValidator(
            [this](const QString& t) { return assetFieldMessage(l10nOrEnglish(this), validateAssetName(t.toStdString())); });
        column_->addWidget(name_);
        type_ = new LabelledDropdown(l10n.assetsInstrumentType(), form);
        type_->setObjectName("assetInstrumentType");
        column_->addWidget(type_);
        auto_ = new SwitchRow(l10n.assetsAutoQuote(), l10n.assetsAutoQuoteSubtitle(), false, form);
        auto_->setObjectName("assetAutoQuote");
        column_->addWidget(auto_);
        // 6-7. Alternative asset (classification only).
        alternative_ = new SwitchRow(l10n.assetsAlternative(), l10n.assetsAlternativeSubtitle(), false, form);
        alternative_->setObjectName("assetAlternative");
        column_->addWidget(alternative_);
        // A wrapper widget lets showModel hide the whole group with one call. Hidden fields keep
        // their text, and save() still reads them, so it is the classification and model values
        // given to assetRequestOf that tell it what applies.
        altBlock_ = new QWidget(form);
        auto* alt = new QVBoxLayout(altBlock_);
        alt->setContentsMargins(0, 0, 0, 0);
        alt->setSpacing(spacing::md);
        subType_ = optionalField(l10n.assetsSubType(), "assetSubType");
        purchasePrice_ = optionalField(l10n.assetsPurchasePrice(), "assetPurchasePrice");
        purchasePrice_->setValidator([this](const QString& t) {
            return assetFieldMessage(l10nOrEnglish(this), validateAssetNumber(t.toStdString(), true));
        });
        purchaseDate_ = new OptionalDateRow(l10n.assetsPurchaseDate(), altBlock_);
        alt->addWidget(subType_);
        alt->addWidget(purchasePrice_);
        alt->addWidget(purchaseDate_);
        column_->addWidget(altBlock_);
        // 8. Bond fields.
        bondBlock_ = new QWidget(form);
        auto* bond = new QVBoxLayout(bondBlock_);
        bond->setContentsMargins(0, 0, 0, 0);
        bond->setSpacing(spacing::md);
        coupon_ = optionalField(l10n.assetsCouponRate(), "assetCouponRate");
        face_ = optionalField(l10n.assetsFaceValue(), "assetFaceValue");
        bond->addWidget(assetPair(coupon_, face_, bondBlock_));
        maturity_ = new OptionalDateRow(l10n.assetsMaturityDate(), bondBlock_);
        bond->addWidget(maturity_);
        column_->addWidget(bondBlock_);
        // 9. Risk, group and taxonomies (classification only).
        classBlock_ = new QWidget(form);
        auto* cls = new QVBoxLayout(classBlock_);
        cls->setContentsMargins(0, 0, 0, 0);
        cls->setSpacing(spacing::md);
        risk_ = optionalField(l10n.assetsRiskCategory(), "assetRiskCategory");
        group_ = optionalField(l10n.assetsCustomGroup(), "assetCustomGroup");
        cls->addWidget(assetPair(risk_, group_, classBlock_));
        taxonomyTitle_ = assetText(l10n.taxonomySection(), TextStyle::titleSmall, TextColor::onSurface, classBlock_);
        cls->addWidget(taxonomyTitle_);
        // A layout of its own, so fillTaxonomies can empty and refill the dropdowns without
        // touching the section title above them.
        taxonomyBox_ = new QVBoxLayout;
        taxonomyBox_->setSpacing(spacing::md);
        cls->addLayout(taxonomyBox_);
        column_->addWidget(classBlock_);
        // 10. Currency and price.
        currency_ = new LabelledDropdown(l10n.assetsQuoteCurrency(), form);
        currency_->setObjectName("assetQuoteCurrency");
        price_ = optionalField(l10n.assetsCurrentPrice(), "assetCurrentPrice");
        price_->setValidator([this](const QString& t) {
            return assetFieldMessage(l10nOrEnglish(this), validateAssetNumber(t.toStdString(), false));
        });
        column_->addWidget(assetPair(currency_, price_, form));
        // 11. Identifiers (classification only).
        idBlock_ = new QWidget(form);
        auto* ids = new QVBoxLayout(idBlock_);
        ids->setContentsMargins(0, 0, 0, 0);
        ids->setSpacing(spacing::md);
        isin_ = optionalField(l10n.assetsIsin(), "assetIsin");
        cusip_ = optionalField(l10n.assetsCusip(), "assetCusip");
        figi_ = optionalField(l10n.assetsFigi(), "assetFigi");
        occ_ = optionalField(l10n.assetsOccSymbol(), "assetOccSymbol");
        ids->addWidget(isin_);
        ids->addWidget(assetPair(cusip_, figi_, idBlock_));
        ids->addWidget(occ_);
        column_->addWidget(idBlock_);
        column_->addStretch(1);
        outer->addWidget(new DialogScrollArea(form, this), 1);

        // Sets cancel_ and save_, so it has to come before the connects that use them.
        addDialogSaveRow(outer, DialogSaveRowPlace::insetFoot, this, l10n.commonCancel(), l10n.commonSave(),
                         QStringLiteral("asset"), cancel_, save_);

        // Shared by the text and cursor handlers below. One typed character changes the text and
        // moves the cursor, so the model can receive the same text twice in a row.
        const auto symbolChanged = [this] {
            if (!suppress_) model_->symbolChanged(symbol_->text().toStdString());
        };
        connect(symbol_->input(), &QLineEdit::textEdited, this, symbolChanged);
        // Cursor moves count only while the field has focus, so a move made by code in an
        // unfocused field doesn't reach the model.
        connect(symbol_->input(), &QLineEdit::cursorPositionChanged, this, [this, symbolChanged] {
            if (symbol_->input()->hasFocus()) symbolChanged();
        });
        // The symbol field checks itself while the user types.
        connect(symbol_, &FormTextField::textEdited, this, [this] { symbol_->validate(); });
        connect(clear_, &QToolButton::clicked, this, [this] { model_->clearSearch(); });
        connect(toggle_, &QPushButton::clicked, this, [this] { model_->toggleExpanded(); });
        // A plain assignment, which doesn't trigger the changed callback; the typed text is
        // already on screen.
        connect(name_, &FormTextField::textEdited, this, [this](const QString& t) { model_->name = t.toStdString(); });
        connect(price_, &FormTextField::textEdited, this,
                [this](const QString& t) { model_->priceEdited(t.toStdString()); });
        // The entries carry the storage text of each type, put there by showModel, and this turns
        // it back into the enum.
        connect(type_, &LabelledDropdown::chosen, this, [this](const QString& v) {
            model_->chooseType(instrumentTypeFromStorage(std::string_view(v.toStdString())));
        });
        connect(currency_, &LabelledDropdown::chosen, this,
                [this](const QString& v) { model_->chooseCurrency(v.toStdString()); });
        connect(auto_, &SwitchRow::toggled, this, [this](bool on) { model_->setAutoUpdate(on); });
        connect(alternative_, &SwitchRow::toggled, this, [this](bool on) { model_->setAlternative(on); });
        // An empty QVariant can't convert to an AssetRecord, so the caller of showAssetFormDialog
        // gets no asset.
        connect(cancel_, &QPushButton::clicked, this, [this] { close(QVariant()); });
        connect(save_, &QPushButton::clicked, this, [this] { save(); });
        // Submitting from any text field except symbol_ saves the form. A second submit during a
        // running save is stopped by saving_.
        for (FormTextField* f : {name_, price_, subType_, purchasePrice_, coupon_, face_, risk_, group_, isin_, cusip_,
                                 figi_, occ_})
            connect(f, &FormTextField::submitted, this, [this] { save(); });
        // Only a hint to input methods such as on-screen keyboards; text typed in lower case stays
        // as it is.
        for (FormTextField* f : {symbol_, isin_, cusip_, figi_, occ_})
            f->input()->setInputMethodHints(Qt::ImhPreferUppercase);
        purchaseDate_->show();
        maturity_->show();
    }

    // Covers a dialog that goes away without passing through close(). After a normal close the
    // model is closed a second time here, so its close() has to allow that.
    ~AssetFormDialog() override {
        if (model_) model_->close();
    }

    void focusFirst() { symbol_->input()->setFocus(Qt::OtherFocusReason); }
    AssetSearchModel& model() { return *model_; }

protected:
    void build() override {
        try {
            // Decides which blocks showModel displays. If the policy can't be read, the user is
            // treated as having no access and the classification blocks stay hidden.
            classification_ = watch(accessPolicyProvider).canSeeFeature(feature_keys::kAssetClassification);
        } catch (...) {
            classification_ = false;
        }
        // Emptied before the check, so a user who has lost access doesn't keep the taxonomies of
        // an earlier build.
        taxonomies_.clear();
        categories_.clear();
        if (classification_) {
            try {
                watch(taxonomyBootstrapProvider);
                // valueOrNull gives null while there is no value, and the list then stays empty.
                // The rows are copied, because fillTaxonomies and later repaints work on the
                // members. If the next read throws, the taxonomies already copied remain and their
                // dropdowns offer only "no selection".
                if (const auto* rows = watch(taxonomiesProvider).valueOrNull()) taxonomies_ = *rows;
                if (const auto* rows = watch(taxonomyCategoriesProvider).valueOrNull()) categories_ = *rows;
            } catch (...) {
            }
        }
        fillTaxonomies();
        showModel();
    }

private:
    // The field starts without a parent; adding it to a layout of the form gives it one, so each
    // field made here has to be added to a layout.
    FormTextField* field(const QString& label, const char* name) {
        auto* f = new FormTextField(label);
        f->setObjectName(name);
        return f;
    }
    FormTextField* optionalField(const QString& label, const char* name) {
        auto* f = field(label, name);
        f->setHint(l10nOrEnglish(this).commonOptional());
        return f;
    }

    // Rebuilds one dropdown per taxonomy from the two lists. The user's picks survive because they
    // live in choices_ and not in the dropdowns.
    void fillTaxonomies() {
        const AppLocalizations& l10n = l10nOrEnglish(this);
        // takeAt hands over the layout item, and deleting the item doesn't delete its widget, so
        // both are deleted. Deleting the dropdown at once is possible because its chosen handler
        // only writes choices_ and doesn't lead back here.
        while (QLayoutItem* item = taxonomyBox_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        taxonomyDrops_.clear();
        for (const auto& t : taxonomies_) {
            auto* drop = new LabelledDropdown(taxonomyDisplayName(l10n, t.kind, QString::fromStdString(t.name)),
                                              classBlock_);
            drop->setObjectName("assetTaxonomy");
            // The first entry has an empty id, which the chosen handler stores as nullopt.
            std::vector<LabelledDropdown::Entry> entries = {{l10n.taxonomyNoSelection(), QString()}};
            for (const auto& c : categories_)
                if (c.taxonomyId == t.id)
                    entries.emplace_back(QString::fromStdString(c.name), QString::fromStdString(c.id));
            // Two cases fall back to the empty id: a taxonomy the user hasn't touched, which has
            // no entry in choices_, and one set back to "no selection", whose entry holds nullopt.
            const auto chosen = choices_.find(t.id);
            drop->setEntries(entries, chosen != choices_.end() && chosen->second
                                          ? QString::fromStdString(*chosen->second)
                                          : QString());
            // The handler needs its own copy of the id, since t refers into taxonomies_, which the
            // next build replaces.
            const std::string taxonomyId = t.id;
            connect(drop, &LabelledDropdown::chosen, this, [this, taxonomyId](const QString& v) {
                choices_[taxonomyId] = v.isEmpty() ? std::nullopt : std::optional<std::string>(v.toStdString());
            });
            taxonomyBox_->addWidget(drop);
            taxonomyDrops_.push_back(drop);
        }
        taxonomyTitle_->setVisible(!taxonomies_.empty());
    }

    // Repaints the form from the model and can run at any time, as often as needed. Both build()
    // and the model's changed callback end here, so a value set on a widget alone would be
    // overwritten by the next change.
    void showModel() {
        const AppLocalizations& l10n = l10nOrEnglish(this);
        const AssetSearchModel& m = *model_;
        busy_->setVisible(m.searching());
        clear_->setVisible(!m.searching());
        // A failed search takes precedence over an empty one. With neither, the old text stays in
        // the label, which is hidden just below.
        if (m.failed()) {
            message_->setText(l10n.assetsSearchFailed());
            setTextColor(message_, TextColor::error);
        } else if (m.showsNoResults()) {
            message_->setText(l10n.assetsSearchNoResults());
            setTextColor(message_, TextColor::onSurfaceVariant);
        }
        message_->setVisible(m.failed() || m.showsNoResults());
        toggle_->setVisible(!m.results().empty());
        toggle_->setText(m.expanded() ? l10n.commonCollapse() : l10n.commonExpand());
        toggle_->setIcon(QIcon());
        // The rows are rebuilt even when the list is collapsed; expanding it only makes the card
        // visible.
        showResults();
        results_->setVisible(!m.results().empty() && m.expanded());
        summary_->setVisible(m.selected().has_value());
        if (m.selected()) {
            summaryRow_->setTitle(hitTitle(*m.selected()));
            summaryRow_->setSubtitle(hitSubtitle(*m.selected()));
            const auto state = m.quoteState(*m.selected());
            // A selected hit without any quote state shows "No price" here, whereas the rows in
            // showResults show a spinner for it.
            summaryRow_->setTrailing(priceView(*m.selected(), state && state->loading, state, summaryRow_));
        }
        // Written only when it differs. During typing the handler has already copied the text to
        // the model, so the two match and the cursor isn't thrown to the end by setText.
        if (name_->text().toStdString() != m.name) name_->setText(QString::fromStdString(m.name));
        if (price_->text().toStdString() != m.price) price_->setText(QString::fromStdString(m.price));
        std::vector<LabelledDropdown::Entry> types;
        for (InstrumentType t : assetFormTypes(m.instrumentType, classification_))
            types.emplace_back(instrumentTypeLabel(l10n, t), QString::fromUtf8(storageValue(t)));
        type_->setEntries(types, QString::fromUtf8(storageValue(m.instrumentType)));
        std::vector<LabelledDropdown::Entry> currencies;
        for (const auto& code : assetFormCurrencies(m.currency))
            currencies.emplace_back(QString::fromStdString(code), QString::fromStdString(code));
        currency_->setEntries(currencies, QString::fromStdString(m.currency));
        auto_->setValue(m.autoUpdate);
        alternative_->setValue(m.alternative);
        alternative_->setVisible(classification_);
        // Needs both conditions, since the model can still hold alternative as true when the user
        // has no classification access.
        altBlock_->setVisible(classification_ && m.alternative);
        // Depends on the type alone: a bond shows its coupon, face value and maturity without
        // classification access.
        bondBlock_->setVisible(m.instrumentType == InstrumentType::bond);
        classBlock_->setVisible(classification_);
        idBlock_->setVisible(classification_);
    }

    // The price of a hit: a spinner while it loads (or has no state yet), else the price or "No price".
    QWidget* priceView(const SearchResult& hit, bool loading, const std::optional<AssetQuoteState>& state,
                       QWidget* parent) {
        if (loading) return new ProgressSpinner(16, parent);
        const AppLocalizations& l10n = l10nOrEnglish(this);
        QString text = l10n.assetsSearchNoPrice();
        if (state && state->quote) {
            // Fund prices ask for 4 digits; for other types the empty value leaves the number to
            // formatQuotePrice.
            const std::optional<int> digits = hit.type == "fund" ? std::optional<int>(4) : std::nullopt;
            text = formatQuotePrice(this, state->quote->close, QString::fromStdString(state->quote->currency), digits);
        }
        auto* label = assetText(text, TextStyle::bodyMedium, TextColor::onSurface, parent);
        // Undoes the wrapping that assetText turns on, so a price stays on one line.
        label->setWordWrap(false);
        label->setObjectName("assetHitPrice");
        label->setStyleSheet(QStringLiteral("font-weight: 600;"));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return label;
    }

    // Throws away the rows and dividers and builds them again from the model's current hits.
    void showResults() {
        QVBoxLayout* box = results_->column();
        while (QLayoutItem* item = box->takeAt(0)) {
            // This can run from a click on one of these rows, when select() makes the model report
            // a change. The row is then still emitting its signal, so deletion waits for the event
            // loop.
            if (item->widget()) item->widget()->deleteLater();
            delete item;
        }
        const auto& hits = model_->results();
        for (std::size_t i = 0; i < hits.size(); ++i) {
            // The handler below keeps its own copy, because selecting a hit may replace the list
            // that hits refers to.
            const SearchResult hit = hits[i];
            auto* row = new ListRow(results_);
            row->setObjectName("assetSearchHit");
            row->setTitle(hitTitle(hit));
            row->titleLabel()->setStyleSheet(QStringLiteral("font-weight: 600;"));
            row->setSubtitle(hitSubtitle(hit));
            row->setClickable(true);
            const auto state = model_->quoteState(hit);
            row->setTrailing(priceView(hit, !state || state->loading, state, row));
            connect(row, &ListRow::clicked, this, [this, hit] {
                model_->select(hit);
                // Takes focus from the form's field after the choice. If that was the symbol
                // field, later cursor moves there no longer reach the model.
                if (QWidget* f = focusWidget()) f->clearFocus();
            });
            box->addWidget(row);
            // Dividers go between rows only: 3 hits get 2 lines, a single hit gets none.
            if (i + 1 < hits.size()) {
                auto* line = new QWidget(results_);
                line->setObjectName("assetSearchDivider");
                line->setFixedHeight(1);
                line->setStyleSheet(QStringLiteral("background: rgba(128, 128, 128, 0.25);"));
                box->addWidget(line);
            }
        }
    }

    // Closes the model before the dialog reports its result, so the search is ended by the time
    // the caller reacts. Outside an AppDialog only the model is closed.
    void close(const QVariant& result) {
        model_->close();
        if (auto* d = AppDialog::of(this)) d->done(result);
    }

    void setSaving(bool saving) {
        saving_ = saving;
        showDialogSaving(cancel_, save_, saving);
    }

    // Validates, gathers the request, then runs the storing steps one after another without
    // blocking. Every exit after setSaving(true) leads either to failed(), which unlocks the form,
    // or to the end of the dialog.
    void save() {
        if (saving_) return;
        // Takes both values from the fields once more, so the request is built from exactly the
        // text that is validated below.
        model_->name = name_->text().toStdString();
        model_->price = price_->text().toStdString();
        std::vector<FormTextField*> checked = {symbol_, name_, price_};
        // The purchase price is checked only while its block is visible; an error in a hidden
        // field would block saving without the user seeing why.
        if (classification_ && model_->alternative) checked.push_back(purchasePrice_);
        if (!validateFields(checked)) {
            if (logger_) logger_->warning("[标的搜索] 保存校验未通过 | 不提交");
            return;
        }
        // Asks the policy again instead of relying on classification_ from the last build. If
        // access has ended or can't be read, the request and the taxonomy step go ahead without
        // classification.
        bool classification = false;
        try {
            classification = container().read(accessPolicyProvider).canSeeFeature(feature_keys::kAssetClassification);
        } catch (...) {
        }
        AssetFormExtras x;
        x.subType = subType_->text().toStdString();
        x.purchasePrice = purchasePrice_->text().toStdString();
        x.couponRate = coupon_->text().toStdString();
        x.faceValue = face_->text().toStdString();
        x.riskCategory = risk_->text().toStdString();
        x.customGroup = group_->text().toStdString();
        x.isin = isin_->text().toStdString();
        x.cusip = cusip_->text().toStdString();
        x.figi = figi_->text().toStdString();
        x.occ = occ_->text().toStdString();
        x.purchaseDate = purchaseDate_->value();
        x.maturityDate = maturity_->value();
        const AssetRequest request = assetRequestOf(*model_, x, classification);
        const auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
        if (logger_)
            logger_->info("[标的搜索] 保存标的 | 代码=" + trimmedSymbol() + " | 名称=" + model_->name +
                          " | 类型=" + std::string(storageValue(request.instrumentType)) + " | 币种=" +
                          model_->currency + " | MIC=" + model_->mic().value_or("-") + " | 自动行情=" +
                          flag(model_->autoUpdate) + " | 来源=" + model_->providerId().value_or("自动") +
                          " | 手工价格=" + flag(model_->priceEditedByUser) + " | 进阶字段=" + flag(classification));
        setSaving(true);
        const std::optional<Decimal> price = assetPriceToStore(model_->price);
        // Carries each taxonomy the user touched, including those set back to nullopt, so clearing
        // a choice counts as a change too. Untouched taxonomies are absent.
        TaxonomyAssignmentChanges changes;
        if (classification)
            for (const auto& [taxonomy, category] : choices_) changes.emplace_back(taxonomy, category);
        // Copied now, because the price is stored only after the asset exists and the model's
        // currency could have changed by then.
        const std::string currency = model_->currency;
        QPointer<AssetFormDialog> self(this);
        QFuture<AssetRecord> done;
        // Catches what is thrown while the chain is being set up, such as a provider that can't be
        // read. Errors inside the running steps arrive through the future instead.
        try {
            auto assets = container().read(assetRepositoryProvider);
            // A null repository stands for "no taxonomy step", used without access or without
            // changes; the chain tests for it below.
            auto taxonomy = classification && !changes.empty() ? container().read(taxonomyRepositoryProvider)
                                                               : std::shared_ptr<TaxonomyRepository>();
            auto logger = logger_;
            // The price and the assignments need the id of the asset, so they wait for
            // findOrCreate. The steps are separate calls: if a later one fails, the asset may
            // already be stored, and the next save goes through findOrCreate again.
            done = continueOn(assets->findOrCreate(request), this,
                              [assets, taxonomy, changes, price, currency, logger, this](const AssetRecord& asset) {
                                  // Without a price a finished future takes the place of the step,
                                  // so the chain has the same shape either way.
                                  QFuture<void> priced = price ? assets->savePrice(asset.id, currency, *price)
                                                               : readyVoid();
                                  if (price && logger)
                                      logger->info("[标的搜索] 保存手工价格 | " + asset.symbol + " | 价格=" +
                                                   price->toString() + " " + currency);
                                  QFuture<void> classified = continueOn(priced, this, [taxonomy, changes, asset] {
                                      return taxonomy ? taxonomy->setAssignments(asset.id, changes) : readyVoid();
                                  });
                                  // Brings the record back as the result of the chain, as the two
                                  // steps before it yield nothing.
                                  return continueOn(classified, this, [asset] { return asset; });
                              });
        } catch (...) {
            failed(std::current_exception());
            return;
        }
        whenFinished(done, this, [self, changes](const QFuture<AssetRecord>& finished) {
            if (!self) return;
            AssetRecord asset;
            try {
                // result() rethrows an exception stored in the future, so a failure of any step
                // ends up in this catch.
                asset = finished.result();
            } catch (...) {
                self->failed(std::current_exception());
                return;
            }
            if (self->logger_)
                self->logger_->info("[标的搜索] 保存成功 | " + asset.symbol + " | id=" + asset.id + " | 行情模式=" +
                                    asset.quoteMode + " | 来源=" + asset.preferredProvider.value_or("自动") +
                                    " | 分类=" + intText(changes.size()));
            // The saving state isn't reset on success, since the dialog closes with it.
            self->close(QVariant::fromValue(asset));
        });
    }

    // An already finished future for a step that has nothing to do; a continuation attached to it
    // can go ahead without waiting.
    static QFuture<void> readyVoid() {
        QFutureInterface<void> done;
        done.reportStarted();
        done.reportFinished();
        return done.future();
    }

    // Serves the log lines only; the request gets its symbol from the model.
    std::string trimmedSymbol() const { return symbol_->text().trimmed().toStdString(); }

    // Common end for errors thrown during setup and those from the future. The form stays open
    // with its contents, and resetting the saving state lets the user try again.
    void failed(const std::exception_ptr& error) {
        if (logger_) logger_->error("[标的搜索] 保存失败 | 代码=" + trimmedSymbol(), failureText(error).toStdString());
        AppSnackbar::show(this, failureText(error), true);
        setSaving(false);
    }

    // Set in the constructor and kept until destruction; close() ends its work but doesn't release
    // it.
    std::unique_ptr<AssetSearchModel> model_;
    std::optional<AppLogger> logger_;
    // Result of the last build(), used for display and for choosing which fields to validate.
    bool classification_ = false;
    bool saving_ = false;
    // True only while the model writes into the symbol field.
    bool suppress_ = false;
    std::vector<TaxonomyRecord> taxonomies_;
    std::vector<TaxonomyCategoryRecord> categories_;
    // Taxonomy id to category id. No entry means untouched, while an entry holding nullopt means
    // the user chose "no selection".
    std::map<std::string, std::optional<std::string>> choices_;
    std::vector<LabelledDropdown*> taxonomyDrops_;
    QVBoxLayout* column_;
    FormTextField* symbol_;
    QToolButton* clear_;
    ProgressSpinner* busy_;
    QLabel* message_;
    QPushButton* toggle_;
    AppCard* results_;
    AppCard* summary_;
    ListRow* summaryRow_;
    FormTextField* name_;
    LabelledDropdown* type_;
    SwitchRow* auto_;
    SwitchRow* alternative_;
    QWidget* altBlock_;
    FormTextField* subType_;
    FormTextField* purchasePrice_;
    OptionalDateRow* purchaseDate_;
    QWidget* bondBlock_;
    FormTextField* coupon_;
    FormTextField* face_;
    OptionalDateRow* maturity_;
    QWidget* classBlock_;
    FormTextField* risk_;
    FormTextField* group_;
    QLabel* taxonomyTitle_;
    QVBoxLayout* taxonomyBox_;
    LabelledDropdown* currency_;
    FormTextField* price_;
    QWidget* idBlock_;
    FormTextField* isin_;
    FormTextField* cusip_;
    FormTextField* figi_;
    FormTextField* occ_;
    QPushButton* cancel_;
    BusyButton* save_;
};

}  // namespace

// The future finishes with the stored record, or with nullopt if the dialog ends without one.
QFuture<std::optional<AssetRecord>> showAssetFormDialog(QWidget* context, const std::string& defaultCurrency,
                                                        std::shared_ptr<AssetSearchBackend> backend) {
    QFutureInterface<std::optional<AssetRecord>> answer;
    answer.reportStarted();
    auto future = answer.future();
    ProviderContainer* container = ProviderScope::of(context);
    // Without a provider scope there are no repositories to save to, so no dialog opens and the
    // caller gets a finished, empty answer.
    if (!container) {
        answer.reportResult(std::nullopt);
        answer.reportFinished();
        return future;
    }
    auto* content = new AssetFormDialog(*container, defaultCurrency, std::move(backend), l10nOrEnglish(context));
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 520});
    // The constructor leaves the dropdowns empty and hides none of the blocks. It takes build(),
    // through showModel, to bring the form into its proper first state.
    content->ensureBuilt();
    content->focusFirst();
    // Copies of a QFutureInterface share one state, so finishing the captured copy finishes the
    // future returned below. Both callbacks do so, and the caller isn't left waiting whichever of
    // them runs.
    whenFinished(dialog->result(), dialog, [answer](QFuture<QVariant> f) mutable {
        std::optional<AssetRecord> asset;
        // Cancel sends an empty QVariant and a dismissed dialog may send nothing; both leave asset
        // empty.
        if (f.resultCount() > 0 && f.result().canConvert<AssetRecord>()) asset = f.result().value<AssetRecord>();
        answer.reportResult(asset);
        answer.reportFinished();
    }, [answer]() mutable {
        answer.reportResult(std::nullopt);
        answer.reportFinished();
    });
    return future;
}

}  // namespace qv
