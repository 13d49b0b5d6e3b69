/*
 * Shows a dialog for adding or editing one position or balance of a holdings snapshot. The form
 * keeps the account, date, kind, asset and currency in members that its dropdowns and date tile
 * update, and reads the text fields when Save is pressed. save() checks the input, builds a
 * SnapshotEntryInput and hands it to saveHoldingEntry in a database transaction. The dialog closes
 * when the write succeeds and stays open with a message when it fails. The caller receives a
 * future that is true after a save and false otherwise.
 */
#include "features/snapshots/presentation/holdings_snapshot_dialogs.h"

#include "core/async/continue_on.h"
#include "core/database/app_database.h"
#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/forms/date_tile.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/theme.h"
#include "features/snapshots/data/holdings_snapshot_providers.h"
#include "features/snapshots/data/holdings_snapshot_writer.h"
#include "features/snapshots/presentation/snapshot_dialog_parts.h"
#include "l10n/generated/app_localizations.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "platform/state/consumer_widget.h"
#include "portfolio/ledger/asset_providers.h"

#include <QComboBox>
#include <QFutureInterface>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <QVBoxLayout>

namespace qv {
namespace {

using namespace snapshot_dialogs;

// The fixed choices of the currency dropdown; showCurrency() adds the current currency when it is
// not among them.
const char* const kEntryCurrencies[] = {"USD", "HKD", "CNY", "EUR", "GBP", "JPY", "TWD", "KRW", "SGD", "AUD", "CAD"};

// One form serves three cases, told apart by args_: a position to edit, a balance to edit, or
// neither for a new entry. Showing and hiding fields by kind_ replaces separate forms, so each
// field widget exists whatever the kind.
class HoldingEntryForm : public QWidget {
public:
    HoldingEntryForm(ProviderContainer& container, HoldingEntryDialogArgs args)
        : container_(&container), args_(std::move(args)) {
        setObjectName("HoldingEntryDialog");
        setMinimumWidth(480);
        const AppLocalizations& l10n = l10nOrEnglish(nullptr);
        const bool editing = args_.position || args_.balance;
        // Without a snapshot the first account is the default, so the list must not be empty;
        // showHoldingEntryDialog checks that before building the form.
        accountId_ = args_.snapshot ? args_.snapshot->accountId : args_.accounts.front().id;
        DateTime now = systemClock().now();
        // The clock only supplies the default date, so if the provider throws, the system clock's
        // time stays in use and the dialog still opens.
        try {
            now = container.read(clockProvider)->now();
        } catch (...) {
        }
        // This may carry a time of day; save() reduces it to the calendar day.
        date_ = args_.snapshot ? args_.snapshot->snapshotDate.toLocal() : now.toLocal();
        if (args_.position) {
            kind_ = "position";
            assetId_ = args_.position->assetId;
            currency_ = args_.position->currency;
        } else if (args_.balance) {
            kind_ = args_.balance->kind;
            // The asset is not used for a balance, and the kind is locked while editing, so this
            // merely gives the hidden dropdown a valid selection.
            assetId_ = args_.assets.empty() ? std::string() : args_.assets.front().id;
            currency_ = args_.balance->currency;
        } else {
            // Without assets a position could not be saved, so a new entry then starts as cash in
            // the first account's currency. With assets it starts as a position in the first
            // asset's quote currency.
            kind_ = args_.assets.empty() ? "cash" : "position";
            assetId_ = args_.assets.empty() ? std::string() : args_.assets.front().id;
            currency_ = args_.assets.empty() ? args_.accounts.front().currency : args_.assets.front().quoteCurrency;
        }

        auto* inner = new QWidget;
        auto* column = new QVBoxLayout(inner);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(spacing::md);
        // account_ stays null when no choice is offered, so later code has to test it before use.
        if (args_.accountChoice) {
            account_ = new LabelledDropdown(l10n.activityFilterAccount(), inner);
            account_->setObjectName("holdingEntryAccount");
            std::vector<LabelledDropdown::Entry> entries;
            for (const auto& a : args_.accounts) entries.emplace_back(entryText(a.name), entryText(a.id));
            account_->setEntries(entries, entryText(accountId_));
            connect(account_, &LabelledDropdown::chosen, this, [this](const QString& v) { accountId_ = v.toStdString(); });
            column->addWidget(account_);
        }
        // An existing snapshot already fixes the day, so the tile appears only when the day still
        // has to be chosen.
        if (!args_.snapshot) {
            dateTile_ = new DateTile(l10n.holdingsDate(), QDate(int(date_.year()), date_.month(), date_.day()), inner);
            dateTile_->setObjectName("holdingEntryDate");
            connect(dateTile_, &DateTile::dateChosen, this, [this](const QDate& d) {
                date_ = DateTime::local(d.year(), d.month(), d.day());
            });
            column->addWidget(dateTile_);
        }
        kindBox_ = new LabelledDropdown(l10n.holdingsEntryKind(), inner);
        kindBox_->setObjectName("holdingEntryKind");
        kindBox_->setEntries({{l10n.holdingsEntryPosition(), QStringLiteral("position")},
                              {l10n.typeCash(), QStringLiteral("cash")},
                              {l10n.instrumentsLiability(), QStringLiteral("liability")}},
                             entryText(kind_));
        // Positions and balances live in different tables and an edit updates a row by its id, so
        // a change of kind could not find the row.
        kindBox_->setEnabled(!editing);
        connect(kindBox_, &LabelledDropdown::chosen, this, [this](const QString& v) {
            kind_ = v.toStdString();
            showKind();
        });
        column->addWidget(kindBox_);

        asset_ = new LabelledDropdown(l10n.activityAsset(), inner);
        asset_->setObjectName("holdingEntryAsset");
        std::vector<LabelledDropdown::Entry> assetEntries;
        for (const auto& a : args_.assets)
            assetEntries.emplace_back(entryText(a.symbol) + QStringLiteral(" · ") + entryText(a.name), entryText(a.id));
        asset_->setEntries(assetEntries, entryText(assetId_));
        connect(asset_, &LabelledDropdown::chosen, this, [this](const QString& v) {
            assetId_ = v.toStdString();
            // A new asset brings its own quote currency, and showCurrency() has to run afterwards
            // because the dropdown does not follow currency_ by itself.
            if (const AssetRecord* a = entryAsset(args_.assets, assetId_)) currency_ = a->quoteCurrency;
            showCurrency();
        });
        quantity_ = new FormTextField(l10n.dashboardHoldingsQuantity(), inner);
        quantity_->setObjectName("holdingEntryQuantity");
        quantity_->input()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        costBasis_ = new FormTextField(l10n.holdingsCostBasis(), inner);
        costBasis_->setObjectName("holdingEntryCostBasis");
        costBasis_->input()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        amount_ = new FormTextField(l10n.widgetTargetsTypeAmount(), inner);
        amount_->setObjectName("holdingEntryAmount");
        amount_->input()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        label_ = new FormTextField(l10n.holdingsLabel(), inner);
        label_->setObjectName("holdingEntryLabel");
        label_->setHint(l10n.commonOptional());
        // Fields of both kinds go into the layout together; showKind() then hides those that do
        // not apply, and hidden widgets take no space in it.
        for (QWidget* w : {static_cast<QWidget*>(asset_), static_cast<QWidget*>(quantity_),
                           static_cast<QWidget*>(costBasis_), static_cast<QWidget*>(amount_),
                           static_cast<QWidget*>(label_)})
            column->addWidget(w);
        // Prefilled as plain decimals, because save() parses this same text again. A missing cost
        // basis leaves its field blank.
        if (args_.position) {
            quantity_->setText(entryText(plainDecimal(args_.position->quantity)));
            if (args_.position->costBasis) costBasis_->setText(entryText(plainDecimal(*args_.position->costBasis)));
        }
        if (args_.balance) {
            amount_->setText(entryText(plainDecimal(args_.balance->amount)));
            label_->setText(entryText(args_.balance->label.value_or(std::string())));
        }
        column->addSpacing(spacing::xs);
        // Created without entries; the showKind() call at the end of the constructor fills it.
        currencyBox_ = new LabelledDropdown(l10n.widgetTargetsCurrency(), inner);
        currencyBox_->setObjectName("holdingEntryCurrency");
        connect(currencyBox_, &LabelledDropdown::chosen, this, [this](const QString& v) { currency_ = v.toStdString(); });
        column->addWidget(currencyBox_);

        auto* root = new QVBoxLayout(this);
        root->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
        root->setSpacing(spacing::md);
        root->addWidget(AppDialog::titleLabel(editing ? l10n.holdingsEditEntry() : l10n.holdingsAddEntry(), this));
        // Only the fields scroll. The title and the buttons sit outside this area, so they stay in
        // view when the window is low.
        auto* scroll = new DialogScrollArea(inner, this);
        scroll->setFocusPolicy(Qt::NoFocus);
        root->addWidget(scroll, 1);
        auto* actions = new QHBoxLayout;
        actions->setSpacing(spacing::sm);
        actions->addStretch(1);
        cancel_ = createButton(l10n.commonCancel(), ButtonVariant::text, {}, this);
        cancel_->setObjectName("holdingEntryCancel");
        save_ = createButton(l10n.widgetTargetsSave(), ButtonVariant::filled, {}, this);
        save_->setObjectName("holdingEntrySave");
        actions->addWidget(cancel_);
        actions->addWidget(save_);
        root->addLayout(actions);
        connect(cancel_, &QPushButton::clicked, this, [this] {
            if (auto* d = AppDialog::of(this)) d->done(false);
        });
        connect(save_, &QPushButton::clicked, this, [this] { save(); });
        // Has to come after the widgets are created, since it touches each field that depends on
        // the kind as well as the currency dropdown.
        showKind();
        QWidget* first = account_ ? static_cast<QWidget*>(account_->combo()) : kindBox_->combo();
        if (!kindBox_->isEnabled()) first = asset_->isVisible() ? quantity_->input() : amount_->input();
        setFocusProxy(first);
    }

private:
    // Hiding a field does not clear it, so text typed for a quantity is still there after
    // switching to cash and back. save() reads only the fields of the current kind.
    void showKind() {
        const bool position = kind_ == "position";
        asset_->setVisible(position);
        quantity_->setVisible(position);
        costBasis_->setVisible(position);
        amount_->setVisible(!position);
        label_->setVisible(!position);
        showCurrency();
    }

