/*
 * Builds and runs the entry form for one activity, new or being edited. The widgets are created
 * once and then follow state_: a choice or a dialog result changes state_, and refresh() rewrites
 * the dropdowns, suffixes, subtitles and visibility from it. Typed text goes the other way,
 * staying in the fields until readTexts() copies it into state_, so code that needs it calls that
 * first. Saving validates state_, hands the write to the repository, then reports through onClose_
 * on success or a snackbar on failure. Dialogs and repository calls finish later, so their
 * handlers hold a QPointer and test it before touching the form.
 */
#include "features/activities/presentation/activity_form.h"

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/forms/busy_button.h"
#include "core/widgets/forms/date_tile.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/initials_avatar.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/forms/switch_row.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/plain_text_label.h"
#include "features/activities/presentation/activity_charges_editor.h"
#include "features/activities/presentation/activity_counterpart_dialog.h"
#include "features/activities/presentation/activity_form_parts.h"
#include "features/activities/presentation/activity_form_writer.h"
#include "l10n/generated/app_localizations.h"
#include "platform/preferences/preference_controllers.h"
#include "platform/security/clock_provider.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/activity_providers.h"
#include "portfolio/ledger/activity_repository.h"
#include "portfolio/presentation/activity_labels.h"
#include "portfolio/presentation/asset_form_dialog.h"
#include "portfolio/presentation/asset_search_model.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>
#include <type_traits>

