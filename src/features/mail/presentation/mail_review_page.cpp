#include "features/mail/presentation/mail_review_page.h"

#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/text/ascii.h"
#include "core/text/number_text.h"
#include "core/time/date_time.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/forms/busy_button.h"
#include "core/widgets/forms/date_tile.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/theme.h"
#include "features/import/domain/csv_schema.h"
#include "features/mail/data/mail_api.h"
#include "features/mail/data/mail_model_repository.h"
#include "features/mail/domain/mail_mime.h"
#include "features/mail/domain/mail_model.h"
#include "features/mail/domain/mail_parser_engine.h"
#include "features/mail/domain/models/system_models.h"
#include "features/mail/presentation/mail_activity_form_model.h"
#include "features/mail/presentation/mail_inbox_model.h"
#include "features/mail/presentation/mail_page_support.h"
#include "features/mail/presentation/mail_raw_decoding.h"
#include "features/mail/presentation/mail_strings.h"
#include "l10n/generated/app_localizations.h"
#include "platform/exposure/exposure_controller.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/activity_providers.h"
#include "portfolio/ledger/activity_repository.h"
#include "portfolio/ledger/asset_defaults.h"
#include "portfolio/ledger/asset_providers.h"
#include "portfolio/ledger/asset_repository.h"
#include "portfolio/presentation/activity_labels.h"
#include "portfolio/presentation/asset_form_dialog.h"

#include <QClipboard>
#include <QComboBox>
#include <QDebug>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace qv {

struct MailReviewPage::SaveValues {
    ParsedTrade trade;
    int tradeIndex = 0;
    std::string accountId;
    ActivityType type = ActivityType::buy;
    std::optional<std::string> assetId;
    DateTime date;
    std::string currency;
    std::optional<Decimal> quantity, price, amount, fee, tax;
    std::optional<std::string> status;
    std::string notes;
};

struct MailReviewPage::State {
    std::optional<MailDetail> detail;
    std::optional<ParsedEmailContent> content;
    std::optional<MailParseResult> result;
    std::vector<MailModel> models;
    std::optional<MailModel> chosenModel;
    std::optional<QString> errorText;
    std::string shownKey;  // what the body shows; a new key makes a fresh form
    QPointer<QWidget> form;
};

namespace {

QLabel* reviewLabel(const QString& text, TextStyle style, TextColor color = TextColor::onSurface) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    setTextStyle(label, style);
    setTextColor(label, color);
    return label;
}

QString reviewDateText(const DateTime& time) {
    const DateTimeFields f = time.toLocal().fields();
    return QStringLiteral("%1-%2-%3 %4:%5")
        .arg(f.year)
        .arg(f.month, 2, 10, QLatin1Char('0'))
        .arg(f.day, 2, 10, QLatin1Char('0'))
        .arg(f.hour, 2, 10, QLatin1Char('0'))
        .arg(f.minute, 2, 10, QLatin1Char('0'));
}

QString decimalText(const std::optional<Decimal>& value) {
    return value ? QString::fromStdString(plainDecimal(*value)) : QString();
}

std::optional<Decimal> decimalOf(const QString& text) { return tryParseDecimal(text.toStdString()); }

std::string upperAscii(std::string text) {
    for (char& c : text) c = asciiUpper(c);
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A rounded, bordered box for previews.
QFrame* reviewBox(const QWidget* context) {
    auto* box = new QFrame;
    box->setObjectName("mailReviewBox");
    const ColorScheme& c = Theme::of(context).colors;
    box->setStyleSheet(QStringLiteral("QFrame#mailReviewBox { background-color: %1; border: 1px solid %2; "
                                      "border-radius: 14px; }")
                           .arg(cssColor(c.surface), cssColor(c.outlineVariant)));
    return box;
}

QScrollArea* selectableText(const QString& text, const QString& emptyText) {
    auto* label = reviewLabel(text.trimmed().isEmpty() ? emptyText : text.trimmed(), TextStyle::bodyMedium,
                              text.trimmed().isEmpty() ? TextColor::onSurfaceVariant : TextColor::onSurface);
    label->setObjectName("mailPreviewBody");
    QFont f = label->font();
    f.setPixelSize(13);
    label->setFont(f);
    label->setStyleSheet(QStringLiteral("font-size: 13px;"));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(label);
    return scroll;
}

}  // namespace