    // Rebuilds the dropdown from currency_, so set that member before calling this.
    void showCurrency() {
        std::vector<LabelledDropdown::Entry> entries;
        bool listed = false;
        for (const char* code : kEntryCurrencies) {
            entries.emplace_back(QString::fromLatin1(code), QString::fromLatin1(code));
            listed = listed || currency_ == code;
        }
        // A stored currency outside the fixed list must remain selectable, or editing could not
        // show it. CHF, for example, becomes a twelfth entry after the eleven fixed ones, while an
        // empty currency adds nothing.
        if (!listed && !currency_.empty()) entries.emplace_back(entryText(currency_), entryText(currency_));
        currencyBox_->setEntries(entries, entryText(currency_));
        // A position takes its asset's currency.
        currencyBox_->setEnabled(kind_ != "position");
    }

    // Input that fails a check returns early with the dialog open and nothing written. The checks
    // come before saving_ is set, so the user can correct the field and press Save again.
    void save() {
        // Blocks a second save while the first is running, which would otherwise add the same
        // entry twice.
        if (saving_) return;
        const bool position = kind_ == "position";
        const auto value = tryParseDecimal((position ? quantity_ : amount_)->text().trimmed().toStdString());
        // A liability is entered as a positive amount too, because its kind already marks it as a
        // debt.
        if (!value || value->isNegative()) return;
        // Zero is refused for a position but allowed for a balance, so an account can be recorded
        // with 0 in cash.
        if (position && (value->isZero() || assetId_.empty())) return;
        // Looked up again by id, so that a selection which is not in the asset list ends here and
        // not at the database.
        const AssetRecord* asset = position ? entryAsset(args_.assets, assetId_) : nullptr;
        if (position && !asset) return;
        SnapshotEntryInput entry;
        entry.accountId = accountId_;
        // Set for an existing snapshot, whose id then decides where the row goes; otherwise the
        // writer finds or creates one from account and day.
        if (args_.snapshot) entry.snapshotId = args_.snapshot->id;
        // The writer expects local midnight. A dialog opened at 14:30 holds that time in date_,
        // and rebuilding from year, month and day turns it into 00:00.
        entry.day = DateTime::local(date_.year(), date_.month(), date_.day());
        entry.kind = kind_;
        entry.value = *value;
        entry.currency = currency_;
        if (position) {
            entry.assetId = asset->id;
            // The cost basis is optional: when parsing gives no value, none is stored and the save
            // goes on.
            entry.costBasis = tryParseDecimal(costBasis_->text().trimmed().toStdString());
            if (args_.position) entry.editedRowId = args_.position->id;
        } else {
            const QString label = label_->text().trimmed();
            // A blank label is left unset, so the row stores no label instead of an empty one.
            if (!label.isEmpty()) entry.label = label.toStdString();
            if (args_.balance) entry.editedRowId = args_.balance->id;
        }
        saving_ = true;
        save_->setEnabled(false);
        try {
            auto database = container_->read(appDatabaseProvider);
            auto clock = container_->read(clockProvider);
            // Captures copies and not the form, so the write does not depend on the widget, which
            // the user can dismiss by clicking outside while the transaction is running.
            auto done = database->transaction([database, clock, entry](db::Executor& ex) {
                saveHoldingEntry(ex, *database, *clock, entry);
            });
            // Errors from the transaction arrive through this callback, while the catch below
            // handles what is thrown before the future exists, such as a provider that cannot be
            // read. Both end in failed().
            closeDialogWhenDone(done, this, [this](const std::exception_ptr& error) { failed(error); });
        } catch (...) {
            failed(std::current_exception());
        }
    }