namespace qv {

namespace {

// The value none maps to an empty string, so save() can pass each field's result through here and
// clear an old message with the same call that would set a new one.
QString fieldMessage(const AppLocalizations& l10n, ActivityFieldError error) {
    switch (error) {
    case ActivityFieldError::none: return {};
    case ActivityFieldError::invalidNumber: return l10n.commonInvalidNumber();
    case ActivityFieldError::required: return l10n.platformsNameRequired();
    case ActivityFieldError::assetRequired: return l10n.activityAssetRequired();
    }
    // The switch has no default, which lets compiler warnings point at an enumerator added later.
    // This return covers a value outside the list.
    return {};
}

// The numbers a and b are stretch factors: 2 and 3 give the second widget about three fifths of
// the width. Top alignment keeps the two in line when one grows taller, for instance with an error
// text. The layout makes both widgets children of the row, so refresh() can hide the pair by
// hiding the row.
QWidget* pairRow(QWidget* first, QWidget* second, int a, int b, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing::md);
    layout->addWidget(first, a, Qt::AlignTop);
    layout->addWidget(second, b, Qt::AlignTop);
    return row;
}

QLabel* hintLabel(const QString& text, QWidget* parent) {
    QLabel* label = plainTextLabel(text, TextStyle::bodySmall, TextColor::onSurfaceVariant, parent);
    // Wrapping lets a long translation grow downwards instead of forcing the form wider.
    label->setWordWrap(true);
    return label;
}

// Waits for an in-window dialog and hands its result to `then` while the context lives.
template <class F>
void afterDialog(AppDialog* dialog, QObject* context, F then) {
    // A future can finish without a result. In that case `then` receives an invalid QVariant,
    // which it has to test for, because converting one to int gives 0 and looks like a real
    // answer.
    whenFinished(dialog->result(), context, [then](QFuture<QVariant> f) mutable {
        then(f.resultCount() > 0 ? f.result() : QVariant());
    });
}

class IconBox : public InitialsAvatar {
public:
    IconBox(const QString& ligature, QWidget* parent) : InitialsAvatar(32, parent) {
        setIcon(ligature);
        // Mouse events pass through the icon to the widget beneath, so a click on it counts as a
        // click on the row.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
};

}  // namespace

// Creates the fields for all activity types up front and leaves it to refresh() to hide the ones
// that do not apply. Changing the type therefore does not rebuild the form.
ActivityForm::ActivityForm(ProviderContainer& container, std::vector<AccountRecord> accounts,
                           std::optional<ActivityRecord> edited, ActivityFormFlags flags,
                           std::function<void(ActivityFormResult)> onClose,
                           std::shared_ptr<AssetSearchBackend> searchBackend, QWidget* parent)
    : QWidget(parent),
      container_(container),
      accounts_(std::move(accounts)),
      flags_(flags),
      onClose_(std::move(onClose)),
      searchBackend_(std::move(searchBackend)),
      progress_(std::make_shared<ActivityWriteProgress>()) {
    setObjectName("ActivityForm");
    // Reads accounts_ and not the parameter, which the initializer list has already moved from. A
    // new activity takes its start time from the clock provider, so the time can be replaced
    // through the container.
    state_ = edited ? ActivityFormState::forEdit(*edited)
                    : ActivityFormState::forNew(accounts_, container_.read(clockProvider)->now());
    const AppLocalizations& l10n = l10nOrEnglish(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, spacing::md, 0, spacing::xl);
    column->setSpacing(spacing::md);

    account_ = new LabelledDropdown(l10n.activityAccount(), this);
    account_->setObjectName("activityAccount");
    type_ = new LabelledDropdown(l10n.activityTypeLabel(), this);
    type_->setObjectName("activityType");
    column->addWidget(pairRow(account_, type_, 1, 1, this));
    // The assignment sits inside the argument so that subtype_ is set and the dropdown can be
    // boxed with its hint in one step. The box is kept as a member because it is what refresh()
    // shows and hides.
    subtypeBox_ = labelled(subtype_ = new LabelledDropdown(l10n.activitySubtype(), this), l10n.activitySubtypeHint());
    subtype_->setObjectName("activitySubtype");
    column->addWidget(subtypeBox_);
    status_ = new LabelledDropdown(l10n.activityStatus(), this);
    status_->setObjectName("activityStatus");
    column->addWidget(status_);
    overrideBox_ = labelled(override_ = new LabelledDropdown(l10n.activityOverride(), this), l10n.activityOverrideHint());
    override_->setObjectName("activityOverride");
    column->addWidget(overrideBox_);
    date_ = new DateTile(l10n.commonDate(), qDateOf(state_.date), this);
    date_->setObjectName("activityDate");
    column->addWidget(date_);
    settlement_ = new ListRow(this);
    settlement_->setObjectName("activitySettlementDate");
    settlement_->setTitle(l10n.activitySettlementDate());
    settlement_->setClickable(true);
    settlementClear_ = createIconButton(QStringLiteral("close"), l10n.commonDelete(), settlement_);
    settlementClear_->setObjectName("activitySettlementClear");
    settlement_->setTrailing(settlementClear_);
    column->addWidget(settlement_);

    assetBox_ = new QWidget(this);
    auto* assetColumn = new QVBoxLayout(assetBox_);
    assetColumn->setContentsMargins(0, 0, 0, 0);
    assetColumn->setSpacing(spacing::xs);
    asset_ = new LabelledDropdown(l10n.activityAsset(), assetBox_);
    asset_->setObjectName("activityAsset");
    // Starts empty and hidden. save() fills and shows it when the asset is the problem, and
    // choosing an entry in the dropdown hides it again.
    assetError_ = hintLabel({}, assetBox_);
    setTextColor(assetError_, TextColor::error);
    assetError_->setObjectName("activityAssetError");
    assetError_->hide();
    newAsset_ = createButton(l10n.activityNewAsset(), ButtonVariant::text, QStringLiteral("add"), assetBox_);
    newAsset_->setObjectName("activityNewAsset");
    assetColumn->addWidget(asset_);
    assetColumn->addWidget(assetError_);
    assetColumn->addWidget(newAsset_, 0, Qt::AlignRight);
    column->addWidget(assetBox_);

    quantity_ = number(l10n.activityQuantity(), "activityQuantity");
    price_ = number(l10n.activityUnitPrice(), "activityUnitPrice");
    quantityRow_ = pairRow(quantity_, price_, 1, 1, this);
    column->addWidget(quantityRow_);
    splitMode_ = new LabelledDropdown(l10n.activitySplitMode(), this);
    splitMode_->setObjectName("activity_split_mode");
    // The label is left empty here because it depends on the split mode; refresh() sets it.
    splitFactor_ = number({}, "activity_split_factor");
    splitRow_ = pairRow(splitMode_, splitFactor_, 2, 3, this);
    column->addWidget(splitRow_);
    fee_ = number(l10n.activityFee(), "activityFee");
    fee_->setHint(l10n.commonOptional());
    amount_ = number(l10n.activityTotalAmount(), "activityTotalAmount");
    feeRow_ = pairRow(fee_, amount_, 1, 1, this);
    column->addWidget(feeRow_);
    tax_ = number(l10n.activityTax(), "activityTax");
    tax_->setHint(l10n.commonOptional());
    column->addWidget(tax_);
    charges_ = new ListRow(this);
    charges_->setObjectName("activityCharges");
    charges_->setLeading(new IconBox(QStringLiteral("receipt_long"), charges_));
    charges_->setTrailing(new IconBox(QStringLiteral("edit"), charges_));
    charges_->setTitle(l10n.activityCharges());
    charges_->setClickable(true);
    column->addWidget(charges_);
    external_ = new SwitchRow(l10n.activityExternalTransfer(), l10n.activityExternalTransferHint(), state_.isExternal, this);
    external_->setObjectName("activityExternalTransfer");
    column->addWidget(external_);
    pair_ = new ListRow(this);
    pair_->setObjectName("activityPair");
    pair_->setLeading(new IconBox(QStringLiteral("link"), pair_));
    pair_->setTitle(l10n.activityPair());
    pair_->setClickable(true);
    column->addWidget(pair_);
    notes_ = new FormTextField(l10n.commonNotes(), this);
    notes_->setObjectName("activityNotes");
    notes_->setHint(l10n.commonOptional());
    column->addWidget(notes_);
    save_ = new BusyButton(l10n.activitySave(), ButtonVariant::filled, this);
    save_->setObjectName("activitySave");
    save_->setIcon(QIcon());
    column->addWidget(save_);
    column->addStretch(1);

    // The texts are filled before wire() connects anything, so setting them cannot run the
    // handlers that recalculate the total or mark it as edited. A stored amount is thus shown as
    // it was loaded.
    quantity_->setText(QString::fromStdString(state_.quantity));
    price_->setText(QString::fromStdString(state_.unitPrice));
    fee_->setText(QString::fromStdString(state_.fee));
    amount_->setText(QString::fromStdString(state_.amount));
    tax_->setText(QString::fromStdString(state_.tax));
    splitFactor_->setText(QString::fromStdString(state_.splitFactor));
    notes_->setText(QString::fromStdString(state_.notes));
    wire();
    refresh();
    // The other leg of a linked pair is looked up after the form is built. The repository answers
    // later, and the pair row is redrawn when it does.
    if (state_.loadedGroupId && !state_.loadedGroupId->empty()) loadPairOther();
}

ActivityForm::~ActivityForm() = default;

// Replaces the whole list, including an asset that createAsset() added locally. The chosen id
// lives in state_ and is not touched, so a list that lacks it changes what the dropdown shows but
// not what is stored there.
void ActivityForm::setAssets(std::vector<AssetRecord> assets) {
    assets_ = std::move(assets);
    fillAssets();
}

// The flags decide which extra types are offered, which fields are visible and what save()
// validates, so a change needs a full refresh().
void ActivityForm::setFlags(ActivityFormFlags flags) {
    flags_ = flags;
    refresh();
}

// Works in stages: read the texts, show all field errors at once, then check the activity as a
// whole and report at most one problem in a snackbar. The form turns busy only after these pass,
// so an early return leaves it ready for editing.
void ActivityForm::save() {
    // Enter in a text field also ends up here, so the guard is needed besides the busy state of
    // the button.
    if (saving_) return;
    readTexts();
    const AppLocalizations& l10n = l10nOrEnglish(this);
    const ActivityFieldErrors errors = validateActivityForm(state_, flags_);
    // Runs for valid fields too, since an empty message is what removes the error left by an
    // earlier attempt.
    const auto show = [&](FormTextField* f, ActivityFieldError e) { f->setErrorText(fieldMessage(l10n, e)); };
    show(quantity_, errors.quantity);
    show(price_, errors.unitPrice);
    show(splitFactor_, errors.splitFactor);
    show(fee_, errors.fee);
    show(amount_, errors.amount);
    show(tax_, errors.tax);
    assetError_->setText(fieldMessage(l10n, errors.asset));
    assetError_->setVisible(errors.asset != ActivityFieldError::none);
    if (!errors.ok()) return;
    switch (checkActivitySave(state_)) {
    case ActivitySaveBlock::assetRequired: return AppSnackbar::show(this, l10n.activityAssetRequired(), true);
    case ActivitySaveBlock::ratioRequired: return AppSnackbar::show(this, l10n.activityRatioRequired(), true);
    case ActivitySaveBlock::chargesMismatch: return AppSnackbar::show(this, l10n.activityChargesMismatch(), true);
    case ActivitySaveBlock::none: break;
    }
    // The write needs the account record and not just its id. It is resolved before
    // setSaving(true), so returning here does not leave the form busy.
    const AccountRecord* account = state_.account(accounts_);
    if (!account) return;
    setSaving(true);
    QFuture<std::string> done;
    try {
        auto repo = container_.read(activityRepositoryProvider);
        // Each attempt from this form gets the same progress_ object, created once in the
        // constructor. Whatever a failed attempt recorded in it is still there for the next one,
        // so do not create a new object per call.
        done = writeActivityForm(*repo, activityFormWriteOf(state_, *account), progress_, this);
    } catch (...) {
        // An error thrown before there is a future ends the same way as one carried by the future:
        // failed() shows it and lifts the busy state set above.
        failed(std::current_exception());
        return;
    }
    closeWhenWritten(done, ActivityFormResult::saved);
}

// Applies only to an activity that is already stored; a new one has no id to remove. The deletion
// starts after the user confirms, and closing the dialog without an answer counts as no.
void ActivityForm::remove() {
    if (saving_ || !state_.editing) return;
    const AppLocalizations& l10n = l10nOrEnglish(this);
    QPointer<ActivityForm> self(this);
    ConfirmDialogOptions options;
    options.destructive = true;
    whenFinished(showConfirmDialog(this, l10n.activityDeleteTitle(), l10n.commonCannotUndo(), options),
                 this, [self](QFuture<bool> answer) {
                     if (!self || answer.resultCount() == 0 || !answer.result()) return;
                     // Set before the repository call so that both ways of failing, a throw here
                     // or a failed future, go through failed() and undo it.
                     self->setSaving(true);
                     QFuture<void> removed;
                     try {
                         removed = self->container_.read(activityRepositoryProvider)->remove(self->state_.editing->id);
                     } catch (...) {
                         self->failed(std::current_exception());
                         return;
                     }
                     self->closeWhenWritten(removed, ActivityFormResult::deleted);
                 });
}

// The editor works from the current lines and returns an optional list. No list means the user
// backed out and the old charges stay, while an empty list is a real answer and removes them all.
void ActivityForm::editCharges() {
    QPointer<ActivityForm> self(this);
    whenFinished(showActivityChargesEditor(this, state_.charges), this,
                 [self](QFuture<std::optional<std::vector<ActivityChargeLine>>> f) {
                     if (!self || f.resultCount() == 0 || !f.result()) return;
                     self->state_.charges = *f.result();
                     self->refresh();
                 });
}

// The texts are read first because the dialog is given state_, which would otherwise lack what was
// just typed. The currency is worked out from the account when one is chosen, else taken from
// state_. The draft is held in state_ until save() turns state_ into a write.
void ActivityForm::createCounterpart() {
    readTexts();
    const AccountRecord* account = state_.account(accounts_);
    const std::string currency = account ? activityFormCurrency(state_, *account) : state_.currency;
    QPointer<ActivityForm> self(this);
    showCounterpartDialog(this, accounts_, state_, currency, [self](CounterpartDraft draft) {
        if (!self) return;
        self->state_.setCounterpart(std::move(draft));
        self->refresh();
    });
}

// Loads all activities and offers those that fit as the other leg. The filter runs when the list
// arrives and uses state_ as it is then, so the typed figures are copied in before the request
// starts.
void ActivityForm::selectPair() {
    readTexts();
    QPointer<ActivityForm> self(this);
    QFuture<std::vector<ActivityRecord>> all;
    try {
        all = container_.read(activityRepositoryProvider)->getAll();
    } catch (...) {
        failed(std::current_exception());
        return;
    }
    whenFinished(all, this, [self](QFuture<std::vector<ActivityRecord>> f) {
        if (!self) return;
        std::vector<ActivityRecord> rows;
        try {
            // Calling result() rethrows an error stored in the future. No write is under way, so a
            // message is enough and the saving state is left alone.
            rows = f.result();
        } catch (...) {
            AppSnackbar::show(self, failureText(std::current_exception()), true);
            return;
        }
        self->showCandidates(activityPairCandidates(rows, self->state_));
    });
}

// Puts the dropdown and its hint in one box so that they show and hide together. The dropdown
// moves from the form to the box, which then owns it.
QWidget* ActivityForm::labelled(LabelledDropdown* drop, const QString& hint) {
    auto* box = new QWidget(this);
    auto* c = new QVBoxLayout(box);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(spacing::xs);
    drop->setParent(box);
    c->addWidget(drop);
    c->addWidget(hintLabel(hint, box));
    return box;
}

FormTextField* ActivityForm::number(const QString& label, const char* name) {
    auto* f = new FormTextField(label, this);
    f->setObjectName(name);
    // This hint picks a suitable on-screen keyboard but does not reject letters from a physical
    // one, so the text still has to be validated on save.
    f->input()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    f->input()->setAlignment(Qt::AlignRight);
    return f;
}

// Copies the raw text without parsing it, hidden fields included. Bad numbers are therefore
// possible in state_ until validateActivityForm() has looked at them.
void ActivityForm::readTexts() {
    state_.quantity = quantity_->text().toStdString();
    state_.unitPrice = price_->text().toStdString();
    state_.fee = fee_->text().toStdString();
    state_.amount = amount_->text().toStdString();
    state_.tax = tax_->text().toStdString();
    state_.splitFactor = splitFactor_->text().toStdString();
    state_.notes = notes_->text().toStdString();
}

void ActivityForm::recalculate() {
    readTexts();
    state_.recalculateAmount();
    // Writes the field only when the text differs, so an unchanged total leaves the field alone.
    if (amount_->text().toStdString() != state_.amount) amount_->setText(QString::fromStdString(state_.amount));
}

// Runs once, from the constructor; a second call would connect the handlers twice. Handlers whose
// change affects other rows call refresh(). Status, override, date and the external switch affect
// no other widget, so they only store their value.
void ActivityForm::wire() {
    connect(account_, &LabelledDropdown::chosen, this, [this](const QString& id) {
        state_.chooseAccount(id.toStdString(), accounts_);
        refresh();
    });
    // The texts are read before chooseType() so that it works on the current figures. It can
    // change the amount, and refresh() does not write text fields, so the amount is put back into
    // its field here.
    connect(type_, &LabelledDropdown::chosen, this, [this](const QString& v) {
        readTexts();
        state_.chooseType(activityTypeFromStorage(std::string_view(v.toStdString())));
        amount_->setText(QString::fromStdString(state_.amount));
        refresh();
    });
    connect(subtype_, &LabelledDropdown::chosen, this, [this](const QString& v) {
        state_.subtype = activitySubtypeTryParse(std::string_view(v.toStdString()));
        refresh();
    });
    connect(status_, &LabelledDropdown::chosen, this, [this](const QString& v) { state_.status = v.toStdString(); });
    connect(override_, &LabelledDropdown::chosen, this, [this](const QString& v) {
        // The "none" entry has an empty value, stored as no override. refresh() maps it back with
        // value_or("") to select the same entry.
        state_.typeOverride = v.isEmpty() ? std::nullopt : std::optional<std::string>(v.toStdString());
    });
    connect(date_, &DateTile::dateChosen, this, [this](const QDate& d) { state_.date = dateTimeOf(d); });
    connect(settlement_, &ListRow::clicked, this, [this] {
        QPointer<ActivityForm> self(this);
        // Without a settlement date the picker opens on the activity's own date: an activity dated
        // 3 March starts there on 3 March. Closing the picker without a valid date keeps the
        // present value.
        const QDate start = qDateOf(state_.settlementDate ? *state_.settlementDate : state_.date);
        whenFinished(showDatePickerDialog(this, start), this, [self](QFuture<QDate> f) {
            if (!self || f.resultCount() == 0 || !f.result().isValid()) return;
            self->state_.settlementDate = dateTimeOf(f.result());
            self->refresh();
        });
    });
    connect(settlementClear_, &QToolButton::clicked, this, [this] {
        state_.settlementDate.reset();
        refresh();
    });
    connect(asset_, &LabelledDropdown::chosen, this, [this](const QString& v) {
        state_.assetId = v.isEmpty() ? std::nullopt : std::optional<std::string>(v.toStdString());
        assetError_->hide();
    });
    // A message from the last save goes once its field is edited.
    for (FormTextField* f : {quantity_, price_, fee_, amount_, tax_, splitFactor_})
        connect(f, &FormTextField::textEdited, f, [f] { f->setErrorText({}); });
    connect(newAsset_, &QPushButton::clicked, this, [this] { createAsset(); });
    // The total is left out because it is the result: recalculating while the user types in it
    // could overwrite the input. Typing there sets amountEdited instead.
    for (FormTextField* f : {quantity_, price_, fee_, tax_})
        connect(f, &FormTextField::textEdited, this, [this] { recalculate(); });
    connect(amount_, &FormTextField::textEdited, this, [this] { state_.amountEdited = true; });
    connect(splitMode_, &LabelledDropdown::chosen, this, [this](const QString& v) {
        // The text must match the entry values given in refresh(). Any other value is taken as a
        // plain split.
        state_.splitMode = v == QStringLiteral("consolidation") ? SplitMode::consolidation : SplitMode::split;
        refresh();
    });
    connect(charges_, &ListRow::clicked, this, [this] { editCharges(); });
    connect(external_, &SwitchRow::toggled, this, [this](bool on) { state_.isExternal = on; });
    connect(pair_, &ListRow::clicked, this, [this] { selectPair(); });
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    // Enter in any of the text fields saves, notes included.
    for (FormTextField* f : {quantity_, price_, fee_, amount_, tax_, splitFactor_, notes_})
        connect(f, &FormTextField::submitted, this, [this] { save(); });
}

// Selects the chosen asset only if it is in the list; otherwise the dropdown shows its placeholder
// while state_ keeps the id. When an activity is edited before setAssets() has run, the
// placeholder shows first and the asset appears once the list arrives.
void ActivityForm::fillAssets() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    std::vector<LabelledDropdown::Entry> entries = {{l10n.activitySelectAsset(), QString()}};
    bool listed = false;
    for (const auto& a : assets_) {
        entries.emplace_back(QString::fromStdString(a.symbol + " · " + a.name), QString::fromStdString(a.id));
        // An empty assetId equals no id, so listed can become true only when there is a value.
        // That is what makes the dereference below valid.
        listed |= state_.assetId == a.id;
    }
    asset_->setEntries(entries, listed ? QString::fromStdString(*state_.assetId) : QString());
}

