/*
 * Builds the dialog that creates or edits an account and runs its save. The opening function
 * prepares an AccountFormState, hands it to the form widget and returns a future for the outcome.
 * Dropdown choices go into that state as soon as they are made, whereas text fields are read into
 * it when saving starts. Rebuilds refill the dropdowns from the state and leave typed text alone,
 * so platforms or portfolios that arrive late do not undo what the user has entered. Saving checks
 * the fields, turns the state into an AccountInput and passes it to the repository, and a failure
 * leaves the form open for another try.
 */
#include "features/accounts/presentation/account_form_dialog.h"

#include "core/async/continue_on.h"
#include "core/domain/account_type.h"
#include "core/domain/cost_basis_method.h"
#include "core/exposure/feature_exposure.h"
#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/dialog_save_row.h"
#include "core/widgets/forms/busy_button.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/plain_text_label.h"
#include "features/accounts/presentation/account_form_model.h"
#include "features/accounts/presentation/accounts_view_model.h"
#include "l10n/generated/app_localizations.h"
#include "platform/exposure/exposure_controller.h"
#include "platform/preferences/preference_controllers.h"
#include "platform/state/consumer_widget.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/account_repository.h"
#include "portfolio/presentation/account_labels.h"

#include <QFutureInterface>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {
namespace {

// Word wrap lets a long translation grow downwards instead of forcing the dialog wider.
QLabel* accountFormText(const QString& text, TextStyle style, TextColor color, QWidget* parent) {
    QLabel* label = plainTextLabel(text, style, color, parent);
    label->setWordWrap(true);
    return label;
}

// Gives back a container and, through `column`, the layout to fill it with. Fields placed in one
// block can then be shown or hidden together by a single call on the container.
QWidget* accountFormBlock(QWidget* parent, QVBoxLayout*& column) {
    auto* block = new QWidget(parent);
    column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::md);
    return block;
}

// Two fields side by side, each taking half of the row; a hidden one leaves the row to the other.
QWidget* accountFormPair(QWidget* first, QWidget* second, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing::md);
    // Equal stretch shares the width evenly, and aligning to the top keeps both fields on one line
    // when one of them is taller than the other.
    layout->addWidget(first, 1, Qt::AlignTop);
    layout->addWidget(second, 1, Qt::AlignTop);
    return row;
}

// Shows what the ledger's accounting supports, and waits for nothing.
void showAccountingSupport(QWidget* context) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    auto* content = new QWidget;
    content->setObjectName("accountingSupportDialog");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    column->setSpacing(spacing::md);
    column->addWidget(AppDialog::titleLabel(l10n.accountsAccountingSupport(), content));
    column->addWidget(AppDialog::messageLabel(l10n.accountsAccountingSupportBody(), content));
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    QPushButton* close = createButton(l10n.commonCancel(), ButtonVariant::text, {}, content);
    actions->addWidget(close);
    column->addLayout(actions);
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 440});
    // The click handler is bound to the dialog's lifetime, and the pointer reads null once the
    // dialog has been destroyed, so done() is not called on a deleted object.
    QPointer<AppDialog> guard(dialog);
    QObject::connect(close, &QPushButton::clicked, dialog, [guard] {
        if (guard) guard->done();
    });
    close->setFocus(Qt::OtherFocusReason);
}

// The form's widget. `state_` is what gets saved, and the widgets are views of it: the constructor
// creates them once, build() refreshes choices and visibility, and save() collects the texts.
// Hiding a field does not clear its value, so a user without the advanced fields keeps what an
// edited account already had in them.
class AccountFormDialog : public ConsumerWidget {
public:
    // Words come from the catalog of the place the dialog opens from.
    AccountFormDialog(ProviderContainer& container, AccountFormState state, const AppLocalizations& l10n)
        : ConsumerWidget(&container), state_(std::move(state)) {
        setObjectName("AccountFormDialog");
        setMinimumWidth(460);
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, spacing::xl, 0, spacing::lg);
        outer->setSpacing(spacing::lg);
        // Whether an account is being edited is settled by the state passed in and does not change
        // while the dialog is open.
        title_ = AppDialog::titleLabel(state_.isEditing() ? l10n.accountsEditTitle() : l10n.accountsAdd(), this);
        title_->setContentsMargins(spacing::xl, 0, spacing::xl, 0);
        outer->addWidget(title_);

        auto* form = new QWidget;
        auto* column = new QVBoxLayout(form);
        column->setContentsMargins(spacing::xl, spacing::xs, spacing::xl, spacing::xs);
        column->setSpacing(spacing::md);