    // Undoes the lock set in save() and keeps the typed values, so the user can try again. After a
    // success the lock stays, as the dialog is closing.
    void failed(const std::exception_ptr& error) {
        saving_ = false;
        save_->setEnabled(true);
        AppSnackbar::show(this, failureText(error), true);
    }

    // Becomes null by itself when the container is destroyed, as the form does not own it.
    QPointer<ProviderContainer> container_;
    HoldingEntryDialogArgs args_;
    // The current choices, which start from args_ and follow the dropdowns and the date tile.
    // args_ itself still describes the row as it was when the dialog opened.
    std::string accountId_;
    DateTime date_;
    std::string kind_;
    std::string assetId_;
    std::string currency_;
    bool saving_ = false;
    // The widgets are owned by their Qt parents and are not deleted here. account_ and dateTile_
    // can remain null, depending on args_.
    LabelledDropdown* account_ = nullptr;
    DateTile* dateTile_ = nullptr;
    LabelledDropdown* kindBox_ = nullptr;
    LabelledDropdown* asset_ = nullptr;
    FormTextField* quantity_ = nullptr;
    FormTextField* costBasis_ = nullptr;
    FormTextField* amount_ = nullptr;
    FormTextField* label_ = nullptr;
    LabelledDropdown* currencyBox_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* save_ = nullptr;
};

}  // namespace

QFuture<bool> showHoldingEntryDialog(QWidget* context, HoldingEntryDialogArgs args) {
    ProviderContainer* container = ProviderScope::of(context);
    // The checks stand before the form is built because its constructor reads the first account
    // and needs a container. In either case the caller gets a finished false and no dialog
    // appears.
    if (args.accounts.empty() || !container) return readyFuture(false);
    auto* content = new HoldingEntryForm(*container, std::move(args));
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 528});
    // Done after the dialog is shown, using the field that the constructor stored as focus proxy.
    if (QWidget* first = content->focusProxy()) first->setFocus(Qt::OtherFocusReason);
    // Closing without an answer leaves an invalid value, which counts as false, the same as
    // Cancel.
    return dialogAnswer<bool>(dialog, [](const QVariant& r) { return r.isValid() && r.toBool(); });
}

}  // namespace qv