// Goes one way, from state_ to the widgets, and leaves the contents of the text fields alone. A
// handler can call it without reading the texts first and the user's typing is kept.
void ActivityForm::refresh() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    std::vector<LabelledDropdown::Entry> accounts;
    for (const auto& a : accounts_)
        accounts.emplace_back(QString::fromStdString(a.name + " · " + a.currency), QString::fromStdString(a.id));
    const AccountRecord* account = state_.account(accounts_);
    account_->setEntries(accounts, account ? QString::fromStdString(account->id) : QString());
    std::vector<LabelledDropdown::Entry> types;
    // The storage value serves as the entry's value, and the type handler in wire() parses it
    // back, so both sides must use the same form.
    for (ActivityType t : activityFormTypes(state_.type, flags_.extraTypes))
        types.emplace_back(activityTypeLabel(l10n, t), QString::fromUtf8(storageValue(t)));
    type_->setEntries(types, QString::fromUtf8(storageValue(state_.type)));
    std::vector<LabelledDropdown::Entry> subtypes = {{l10n.activitySubtypeNone(), QString()}};
    for (ActivitySubtype st : activitySubtypesForType(state_.type))
        subtypes.emplace_back(activitySubtypeLabel(l10n, st), QString::fromUtf8(storageValue(st)));
    subtype_->setEntries(subtypes, state_.subtype ? QString::fromUtf8(storageValue(*state_.subtype)) : QString());
    status_->setEntries({{l10n.activityStatusPosted(), QStringLiteral("posted")},
                         {l10n.activityStatusPending(), QStringLiteral("pending")},
                         {l10n.activityStatusDraft(), QStringLiteral("draft")},
                         {l10n.activityStatusVoid(), QStringLiteral("void")}},
                        QString::fromStdString(state_.status));
    std::vector<LabelledDropdown::Entry> overrides = {{l10n.activityOverrideNone(), QString()}};
    // Offers every type, unlike the type dropdown above, which is limited by the current type and
    // the flags.
    for (ActivityType t : allActivityTypes())
        overrides.emplace_back(activityTypeLabel(l10n, t), QString::fromUtf8(storageValue(t)));
    override_->setEntries(overrides, QString::fromStdString(state_.typeOverride.value_or("")));
    settlement_->setSubtitle(state_.settlementDate ? QString::fromStdString(ActivityFormState::day(*state_.settlementDate))
                                                   : l10n.commonOptional());
    settlementClear_->setVisible(state_.settlementDate.has_value());
    fillAssets();
    splitMode_->setEntries({{l10n.activitySplitModeSplit(), QStringLiteral("split")},
                            {l10n.activitySplitModeConsolidation(), QStringLiteral("consolidation")}},
                           state_.splitMode == SplitMode::consolidation ? QStringLiteral("consolidation")
                                                                        : QStringLiteral("split"));
    splitFactor_->setLabel(state_.splitMode == SplitMode::consolidation ? l10n.activitySplitFactorConsolidation()
                                                                        : l10n.activitySplitFactorSplit());
    const QString currency = QString::fromStdString(state_.currency);
    // These four hold money. Quantity and split factor are plain numbers and get no currency
    // suffix.
    for (FormTextField* f : {price_, fee_, amount_, tax_}) f->setSuffix(currency);
    charges_->setSubtitle(state_.charges.empty() ? l10n.activityChargesHint()
                                                 : QString::fromStdString(chargeSummary(state_.charges)));
    external_->setValue(state_.isExternal);
    showPair();

    const bool canPair = state_.canPair();
    // Visibility comes from this one rule, based on type, pairing and flags. Hiding a row does not
    // clear it: its text stays, and readTexts() still copies it into state_.
    const auto shows = [&](ActivityFormField f) { return activityFormShows(state_.type, canPair, flags_, f); };
    subtypeBox_->setVisible(shows(ActivityFormField::subtype));
    status_->setVisible(shows(ActivityFormField::status));
    overrideBox_->setVisible(shows(ActivityFormField::typeOverride));
    settlement_->setVisible(shows(ActivityFormField::settlementDate));
    assetBox_->setVisible(shows(ActivityFormField::asset));
    quantityRow_->setVisible(shows(ActivityFormField::quantityPrice));
    splitRow_->setVisible(shows(ActivityFormField::split));
    feeRow_->setVisible(shows(ActivityFormField::feeAmount));
    tax_->setVisible(shows(ActivityFormField::tax));
    charges_->setVisible(shows(ActivityFormField::charges));
    external_->setVisible(shows(ActivityFormField::externalTransfer));
    pair_->setVisible(shows(ActivityFormField::pair));
}

