/*
 * Edits a mail parsing model in memory and hands it to the repository on save. The mappings and
 * the currency live in State, while name, keywords and senders live in their input fields;
 * buildModel joins the two and syncJson shows the result as JSON. A change to a mapping updates
 * State, then the affected rows or card, then the JSON, and applyJson goes the other way, from the
 * text to the form. build reads the access policy and the accounts and decides what is visible.
 * Entries that are not visible stay in State and are saved with the rest.
 */
#include "features/mail/presentation/mail_model_editor_page.h"

#include "core/widgets/elided_text.h"

#include "core/database/tables/account_records.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/forms/expandable_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/grouped_section.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/plain_text_label.h"
#include "features/mail/data/mail_model_repository.h"
#include "features/mail/domain/mail_model.h"
#include "features/mail/presentation/mail_model_editor_parts.h"
#include "features/mail/presentation/mail_page_support.h"
#include "features/mail/presentation/mail_strings.h"
#include "platform/exposure/exposure_controller.h"
#include "portfolio/ledger/account_providers.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qv {

// Working copies that the page changes freely. The original is kept for its id and to tell editing
// from creating; it is empty for a new model. The accounts stay empty until build first reads
// them.
struct MailModelEditorPage::State {
    std::optional<MailModel> original;
    std::string currencyCode = "USD";
    std::vector<std::pair<std::string, MailFieldRule>> fields;
    MailTextMap actionMap;
    MailTextMap accountMap;
    std::vector<AccountRecord> accounts;
};

namespace {

// Every field key in the order the editor lists them, and the ones shown without advanced fields.
const std::vector<std::string> kAllFieldKeys{"action", "symbol", "name",     "quantity", "price",   "amount", "fee",
                                             "tax",    "currency", "time", "account",  "orderId", "status"};
const std::vector<std::string> kBasicFieldKeys{"symbol", "name", "quantity", "price", "time", "orderId"};

// Writes a list in the form splitEntries reads back: "a" and "b" become "a, b".
QString joinEntries(const std::vector<std::string>& values) {
    QStringList parts;
    for (const auto& v : values) parts << QString::fromStdString(v);
    return parts.join(QStringLiteral(", "));
}

// Trims and upper-cases, so " hkd " becomes "HKD"; a blank code becomes "USD". The code is not
// checked against the offered currencies.
std::string normalisedCurrency(const std::string& code) {
    const QString c = QString::fromStdString(code).trimmed().toUpper();
    return c.isEmpty() ? std::string("USD") : c.toStdString();
}

QWidget* labelledEditorField(const QString& text, QWidget* field, const QString& hint = {}) {
    auto* box = new QWidget;
    auto* l = new QVBoxLayout(box);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing::xs);
    l->addWidget(new QLabel(text, box));
    // Adding the field to the layout makes the box its parent, which gives the fields created
    // without a parent their owner.
    l->addWidget(field);
    if (!hint.isEmpty()) {
        auto* h = new QLabel(hint, box);
        h->setWordWrap(true);
        setTextStyle(h, TextStyle::bodySmall);
        setTextColor(h, TextColor::onSurfaceVariant);
        l->addWidget(h);
    }
    return box;
}

// Hands the new layout back through the reference, so the caller can keep it and refill the box
// later while the section around it stays.
QWidget* stackedRows(QVBoxLayout*& layout) {
    auto* box = new QWidget;
    layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing::sm);
    return box;
}

void clearRows(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // The widget may hold the very button or drop-down whose signal is being handled, so
            // its deletion waits for the event loop. Hiding it keeps the old row from showing
            // until then.
            w->hide();
            w->deleteLater();
        }
        // takeAt gives up ownership of the layout item, and deleting the item does not delete its
        // widget.
        delete item;
    }
}

QLabel* mutedEditorText(const QString& text) {
    return plainTextLabel(text, TextStyle::bodyMedium, TextColor::onSurfaceVariant);
}

// Replaces the value under `key`, keeping its place, or appends the pair.
template <class V>
void putEntry(std::vector<std::pair<std::string, V>>& map, const std::string& key, V value) {
    for (auto& entry : map)
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    map.emplace_back(key, std::move(value));
}

}  // namespace

