/*
 * Shows a mail, or text typed by hand, with the trades parsed from it, and stores the confirmed
 * trade as an activity. load() fetches detail, raw bytes and own models for showParse();
 * parseManual() joins that path with a detail built from the typed text. Results land in state_,
 * and render() rebuilds the screen from it, loading_ and tradeIndex_, so methods change these
 * first and render last. save() settles the asset, looks for an earlier save, writes the activity
 * and ends in finishSave(). Callbacks hold the page through a QPointer, as it may be gone when
 * they run.
 */
#include "features/mail/presentation/mail_review_page.h"

#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/localization/l10n_ext.h"
#include "core/text/number_text.h"
#include "core/time/date_time.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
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
#include "features/mail/presentation/mail_activity_form.h"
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

#include <QClipboard>
#include <QDebug>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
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

// What render() draws from. detail and result are set together by showParse(), with content left
// empty when the raw mail could not be had. form points into the current body and turns null by
// itself when that body is deleted.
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

// Blank text is replaced by emptyText in a muted colour. The scroll area owns the label and has no
// parent until the caller adds it to a layout.
QScrollArea* selectableText(const QString& text, const QString& emptyText) {
    auto* label = mailLabel(text.trimmed().isEmpty() ? emptyText : text.trimmed(), TextStyle::bodyMedium,
                            text.trimmed().isEmpty() ? TextColor::onSurfaceVariant : TextColor::onSurface);
    label->setObjectName("mailPreviewBody");
    QFont f = label->font();
    f.setPixelSize(13);
    label->setFont(f);
    // The size is repeated here because in Qt a style sheet takes precedence over setFont().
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

MailReviewPage::MailReviewPage(std::optional<std::string> mailId, Navigation navigation, QWidget* parent)
    : ConsumerWidget(parent), mailId_(std::move(mailId)), navigation_(std::move(navigation)),
      state_(std::make_unique<State>()) {
    setObjectName("MailReviewPage");
    // A mail starts out as loading, since load() runs no earlier than the first build(); the
    // manual page has nothing to wait for and opens on its input.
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
    // Created once and moved from screen to screen, so typed text survives the rebuilds in
    // render(). It has no parent until the input screen takes it.
    manualText_ = new QPlainTextEdit;
    manualText_->setObjectName("mailManualText");
    manualText_->setFrameShape(QFrame::NoFrame);
    appPage_ = AppPage::fill(this, isManual() ? s.manualParseTitle() : s.mailDetailTitle(), stack_, actions);
}

MailReviewPage::~MailReviewPage() {
    // The text field lives in whichever screen shows it, or nowhere.
    if (manualText_ && !manualText_->parent()) delete manualText_;
}

// Null until a parse has succeeded. The pointer leads into state_, so don't keep it across
// resetManual() or another parse.
const MailParseResult* MailReviewPage::result() const { return state_->result ? &*state_->result : nullptr; }
const MailDetail* MailReviewPage::detail() const { return state_->detail ? &*state_->detail : nullptr; }

void MailReviewPage::build() {
    const MailStrings s(l10nOrEnglish(this));
    appPage_->setTitle(isManual() ? s.manualParseTitle() : s.mailDetailTitle());
    watch(allAccountsProvider);
    watch(assetsProvider);
    watch(accessPolicyProvider);
    // build() runs again when a watched provider changes; the flag keeps that from fetching the
    // mail anew.
    if (!started_) {
        started_ = true;
        if (!isManual()) load();
    }
    // Lists that arrive or change rebuild the form only until it has accounts to offer: edits stay.
    const auto* accounts = container().read(allAccountsProvider).valueOrNull();
    const auto* assets = container().read(assetsProvider).valueOrNull();
    const std::string lists = intText(accounts ? accounts->size() : 0) + "/" +
                              intText(assets ? assets->size() : 0);
    // With two accounts the key ends like "form:0:abc:0/2/" and the form stays. Built before any
    // account was there, it ends in "/0/" and is rendered again. Other screens have the key
    // "other" and are redrawn on each build.
    if (state_->shownKey.empty() || state_->shownKey.rfind("form:", 0) != 0 ||
        state_->shownKey.find("/0/") != std::string::npos)
        render();
    (void)lists;
}

namespace {

// With a model given, that one alone parses the mail; without one, the engine gets the whole set
// and its result names the model used. Missing content means an empty text, so just the subject
// and sender are left to match.
MailParseResult parseMail(const MailDetail& detail, const std::optional<ParsedEmailContent>& content,
                          const std::vector<MailModel>& models, const std::optional<MailModel>& model,
                          bool extraSides) {
    MailParseInput input;
    input.subject = decodeRfc2047(detail.subject.value_or(""));
    input.from = detail.from;
    input.text = content ? content->text : std::string();
    input.receivedAt = detail.sentAt;
    // Without the extra sides, action words that lead to something other than "buy" or "sell" are
    // dropped: of entries for buy, sell and dividend, two stay. This changes a copy, so the models
    // offered in the form keep their full maps.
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
    // System and own models have the same type, so swapping the two arguments would still compile.
    return engine.parse(input, system, user);
}

}  // namespace

// Also what the Retry button runs, hence the reset of the old error before the spinner is drawn. A
// failed detail call ends in the error screen; failures further on just leave the content or the
// own models empty.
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
    // Covers both a provider that threw and one that gave null. loading_ has to drop before
    // render(), which looks at it first and would keep the spinner.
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
        self->readUserModels([self, detail, content](std::vector<MailModel> user) {
            if (self) self->showParse(detail, content, std::move(user));
        });
    };
    whenMailDone(
        api->detail(id), this,
        [self, api, id, withModels, fail](const MailDetail& detail) {
            if (!self) return;
            if (!detail.rawStored) {
                // There are no bytes to fetch, but the parse still runs: render() shows the panel
                // for a mail without raw text only when a result is set, and a blank page
                // otherwise.
                withModels(detail, std::nullopt);
                return;
            }
            // The shared api is captured by this callback, so it is still there for the second
            // call. An exception thrown in here goes to fail, because whenMailDone runs the value
            // callback inside its own try block.
            whenMailDone(
                api->raw(id), self,
                [self, detail, withModels](const std::string& bytes) {
                    if (!self) return;
                    whenMailDone(
                        decodeRawEmailInBackground(bytes), self,
                        [detail, withModels](const ParsedEmailContent& content) { withModels(detail, content); },
                        [detail, withModels](const MailFailure& failure) {
                            qDebug().noquote() << "mail_raw_parse_failed: " << failure.message;
                            // A mail that can't be decoded is still reviewed: the preview shows
                            // the "no body" text and the parse works from the subject and sender.
                            withModels(detail, std::nullopt);
                        });
                },
                [detail, withModels](const MailFailure& failure) {
                    qDebug().noquote() << "mail_raw_parse_failed: " << failure.message;
                    // A failed download is treated like a failed decode and does not lead to the
                    // error screen.
                    withModels(detail, std::nullopt);
                });
        },
        fail);
}