// Shows one of three states. An existing other leg wins over a drafted counterpart, and without
// either the row says there is no pair. The button at the end is rebuilt on each call because its
// icon, tooltip and action differ between the states.
void ActivityForm::showPair() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    QString subtitle = l10n.activityPairNone();
    if (state_.pairOther) {
        const auto& o = *state_.pairOther;
        subtitle = QString::fromStdString(o.type + " · " + ActivityFormState::day(o.activityDate) + " · " +
                                          (o.amount ? plainDecimal(*o.amount) : std::string()));
    } else if (state_.counterpart) {
        const auto& d = *state_.counterpart;
        // Prefers the amount and falls back to the quantity, so a draft with a quantity of 10 and
        // no amount shows 10.
        const auto figure = d.amount ? plainDecimal(*d.amount) : d.quantity ? plainDecimal(*d.quantity) : std::string();
        subtitle = l10n.activityPairCreate() +
                   QString::fromStdString(" · " + ActivityFormState::day(d.date) + " · " + figure);
    }
    pair_->setSubtitle(subtitle);
    auto* trailing = new QWidget(pair_);
    auto* row = new QHBoxLayout(trailing);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing::xs);
    QToolButton* button = nullptr;
    if (!state_.pairOther && !state_.counterpart) {
        button = createIconButton(QStringLiteral("add_link"), l10n.activityPairCreate(), trailing);
        connect(button, &QToolButton::clicked, this, [this] { createCounterpart(); });
    } else if (state_.counterpart && !state_.pairOther) {
        button = createIconButton(QStringLiteral("close"), l10n.commonDelete(), trailing);
        connect(button, &QToolButton::clicked, this, [this] {
            state_.counterpart.reset();
            refresh();
        });
    } else {
        // Reached only when an existing leg is set, with or without a draft. The three branches
        // together cover all cases, so the button is not null below.
        button = createIconButton(QStringLiteral("link_off"), l10n.activityPairUnlink(), trailing);
        connect(button, &QToolButton::clicked, this, [this] {
            state_.unlinkPair();
            refresh();
        });
    }
    button->setObjectName("activityPairAction");
    row->addWidget(button);
    row->addWidget(new IconBox(QStringLiteral("chevron_right"), trailing));
    pair_->setTrailing(trailing);
}

