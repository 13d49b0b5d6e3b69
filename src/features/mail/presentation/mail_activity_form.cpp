/*
 * Shows one parsed trade as an editable form and passes the edited values to the review page. The
 * constructor first settles the type, account and asset, then builds the fields from them. Later
 * choices of account or type go through refreshAsset(), which keeps the asset list and the
 * currency label in step, while edits to the numbers go through recalc(), which derives the
 * amount. submit() gathers the fields and the chosen ids into one set of values for the page.
 * Without accounts only the model bar and a message are built, so methods that may run in that
 * state test their widgets for null.
 */
#include "features/mail/presentation/mail_activity_form.h"

#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/forms/busy_button.h"
#include "core/widgets/forms/date_tile.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "features/mail/presentation/mail_activity_form_model.h"
#include "features/mail/presentation/mail_page_support.h"
#include "features/mail/presentation/mail_review_page.h"
#include "features/mail/presentation/mail_strings.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/presentation/activity_labels.h"
#include "portfolio/presentation/asset_form_dialog.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace qv {

namespace {

// A number missing from the mail leaves its field blank, so it can be told apart from a real zero.
QString decimalText(const std::optional<Decimal>& value) {
    return value ? QString::fromStdString(plainDecimal(*value)) : QString();
}

// The result stays optional, so neither recalc() nor submit() puts a zero in place of a number
// that is not there.
std::optional<Decimal> decimalOf(const QString& text) { return tryParseDecimal(text.toStdString()); }

}  // namespace