void MailReviewPage::parseManual() {
    // Read before render() swaps the input screen for the spinner. Text of white space alone is
    // refused here, so the parser gets at least one character.
    const QString text = manualText_->toPlainText().trimmed();
    const MailStrings s(l10nOrEnglish(this));
    if (text.isEmpty()) {
        AppSnackbar::show(this, s.parseContentRequired(), true);
        return;
    }
    loading_ = true;
    render();
    QPointer<MailReviewPage> self(this);
    readUserModels([self, text](std::vector<MailModel> user) {
        if (!self) return;
        // One reading of the clock serves the id and both times, so they agree with each other.
        const DateTime now = DateTime::fromMicrosecondsSinceEpoch(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
        MailDetail detail;
        detail.id = "manual_" + intText(now.microsecondsSinceEpoch());
        detail.from = "manual";
        detail.receivedAt = now;
        detail.sentAt = now;
        // The size counts UTF-8 bytes, not characters: "中" adds 3.
        detail.size = static_cast<std::int64_t>(text.toUtf8().size());
        detail.rawState = "stored";
        // Without this, render() would take the typed text for a mail whose raw form is missing
        // and offer no trade form.
        detail.rawStored = true;
        ParsedEmailContent content;
        content.text = text.toStdString();
        self->showParse(detail, content, std::move(user));
    });
}

// Calls then with an empty list when the repository is missing or the read fails, so parsing goes
// on with the system models. In the missing case then runs before this method returns; if the page
// goes away during a read, it does not run.
void MailReviewPage::readUserModels(std::function<void(std::vector<MailModel>)> then) {
    std::shared_ptr<MailModelRepository> repo;
    try {
        repo = container().read(mailModelRepositoryProvider);
    } catch (...) {
    }
    if (!repo) {
        then({});
        return;
    }
    whenMailDone(repo->readAll(), this, [then](const std::vector<MailModel>& user) { then(user); },
                 [then](const MailFailure& failure) {
                     qDebug().noquote() << "mail_models_load_failed: " << failure.message;
                     then({});
                 });
}

// Both the mail and the manual path end here. Own models come before the system ones in the list,
// which is also the list handed to the form.
void MailReviewPage::showParse(const MailDetail& detail, const std::optional<ParsedEmailContent>& content,
                               std::vector<MailModel> user) {
    std::vector<MailModel> models = std::move(user);
    for (const auto& m : systemMailModels()) models.push_back(m);
    const bool extra = container().read(accessPolicyProvider).canSeeFeature("experimental.mailExtraTradeSides");
    auto result = parseMail(detail, content, models, std::nullopt, extra);
    state_->detail = detail;
    state_->content = content;
    state_->models = models;
    // Copied before the next lines move the result away; the other way round it would read a
    // moved-from model.
    state_->chosenModel = result.model;
    state_->result = std::move(result);
    // The new result has its own trades, so an index chosen for the earlier ones has no meaning
    // here.
    tradeIndex_ = 0;
    loading_ = false;
    render();
}

void MailReviewPage::pasteManual() {
    const QString text = QGuiApplication::clipboard()->text();
    // An empty clipboard, or one without text, leaves what was typed.
    if (!text.isEmpty()) manualText_->setPlainText(text);
}

void MailReviewPage::recognizeManual() {
    AppSnackbar::show(this, MailStrings(l10nOrEnglish(this)).ocrUnsupported(), true);
}

// Clearing the result is what brings the input screen back. manualText_ is left alone, so the text
// can be corrected and parsed again.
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

// On the manual page the first Back returns from the review to the input and counts as handled;
// with no result shown, false lets the page go.
bool MailReviewPage::handleBack() {
    if (isManual() && state_->result) {
        resetManual();
        return true;
    }
    return false;
}

// The index is stored unchecked and limited in render(): 5 with three trades shows the third. A
// fresh form is built, so edits in the previous one are dropped.
void MailReviewPage::selectTrade(int index) {
    tradeIndex_ = index;
    render();
}

// Parses the same mail again with this model alone. An id that is not in the list changes nothing,
// and neither does a call before a mail is there.
void MailReviewPage::chooseModel(const std::string& modelId) {
    if (!state_->detail) return;
    for (const auto& m : state_->models) {
        if (m.id != modelId) continue;
        const bool extra = container().read(accessPolicyProvider).canSeeFeature("experimental.mailExtraTradeSides");
        state_->result = parseMail(*state_->detail, state_->content, state_->models, m, extra);
        state_->chosenModel = m;
        tradeIndex_ = 0;
        // Changes the key even when the same model is picked again: "form:0:abc:0/2/" becomes
        // "form:0:abc:1/2/".
        ++formGeneration_;
        render();
        return;
    }
}

// Success closes the page with true; a failure leaves it open with the message. The check for the
// manual page comes first because *mailId_ is read below.
void MailReviewPage::markRead() {
    if (isManual() || !state_->detail) return;
    QPointer<MailReviewPage> self(this);
    // Reading the provider can throw before there is a future, and whenMailDone would not see
    // that.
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

// Runs as a chain: validate, lock the form, find or create the asset, look up the key, save,
// finish. saving_ stays set along the way, so a second click is ignored; failed() releases it for
// another try.
void MailReviewPage::save(const MailActivityValues& v) {
    if (!state_->detail || saving_) return;
    const MailStrings s(l10nOrEnglish(this));
    const std::string symbol = mailUpperAscii(v.trade.symbol.value_or(""));
    const bool needsAsset = v.type == ActivityType::buy || v.type == ActivityType::sell || v.type == ActivityType::split;
    // Buy, sell and split need a chosen asset or a symbol to create one from. The symbol is
    // trimmed first, so "  " counts as missing.
    if (needsAsset && !(v.assetId && !v.assetId->empty()) && symbol.empty()) {
        AppSnackbar::show(this, s.selectAssetError(), true);
        return;
    }
    saving_ = true;
    // The cast holds because render() is the one place that sets form, and it stores a
    // MailActivityForm.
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
    // Trade 2 of mail "m1" gets "mail:m1:2", so saving it again finds the first activity. Typed
    // text has no mail id and gets no key, which skips that lookup.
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
            // An asset found or created on the way replaces the form's value; nullopt keeps the
            // one already in the request.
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
        // Looks before writing. A hit still goes through finishSave(), so a mail whose read mark
        // failed last time gets it now.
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
    // Reached with no asset chosen but a symbol given. The types that require an asset have passed
    // the check above, so they have one or the other.
    if ((!v.assetId || v.assetId->empty()) && supportsAsset(v.type) && !symbol.empty()) {
        AssetRequest asset;
        asset.instrumentType = InstrumentType::equity;
        const QString trimmedName = QString::fromStdString(v.trade.name.value_or("")).trimmed();
        // A missing or blank name falls back to the symbol, so the asset does not end up nameless.
        asset.name = trimmedName.isEmpty() ? symbol : trimmedName.toStdString();
        asset.quoteCurrency = v.currency;
        asset.quoteMode = "market";
        asset.symbol = symbol;
        asset.exchangeMic = inferExchangeMic(v.currency, symbol);
        asset.preferredProvider = defaultQuoteProviderForCurrency(v.currency);
        whenMailDone(assets->findOrCreate(asset), this,
                     [self, write](const AssetRecord& created) {
                         if (!self) return;
                         // The list may now lack the new asset, so it is marked for reading again
                         // before the activity is written. The asset remains even if that write
                         // fails.
                         self->container().invalidate(assetsProvider);
                         write(created.id);
                     },
                     failed);
    } else {
        write(std::nullopt);
    }
}

// By now the activity is stored, so each path ends in closing the page. For a mail, the read mark
// is sent first and carries the activity's id.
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
        // No call was started, but the activity exists, so the page closes just the same.
        close();
    }
}