MailModelEditorPage::MailModelEditorPage(std::optional<MailModel> model, std::function<void()> onClose,
                                         QWidget* parent)
    : ConsumerWidget(parent), state_(std::make_unique<State>()), onClose_(std::move(onClose)) {
    setObjectName(QStringLiteral("MailModelEditorPage"));
    if (model) {
        state_->currencyCode = normalisedCurrency(model->defaultCurrency);
        state_->fields = model->fields;
        state_->actionMap = model->actionMap;
        state_->accountMap = model->accountMap;
    }
    // Moved only after its parts have been copied above; from here on the code asks
    // state_->original, not model.
    state_->original = std::move(model);
    const MailStrings s(l10nOrEnglish(this));
    name_ = new QLineEdit;
    name_->setObjectName(QStringLiteral("modelName"));
    keywords_ = new QLineEdit;
    keywords_->setObjectName(QStringLiteral("matchKeywords"));
    senders_ = new QLineEdit;
    senders_->setObjectName(QStringLiteral("senders"));
    currency_ = new QComboBox;
    currency_->setObjectName(QStringLiteral("defaultCurrency"));
    json_ = new QPlainTextEdit;
    json_->setObjectName(QStringLiteral("modelJson"));
    json_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Between 12 and 24 lines of text, plus 16 pixels at the upper end: with a line spacing of 15
    // that is 180 to 376 pixels.
    json_->setMinimumHeight(json_->fontMetrics().lineSpacing() * 12);
    json_->setMaximumHeight(json_->fontMetrics().lineSpacing() * 24 + 16);
    if (state_->original) {
        name_->setText(QString::fromStdString(state_->original->name));
        keywords_->setText(joinEntries(state_->original->keywords));
        senders_->setText(joinEntries(state_->original->senderPatterns));
        json_->setPlainText(QString::fromStdString(state_->original->encode()));
    }
    if (name_->text().isEmpty()) name_->setText(s.defaultModelName());
    setCurrency(state_->currencyCode);
    // activated reports only a choice made by the user, so filling the box in setCurrency does not
    // come back through here.
    connect(currency_, &QComboBox::activated, this, [this](int index) {
        state_->currencyCode = currency_->itemText(index).toStdString();
        syncJson();
    });
    // An existing model keeps its own encoding, set above, until the first change. A new one gets
    // the JSON of the default form, which is why the name and currency must be filled in before
    // this.
    if (json_->toPlainText().isEmpty()) syncJson();

    saveButton_ = createButton(s.save(), ButtonVariant::text);
    saveButton_->setObjectName(QStringLiteral("saveModel"));
    connect(saveButton_, &QPushButton::clicked, this, &MailModelEditorPage::save);
    auto* back = createIconButton(QStringLiteral("arrow_back"), s.cancel());
    back->setObjectName(QStringLiteral("leaveEditor"));
    connect(back, &QToolButton::clicked, this, &MailModelEditorPage::close);

    auto* applyButton = createButton(s.applyJson(), ButtonVariant::tonal, QStringLiteral("check"));
    applyButton->setObjectName(QStringLiteral("applyJson"));
    connect(applyButton, &QPushButton::clicked, this, &MailModelEditorPage::applyJson);

    auto* basic = new QWidget;
    auto* basicColumn = new QVBoxLayout(basic);
    basicColumn->setContentsMargins(0, 0, 0, 0);
    basicColumn->setSpacing(spacing::md);
    basicColumn->addWidget(labelledEditorField(s.modelName(), name_));
    basicColumn->addWidget(labelledEditorField(s.matchKeywords(), keywords_, s.matchKeywordsHint()));
    basicColumn->addWidget(labelledEditorField(s.senders(), senders_));
    currencyRow_ = labelledEditorField(s.defaultCurrency(), currency_);
    // Hidden, like the JSON card below, until build has read the policy, so advanced parts do not
    // appear beforehand.
    currencyRow_->setVisible(false);
    basicColumn->addWidget(currencyRow_);

    auto* addAccount = createIconButton(QStringLiteral("add"), s.addAccountMapping());
    addAccount->setObjectName(QStringLiteral("addAccountMapping"));
    connect(addAccount, &QToolButton::clicked, this, [this] { addAccountMapping(); });
    auto* addAction = createIconButton(QStringLiteral("add"), s.addActionMapping());
    addAction->setObjectName(QStringLiteral("addActionMapping"));
    connect(addAction, &QToolButton::clicked, this, [this] { addActionMapping(); });

    auto* jsonBody = new QWidget;
    auto* jsonRow = new QHBoxLayout(jsonBody);
    jsonRow->setContentsMargins(0, 0, 0, spacing::sm);
    jsonRow->setSpacing(spacing::sm);
    jsonRow->addWidget(json_, 1);
    jsonRow->addWidget(applyButton, 0, Qt::AlignTop);
    jsonTile_ = new ExpandableRow(s.advancedJson(), jsonBody);
    jsonTile_->setObjectName(QStringLiteral("advancedJson"));
    auto* jsonCard = new QFrame;
    setKitRole(jsonCard, "card");
    auto* jsonCardLayout = new QVBoxLayout(jsonCard);
    jsonCardLayout->setContentsMargins(spacing::lg, spacing::xs, spacing::lg, spacing::xs);
    jsonCardLayout->addWidget(jsonTile_);
    jsonSection_ = jsonCard;
    jsonSection_->setVisible(false);

    auto* body = new ScrollColumn(760, 24);
    body->setRows({
        mailEditorSection(s.basicInfo(), {}, basic),
        mailEditorSection(s.fieldMapping(), s.fieldMappingHintText(), stackedRows(fieldCards_)),
        mailEditorSection(s.accountMapping(), s.accountMappingHint(), stackedRows(accountRows_), addAccount),
        mailEditorSection(s.actionMapping(), s.actionMappingHintText(), stackedRows(actionRows_), addAction),
        jsonSection_,
    });
    appPage_ = AppPage::fill(this, state_->original ? s.editModelTitle() : s.newModelTitle(), body, {back, saveButton_});
    // The row layouts exist only since stackedRows ran for the sections above. This first pass
    // works with both switches off and no accounts; build redraws with the real values.
    renderFieldCards();
    renderAccountRows();
    renderActionRows();
}

// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares that type.
MailModelEditorPage::~MailModelEditorPage() = default;

void MailModelEditorPage::build() {
    const AccessPolicy policy = watch(accessPolicyProvider);
    const bool advanced = policy.canSeeFeature(feature_keys::kMailAdvancedFields);
    const bool extraSides = policy.canSeeFeature(feature_keys::kMailExtraTradeSides);
    const auto accounts = watch(allAccountsProvider);
    // Without a value the list is empty: mapped accounts then show the missing-account text, and
    // adding a mapping ends in an error message.
    state_->accounts = accounts.valueOrNull() ? *accounts.valueOrNull() : std::vector<AccountRecord>{};
    // Redrawing replaces the field cards, so it is kept to real changes of a switch; new account
    // data alone leaves them in place. flagsRead_ makes the first run count as a change even when
    // both switches are off.
    const bool flagsChanged = !flagsRead_ || advanced != advanced_ || extraSides != extraSides_;
    flagsRead_ = true;
    advanced_ = advanced;
    extraSides_ = extraSides;
    currencyRow_->setVisible(advanced_);
    jsonSection_->setVisible(advanced_);
    if (flagsChanged) {
        renderFieldCards();
        renderActionRows();
    }
    renderAccountRows();  // account names may have changed
}

void MailModelEditorPage::keyPressEvent(QKeyEvent* event) {
    // Escape together with a modifier key is passed on like any other key.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    ConsumerWidget::keyPressEvent(event);
}

std::vector<std::string> MailModelEditorPage::shownFieldKeys() const {
    return advanced_ ? kAllFieldKeys : kBasicFieldKeys;
}

// The pointer is good only until the next renderFieldCards, which discards the cards and makes new
// ones.
MailFieldRuleCard* MailModelEditorPage::fieldCard(const std::string& key) const {
    const auto it = cards_.find(key);
    return it == cards_.end() ? nullptr : it->second;
}

std::vector<std::string> MailModelEditorPage::offeredActions() const {
    if (!extraSides_) return {"buy", "sell"};
    return {"buy", "sell", "dividend", "interest", "deposit", "withdrawal", "fee", "tax", "split", "adjustment"};
}

// With the extra sides off, a map of "bought" to buy and "payout" to dividend gives just "bought".
// The "payout" entry stays in the map and is saved unchanged.
std::vector<std::string> MailModelEditorPage::shownActionTexts() const {
    std::vector<std::string> out;
    for (const auto& [text, action] : state_->actionMap)
        if (extraSides_ || action == "buy" || action == "sell") out.push_back(text);
    return out;
}