MailActivityForm::MailActivityForm(MailReviewPage* page, const ParsedTrade& trade, int tradeIndex, int tradeCount,
                                   const std::vector<MailModel>& models, const MailModel& model,
                                   const std::vector<AccountRecord>& accounts, const std::vector<AssetRecord>& assets,
                                   bool extraSides, bool advanced)
    : page_(page), trade_(trade), tradeIndex_(tradeIndex), model_(model), accounts_(accounts), assets_(assets),
      advanced_(advanced) {
    setObjectName("MailActivityForm");
    const MailStrings s(l10nOrEnglish(page));
    const AppLocalizations& l10n = l10nOrEnglish(page);
    // The form needs a definite type to start with, so an unknown one opens as a buy. The same
    // happens below to a type that is not among the choices, which depend on `extraSides`.
    type_ = trade.type == ActivityType::unknown ? ActivityType::buy : trade.type;
    types_ = mailActivityTypeChoices(extraSides);
    if (std::find(types_.begin(), types_.end(), type_) == types_.end()) type_ = ActivityType::buy;
    date_ = trade.time;
    status_ = trade.status.empty() ? "posted" : trade.status;
    accountId_ = resolveMailAccount(trade, model, accounts);
    // Needs accountId_ from the line before, because the symbol is matched together with the
    // account's currency. Without an account no asset is chosen yet.
    if (auto* a = account()) assetId_ = matchMailAsset(trade.symbol, a->currency, assets);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const MailScrollColumn area = mailScrollColumn(760, spacing::md);
    QVBoxLayout* column = area.column;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::md);
    outer->addWidget(area.scroll);

    // The model bar.
    auto* bar = mailReviewBox(page);
    bar->setObjectName("mailReviewBox");
    auto* barColumn = new QVBoxLayout(bar);
    barColumn->setContentsMargins(spacing::md, spacing::sm, spacing::md, spacing::sm);
    auto* modelRow = new QHBoxLayout;
    auto* sparkle = new IconLabel(QStringLiteral("auto_awesome"), 18);
    sparkle->setColor(Theme::of(page).colors.primary);
    modelRow->addWidget(sparkle);
    modelRow->addWidget(mailLabel(s.currentModelLabel(), TextStyle::labelLarge));
    auto* modelCombo = new QComboBox;
    modelCombo->setObjectName("mailModelCombo");
    for (const auto& m : models)
        modelCombo->addItem(s.systemModelName(m.id, m.name), QString::fromStdString(m.id));
    // findData() gives -1 for a model that is not in the list; the box then shows the first entry
    // instead of none.
    modelCombo->setCurrentIndex(std::max(0, modelCombo->findData(QString::fromStdString(model.id))));
    // The handlers hold the page through a QPointer, which turns null when the page is destroyed,
    // so a late signal does nothing.
    QPointer<MailReviewPage> p(page);
    // `activated` fires only when the user picks an entry, so setting the index from code does not
    // call the page.
    connect(modelCombo, &QComboBox::activated, this, [p, modelCombo](int i) {
        if (p) p->chooseModel(modelCombo->itemData(i).toString().toStdString());
    });
    modelRow->addWidget(modelCombo, 1);
    barColumn->addLayout(modelRow);
    if (tradeCount > 1) {
        auto* candidateRow = new QHBoxLayout;
        // The index counts from 0 but is shown from 1: index 0 of 3 trades is passed as 1 and 3.
        auto* candidate = mailLabel(s.candidate(tradeIndex + 1, tradeCount), TextStyle::bodyMedium);
        candidate->setObjectName("mailCandidateText");
        candidateRow->addWidget(candidate);
        auto* tradeCombo = new QComboBox;
        tradeCombo->setObjectName("mailCandidateCombo");
        for (int i = 0; i < tradeCount; ++i)
            tradeCombo->addItem(l10n.mailCandidateShort(i + 1), i);
        tradeCombo->setCurrentIndex(tradeIndex);
        // Entries were added in trade order, so the row number is also the trade index.
        connect(tradeCombo, &QComboBox::activated, this, [p](int i) {
            if (p) p->selectTrade(i);
        });
        candidateRow->addWidget(tradeCombo, 1);
        barColumn->addLayout(candidateRow);
    }
    column->addWidget(bar);

    // The constructor ends here when there are no accounts: no entry fields and no submit button
    // exist, but the model and candidate boxes above still work.
    if (accounts.empty()) {
        auto* none = mailLabel(s.pleaseAddAccount(), TextStyle::bodyLarge, TextColor::onSurfaceVariant);
        none->setObjectName("mailNoAccounts");
        none->setAlignment(Qt::AlignCenter);
        none->setMinimumHeight(120);
        column->addWidget(none);
        column->addStretch(1);
        return;
    }

    auto* row1 = new QHBoxLayout;
    row1->setSpacing(spacing::md);
    accountField_ = new LabelledDropdown(l10n.activityAccount());
    accountField_->setObjectName("mailAccountField");
    std::vector<LabelledDropdown::Entry> accountEntries;
    for (const auto& a : accounts)
        accountEntries.emplace_back(QString::fromStdString(a.name) + QStringLiteral(" · ") +
                                        QString::fromStdString(a.currency),
                                    QString::fromStdString(a.id));
    // An unset account is passed as an empty id.
    accountField_->setEntries(accountEntries, QString::fromStdString(accountId_.value_or("")));
    connect(accountField_, &LabelledDropdown::chosen, this, [this](const QString& v) {
        accountId_ = v.toStdString();
        // The asset is matched again for the new account's currency, and the result replaces even
        // an asset picked by hand. If nothing matches, the choice is cleared.
        if (auto* a = account()) assetId_ = matchMailAsset(trade_.symbol, a->currency, assets_);
        refreshAsset();
    });
    row1->addWidget(accountField_, 1);
    typeField_ = new LabelledDropdown(s.activityType());
    typeField_->setObjectName("mailTypeField");
    // The dropdown carries the storage form of each type as its id, and the handler below turns it
    // back into the enum. The length is passed with the data, so the text needs no terminating
    // null.
    std::vector<LabelledDropdown::Entry> typeEntries;
    for (ActivityType t : types_)
        typeEntries.emplace_back(activityTypeLabel(l10n, t), QString::fromUtf8(storageValue(t).data(),
                                                                               int(storageValue(t).size())));
    typeField_->setEntries(typeEntries, QString::fromUtf8(storageValue(type_).data(), int(storageValue(type_).size())));
    connect(typeField_, &LabelledDropdown::chosen, this, [this](const QString& v) {
        type_ = activityTypeFromStorage(v.toStdString());
        // refreshAsset() may match the symbol again right after this reset, even for a type
        // without assets. That is why submit() checks supportsAsset() once more.
        if (!supportsAsset(type_)) assetId_.reset();
        refreshAsset();
        // The type is one of the inputs of the amount, so a change of type has to recalculate it.
        recalc();
    });
    row1->addWidget(typeField_, 1);
    column->addLayout(row1);

    // The day is taken in local time: 23:30 UTC on 1 March is already 2 March in a UTC+8 zone.
    dateTile_ = new DateTile(s.tradeTime(), QDate(int(date_.toLocal().year()), date_.toLocal().month(),
                                                  date_.toLocal().day()));
    dateTile_->setObjectName("mailTradeTime");
    connect(dateTile_, &DateTile::dateChosen, this, [this](const QDate& d) {
        // Only the day is carried over, so the time of day from the mail is gone after a choice.
        // If the user leaves the tile alone, date_ keeps the full parsed time.
        date_ = DateTime::local(d.year(), d.month(), d.day());
    });
    column->addWidget(dateTile_);
    dateText_ = mailLabel(mailDateText(date_), TextStyle::bodySmall, TextColor::onSurfaceVariant);
    dateText_->setObjectName("mailTradeTimeText");
    column->addWidget(dateText_);

    // The asset field, the detected symbol and the button share one container, so refreshAsset()
    // can hide them together.
    assetBox_ = new QWidget;
    auto* assetColumn = new QVBoxLayout(assetBox_);
    assetColumn->setContentsMargins(0, 0, 0, 0);
    assetField_ = new LabelledDropdown(s.asset());
    assetField_->setObjectName("mailAssetField");
    connect(assetField_, &LabelledDropdown::chosen, this, [this](const QString& v) {
        // The first entry has an empty id and means that no existing asset is chosen. The next
        // refreshAsset() may then fill assetId_ from the symbol again.
        assetId_ = v.isEmpty() ? std::nullopt : std::optional<std::string>(v.toStdString());
    });
    assetColumn->addWidget(assetField_);
    auto* assetRow = new QHBoxLayout;
    const std::string symbol = mailUpperAscii(trade.symbol.value_or(""));
    auto* detected = mailLabel(symbol.empty() ? QString() : s.detectedSymbol(QString::fromStdString(symbol)),
                                 TextStyle::bodySmall, TextColor::onSurfaceVariant);
    detected->setObjectName("mailDetectedSymbol");
    assetRow->addWidget(detected, 1);
    auto* newAsset = createButton(s.newAsset(), ButtonVariant::text, QStringLiteral("add"));
    newAsset->setObjectName("mailNewAssetButton");
    connect(newAsset, &QPushButton::clicked, this, [this] { createAsset(); });
    assetRow->addWidget(newAsset);
    assetColumn->addLayout(assetRow);
    column->addWidget(assetBox_);

    // The fields are created without a parent; adding them to a layout of this form gives them
    // one, and with it an owner.
    auto number = [&](const QString& label, const char* name, const std::optional<Decimal>& value) {
        auto* f = new FormTextField(label);
        f->setObjectName(name);
        f->setText(decimalText(value));
        f->input()->setAlignment(Qt::AlignRight);
        return f;
    };
    const auto pair = [&](QWidget* first, QWidget* second) {
        auto* row = new QHBoxLayout;
        row->setSpacing(spacing::md);
        row->addWidget(first, 1);
        row->addWidget(second, 1);
        column->addLayout(row);
    };
    quantity_ = number(l10n.activityQuantity(), "mailQuantityField", trade.quantity);
    price_ = number(l10n.activityUnitPrice(), "mailPriceField", trade.price);
    pair(quantity_, price_);
    fee_ = number(s.fee(), "mailFeeField", trade.fee);
    amount_ = number(s.amount(), "mailAmountField", trade.amount);
    pair(fee_, amount_);
    notes_ = new FormTextField(s.notes());
    notes_->setObjectName("mailNotesField");
    // The order and account references from the mail become the starting note, joined by a dot
    // when both are present. With neither, the note is empty.
    QStringList notes;
    if (trade.orderId && !trade.orderId->empty()) notes << s.orderNote(QString::fromStdString(*trade.orderId));
    if (trade.account && !trade.account->empty()) notes << s.accountNote(QString::fromStdString(*trade.account));
    notes_->setText(notes.join(QStringLiteral(" · ")));
    column->addWidget(notes_);
    // Outside advanced mode tax_ and statusField_ are not created, so code that uses tax_ has to
    // test it first.
    if (advanced_) {
        auto* row4 = new QHBoxLayout;
        row4->setSpacing(spacing::md);
        tax_ = number(s.tax(), "mailTaxField", trade.tax);
        row4->addWidget(tax_, 1);
        statusField_ = new LabelledDropdown(s.status());
        statusField_->setObjectName("mailStatusField");
        // Only the labels are translated; the ids are fixed words, and status_ holds the id.
        statusField_->setEntries({{s.posted(), "posted"}, {s.pending(), "pending"}, {s.draft(), "draft"}},
                                 QString::fromStdString(status_));
        connect(statusField_, &LabelledDropdown::chosen, this, [this](const QString& v) { status_ = v.toStdString(); });
        row4->addWidget(statusField_, 1);
        column->addLayout(row4);
    }
    // Connected after the fields got their first text, so opening the form keeps the amount read
    // from the mail. The amount field is left out on purpose of the loop: a typed amount stays
    // until one of its inputs or the type changes.
    for (FormTextField* f : {quantity_, price_, fee_, tax_})
        if (f) connect(f, &FormTextField::textEdited, this, [this](const QString&) { recalc(); });

    submit_ = new BusyButton(page->isManual() ? s.save() : s.saveAndRead());
    submit_->setObjectName("mailSubmitButton");
    submit_->setIcon(material_icons::icon(QStringLiteral("check"), submit_));
    connect(submit_, &QPushButton::clicked, this, [this] { submit(); });
    column->addSpacing(spacing::sm);
    column->addWidget(submit_);
    column->addStretch(1);
    // Has to come last, since it fills assetField_ and relabels amount_, both created above. It
    // also gives the asset list its first entries.
    refreshAsset();
}