        name_ = field(l10n.accountsName(), state_.name, "accountName");
        // The validator looks the catalog up at the moment of the check instead of capturing the
        // constructor's reference, so it does not depend on how long that reference lives.
        name_->setValidator([this](const QString& t) { return validateAccountName(l10nOrEnglish(this), t); });
        column->addWidget(name_);

        QVBoxLayout* first = nullptr;
        advancedTop_ = accountFormBlock(form, first);
        platform_ = new LabelledDropdown(l10n.accountsPlatform(), advancedTop_);
        platform_->setObjectName("accountPlatform");
        number_ = field(l10n.accountsNumber(), state_.accountNumber, "accountNumber");
        number_->setHint(l10n.commonOptional());
        provider_ = field(l10n.accountsProviderLabel(), state_.provider, "accountProvider");
        provider_->setHint(l10n.commonOptional());
        providerAccountId_ = field(l10n.accountsProviderAccountId(), state_.providerAccountId, "accountProviderId");
        providerAccountId_->setHint(l10n.commonOptional());
        // Created under the advanced block but placed in the row with the currency below, and that
        // layout gives it a new parent. It is therefore not hidden along with the block, and
        // showBlocks() has to switch it separately.
        type_ = new LabelledDropdown(l10n.accountsType(), advancedTop_);
        type_->setObjectName("accountType");
        first->addWidget(accountFormPair(platform_, number_, advancedTop_));
        first->addWidget(accountFormPair(provider_, providerAccountId_, advancedTop_));
        column->addWidget(advancedTop_);

        currency_ = new LabelledDropdown(l10n.commonCurrency(), form);
        currency_->setObjectName("accountCurrency");
        // The currency is there for everyone. When the type is hidden, the currency field takes
        // the full row.
        column->addWidget(accountFormPair(type_, currency_, form));

        auto* pnlHead = new QVBoxLayout;
        pnlHead->setSpacing(2);
        pnlTitle_ = accountFormText(l10n.accountsHistoricalPnl(), TextStyle::titleSmall, TextColor::onSurface, form);
        pnlTitle_->setStyleSheet(QStringLiteral("font-weight: 700;"));
        pnlHint_ =
            accountFormText(l10n.accountsHistoricalPnlHint(), TextStyle::bodySmall, TextColor::onSurfaceVariant, form);
        pnlHead->addWidget(pnlTitle_);
        pnlHead->addWidget(pnlHint_);
        column->addSpacing(spacing::xs);
        column->addLayout(pnlHead);
        profit_ = field(l10n.accountsHistoricalProfit(), state_.historicalProfit, "accounts_historical_profit");
        loss_ = field(l10n.accountsHistoricalLoss(), state_.historicalLoss, "accounts_historical_loss");
        // Profit and loss behave alike: both are optional, both must be zero or more when filled
        // in, and editing either one recomputes the total. The loss is typed as a positive number
        // and subtracted later.
        for (FormTextField* amount : {profit_, loss_}) {
            amount->setHint(l10n.commonOptional());
            amount->input()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
            amount->setValidator([this](const QString& t) { return validateHistoricalAmount(l10nOrEnglish(this), t); });
            connect(amount, &FormTextField::textEdited, this, [this] { showTotal(); });
        }
        column->addWidget(accountFormPair(profit_, loss_, form));
        // Starts without text; showTotal() fills it in at the end of the constructor, once both
        // amounts exist.
        total_ = accountFormText({}, TextStyle::titleSmall, TextColor::onSurface, form);
        total_->setObjectName("accountPnlTotal");
        total_->setStyleSheet(QStringLiteral("font-weight: 600;"));
        column->addWidget(total_);

        QVBoxLayout* costColumn = nullptr;
        // A block of its own because its visibility has two conditions: the advanced fields must
        // be available and the account type must use a cost basis.
        costBlock_ = accountFormBlock(form, costColumn);
        method_ = new LabelledDropdown(l10n.accountsCostBasis(), costBlock_);
        method_->setObjectName("accountCostBasis");
        tracking_ = new LabelledDropdown(l10n.accountsTrackingMode(), costBlock_);
        tracking_->setObjectName("accountTrackingMode");
        trackingHint_ =
            accountFormText(l10n.accountsTrackingModeHint(), TextStyle::bodySmall, TextColor::onSurfaceVariant, costBlock_);
        support_ = createButton(l10n.accountsAccountingSupport(), ButtonVariant::text, QStringLiteral("info_outline"),
                                costBlock_);
        support_->setObjectName("accountAccountingSupport");
        costColumn->addWidget(accountFormPair(method_, tracking_, costBlock_));
        costColumn->addWidget(trackingHint_);
        costColumn->addWidget(support_, 0, Qt::AlignLeft);
        column->addWidget(costBlock_);