// Throws the old body away and builds one for the current state. The order of the branches is the
// rule: loading hides the rest, the manual input comes before an error, and detail and result are
// known to be set before the last two branches use them.
void MailReviewPage::render() {
    const MailStrings s(l10nOrEnglish(this));
    if (resetAction_) resetAction_->setVisible(isManual() && state_->result.has_value());
    while (stack_->count() > 0) {
        QWidget* w = stack_->widget(0);
        stack_->removeWidget(w);
        // The text field must leave its screen first, or it would be deleted along with it and the
        // typed text lost.
        if (w->isAncestorOf(manualText_)) manualText_->setParent(nullptr);
        w->hide();
        w->setParent(nullptr);
        // Deleted later, because render() can be running from a click on a button in this very
        // body, such as Retry or Parse.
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
        const MailScrollColumn area = mailScrollColumn(760, spacing::md);
        area.scroll->setObjectName("mailManualInput");
        QVBoxLayout* col = area.column;
        col->setSpacing(spacing::md);
        auto* header = new QHBoxLayout;
        header->setSpacing(spacing::md);
        auto* icon = new IconLabel(QStringLiteral("auto_awesome"), 24);
        icon->setColor(Theme::of(this).colors.primary);
        header->addWidget(icon, 0, Qt::AlignTop);
        auto* titles = new QVBoxLayout;
        auto* title = mailLabel(s.manualInputTitle(), TextStyle::titleMedium);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        titles->addWidget(title);
        titles->addWidget(mailLabel(s.manualInputHint(), TextStyle::bodySmall, TextColor::onSurfaceVariant));
        header->addLayout(titles, 1);
        col->addLayout(header);
        auto* box = mailReviewBox(this);
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(spacing::sm, spacing::sm, spacing::sm, spacing::sm);
        manualText_->setPlaceholderText(s.manualContent());
        boxLayout->addWidget(manualText_);
        // Before the first layout the height may be 0, so 640 stands in, which gives a box of 268
        // pixels. A height of 500 would give 210 and is raised to 240; 1100 would give 462 and is
        // cut to 420.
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
        body = area.scroll;
    } else if (state_->errorText) {
        body = new QWidget;
        body->setObjectName("mailReviewError");
        auto* l = new QVBoxLayout(body);
        // One part of the free space goes above and two parts below, which sets the message higher
        // than the middle.
        l->addStretch(1);
        auto* text = mailLabel(*state_->errorText, TextStyle::bodyLarge);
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
        // Nothing to show and no error either; the branches below rely on both values being set.
        body = new QWidget;
    } else if (!state_->detail->rawStored) {
        // Without the raw mail there is no form; the panel gives the reason and offers to mark the
        // mail as read.
        body = new QWidget;
        body->setObjectName("mailNoRawPanel");
        auto* l = new QVBoxLayout(body);
        l->addStretch(1);
        auto* icon = new IconLabel(QStringLiteral("warning_amber"), 48);
        icon->setColor(Theme::of(this).colors.tertiary);
        l->addWidget(icon, 0, Qt::AlignHCenter);
        auto* text = mailLabel(state_->detail->isTooLarge()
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
        // The stack may not have its final height yet, so at least 600 is assumed: 168 pixels of
        // preview for typed text, 200 for a mail.
        const int available = std::max(stack_->height(), 600);
        auto* previewWrap = new QWidget;
        auto* pw = new QHBoxLayout(previewWrap);
        pw->setContentsMargins(spacing::lg, spacing::sm, spacing::lg, spacing::md);
        auto* box = mailReviewBox(this);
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
            auto* t = mailLabel(s.manualPreviewTitle(), TextStyle::titleSmall);
            head->addWidget(t, 1);
            bl->addLayout(head);
        } else {
            // A third of the height, at most 360, which is reached at 1080; the form gets the
            // rest.
            previewWrap->setFixedHeight(std::clamp(available / 3, 150, 360));
            const std::string subject = decodeRfc2047(d.subject.value_or(""));
            auto* t = mailLabel(QString::fromStdString(subject).trimmed().isEmpty() ? s.noSubject()
                                                                                     : QString::fromStdString(subject),
                                  TextStyle::titleMedium);
            t->setObjectName("mailPreviewSubject");
            t->setWordWrap(true);
            bl->addWidget(t);
            auto* from = mailLabel(QString::fromStdString(decodeRfc2047(d.displayFrom())) + QStringLiteral(" · ") +
                                         mailDateText(d.sentAt),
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
        // A centred widget is not stretched by its layout, so this minimum is what makes the box
        // wide. It stays between 320 and 760, the latter being the maximum set above, and is taken
        // from the width at the time of rendering.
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
        // While accounts are still loading the list is empty and the key below ends in "/0/",
        // which lets build() replace this form once they arrive.
        if (accounts) liveAccounts = *accounts;
        const AccessPolicy policy = container().read(accessPolicyProvider);
        auto* form = new MailActivityForm(this, trades[static_cast<std::size_t>(index)], index, int(trades.size()),
                                          state_->models, state_->chosenModel.value_or(state_->result->model),
                                          liveAccounts, assets ? *assets : std::vector<AssetRecord>{},
                                          policy.canSeeFeature("experimental.mailExtraTradeSides"),
                                          policy.canSeeFeature("experimental.mailAdvancedFields"));
        // A form built while a save is running must start out locked like the one it replaces.
        form->setSaving(saving_);
        state_->form = form;
        l->addWidget(form, 1);
        // Index, model id, generation and number of accounts, as in "form:0:abc:0/2/". build()
        // searches this text for "/0/", so the slashes around the count must stay.
        state_->shownKey = "form:" + intText(index) + ":" + state_->chosenModel.value_or(state_->result->model).id +
                           ":" + intText(formGeneration_) + "/" + intText(liveAccounts.size()) + "/";
    }
    // Marks the spinner, input, error and no-raw screens, so build() feels free to draw them
    // again.
    if (!body->inherits("QWidget") || body->objectName() != "mailReviewLayout") state_->shownKey = "other";
    stack_->addWidget(body);
    stack_->setCurrentWidget(body);
}

}  // namespace qv