void MailActivityForm::setSaving(bool saving) {
    if (submit_) submit_->setBusy(saving);
}

// The pointer leads into accounts_, so it should be used at once and not stored. It is null when
// no account is chosen or the chosen id is not in the list.
const AccountRecord* MailActivityForm::account() const {
    if (!accountId_) return nullptr;
    for (const auto& a : accounts_)
        if (a.id == *accountId_) return &a;
    return nullptr;
}

// The account's currency comes before the one in the mail, which counts only while no account is
// chosen.
std::string MailActivityForm::formCurrency() const {
    if (const auto* a = account()) return mailUpperAscii(a->currency);
    return mailUpperAscii(trade_.currency);
}

void MailActivityForm::refreshAsset() {
    if (!assetBox_) return;
    const MailStrings s(l10nOrEnglish(page_));
    const bool carries = supportsAsset(type_);
    assetBox_->setVisible(carries);
    const std::string symbol = mailUpperAscii(trade_.symbol.value_or(""));
    // Matches only while no asset is set, so a refresh keeps an asset the user picked or has just
    // created.
    if (account() && !symbol.empty() && !assetId_) assetId_ = matchMailAsset(symbol, formCurrency(), assets_);
    std::vector<LabelledDropdown::Entry> entries;
    // The first entry has an empty id, the same value an unset assetId_ gives below, so it stands
    // for "none chosen". With a symbol it says that the asset will be created automatically,
    // otherwise just "none".
    entries.emplace_back(symbol.empty() ? s.none()
                                        : s.autoCreateAsset(QString::fromStdString(symbol),
                                                            QString::fromStdString(formCurrency())),
                         QString());
    for (const auto& a : assets_)
        entries.emplace_back(QString::fromStdString(a.symbol) + QStringLiteral(" · ") +
                                 QString::fromStdString(a.name) + QStringLiteral(" (") +
                                 QString::fromStdString(a.quoteCurrency) + QStringLiteral(")"),
                             QString::fromStdString(a.id));
    assetField_->setEntries(entries, QString::fromStdString(assetId_.value_or("")));
    if (amount_) amount_->setLabel(s.amount() + QStringLiteral(" · ") + QString::fromStdString(formCurrency()));
}