        QVBoxLayout* lastColumn = nullptr;
        advancedBottom_ = accountFormBlock(form, lastColumn);
        portfolio_ = new LabelledDropdown(l10n.accountsPortfolio(), advancedBottom_);
        portfolio_->setObjectName("accountPortfolio");
        group_ = field(l10n.accountsGroup(), state_.groupName, "accountGroup");
        group_->setHint(l10n.commonOptional());
        lastColumn->addWidget(accountFormPair(portfolio_, group_, advancedBottom_));
        column->addWidget(advancedBottom_);
        // Takes up spare height, so the fields stay together at the top when the scroll area is
        // taller than the form.
        column->addStretch(1);
        // With the stretch on the scroll area, the fields scroll while the title above and the
        // save row below stay in view.
        outer->addWidget(new DialogScrollArea(form, this), 1);

        // Fills in `cancel_` and `save_`, which have no value before this call, so it has to come
        // before the connections below that use them.
        addDialogSaveRow(outer, DialogSaveRowPlace::insetFoot, this, l10n.commonCancel(), l10n.commonSave(),
                         QStringLiteral("account"), cancel_, save_);

        // The first fill runs with empty platform and portfolio lists, which leaves just the
        // "none" entries. build() fills them again with the rows that have loaded.
        fillChoices();
        showTotal();
        // Closing with false is what makes the caller's future report that nothing was saved.
        connect(cancel_, &QPushButton::clicked, this, [this] {
            if (auto* d = AppDialog::of(this)) d->done(false);
        });
        connect(save_, &QPushButton::clicked, this, [this] { save(); });
        // Submitting from a text field takes the same path as the button, so the checks and the
        // guard against a second save apply to both.
        for (FormTextField* f : {name_, number_, provider_, providerAccountId_, profit_, loss_, group_})
            connect(f, &FormTextField::submitted, this, [this] { save(); });
        connect(support_, &QPushButton::clicked, this, [this] { showAccountingSupport(this); });
        // The state changes just when the user picks an entry. Filling the dropdown leaves it
        // alone, which is how an unlisted platform survives a save.
        connect(platform_, &LabelledDropdown::chosen, this, [this](const QString& v) { state_.platformId = v.toStdString(); });
        connect(portfolio_, &LabelledDropdown::chosen, this,
                [this](const QString& v) { state_.portfolioId = v.toStdString(); });
        // Another type can show or hide the cost basis block. The method and tracking mode stay in
        // the state, so switching to a type without a cost basis and back again brings the earlier
        // choices back.
        connect(type_, &LabelledDropdown::chosen, this, [this](const QString& v) {
            state_.type = accountTypeFromStorage(v.toStdString());
            showBlocks();
        });
        // The currency is also the suffix of both amounts and part of the total, so all three are
        // redrawn. The amounts themselves are not converted.
        connect(currency_, &LabelledDropdown::chosen, this, [this](const QString& v) {
            state_.currency = v.toStdString();
            showTotal();
        });
        connect(method_, &LabelledDropdown::chosen, this,
                [this](const QString& v) { state_.method = costBasisMethodFromStorage(v.toStdString()); });
        connect(tracking_, &LabelledDropdown::chosen, this,
                [this](const QString& v) { state_.trackingMode = v.toStdString(); });
    }

    // A new account's name takes the focus; an edited one opens unfocused.
    void focusFirst() {
        if (!state_.isEditing()) name_->input()->setFocus(Qt::OtherFocusReason);
    }

protected:
    // Refreshes whatever depends on watched values: the access policy, the platforms and the
    // portfolios. Each is read in its own try block, so a failure in one does not keep the others
    // from showing, and the form stays usable with what did load.
    void build() override {
        try {
            advanced_ = watch(accessPolicyProvider).canSeeFeature(feature_keys::kAccountAdvancedFields);
        } catch (...) {
            // When the policy cannot be read, the advanced fields stay hidden; their values are
            // still saved as they were.
            advanced_ = false;
        }
        // Cleared first, so a list that is loading or has failed counts as empty instead of
        // keeping rows from an earlier build. The ids chosen in the state are not touched.
        platforms_.clear();
        portfolios_.clear();
        try {
            if (const auto* rows = watch(platformsProvider).valueOrNull()) platforms_ = *rows;
        } catch (...) {
        }
        try {
            if (const auto* rows = watch(portfoliosProvider).valueOrNull()) portfolios_ = *rows;
        } catch (...) {
        }
        // The order matters for the layout: the choices and visibility are settled here, after
        // `advanced_` and both lists have their new values.
        fillChoices();
        showBlocks();
        showTotal();
    }