// Each row closes the dialog with a number: -1 creates a counterpart, -2 unlinks, and 0 upwards is
// an index into the candidates. With three candidates the rows return 0, 1 and 2, so the negative
// codes cannot clash with them.
void ActivityForm::showCandidates(const std::vector<ActivityRecord>& candidates) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    auto* content = new QWidget;
    content->setObjectName("activityPairSelect");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(spacing::lg, spacing::xl, spacing::lg, spacing::lg);
    column->setSpacing(spacing::xs);
    auto* title = AppDialog::titleLabel(l10n.activityPairSelect(), content);
    title->setContentsMargins(spacing::sm, 0, spacing::sm, spacing::sm);
    column->addWidget(title);
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    const auto option = [&](ListRow* row, int code) {
        row->setClickable(true);
        rows->addWidget(row);
        connect(row, &ListRow::clicked, content, [row, code] {
            // The dialog does not exist yet while the rows are being built, so it is looked up at
            // the moment of the click.
            if (auto* d = AppDialog::of(row)) d->done(code);
        });
    };
    auto* create = new ListRow(list);
    create->setLeading(new IconBox(QStringLiteral("add_link"), create));
    create->setTitle(l10n.activityPairCreate());
    create->setSubtitle(l10n.activityPairCreateHint());
    option(create, -1);
    if (candidates.empty()) {
        auto* none = hintLabel(l10n.activityPairNoCandidates(), list);
        none->setContentsMargins(spacing::lg, spacing::sm, spacing::lg, spacing::sm);
        rows->addWidget(none);
    }
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& c = candidates[i];
        const ActivityType t = activityTypeFromStorage(std::string_view(c.type));
        auto* row = new ListRow(list);
        row->setObjectName("activityPairCandidate");
        row->setLeading(activityTypeAvatar(t, row));
        row->setTitle(activityTypeLabel(l10n, t) +
                      QString::fromStdString(" · " + c.currency + " " + (c.amount ? plainDecimal(*c.amount) : "")));
        row->setSubtitle(QString::fromStdString(ActivityFormState::day(c.activityDate) + " · " + c.accountId));
        option(row, static_cast<int>(i));
    }
    // The group id is tested as well, so unlinking is possible while the other leg has not been
    // loaded or was not found.
    if (state_.pairOther || (state_.loadedGroupId && !state_.loadedGroupId->empty())) {
        auto* unlink = new ListRow(list);
        unlink->setLeading(new IconBox(QStringLiteral("link_off"), unlink));
        unlink->setTitle(l10n.activityPairUnlink());
        option(unlink, -2);
    }
    column->addWidget(new DialogScrollArea(list, content), 1);
    AppDialog* dialog = AppDialog::show(this, content, {.barrierDismissible = true, .maxWidth = 460});
    QPointer<ActivityForm> self(this);
    // The candidates are copied into the handler, because the list passed by the caller is gone by
    // the time the user picks a row.
    afterDialog(dialog, this, [self, candidates](const QVariant& v) {
        // A dismissed dialog gives an invalid value. Without this test toInt() would return 0 and
        // the first candidate would be linked.
        if (!self || !v.isValid()) return;
        const int code = v.toInt();
        // Returns without a refresh, as createCounterpart() does its own once a draft comes back.
        if (code == -1) return self->createCounterpart();
        if (code == -2) {
            self->state_.unlinkPair();
        } else if (code >= 0 && code < static_cast<int>(candidates.size())) {
            self->state_.pickPair(candidates[static_cast<std::size_t>(code)]);
        }
        self->refresh();
    });
}