void MailActivityForm::recalc() {
    if (!quantity_) return;
    auto amount = recalculatedMailAmount(type_, decimalOf(quantity_->text()), decimalOf(price_->text()),
                                         decimalOf(fee_->text()), tax_ ? decimalOf(tax_->text()) : std::nullopt,
                                         advanced_);
    // Without a result the old amount stays in the field, so a half-typed number does not wipe it.
    if (amount) amount_->setText(QString::fromStdString(plainDecimal(*amount)));
}

void MailActivityForm::createAsset() {
    // The dialog finishes later, when the form may already be gone; the QPointer lets the callback
    // notice that.
    QPointer<MailActivityForm> self(this);
    const std::string currency = account() ? account()->currency : trade_.currency;
    whenFinished(showAssetFormDialog(this, currency), this,
                 [self](const QFuture<std::optional<AssetRecord>>& done) {
                     // The order of the tests matters: a future may finish without a result, and
                     // result() may be called only when there is one. An empty optional means that
                     // no asset was created.
                     if (!self || done.resultCount() == 0 || !done.result()) return;
                     const AssetRecord asset = *done.result();
                     // assets_ is the form's own copy of the list, so the new asset is added here
                     // for the dropdown to show it.
                     self->assets_.push_back(asset);
                     // Set before the refresh, so that the new asset is selected and no match by
                     // symbol takes its place.
                     self->assetId_ = asset.id;
                     self->refreshAsset();
                 });
}