private:
    FormTextField* field(const QString& label, const std::string& text, const char* name) {
        // Created without a parent; the layout it is added to gives it one. The name is set so
        // that the field can be found among the dialog's children.
        auto* f = new FormTextField(label);
        f->setObjectName(name);
        f->setText(QString::fromStdString(text));
        return f;
    }

    // Each entry pairs a label to read with the value to store, and the selection comes from
    // `state_`. That makes it safe to repeat on each rebuild: a choice made earlier is in the
    // state by then and is selected again.
    void fillChoices() {
        const AppLocalizations& l10n = l10nOrEnglish(this);
        std::vector<LabelledDropdown::Entry> platformEntries = {{l10n.platformsUnassigned(), QString()}};
        for (const auto& p : platforms_)
            platformEntries.emplace_back(QString::fromStdString(p.name), QString::fromStdString(p.id));
        // A platform that is not listed shows as none, but stays the saved value until one is chosen.
        platform_->setEntries(platformEntries, QString::fromStdString(shownPlatformId(state_.platformId, platforms_)));

        std::vector<LabelledDropdown::Entry> types;
        // The stored text is the entry's value, and the chosen handler turns it back with
        // accountTypeFromStorage(), so labels can be translated without affecting what is saved.
        for (AccountType t : allAccountTypes())
            types.emplace_back(accountTypeLabel(l10n, t), QString::fromUtf8(storageValue(t)));
        type_->setEntries(types, QString::fromUtf8(storageValue(state_.type)));

        std::vector<LabelledDropdown::Entry> currencies;
        // Passing the current code keeps an account in a less common currency selectable, instead
        // of leaving its saved currency out of the list.
        for (const std::string& code : accountCurrencyChoices(state_.currency))
            currencies.emplace_back(QString::fromStdString(code), QString::fromStdString(code));
        currency_->setEntries(currencies, QString::fromStdString(state_.currency));

        std::vector<LabelledDropdown::Entry> methods;
        for (CostBasisMethod m : allCostBasisMethods())
            methods.emplace_back(costBasisMethodLabel(l10n, m), QString::fromUtf8(storageValue(m)));
        method_->setEntries(methods, QString::fromUtf8(storageValue(state_.method)));

        // These two values are written to the account as they stand, so they must match the stored
        // tracking modes, not the translated labels.
        tracking_->setEntries({{l10n.accountsTrackingTransactions(), QStringLiteral("transactions")},
                               {l10n.accountsTrackingHoldings(), QStringLiteral("holdings")}},
                              QString::fromStdString(state_.trackingMode));

        // The first entry has an empty value, which stands for the default portfolio. On saving it
        // means "not set" for a new account and "clear the link" for an edited one.
        std::vector<LabelledDropdown::Entry> portfolioEntries = {{l10n.portfoliosDefault(), QString()}};
        for (const auto& p : portfolios_)
            portfolioEntries.emplace_back(QString::fromStdString(p.name), QString::fromStdString(p.id));
        portfolio_->setEntries(portfolioEntries, QString::fromStdString(state_.portfolioId));
    }

    // Visibility follows from `advanced_` and the type alone, so this can be called after a change
    // to either. The card is resized afterwards because hidden blocks free up height; outside a
    // dialog there is no card and the step is skipped.
    void showBlocks() {
        advancedTop_->setVisible(advanced_);
        advancedBottom_->setVisible(advanced_);
        type_->setVisible(advanced_);
        costBlock_->setVisible(advanced_ && usesCostBasis(state_.type));
        if (auto* d = AppDialog::of(this)) d->card()->adjustSize();
    }

    // Reads the texts on screen, not the state, because the state receives the amounts only when
    // saving. With a profit of "1200" and a loss of "200.5" the total is 999.5, shown signed and
    // with two decimals. Text that cannot be read counts as zero, so half-typed input still gives
    // a total.
    void showTotal() {
        const QString currency = QString::fromStdString(state_.currency);
        profit_->setSuffix(currency);
        loss_->setSuffix(currency);
        const Decimal total = historicalPnlTotal(profit_->text().toStdString(), loss_->text().toStdString());
        total_->setText(l10nOrEnglish(this).accountsHistoricalPnlTotal() + QStringLiteral(": ") +
                        formatMoney(this, total, currency, {.decimalDigits = 2, .signedValue = true}));
    }

    // Keeps the flag and the look of the buttons in step; setting one without the other would
    // either let a second save through or leave the buttons stuck as busy.
    void setSaving(bool saving) {
        saving_ = saving;
        showDialogSaving(cancel_, save_, saving);
    }

    void save() {
        // Submitting a text field does not go through the save button, so the busy button alone
        // would not stop a second save. For a new account that could create it twice.
        if (saving_) return;
        // These three fields are the ones with validators. The remaining texts are optional and go
        // through unchecked.
        if (!validateFields({name_, profit_, loss_})) return;
        // Copies the texts into the state; the dropdown values are already there. It happens
        // before the save starts, so the input built below sees the latest typing.
        state_.name = name_->text().toStdString();
        state_.accountNumber = number_->text().toStdString();
        state_.provider = provider_->text().toStdString();
        state_.providerAccountId = providerAccountId_->text().toStdString();
        state_.historicalProfit = profit_->text().toStdString();
        state_.historicalLoss = loss_->text().toStdString();
        state_.groupName = group_->text().toStdString();
        setSaving(true);
        closeDialogWhenSaved(
            this,
            [this]() -> QFuture<void> {
                auto repo = container().read(accountRepositoryProvider);
                const AccountInput input = accountInputOf(state_);
                // The update takes the original record along with the new input. Reading `account`
                // is valid here because isEditing() is true exactly when it holds a value.
                if (state_.isEditing()) return repo->update(*state_.account, input);
                // Creating yields the new record while updating yields nothing, so the record is
                // dropped to give both branches the same future type.
                return continueOn(repo->create(input), this, [](const AccountRecord&) {});
            },
            [this](const std::exception_ptr& error) { failed(error); });
    }

    // The dialog stays open with its fields as typed. Saving must be switched off again, because
    // save() returns at once while the flag is set and the user could not retry.
    void failed(const std::exception_ptr& error) {
        AppSnackbar::show(this, saveFailureText(error), true);
        setSaving(false);
    }

    AccountFormState state_;
    std::vector<PlatformRecord> platforms_;
    std::vector<PortfolioRecord> portfolios_;
    // False until the first build has read the policy, so advanced fields are not offered before
    // access is known.
    bool advanced_ = false;
    bool saving_ = false;
    QLabel* title_;
    FormTextField* name_;
    QWidget* advancedTop_;
    LabelledDropdown* platform_;
    FormTextField* number_;
    FormTextField* provider_;
    FormTextField* providerAccountId_;
    LabelledDropdown* type_;
    LabelledDropdown* currency_;
    QLabel* pnlTitle_;
    QLabel* pnlHint_;
    FormTextField* profit_;
    FormTextField* loss_;
    QLabel* total_;
    QWidget* costBlock_;
    LabelledDropdown* method_;
    LabelledDropdown* tracking_;
    QLabel* trackingHint_;
    QPushButton* support_;
    QWidget* advancedBottom_;
    LabelledDropdown* portfolio_;
    FormTextField* group_;
    QPushButton* cancel_;
    BusyButton* save_;
};

}  // namespace

QFuture<bool> showAccountFormDialog(QWidget* context, const std::optional<AccountRecord>& account) {
    ProviderContainer* container = ProviderScope::of(context);
    // Without a provider scope there is no repository to save to, so no dialog opens and the
    // caller gets a finished false.
    if (!container) return readyFuture(false);
    AccountFormState state;
    if (account) {
        state = AccountFormState::forEdit(*account);
    } else {
        // The base currency as known at this moment; "USD" while it is still loading.
        std::optional<std::string> base;
        // Read once, not watched: a base currency that arrives later must not change the currency
        // of a form already being filled in.
        try {
            if (const auto* value = container->read(baseCurrencyProvider).valueOrNull()) base = *value;
        } catch (...) {
        }
        state = AccountFormState::forNew(base);
    }
    auto* content = new AccountFormDialog(*container, std::move(state), l10nOrEnglish(context));
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = 460});
    // Building comes after the dialog is shown, because showBlocks() resizes the surrounding card,
    // and before the focus is set, so the fields are in their final visibility by then.
    content->ensureBuilt();
    content->focusFirst();
    return dialogSavedResult(dialog);
}

}  // namespace qv