// Errors in this lookup show no message: pairOther stays empty and the pair row keeps its text.
void ActivityForm::loadPairOther() {
    QPointer<ActivityForm> self(this);
    QFuture<std::vector<ActivityRecord>> all;
    try {
        all = container_.read(activityRepositoryProvider)->getAll();
    } catch (...) {
        return;
    }
    whenFinished(all, this, [self](QFuture<std::vector<ActivityRecord>> f) {
        if (!self) return;
        try {
            // Both legs share a group id, and the edited activity is in the list too, so its own
            // id is skipped. The search stops at the first match.
            for (const auto& a : f.result())
                if (a.sourceGroupId == self->state_.loadedGroupId && a.id != self->state_.editing->id) {
                    self->state_.pairOther = a;
                    self->refresh();
                    return;
                }
        } catch (...) {
        }
    });
}

// The new asset's currency is the account's, else the base currency, else USD. An account without
// a currency and a base of EUR gives EUR; if the base cannot be read either, the last fallback
// applies.
void ActivityForm::createAsset() {
    const AccountRecord* account = state_.account(accounts_);
    std::string currency = account ? account->currency : std::string();
    if (currency.empty()) {
        try {
            if (const auto* base = container_.read(baseCurrencyProvider).valueOrNull()) currency = *base;
        } catch (...) {
        }
    }
    if (currency.empty()) currency = "USD";
    QPointer<ActivityForm> self(this);
    whenFinished(showAssetFormDialog(this, currency, searchBackend_), this,
                 [self](QFuture<std::optional<AssetRecord>> f) {
                     if (!self || f.resultCount() == 0 || !f.result()) return;
                     const AssetRecord asset = *f.result();
                     // The id is set and the asset is in the list before fillAssets() runs,
                     // because that selects an id only when it finds it among the entries.
                     self->state_.assetId = asset.id;
                     // The list follows the stream; until it does, the new asset is listed here.
                     bool listed = false;
                     for (const auto& a : self->assets_) listed |= a.id == asset.id;
                     if (!listed) self->assets_.push_back(asset);
                     self->fillAssets();
                 });
}