void MailActivityForm::submit() {
    const AccountRecord* a = account();
    // Nothing is saved without an account; the form stays open with its entries and shows an
    // error.
    if (!a) {
        AppSnackbar::show(this, MailStrings(l10nOrEnglish(this)).selectAccountError(), true);
        return;
    }
    MailActivityValues v;
    // The trade as it was parsed goes along with the edited values, so the page receives both.
    v.trade = trade_;
    v.tradeIndex = tradeIndex_;
    v.accountId = a->id;
    v.type = type_;
    v.assetId = supportsAsset(type_) ? assetId_ : std::nullopt;
    v.date = date_;
    // The saved currency is that of the account, even when the mail named another.
    v.currency = mailUpperAscii(a->currency);
    v.quantity = decimalOf(quantity_->text());
    v.price = decimalOf(price_->text());
    v.amount = decimalOf(amount_->text());
    v.fee = decimalOf(fee_->text());
    // In the plain form `tax` and `status` keep the defaults of MailActivityValues; a tax read
    // from the mail then travels only inside `v.trade`.
    if (advanced_) {
        v.tax = tax_ ? decimalOf(tax_->text()) : std::nullopt;
        v.status = status_;
    }
    v.notes = notes_->text().trimmed().toStdString();
    page_->save(v);
}

}  // namespace qv