// The parsed trade as an editable activity. A new form is made for every trade, model or re-parse.
class MailActivityForm : public QWidget {
public:
    MailActivityForm(MailReviewPage* page, const ParsedTrade& trade, int tradeIndex, int tradeCount,
                     const std::vector<MailModel>& models, const MailModel& model,
                     const std::vector<AccountRecord>& accounts, const std::vector<AssetRecord>& assets,
                     bool extraSides, bool advanced)
        : page_(page), trade_(trade), tradeIndex_(tradeIndex), model_(model), accounts_(accounts), assets_(assets),
          advanced_(advanced) {
        setObjectName("MailActivityForm");
        const MailStrings s(l10nOrEnglish(page));
        const AppLocalizations& l10n = l10nOrEnglish(page);
        type_ = trade.type == ActivityType::unknown ? ActivityType::buy : trade.type;
        types_ = mailActivityTypeChoices(extraSides);
        if (std::find(types_.begin(), types_.end(), type_) == types_.end()) type_ = ActivityType::buy;
        date_ = trade.time;
        status_ = trade.status.empty() ? "posted" : trade.status;
        accountId_ = resolveMailAccount(trade, model, accounts);
        if (auto* a = account()) assetId_ = matchMailAsset(trade.symbol, a->currency, assets);

        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* inner = new QWidget;
        auto* centre = new QHBoxLayout(inner);
        centre->setContentsMargins(spacing::lg, spacing::md, spacing::lg, spacing::lg);
        auto* columnWidget = new QWidget;
        columnWidget->setMaximumWidth(760);
        auto* column = new QVBoxLayout(columnWidget);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(spacing::md);
        centre->addWidget(columnWidget, 1);
        scroll->setWidget(inner);
        outer->addWidget(scroll);

        // The model bar.
        auto* bar = reviewBox(page);
        bar->setObjectName("mailReviewBox");
        auto* barColumn = new QVBoxLayout(bar);
        barColumn->setContentsMargins(spacing::md, spacing::sm, spacing::md, spacing::sm);
        auto* modelRow = new QHBoxLayout;
        auto* sparkle = new IconLabel(QStringLiteral("auto_awesome"), 18);
        sparkle->setColor(Theme::of(page).colors.primary);
        modelRow->addWidget(sparkle);
        modelRow->addWidget(reviewLabel(s.currentModelLabel(), TextStyle::labelLarge));
        auto* modelCombo = new QComboBox;
        modelCombo->setObjectName("mailModelCombo");
        for (const auto& m : models)
            modelCombo->addItem(s.systemModelName(m.id, m.name), QString::fromStdString(m.id));
        modelCombo->setCurrentIndex(std::max(0, modelCombo->findData(QString::fromStdString(model.id))));
        QPointer<MailReviewPage> p(page);
        connect(modelCombo, &QComboBox::activated, this, [p, modelCombo](int i) {
            if (p) p->chooseModel(modelCombo->itemData(i).toString().toStdString());
        });
        modelRow->addWidget(modelCombo, 1);
        barColumn->addLayout(modelRow);
        if (tradeCount > 1) {
            auto* candidateRow = new QHBoxLayout;
            auto* candidate = reviewLabel(s.candidate(tradeIndex + 1, tradeCount), TextStyle::bodyMedium);
            candidate->setObjectName("mailCandidateText");
            candidateRow->addWidget(candidate);
            auto* tradeCombo = new QComboBox;
            tradeCombo->setObjectName("mailCandidateCombo");
            for (int i = 0; i < tradeCount; ++i)
                tradeCombo->addItem(l10n.mailCandidateShort(i + 1), i);
            tradeCombo->setCurrentIndex(tradeIndex);
            connect(tradeCombo, &QComboBox::activated, this, [p](int i) {
                if (p) p->selectTrade(i);
            });
            candidateRow->addWidget(tradeCombo, 1);
            barColumn->addLayout(candidateRow);
        }
        column->addWidget(bar);

        if (accounts.empty()) {
            auto* none = reviewLabel(s.pleaseAddAccount(), TextStyle::bodyLarge, TextColor::onSurfaceVariant);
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
        accountField_->setEntries(accountEntries, QString::fromStdString(accountId_.value_or("")));
        connect(accountField_, &LabelledDropdown::chosen, this, [this](const QString& v) {
            accountId_ = v.toStdString();
            if (auto* a = account()) assetId_ = matchMailAsset(trade_.symbol, a->currency, assets_);
            refreshAsset();
        });
        row1->addWidget(accountField_, 1);
        typeField_ = new LabelledDropdown(s.activityType());
        typeField_->setObjectName("mailTypeField");
        std::vector<LabelledDropdown::Entry> typeEntries;
        for (ActivityType t : types_)
            typeEntries.emplace_back(activityTypeLabel(l10n, t), QString::fromUtf8(storageValue(t).data(),
                                                                                   int(storageValue(t).size())));
        typeField_->setEntries(typeEntries, QString::fromUtf8(storageValue(type_).data(), int(storageValue(type_).size())));
        connect(typeField_, &LabelledDropdown::chosen, this, [this](const QString& v) {
            type_ = activityTypeFromStorage(v.toStdString());
            if (!supportsAsset(type_)) assetId_.reset();
            refreshAsset();
            recalc();
        });
        row1->addWidget(typeField_, 1);
        column->addLayout(row1);

        dateTile_ = new DateTile(s.tradeTime(), QDate(int(date_.toLocal().year()), date_.toLocal().month(),
                                                      date_.toLocal().day()));
        dateTile_->setObjectName("mailTradeTime");
        connect(dateTile_, &DateTile::dateChosen, this, [this](const QDate& d) {
            date_ = DateTime::local(d.year(), d.month(), d.day());
        });
        column->addWidget(dateTile_);
        dateText_ = reviewLabel(reviewDateText(date_), TextStyle::bodySmall, TextColor::onSurfaceVariant);
        dateText_->setObjectName("mailTradeTimeText");
        column->addWidget(dateText_);

        assetBox_ = new QWidget;
        auto* assetColumn = new QVBoxLayout(assetBox_);
        assetColumn->setContentsMargins(0, 0, 0, 0);
        assetField_ = new LabelledDropdown(s.asset());
        assetField_->setObjectName("mailAssetField");
        connect(assetField_, &LabelledDropdown::chosen, this, [this](const QString& v) {
            assetId_ = v.isEmpty() ? std::nullopt : std::optional<std::string>(v.toStdString());
        });
        assetColumn->addWidget(assetField_);
        auto* assetRow = new QHBoxLayout;
        const std::string symbol = upperAscii(trade.symbol.value_or(""));
        auto* detected = reviewLabel(symbol.empty() ? QString() : s.detectedSymbol(QString::fromStdString(symbol)),
                                     TextStyle::bodySmall, TextColor::onSurfaceVariant);
        detected->setObjectName("mailDetectedSymbol");
        assetRow->addWidget(detected, 1);
        auto* newAsset = createButton(s.newAsset(), ButtonVariant::text, QStringLiteral("add"));
        newAsset->setObjectName("mailNewAssetButton");
        connect(newAsset, &QPushButton::clicked, this, [this] { createAsset(); });
        assetRow->addWidget(newAsset);
        assetColumn->addLayout(assetRow);
        column->addWidget(assetBox_);

        auto number = [&](const QString& label, const char* name, const std::optional<Decimal>& value) {
            auto* f = new FormTextField(label);
            f->setObjectName(name);
            f->setText(decimalText(value));
            f->input()->setAlignment(Qt::AlignRight);
            return f;
        };
        auto* row2 = new QHBoxLayout;
        row2->setSpacing(spacing::md);
        quantity_ = number(l10n.activityQuantity(), "mailQuantityField", trade.quantity);
        price_ = number(l10n.activityUnitPrice(), "mailPriceField", trade.price);
        row2->addWidget(quantity_, 1);
        row2->addWidget(price_, 1);
        column->addLayout(row2);
        auto* row3 = new QHBoxLayout;
        row3->setSpacing(spacing::md);
        fee_ = number(s.fee(), "mailFeeField", trade.fee);
        amount_ = number(s.amount(), "mailAmountField", trade.amount);
        row3->addWidget(fee_, 1);
        row3->addWidget(amount_, 1);
        column->addLayout(row3);
        notes_ = new FormTextField(s.notes());
        notes_->setObjectName("mailNotesField");
        QStringList notes;
        if (trade.orderId && !trade.orderId->empty()) notes << s.orderNote(QString::fromStdString(*trade.orderId));
        if (trade.account && !trade.account->empty()) notes << s.accountNote(QString::fromStdString(*trade.account));
        notes_->setText(notes.join(QStringLiteral(" · ")));
        column->addWidget(notes_);
        if (advanced_) {
            auto* row4 = new QHBoxLayout;
            row4->setSpacing(spacing::md);
            tax_ = number(s.tax(), "mailTaxField", trade.tax);
            row4->addWidget(tax_, 1);
            statusField_ = new LabelledDropdown(s.status());
            statusField_->setObjectName("mailStatusField");
            statusField_->setEntries({{s.posted(), "posted"}, {s.pending(), "pending"}, {s.draft(), "draft"}},
                                     QString::fromStdString(status_));
            connect(statusField_, &LabelledDropdown::chosen, this, [this](const QString& v) { status_ = v.toStdString(); });
            row4->addWidget(statusField_, 1);
            column->addLayout(row4);
        }
        for (FormTextField* f : {quantity_, price_, fee_, tax_})
            if (f) connect(f, &FormTextField::textEdited, this, [this](const QString&) { recalc(); });

        submit_ = new BusyButton(page->isManual() ? s.save() : s.saveAndRead());
        submit_->setObjectName("mailSubmitButton");
        submit_->setIcon(material_icons::icon(QStringLiteral("check"), submit_));
        connect(submit_, &QPushButton::clicked, this, [this] { submit(); });
        column->addSpacing(spacing::sm);
        column->addWidget(submit_);
        column->addStretch(1);
        refreshAsset();
    }

    void setSaving(bool saving) {
        if (submit_) submit_->setBusy(saving);
    }

private:
    const AccountRecord* account() const {
        if (!accountId_) return nullptr;
        for (const auto& a : accounts_)
            if (a.id == *accountId_) return &a;
        return nullptr;
    }
    std::string formCurrency() const {
        if (const auto* a = account()) return upperAscii(a->currency);
        return upperAscii(trade_.currency);
    }
    void refreshAsset() {
        if (!assetBox_) return;
        const MailStrings s(l10nOrEnglish(page_));
        const bool carries = supportsAsset(type_);
        assetBox_->setVisible(carries);
        const std::string symbol = upperAscii(trade_.symbol.value_or(""));
        if (account() && !symbol.empty() && !assetId_) assetId_ = matchMailAsset(symbol, formCurrency(), assets_);
        std::vector<LabelledDropdown::Entry> entries;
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
    void recalc() {
        if (!quantity_) return;
        auto amount = recalculatedMailAmount(type_, decimalOf(quantity_->text()), decimalOf(price_->text()),
                                             decimalOf(fee_->text()), tax_ ? decimalOf(tax_->text()) : std::nullopt,
                                             advanced_);
        if (amount) amount_->setText(QString::fromStdString(plainDecimal(*amount)));
    }
    void createAsset() {
        QPointer<MailActivityForm> self(this);
        const std::string currency = account() ? account()->currency : trade_.currency;
        whenFinished(showAssetFormDialog(this, currency), this,
                     [self](const QFuture<std::optional<AssetRecord>>& done) {
                         if (!self || done.resultCount() == 0 || !done.result()) return;
                         const AssetRecord asset = *done.result();
                         self->assets_.push_back(asset);
                         self->assetId_ = asset.id;
                         self->refreshAsset();
                     });
    }
    void submit() {
        const AccountRecord* a = account();
        if (!a) {
            AppSnackbar::show(this, MailStrings(l10nOrEnglish(this)).selectAccountError(), true);
            return;
        }
        MailReviewPage::SaveValues v;
        v.trade = trade_;
        v.tradeIndex = tradeIndex_;
        v.accountId = a->id;
        v.type = type_;
        v.assetId = supportsAsset(type_) ? assetId_ : std::nullopt;
        v.date = date_;
        v.currency = upperAscii(a->currency);
        v.quantity = decimalOf(quantity_->text());
        v.price = decimalOf(price_->text());
        v.amount = decimalOf(amount_->text());
        v.fee = decimalOf(fee_->text());
        if (advanced_) {
            v.tax = tax_ ? decimalOf(tax_->text()) : std::nullopt;
            v.status = status_;
        }
        v.notes = notes_->text().trimmed().toStdString();
        page_->save(v);
    }

    MailReviewPage* page_;
    ParsedTrade trade_;
    int tradeIndex_;
    MailModel model_;
    std::vector<AccountRecord> accounts_;
    std::vector<AssetRecord> assets_;
    bool advanced_;
    std::vector<ActivityType> types_;
    ActivityType type_ = ActivityType::buy;
    DateTime date_;
    std::string status_;
    std::optional<std::string> accountId_;
    std::optional<std::string> assetId_;
    LabelledDropdown* accountField_ = nullptr;
    LabelledDropdown* typeField_ = nullptr;
    LabelledDropdown* assetField_ = nullptr;
    LabelledDropdown* statusField_ = nullptr;
    DateTile* dateTile_ = nullptr;
    QLabel* dateText_ = nullptr;
    QWidget* assetBox_ = nullptr;
    FormTextField* quantity_ = nullptr;
    FormTextField* price_ = nullptr;
    FormTextField* fee_ = nullptr;
    FormTextField* amount_ = nullptr;
    FormTextField* tax_ = nullptr;
    FormTextField* notes_ = nullptr;
    BusyButton* submit_ = nullptr;
};

MailReviewPage::MailReviewPage(std::optional<std::string> mailId, Navigation navigation, QWidget* parent)
    : ConsumerWidget(parent), mailId_(std::move(mailId)), navigation_(std::move(navigation)),
      state_(std::make_unique<State>()) {
    setObjectName("MailReviewPage");
    loading_ = !isManual();
    const MailStrings s(l10nOrEnglish(nullptr));
    stack_ = new QStackedWidget;
    QList<QWidget*> actions;
    if (isManual()) {
        auto* reset = createIconButton(QStringLiteral("edit"), s.resetInput());
        reset->setObjectName("mailResetAction");
        connect(reset, &QToolButton::clicked, this, [this] { resetManual(); });
        resetAction_ = reset;
        actions << reset;
    } else {
        auto* mark = createIconButton(QStringLiteral("done_all"), s.markReadTooltip());
        mark->setObjectName("mailMarkReadAction");
        connect(mark, &QToolButton::clicked, this, [this] { markRead(); });
        markReadAction_ = mark;
        actions << mark;
    }
    manualText_ = new QPlainTextEdit;
    manualText_->setObjectName("mailManualText");
    manualText_->setFrameShape(QFrame::NoFrame);
    appPage_ = new AppPage(isManual() ? s.manualParseTitle() : s.mailDetailTitle(), stack_, actions, nullptr, this);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(appPage_);
}

MailReviewPage::~MailReviewPage() {
    // The text field lives in whichever screen shows it, or nowhere.
    if (manualText_ && !manualText_->parent()) delete manualText_;
}

const MailParseResult* MailReviewPage::result() const { return state_->result ? &*state_->result : nullptr; }
const MailDetail* MailReviewPage::detail() const { return state_->detail ? &*state_->detail : nullptr; }

void MailReviewPage::build() {
    const MailStrings s(l10nOrEnglish(this));
    appPage_->setTitle(isManual() ? s.manualParseTitle() : s.mailDetailTitle());
    watch(allAccountsProvider);
    watch(assetsProvider);
    watch(accessPolicyProvider);
    if (!started_) {
        started_ = true;
        if (!isManual()) load();
    }
    // Lists that arrive or change rebuild the form only until it has accounts to offer: edits stay.
    const auto* accounts = container().read(allAccountsProvider).valueOrNull();
    const auto* assets = container().read(assetsProvider).valueOrNull();
    const std::string lists = intText(accounts ? accounts->size() : 0) + "/" +
                              intText(assets ? assets->size() : 0);
    if (state_->shownKey.empty() || state_->shownKey.rfind("form:", 0) != 0 ||
        state_->shownKey.find("/0/") != std::string::npos)
        render();
    (void)lists;
}

namespace {

MailParseResult parseMail(const MailDetail& detail, const std::optional<ParsedEmailContent>& content,
                          const std::vector<MailModel>& models, const std::optional<MailModel>& model,
                          bool extraSides) {
    MailParseInput input;
    input.subject = decodeRfc2047(detail.subject.value_or(""));
    input.from = detail.from;
    input.text = content ? content->text : std::string();
    input.receivedAt = detail.sentAt;
    auto narrow = [extraSides](const MailModel& m) {
        if (extraSides) return m;
        MailTextMap kept;
        for (const auto& entry : m.actionMap)
            if (entry.second == "buy" || entry.second == "sell") kept.push_back(entry);
        MailModel::Changes changes;
        changes.actionMap = kept;
        return m.copyWith(changes);
    };
    MailParserEngine engine;
    if (model) return engine.parseWithModel(input, narrow(*model));
    std::vector<MailModel> user, system;
    for (const auto& m : models) (m.isSystem ? system : user).push_back(narrow(m));
    if (system.empty()) system = systemMailModels();
    return engine.parse(input, system, user);
}

}  // namespace

void MailReviewPage::load() {
    if (!mailId_) return;
    loading_ = true;
    state_->errorText.reset();
    render();
    const std::string id = *mailId_;
    std::shared_ptr<MailApi> api;
    try {
        api = container().read(mailApiProvider);
    } catch (...) {
    }
    if (!api) {
        loading_ = false;
        state_->errorText = AsyncValueViewBase::errorMessage(nullptr, this);
        render();
        return;
    }
    QPointer<MailReviewPage> self(this);
    auto fail = [self](const MailFailure& failure) {
        if (!self) return;
        qDebug().noquote() << "mail_review_load_failed: " << failure.message;
        self->state_->errorText = failure.message;
        self->loading_ = false;
        self->render();
    };
    // Models, then the parse, once the detail and (when stored) the decoded content are in.
    auto withModels = [self](MailDetail detail, std::optional<ParsedEmailContent> content) {
        if (!self) return;
        auto finish = [self, detail, content](std::vector<MailModel> user) {
            if (!self) return;
            std::vector<MailModel> models = std::move(user);
            for (const auto& m : systemMailModels()) models.push_back(m);
            const bool extra = self->container().read(accessPolicyProvider).canSeeFeature("experimental.mailExtraTradeSides");
            auto result = parseMail(detail, content, models, std::nullopt, extra);
            self->state_->detail = detail;
            self->state_->content = content;
            self->state_->models = models;
            self->state_->chosenModel = result.model;
            self->state_->result = std::move(result);
            self->tradeIndex_ = 0;
            self->loading_ = false;
            self->render();
        };
        std::shared_ptr<MailModelRepository> repo;
        try {
            repo = self->container().read(mailModelRepositoryProvider);
        } catch (...) {
        }
        if (!repo) {
            finish({});
            return;
        }
        whenMailDone(repo->readAll(), self, [finish](const std::vector<MailModel>& user) { finish(user); },
                     [finish](const MailFailure& failure) {
                         qDebug().noquote() << "mail_models_load_failed: " << failure.message;
                         finish({});
                     });
    };
    whenMailDone(
        api->detail(id), this,
        [self, api, id, withModels, fail](const MailDetail& detail) {
            if (!self) return;
            if (!detail.rawStored) {
                withModels(detail, std::nullopt);
                return;
            }
            whenMailDone(
                api->raw(id), self,
                [self, detail, withModels](const std::string& bytes) {
                    if (!self) return;
                    whenMailDone(
                        decodeRawEmailInBackground(bytes), self,
                        [detail, withModels](const ParsedEmailContent& content) { withModels(detail, content); },
                        [detail, withModels](const MailFailure& failure) {
                            qDebug().noquote() << "mail_raw_parse_failed: " << failure.message;
                            withModels(detail, std::nullopt);
                        });
                },
                [detail, withModels](const MailFailure& failure) {
                    qDebug().noquote() << "mail_raw_parse_failed: " << failure.message;
                    withModels(detail, std::nullopt);
                });
        },
        fail);
}

void MailReviewPage::parseManual() {
    const QString text = manualText_->toPlainText().trimmed();
    const MailStrings s(l10nOrEnglish(this));
    if (text.isEmpty()) {
        AppSnackbar::show(this, s.parseContentRequired(), true);
        return;
    }
    loading_ = true;
    render();
    QPointer<MailReviewPage> self(this);
    auto finish = [self, text](std::vector<MailModel> user) {
        if (!self) return;
        const DateTime now = DateTime::fromMicrosecondsSinceEpoch(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
        MailDetail detail;
        detail.id = "manual_" + intText(now.microsecondsSinceEpoch());
        detail.from = "manual";
        detail.receivedAt = now;
        detail.sentAt = now;
        detail.size = static_cast<std::int64_t>(text.toUtf8().size());
        detail.rawState = "stored";
        detail.rawStored = true;
        ParsedEmailContent content;
        content.text = text.toStdString();
        std::vector<MailModel> models = std::move(user);
        for (const auto& m : systemMailModels()) models.push_back(m);
        const bool extra = self->container().read(accessPolicyProvider).canSeeFeature("experimental.mailExtraTradeSides");
        auto result = parseMail(detail, content, models, std::nullopt, extra);
        self->state_->detail = detail;
        self->state_->content = content;
        self->state_->models = models;
        self->state_->chosenModel = result.model;
        self->state_->result = std::move(result);
        self->tradeIndex_ = 0;
        self->loading_ = false;
        self->render();
    };
    std::shared_ptr<MailModelRepository> repo;
    try {
        repo = container().read(mailModelRepositoryProvider);
    } catch (...) {
    }
    if (!repo) {
        finish({});
        return;
    }
    whenMailDone(repo->readAll(), this, [finish](const std::vector<MailModel>& user) { finish(user); },
                 [finish](const MailFailure& failure) {
                     qDebug().noquote() << "mail_models_load_failed: " << failure.message;
                     finish({});
                 });
}

void MailReviewPage::pasteManual() {
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty()) manualText_->setPlainText(text);
}

void MailReviewPage::recognizeManual() {
    AppSnackbar::show(this, MailStrings(l10nOrEnglish(this)).ocrUnsupported(), true);
}

void MailReviewPage::resetManual() {
    state_->detail.reset();
    state_->content.reset();
    state_->result.reset();
    state_->chosenModel.reset();
    state_->errorText.reset();
    tradeIndex_ = 0;
    loading_ = false;
    render();
}

bool MailReviewPage::handleBack() {
    if (isManual() && state_->result) {
        resetManual();
        return true;
    }
    return false;
}

void MailReviewPage::selectTrade(int index) {
    tradeIndex_ = index;
    render();
}

void MailReviewPage::chooseModel(const std::string& modelId) {
    if (!state_->detail) return;
    for (const auto& m : state_->models) {
        if (m.id != modelId) continue;
        const bool extra = container().read(accessPolicyProvider).canSeeFeature("experimental.mailExtraTradeSides");
        state_->result = parseMail(*state_->detail, state_->content, state_->models, m, extra);
        state_->chosenModel = m;
        tradeIndex_ = 0;
        ++formGeneration_;
        render();
        return;
    }
}

void MailReviewPage::markRead() {
    if (isManual() || !state_->detail) return;
    QPointer<MailReviewPage> self(this);
    try {
        whenMailDone(
            container().read(mailApiProvider)->markReadSingle(*mailId_), this,
            [self](const MailReadResult&) {
                if (self && self->navigation_.close) self->navigation_.close(true);
            },
            [self](const MailFailure& failure) {
                if (self) AppSnackbar::show(self, failure.message, true);
            });
    } catch (...) {
        AppSnackbar::show(this, AsyncValueViewBase::errorMessage(std::current_exception(), this), true);
    }
}

void MailReviewPage::save(const SaveValues& v) {
    if (!state_->detail || saving_) return;
    const MailStrings s(l10nOrEnglish(this));
    const std::string symbol = upperAscii(v.trade.symbol.value_or(""));
    const bool needsAsset = v.type == ActivityType::buy || v.type == ActivityType::sell || v.type == ActivityType::split;
    if (needsAsset && !(v.assetId && !v.assetId->empty()) && symbol.empty()) {
        AppSnackbar::show(this, s.selectAssetError(), true);
        return;
    }
    saving_ = true;
    if (state_->form) static_cast<MailActivityForm*>(state_->form.data())->setSaving(true);
    QPointer<MailReviewPage> self(this);
    std::shared_ptr<ActivityRepository> activities;
    std::shared_ptr<AssetRepository> assets;
    try {
        activities = container().read(activityRepositoryProvider);
        assets = container().read(assetRepositoryProvider);
    } catch (...) {
    }
    auto failed = [self](const MailFailure& failure) {
        if (!self) return;
        self->saving_ = false;
        if (self->state_->form) static_cast<MailActivityForm*>(self->state_->form.data())->setSaving(false);
        AppSnackbar::show(self, failure.message, true);
    };
    if (!activities || !assets) {
        failed({AsyncValueViewBase::errorMessage(nullptr, this), false});
        return;
    }
    const std::optional<std::string> key =
        isManual() ? std::nullopt : std::optional<std::string>("mail:" + *mailId_ + ":" + intText(v.tradeIndex));
    ActivitySaveRequest request;
    request.accountId = v.accountId;
    request.activityDate = v.date;
    request.amount = v.amount;
    request.currency = v.currency;
    request.type = v.type;
    request.assetId = v.assetId;
    request.quantity = v.quantity;
    request.unitPrice = v.price;
    request.fee = v.fee;
    request.tax = v.tax;
    request.notes = v.notes;
    request.status = v.status;
    request.sourceSystem = isManual() ? "email_manual" : "email";
    if (!isManual()) request.sourceRecordId = *mailId_;
    request.idempotencyKey = key;
    request.isUserModified = true;

    auto write = [self, activities, key, request, failed](std::optional<std::string> assetId) {
        if (!self) return;
        auto doSave = [self, activities, request, assetId, failed] {
            ActivitySaveRequest r = request;
            if (assetId) r.assetId = assetId;
            whenMailDone(activities->save(r), self,
                         [self](const std::string& id) {
                             if (self) self->finishSave(id);
                         },
                         failed);
        };
        if (!key) {
            doSave();
            return;
        }
        whenMailDone(
            activities->findByIdempotencyKey(*key), self,
            [self, doSave](const std::optional<ActivityRecord>& found) {
                if (!self) return;
                if (found)
                    self->finishSave(found->id);  // saved before: one activity per mail trade
                else
                    doSave();
            },
            failed);
    };
    if ((!v.assetId || v.assetId->empty()) && supportsAsset(v.type) && !symbol.empty()) {
        AssetRequest asset;
        asset.instrumentType = InstrumentType::equity;
        const QString trimmedName = QString::fromStdString(v.trade.name.value_or("")).trimmed();
        asset.name = trimmedName.isEmpty() ? symbol : trimmedName.toStdString();
        asset.quoteCurrency = v.currency;
        asset.quoteMode = "market";
        asset.symbol = symbol;
        asset.exchangeMic = inferExchangeMic(v.currency, symbol);
        asset.preferredProvider = defaultQuoteProviderForCurrency(v.currency);
        whenMailDone(assets->findOrCreate(asset), this,
                     [self, write](const AssetRecord& created) {
                         if (!self) return;
                         self->container().invalidate(assetsProvider);
                         write(created.id);
                     },
                     failed);
    } else {
        write(std::nullopt);
    }
}

void MailReviewPage::finishSave(const std::string& activityId) {
    if (isManual()) {
        saving_ = false;
        if (navigation_.close) navigation_.close(true);
        return;
    }
    QPointer<MailReviewPage> self(this);
    auto close = [self] {
        if (!self) return;
        self->saving_ = false;
        if (self->navigation_.close) self->navigation_.close(true);
    };
    try {
        whenMailDone(
            container().read(mailApiProvider)->markReadSingle(*mailId_, activityId), this,
            [close](const MailReadResult&) { close(); },
            [self, close](const MailFailure& failure) {
                if (!self) return;
                // The activity stays saved; only the read mark is missing.
                AppSnackbar::show(self, MailStrings(l10nOrEnglish(self)).saveReadFailed(failure.message), true);
                close();
            });
    } catch (...) {
        close();
    }
}

void MailReviewPage::render() {
    const MailStrings s(l10nOrEnglish(this));
    if (resetAction_) resetAction_->setVisible(isManual() && state_->result.has_value());
    while (stack_->count() > 0) {
        QWidget* w = stack_->widget(0);
        stack_->removeWidget(w);
        if (w->isAncestorOf(manualText_)) manualText_->setParent(nullptr);
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
    }
    QWidget* body = nullptr;
    QPointer<MailReviewPage> self(this);
    if (loading_) {
        body = new QWidget;
        body->setObjectName("mailReviewLoading");
        auto* l = new QVBoxLayout(body);
        l->addWidget(new ProgressSpinner, 0, Qt::AlignCenter);
    } else if (isManual() && !state_->result) {
        auto* scroll = new QScrollArea;
        scroll->setObjectName("mailManualInput");
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* inner = new QWidget;
        auto* centre = new QHBoxLayout(inner);
        centre->setContentsMargins(spacing::lg, spacing::md, spacing::lg, spacing::lg);
        auto* colWidget = new QWidget;
        colWidget->setMaximumWidth(760);
        auto* col = new QVBoxLayout(colWidget);
        col->setSpacing(spacing::md);
        auto* header = new QHBoxLayout;
        header->setSpacing(spacing::md);
        auto* icon = new IconLabel(QStringLiteral("auto_awesome"), 24);
        icon->setColor(Theme::of(this).colors.primary);
        header->addWidget(icon, 0, Qt::AlignTop);
        auto* titles = new QVBoxLayout;
        auto* title = reviewLabel(s.manualInputTitle(), TextStyle::titleMedium);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        titles->addWidget(title);
        titles->addWidget(reviewLabel(s.manualInputHint(), TextStyle::bodySmall, TextColor::onSurfaceVariant));
        header->addLayout(titles, 1);
        col->addLayout(header);
        auto* box = reviewBox(this);
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(spacing::sm, spacing::sm, spacing::sm, spacing::sm);
        manualText_->setPlaceholderText(s.manualContent());
        boxLayout->addWidget(manualText_);
        const int available = height() > 0 ? height() : 640;
        box->setFixedHeight(std::clamp(int(available * 0.42), 240, 420));
        col->addWidget(box);
        auto* paste = createButton(s.pasteClipboard(), ButtonVariant::outlined, QStringLiteral("content_paste"));
        paste->setObjectName("mailPasteButton");
        connect(paste, &QPushButton::clicked, this, [this] { pasteManual(); });
        col->addWidget(paste, 0, Qt::AlignLeft);
        auto* parse = createButton(s.parseContent(), ButtonVariant::filled, QStringLiteral("auto_awesome"));
        parse->setObjectName("mailParseButton");
        connect(parse, &QPushButton::clicked, this, [this] { parseManual(); });
        col->addWidget(parse);
        col->addStretch(1);
        centre->addWidget(colWidget, 1);
        scroll->setWidget(inner);
        body = scroll;
    } else if (state_->errorText) {
        body = new QWidget;
        body->setObjectName("mailReviewError");
        auto* l = new QVBoxLayout(body);
        l->addStretch(1);
        auto* text = reviewLabel(*state_->errorText, TextStyle::bodyLarge);
        text->setObjectName("mailReviewErrorText");
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        l->addWidget(text);
        auto* retry = createButton(s.retry(), ButtonVariant::filled);
        retry->setObjectName("mailReviewRetry");
        connect(retry, &QPushButton::clicked, this, [this] { load(); });
        l->addWidget(retry, 0, Qt::AlignHCenter);
        l->addStretch(2);
    } else if (!state_->detail || !state_->result) {
        body = new QWidget;
    } else if (!state_->detail->rawStored) {
        body = new QWidget;
        body->setObjectName("mailNoRawPanel");
        auto* l = new QVBoxLayout(body);
        l->addStretch(1);
        auto* icon = new IconLabel(QStringLiteral("warning_amber"), 48);
        icon->setColor(Theme::of(this).colors.tertiary);
        l->addWidget(icon, 0, Qt::AlignHCenter);
        auto* text = reviewLabel(state_->detail->isTooLarge()
                                     ? s.tooLargeMessage(formatMailSize(state_->detail->size))
                                     : s.missingRawMessage(),
                                 TextStyle::bodyLarge);
        text->setObjectName("mailNoRawMessage");
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        text->setMaximumWidth(560);
        l->addWidget(text, 0, Qt::AlignHCenter);
        auto* mark = createButton(s.markReadDone(), ButtonVariant::filled, QStringLiteral("check"));
        mark->setObjectName("mailNoRawMarkRead");
        connect(mark, &QPushButton::clicked, this, [this] { markRead(); });
        l->addWidget(mark, 0, Qt::AlignHCenter);
        l->addStretch(2);
    } else {
        body = new QWidget;
        body->setObjectName("mailReviewLayout");
        auto* l = new QVBoxLayout(body);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        const int available = std::max(stack_->height(), 600);
        auto* previewWrap = new QWidget;
        auto* pw = new QHBoxLayout(previewWrap);
        pw->setContentsMargins(spacing::lg, spacing::sm, spacing::lg, spacing::md);
        auto* box = reviewBox(this);
        box->setMaximumWidth(760);
        auto* bl = new QVBoxLayout(box);
        bl->setContentsMargins(spacing::lg, spacing::md, spacing::lg, spacing::md);
        const MailDetail& d = *state_->detail;
        const QString text = state_->content ? QString::fromStdString(state_->content->text) : QString();
        if (isManual()) {
            previewWrap->setFixedHeight(std::clamp(int(available * 0.28), 120, 240));
            auto* head = new QHBoxLayout;
            auto* icon = new IconLabel(QStringLiteral("article"), 18);
            head->addWidget(icon);
            auto* t = reviewLabel(s.manualPreviewTitle(), TextStyle::titleSmall);
            head->addWidget(t, 1);
            bl->addLayout(head);
        } else {
            previewWrap->setFixedHeight(std::clamp(available / 3, 150, 360));
            const std::string subject = decodeRfc2047(d.subject.value_or(""));
            auto* t = reviewLabel(QString::fromStdString(subject).trimmed().isEmpty() ? s.noSubject()
                                                                                     : QString::fromStdString(subject),
                                  TextStyle::titleMedium);
            t->setObjectName("mailPreviewSubject");
            t->setWordWrap(true);
            bl->addWidget(t);
            auto* from = reviewLabel(QString::fromStdString(decodeRfc2047(d.displayFrom())) + QStringLiteral(" · ") +
                                         reviewDateText(d.sentAt),
                                     TextStyle::bodySmall, TextColor::onSurfaceVariant);
            from->setObjectName("mailPreviewFrom");
            bl->addWidget(from);
            auto* rule = new QFrame;
            rule->setFixedHeight(1);
            setKitRole(rule, "divider");
            bl->addWidget(rule);
        }
        bl->addWidget(selectableText(text, s.notFoundBody()), 1);
        pw->addWidget(box, 1, Qt::AlignHCenter);
        box->setMinimumWidth(std::min(760, std::max(320, width() - 2 * spacing::lg)));
        l->addWidget(previewWrap);
        auto* rule = new QFrame;
        rule->setFixedHeight(1);
        setKitRole(rule, "divider");
        l->addWidget(rule);
        const auto& trades = state_->result->trades;
        const int index = std::clamp(tradeIndex_, 0, int(trades.size()) - 1);
        const auto* accounts = container().read(allAccountsProvider).valueOrNull();
        const auto* assets = container().read(assetsProvider).valueOrNull();
        std::vector<AccountRecord> liveAccounts;
        if (accounts) liveAccounts = *accounts;
        const AccessPolicy policy = container().read(accessPolicyProvider);
        auto* form = new MailActivityForm(this, trades[static_cast<std::size_t>(index)], index, int(trades.size()),
                                          state_->models, state_->chosenModel.value_or(state_->result->model),
                                          liveAccounts, assets ? *assets : std::vector<AssetRecord>{},
                                          policy.canSeeFeature("experimental.mailExtraTradeSides"),
                                          policy.canSeeFeature("experimental.mailAdvancedFields"));
        form->setSaving(saving_);
        state_->form = form;
        l->addWidget(form, 1);
        state_->shownKey = "form:" + intText(index) + ":" + state_->chosenModel.value_or(state_->result->model).id +
                           ":" + intText(formGeneration_) + "/" + intText(liveAccounts.size()) + "/";
    }
    if (!body->inherits("QWidget") || body->objectName() != "mailReviewLayout") state_->shownKey = "other";
    stack_->addWidget(body);
    stack_->setCurrentWidget(body);
}

}  // namespace qv