void MailModelEditorPage::renderFieldCards() {
    // Emptied first, because its pointers refer to the cards that clearRows is about to discard.
    cards_.clear();
    clearRows(fieldCards_);
    QPointer<MailModelEditorPage> self(this);
    for (const auto& key : shownFieldKeys()) {
        // A key with no stored rule gets a card with a default rule; nothing is added to State
        // until the card reports an edit.
        MailFieldRule rule;
        for (const auto& [k, r] : state_->fields)
            if (k == key) rule = r;
        // An edit comes back through setField, which stores the rule and updates this one card
        // without redrawing the others. The QPointer turns null once the page is gone, so a late
        // call does nothing.
        auto* card = new MailFieldRuleCard(key, rule, [self](const std::string& k, const MailFieldRule& r) {
            if (self) self->setField(k, r);
        }, this);
        cards_[key] = card;
        fieldCards_->addWidget(card);
    }
}

void MailModelEditorPage::renderAccountRows() {
    clearRows(accountRows_);
    const MailStrings s(l10nOrEnglish(this));
    if (state_->accountMap.empty()) {
        auto* empty = mutedEditorText(s.accountMappingEmpty());
        empty->setObjectName(QStringLiteral("accountMappingEmpty"));
        accountRows_->addWidget(empty);
        return;
    }
    // A copy is sorted for display, so the stored order, which also goes into the saved model,
    // does not change. The comparison is by bytes: "Zeta" comes before "alpha".
    auto entries = state_->accountMap;
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [keyword, accountId] : entries) {
        auto* row = new QWidget;
        row->setObjectName(QString::fromStdString("accountMapping_" + keyword));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(spacing::sm);
        auto* key = new QLabel(QString::fromStdString(keyword));
        // Keywords are free text, so any markup in them is shown as typed.
        key->setTextFormat(Qt::PlainText);
        QFont bold = key->font();
        bold.setBold(true);
        key->setFont(bold);
        line->addWidget(key);
        line->addWidget(new IconLabel(QStringLiteral("arrow_forward"), 18));
        // Stays in place when no account has the mapped id, for example after the account was
        // deleted; the mapping itself is kept.
        QString accountName = s.accountMappingMissing();
        for (const auto& a : state_->accounts)
            if (a.id == accountId) accountName = QString::fromStdString(a.name);
        auto* target = new QLabel(accountName);
        target->setObjectName(QStringLiteral("mappedAccount"));
        target->setTextFormat(Qt::PlainText);
        line->addWidget(target, 1);
        auto* remove = createIconButton(QStringLiteral("delete"), s.deleteAction());
        remove->setObjectName(QStringLiteral("removeMapping"));
        // The keyword is copied into the handler, since the sorted copy it comes from ends with
        // this method.
        connect(remove, &QToolButton::clicked, this, [this, k = keyword] { removeAccountMapping(k); });
        line->addWidget(remove);
        accountRows_->addWidget(row);
    }
}

void MailModelEditorPage::renderActionRows() {
    clearRows(actionRows_);
    const MailStrings s(l10nOrEnglish(this));
    const std::vector<std::string> shown = shownActionTexts();
    if (shown.empty()) {
        auto* empty = mutedEditorText(s.actionMappingEmpty());
        empty->setObjectName(QStringLiteral("actionMappingEmpty"));
        actionRows_->addWidget(empty);
        return;
    }
    const std::vector<std::string> offered = offeredActions();
    for (const auto& text : shown) {
        std::string action;
        for (const auto& [t, a] : state_->actionMap)
            if (t == text) action = a;
        auto* row = new QWidget;
        row->setObjectName(QString::fromStdString("actionMapping_" + text));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(spacing::sm);
        auto* mailText = new QLabel(QString::fromStdString(text));
        mailText->setTextFormat(Qt::PlainText);
        // One line: a long text is cut rather than pushing the drop-down away.
        mailText->setText(elideAtWordBoundary(mailText->text(), mailText->fontMetrics(), 360));
        // Keeps the full text within reach when the label shows a cut one.
        mailText->setToolTip(QString::fromStdString(text));
        line->addWidget(mailText);
        line->addWidget(new IconLabel(QStringLiteral("arrow_forward"), 18));
        auto* choice = new QComboBox;
        choice->setObjectName(QStringLiteral("mappedAction"));
        // While the extra sides are off, only rows mapped to buy or sell get this far, so the
        // offered pair covers them all.
        for (const auto& a : offered) choice->addItem(QString::fromStdString(a));
        // An action outside the offered ones is shown as it is stored, so the row never misstates it.
        if (std::find(offered.begin(), offered.end(), action) == offered.end())
            choice->addItem(QString::fromStdString(action));
        // A drop-down that cannot be edited only selects an item it already has, so the stored
        // action must be in the list by now.
        choice->setCurrentText(QString::fromStdString(action));
        // setMappedAction redraws the rows and so discards this very drop-down. The deferred
        // deletion in clearRows keeps it and the captured text alive until the handler returns.
        connect(choice, &QComboBox::activated, this, [this, choice, t = text](int index) {
            setMappedAction(t, choice->itemText(index).toStdString());
        });
        line->addWidget(choice);
        line->addStretch(1);
        auto* remove = createIconButton(QStringLiteral("delete"), s.deleteAction());
        remove->setObjectName(QStringLiteral("removeMapping"));
        connect(remove, &QToolButton::clicked, this, [this, t = text] { removeActionMapping(t); });
        line->addWidget(remove);
        actionRows_->addWidget(row);
    }
}