// Keeps the flag, the button and the optional savingChanged listener in step, so change the saving
// state through here and not by setting the flag.
void ActivityForm::setSaving(bool saving) {
    saving_ = saving;
    save_->setBusy(saving);
    if (savingChanged) savingChanged(saving);
}

// Serves both writes: saving yields a string, deleting yields nothing. The future's errors are
// turned into a message, and the form reports to its owner only after a finished write.
template <class T>
void ActivityForm::closeWhenWritten(QFuture<T> done, ActivityFormResult result) {
    QPointer<ActivityForm> self(this);
    whenFinished(done, this, [self, result](QFuture<T> f) {
        if (!self) return;
        try {
            // The future has already finished, so this does not block. It is here because it
            // rethrows a stored error, also for a void future, which has no result to fetch.
            f.waitForFinished();
            if constexpr (!std::is_void_v<T>) {
                // A cancelled future finishes with neither a result nor an error. For a write that
                // should return a value, the missing result is treated as a failure. A void future
                // never has results, so the test cannot be applied to it.
                if (f.resultCount() == 0) throw std::runtime_error("cancelled");
            }
        } catch (...) {
            self->failed(std::current_exception());
            return;
        }
        // The saving state is not lifted on success, so a second save or delete cannot start
        // before the owner has dealt with the form.
        if (self->onClose_) self->onClose_(result);
    });
}

// Leaves the fields and state_ as they are, so the user can correct the input and try again.
// selectPair() calls it too, so savingChanged may report false when no save was running.
void ActivityForm::failed(const std::exception_ptr& error) {
    AppSnackbar::show(this, failureText(error), true);
    setSaving(false);
}

}  // namespace qv