void MailModelEditorPage::setField(const std::string& key, const MailFieldRule& rule) {
    putEntry(state_->fields, key, rule);
    // A key outside the shown ones has no card; its rule is stored all the same.
    if (MailFieldRuleCard* card = fieldCard(key)) card->setRule(rule);
    syncJson();
}

AppDialog* MailModelEditorPage::addAccountMapping() {
    if (state_->accounts.empty()) {
        AppSnackbar::show(this, MailStrings(l10nOrEnglish(this)).pleaseAddAccount(), true);
        return nullptr;
    }
    // The dialog answers later, when the page may already be gone, so the callback goes through a
    // QPointer.
    QPointer<MailModelEditorPage> self(this);
    return showAddAccountMappingDialog(this, state_->accounts, [self](const std::string& keyword,
                                                                      const std::string& accountId) {
        if (!self) return;
        // A keyword that is already mapped gets the new account in its old place rather than a
        // second entry.
        putEntry(self->state_->accountMap, keyword, accountId);
        self->renderAccountRows();
        self->syncJson();
    });
}

AppDialog* MailModelEditorPage::addActionMapping() {
    QPointer<MailModelEditorPage> self(this);
    // The dialog gets the actions offered at this moment, so the extra sides can be chosen only
    // while they are switched on.
    return showAddActionMappingDialog(this, offeredActions(), [self](const std::string& text, const std::string& action) {
        if (!self) return;
        putEntry(self->state_->actionMap, text, action);
        self->renderActionRows();
        self->syncJson();
    });
}

void MailModelEditorPage::removeAccountMapping(const std::string& keyword) {
    // The match is exact, including case; an unknown keyword removes nothing.
    std::erase_if(state_->accountMap, [&](const auto& e) { return e.first == keyword; });
    renderAccountRows();
    syncJson();
}

void MailModelEditorPage::setMappedAction(const std::string& text, const std::string& action) {
    putEntry(state_->actionMap, text, action);
    renderActionRows();
    syncJson();
}

void MailModelEditorPage::removeActionMapping(const std::string& text) {
    // The text comes from the handler's own copy, not from the map entry, so it stays valid while
    // the entry is erased.
    std::erase_if(state_->actionMap, [&](const auto& e) { return e.first == text; });
    renderActionRows();
    syncJson();
}

// Suggestions rather than a limit: setCurrency adds a code from outside this list when a model
// uses one.
const std::vector<std::string>& MailModelEditorPage::offeredCurrencies() {
    static const std::vector<std::string> codes{"USD", "HKD", "CNY", "EUR", "GBP", "JPY",
                                                "TWD", "KRW", "SGD", "AUD", "CAD"};
    return codes;
}

void MailModelEditorPage::setCurrency(const std::string& code) {
    state_->currencyCode = normalisedCurrency(code);
    // Refilling from scratch drops a code added for an earlier model. "chf" becomes "CHF", is not
    // among the eleven offered and is added as the twelfth; a later "EUR" brings the list back to
    // eleven.
    currency_->clear();
    for (const auto& c : offeredCurrencies()) currency_->addItem(QString::fromStdString(c));
    const QString current = QString::fromStdString(state_->currencyCode);
    if (currency_->findText(current) < 0) currency_->addItem(current);
    currency_->setCurrentText(current);
}

// "a, b，c" gives a, b and c. A run of separators counts as one, and order and duplicates are kept.
std::vector<std::string> MailModelEditorPage::splitEntries(const QString& text) {
    static const QRegularExpression separators(QStringLiteral("[,，\\s]+"));
    std::vector<std::string> out;
    for (const QString& part : text.split(separators, Qt::SkipEmptyParts)) {
        // Without the Unicode option \s matches ASCII white space only, while trimmed also removes
        // wider spaces such as the ideographic one. A part made of nothing else ends up empty and
        // is dropped.
        const QString t = part.trimmed();
        if (!t.isEmpty()) out.push_back(t.toStdString());
    }
    return out;
}

MailModel MailModelEditorPage::buildModel() const {
    const MailStrings s(l10nOrEnglish(this));
    MailModel m;
    // A new model goes out with an empty id, while an edited one keeps its id, even if applied
    // JSON names another.
    m.id = state_->original ? state_->original->id : std::string();
    const QString name = name_->text().trimmed();
    // A blank name becomes the default one, so the JSON can be written at any moment; save refuses
    // a blank name before it gets here.
    m.name = (name.isEmpty() ? s.defaultModelName() : name).toStdString();
    m.keywords = splitEntries(keywords_->text());
    m.senderPatterns = splitEntries(senders_->text());
    m.defaultCurrency = normalisedCurrency(state_->currencyCode);
    // These two settings, like isSystem below, are fixed for every model built here, whatever the
    // original or the applied JSON says.
    m.timezone.reset();
    m.fallbackToEmailTime = true;
    m.fields = state_->fields;
    m.actionMap = state_->actionMap;
    m.accountMap = state_->accountMap;
    m.isSystem = false;
    return m;
}

// Replaces the whole text, including typing that has not been applied. Name, keywords and senders
// are read at this moment; typing in them does not lead here.
void MailModelEditorPage::syncJson() { json_->setPlainText(QString::fromStdString(buildModel().encode())); }

void MailModelEditorPage::applyJson() {
    // Decoded before anything is touched, so invalid text leaves the form as it was and stays in
    // the field to be corrected.
    const std::optional<MailModel> decoded = MailModel::tryDecode(json_->toPlainText().toStdString());
    if (!decoded) {
        AppSnackbar::show(this, MailStrings(l10nOrEnglish(this)).invalidJson(), true);
        return;
    }
    name_->setText(QString::fromStdString(decoded->name));
    keywords_->setText(joinEntries(decoded->keywords));
    senders_->setText(joinEntries(decoded->senderPatterns));
    setCurrency(decoded->defaultCurrency);
    state_->fields = decoded->fields;
    state_->actionMap = decoded->actionMap;
    state_->accountMap = decoded->accountMap;
    renderFieldCards();
    renderAccountRows();
    renderActionRows();
    // Writes the text again from the form, so it shows the id and fixed settings that buildModel
    // will really save.
    syncJson();
}

void MailModelEditorPage::save() {
    // A second call while a save is running does nothing. What gets saved is the form; JSON text
    // counts only once it has been applied.
    if (saving_) return;
    const MailStrings s(l10nOrEnglish(this));
    if (name_->text().trimmed().isEmpty()) {
        AppSnackbar::show(this, s.modelNameRequired(), true);
        return;
    }
    // Checks the rules of hidden fields too, since they are saved as well. The first bad pattern
    // stops the save and is named in the message: "(\d+" fails because its group is never closed.
    for (const auto& [key, rule] : state_->fields) {
        for (const auto& pattern : rule.patterns) {
            if (!QRegularExpression(QString::fromStdString(pattern)).isValid()) {
                AppSnackbar::show(this, s.invalidPattern() + QStringLiteral(": ") + QString::fromStdString(pattern),
                                  true);
                return;
            }
        }
    }
    // Set before the save starts, so a failure reported straight away still finds the flag to
    // clear.
    saving_ = true;
    saveButton_->setEnabled(false);
    std::shared_ptr<MailModelRepository> repo = container().read(mailModelRepositoryProvider);
    QPointer<MailModelEditorPage> self(this);
    whenMailDone(
        repo->save(buildModel()), this,
        [self](const MailModel& stored) {
            if (!self) return;
            // Shows the model as the repository returned it. saving_ stays true after a success,
            // so no further save can start while the page closes.
            self->json_->setPlainText(QString::fromStdString(stored.encode()));
            self->close();
        },
        [self](const MailFailure& failure) {
            if (!self) return;
            // The form has not been touched, so the user can correct it and save again.
            self->saving_ = false;
            self->saveButton_->setEnabled(true);
            AppSnackbar::show(self, failure.message, true);
        });
}

void MailModelEditorPage::close() {
    // Back, Escape and a finished save can each lead here, but onClose_ runs once. The flag is set
    // before the call, so a nested close returns at once. A save already running is not cancelled.
    if (closed_) return;
    closed_ = true;
    if (onClose_) onClose_();
}

}  // namespace qv
