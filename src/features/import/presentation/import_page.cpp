/*
 * Drives a CSV import from choosing an account and a file to writing the rows. The file, settings,
 * mapping and row edits are the input of a parse on a worker thread; its outcome is stored on the
 * page, shown by refresh() and then counted against the chosen account. Changes to that input
 * start a new parse, and a generation number discards outdated ones. Dialogs and background work
 * answer through futures, so their continuations first check that the page still exists. A
 * confirmed import commits the parsed result, invalidates the affected providers and leaves the
 * page.
 */
#include "features/import/presentation/import_page.h"

#include "core/async/continue_on.h"
#include "core/async/release_aside.h"
#include "core/database/tables/asset_records.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/state_message.h"
#include "features/activities/data/activity_view_provider.h"
#include "features/import/data/csv_parser.h"
#include "features/import/data/import_template_repository.h"
#include "features/import/presentation/import_dialogs.h"
#include "features/import/presentation/import_page_sections.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/message_args.h"
#include "platform/exposure/exposure_controller.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/activity_providers.h"
#include "portfolio/ledger/asset_providers.h"
#include "portfolio/presentation/widgets/projection_progress_banner.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <nlohmann/json.hpp>

namespace qv {
namespace {

// Looked up in the access policy by build(); without this feature the parser's advanced fields are
// left out of mapping, parsing and saved templates.
constexpr const char* kAdvancedFieldsFeature = "experimental.importAdvancedFields";

// The configuration with one setting changed.
template <class V>
CsvImportConfig withChange(const CsvImportConfig& config, std::optional<V> CsvImportConfig::Changes::*member, V value) {
    // One member is filled and the others stay empty, which copyWith() has to take as "unchanged".
    // The member pointer lets one helper serve settings of different types, such as a bool and a
    // delimiter.
    CsvImportConfig::Changes changes;
    changes.*member = value;
    return config.copyWith(changes);
}

QString pageQs(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

ImportPage::ImportPage(Navigation navigation, QWidget* parent)
    : ConsumerWidget(parent), navigation_(std::move(navigation)) {
    setObjectName("ImportPage");
    const AppLocalizations& l = l10nOrEnglish(nullptr);
    stack_ = new QStackedWidget;
    loading_ = new QWidget;
    auto* spinnerBox = new QVBoxLayout(loading_);
    spinnerBox->addWidget(new ProgressSpinner(32, loading_), 0, Qt::AlignCenter);
    stack_->addWidget(loading_);
    // The callback invalidates the same provider that build() watches, so the accounts can be read
    // again without leaving the page.
    error_ = new ErrorState({}, [this] { container().invalidate(accountsProvider); });
    error_->setObjectName("importAccountsError");
    stack_->addWidget(error_);
    auto* add = createButton(l.accountsAdd(), ButtonVariant::tonal, QStringLiteral("add"));
    add->setObjectName("importAddAccount");
    connect(add, &QPushButton::clicked, this, [this] {
        // The navigation callbacks may be empty, and calling an empty std::function would throw.
        if (navigation_.go) navigation_.go("/settings/accounts");
    });
    noAccounts_ = new EmptyState(l.importNoAccountsTitle(), l.importNoAccountsMessage(),
                                 QStringLiteral("account_balance_wallet"), add);
    noAccounts_->setObjectName("importNoAccounts");
    stack_->addWidget(noAccounts_);
    // Creates main_, so it has to run before main_ is added to the stack.
    buildBody();
    stack_->addWidget(main_);

    reviewAction_ = createIconButton(QStringLiteral("inventory_2"), l.importAssetReview(), "importReviewAssets", this,
                                     [this] { reviewAssets(); });
    appPage_ = AppPage::fill(this, l.importTitle(), stack_, {reviewAction_}, nullptr);
}

ImportPage::~ImportPage() = default;

// Creates the widgets of the form once and connects their callbacks to the page. They hold no
// import state that counts: a callback changes a member of the page, and refresh() writes the
// members back into the widgets.
void ImportPage::buildBody() {
    main_ = new QWidget;
    auto* column = new QVBoxLayout(main_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    scroll_ = new ScrollColumn(880, spacing::xl);
    scroll_->setObjectName("importScroll");
    column->addWidget(scroll_, 1);

    accountSelector_ = new ImportAccountSelector;
    accountSelector_->onChosen = [this](const std::string& id) { chooseAccount(id); };
    accountSection_ = new ImportSection(QStringLiteral("01"), accountSelector_);
    accountSection_->setObjectName("importAccountSection");

    upload_ = new ImportUploadZone;
    upload_->onClick = [this] { pickFile(); };
    upload_->onDragEntered = [this] {
        dragging_ = true;
        refresh();
    };
    upload_->onDragLeft = [this] {
        dragging_ = false;
        refresh();
    };
    upload_->onDropped = [this](const QStringList& paths) { dropFiles(paths); };
    uploadSection_ = new ImportSection(QStringLiteral("02"), upload_);
    uploadSection_->setObjectName("importUploadSection");

    auto* formatBox = new QWidget;
    auto* formatColumn = new QVBoxLayout(formatBox);
    formatColumn->setContentsMargins(0, 0, 0, 0);
    formatColumn->setSpacing(spacing::md);
    templatePicker_ = new ImportTemplatePicker(formatBox);
    templatePicker_->onApply = [this](const ImportTemplateRecord& t) { applyTemplate(t); };
    templatePicker_->onSave = [this] { saveTemplate(); };
    formatColumn->addWidget(templatePicker_);
    format_ = new ImportFormatSettings(formatBox);
    format_->onPreset = [this](CsvFormatPreset p) { changePreset(p); };
    format_->onHeader = [this](bool on) {
        // Changing the header or the delimiter can change what the columns are, so the user's
        // mapping is dropped. Skip counts, date format and decimal separator leave the columns'
        // meaning alone and pass false to keep it.
        updateConfig(withChange(config_, &CsvImportConfig::Changes::hasHeader, on), true);
    };
    format_->onSkipTop = [this](const QString& t) {
        // The new count comes from the text being typed, so the following refresh must not ask for
        // the skip fields to be synchronized. A preset or template changes the counts from outside
        // and raises this flag instead.
        syncSkipFields_ = false;
        updateConfig(withChange(config_, &CsvImportConfig::Changes::skipTopRows, readSkipCount(t)), false);
    };
    format_->onSkipBottom = [this](const QString& t) {
        syncSkipFields_ = false;
        updateConfig(withChange(config_, &CsvImportConfig::Changes::skipBottomRows, readSkipCount(t)), false);
    };
    format_->onDelimiter = [this](CsvDelimiter d) {
        updateConfig(withChange(config_, &CsvImportConfig::Changes::delimiter, d), true);
    };
    format_->onDateFormat = [this](CsvDateFormat f) {
        updateConfig(withChange(config_, &CsvImportConfig::Changes::dateFormat, f), false);
    };
    format_->onDecimalSeparator = [this](CsvDecimalSeparator s) {
        updateConfig(withChange(config_, &CsvImportConfig::Changes::decimalSeparator, s), false);
    };
    formatColumn->addWidget(format_);
    formatSection_ = new ImportSection(QStringLiteral("03"), formatBox);
    formatSection_->setObjectName("importFormatSection");

    mapping_ = new ImportMappingCard;
    mapping_->onChange = [this](ActivityField f, std::optional<int> c) { changeMapping(f, c); };
    mappingSection_ = new ImportSection(QStringLiteral("04"), mapping_);
    mappingSection_->setObjectName("importMappingSection");

    preview_ = new ImportPreviewCard;
    preview_->onIssues = [this] { showIssues(); };
    previewSection_ = new ImportSection(QStringLiteral("05"), preview_);
    previewSection_->setObjectName("importPreviewSection");

    issueList_ = new ImportIssueList;
    issueList_->onShowAll = [this] { showIssues(); };
    issuesSection_ = new ImportSection(QStringLiteral("06"), issueList_);
    issuesSection_->setObjectName("importIssuesSection");

    footerHint_ = new QLabel;
    footerHint_->setObjectName("importFooterHint");
    footerHint_->setWordWrap(true);
    setTextStyle(footerHint_, TextStyle::bodySmall);
    setTextColor(footerHint_, TextColor::onSurfaceVariant);

    scroll_->setRows({new ProjectionProgressBanner, accountSection_, uploadSection_, formatSection_, mappingSection_,
                      previewSection_, issuesSection_, footerHint_});

    bottomBar_ = new ImportBottomBar;
    bottomBar_->onForceDuplicates = [this](bool on) {
        forceDuplicates_ = on;
        refresh();
    };
    bottomBar_->onImport = [this] { startImport(); };
    column->addWidget(bottomBar_);
}

std::set<ActivityField> ImportPage::hiddenMappingFields() const {
    // Until build() has read the policy the value is unset and counts as false, so the advanced
    // fields start out hidden.
    if (advancedFieldsSeen_.value_or(false)) return {};
    return CsvParser::advancedFields();
}

std::optional<AccountRecord> ImportPage::targetAccount() const {
    // Looked up again on each call instead of being stored, so the page works with the account as
    // it stands in the latest list.
    return findAccount(accounts_, selectedAccountId_);
}

bool ImportPage::importPossible() const {
    ImportReadiness r;
    r.importing = importing_;
    r.hasFile = file_.has_value();
    // While a new parse runs, outcome_ still holds the previous one. Counting that as no result
    // keeps the import button from committing rows that no longer match the settings.
    r.hasResult = outcome_.result != nullptr && !parsing_;
    r.hasBlockingErrors = outcome_.hasBlockingErrors;
    r.validCount = outcome_.validCount;
    r.currencies = outcome_.currencies;
    return canImport(r, targetAccount());
}

void ImportPage::build() {
    const AppLocalizations& l = l10nOrEnglish(this);
    appPage_->setTitle(l.importTitle());
    const AsyncValue<std::vector<AccountRecord>> accounts = watch(accountsProvider);
    const auto templates = watch(importTemplatesProvider);
    // While the templates are loading or have failed to load, the list is empty and the rest of
    // the page goes on working.
    templates_ = templates.hasValue() ? *templates.valueOrNull() : std::vector<ImportTemplateRecord>{};
    accounts_ = accounts.hasValue() ? *accounts.valueOrNull() : std::vector<AccountRecord>{};
    bool advanced = false;
    try {
        advanced = watch(accessPolicyProvider).canSeeFeature(kAdvancedFieldsFeature);
    } catch (const std::exception&) {
        advanced = false;  // a policy that cannot be read offers the basic fields
    }
    // The optional tells the first reading from a later change. The first is just recorded; a
    // later one, such as false to true, parses again because the hidden fields are an input of the
    // parse.
    if (advanced != advancedFieldsSeen_) {
        const bool first = !advancedFieldsSeen_.has_value();
        advancedFieldsSeen_ = advanced;
        if (!first) {
            QPointer<ImportPage> self(this);
            // Postponed to the next turn of the event loop, so that this build finishes before
            // reparse() changes state and refreshes the widgets.
            QTimer::singleShot(0, this, [self] {
                if (self) self->reparse();
            });
        }
    }
    // The spinner and the error page appear only when there is no value at all. A reload or a
    // failed reload with earlier accounts at hand leaves the form in place, along with the user's
    // work.
    if (accounts.isLoading() && !accounts.hasValue()) {
        stack_->setCurrentWidget(loading_);
    } else if (accounts.hasError() && !accounts.hasValue()) {
        // As every page shows a failed read: a Failure's own text, never a raw database message.
        error_->setMessage(AsyncValueViewBase::errorMessage(accounts.error(), this));
        stack_->setCurrentWidget(error_);
    } else if (accounts_.empty()) {
        stack_->setCurrentWidget(noAccounts_);
    } else {
        stack_->setCurrentWidget(main_);
    }
    refresh();
}

// Copies the page's state into the widgets and starts no work, so it can be called after any
// change. Apart from syncSkipFields_, which it uses up, it changes no import state, and calling it
// twice does no harm.
void ImportPage::refresh() {
    const AppLocalizations& l = l10nOrEnglish(this);
    const auto account = targetAccount();
    const bool hasResult = outcome_.result != nullptr;
    reviewAction_->setVisible(hasResult && outcome_.validCount > 0);
    reviewAction_->setToolTip(l.importAssetReview());

    accountSection_->setTitle(l.importTargetAccount());
    // The message below reads account->currency whenever a mismatch is found, so
    // mismatchCurrency() must return nothing when there is no account.
    const auto mismatch = hasResult ? mismatchCurrency(account, outcome_.currencies) : std::nullopt;
    accountSelector_->display(
        accounts_, selectedAccountId_, l.importTargetAccountHint(),
        mismatch ? l.importErrorCurrencyMismatch(pageQs(*mismatch), pageQs(account->currency)) : QString());

    uploadSection_->setTitle(l.importUploadSection());
    upload_->display(file_ ? std::optional<std::string>(file_->name) : std::nullopt,
                     hasResult ? std::optional<int>(outcome_.totalRows) : std::nullopt, dragging_);

    formatSection_->setTitle(l.importChooseFormat());
    templatePicker_->display(templates_);
    format_->display(config_, syncSkipFields_);
    // A one-time request: once the skip fields have been synchronized, later refreshes leave them
    // to the user.
    syncSkipFields_ = false;

    const auto hidden = hiddenMappingFields();
    mappingSection_->setVisible(hasResult);
    mappingSection_->setTitle(l.importMapping());
    // The user's mapping, once there is one, takes precedence over the one the parse came up with.
    if (hasResult)
        mapping_->display(outcome_.result->headers, mappingOverride_ ? *mappingOverride_ : outcome_.result->mapping,
                          hidden);
    previewSection_->setVisible(hasResult);
    previewSection_->setTitle(l.importPreview());
    if (hasResult) preview_->display(outcome_, stats_, statsLoading_ || parsing_);
    // Depends on the issues and not on a result, because a parse can report issues without
    // producing any rows to show.
    issuesSection_->setVisible(!outcome_.issues.empty());
    issuesSection_->setTitle(l.importIssues());
    issueList_->display(outcome_.issues);
    footerHint_->setText(l.importFooterHint());
    footerHint_->setVisible(config_.preset == CsvFormatPreset::auto_ || config_.preset == CsvFormatPreset::quenval);

    ImportBottomBar::State bar;
    bar.valid = outcome_.validCount;
    bar.errors = outcome_.errorCount;
    bar.total = outcome_.totalRows;
    bar.canImport = importPossible();
    bar.importing = importing_;
    bar.forceDuplicates = forceDuplicates_;
    bar.progress = progress_;
    bottomBar_->display(bar);
}

// ---- Loading a file -------------------------------------------------------------------------------------

void ImportPage::pickFile() {
    QPointer<ImportPage> self(this);
    QFuture<std::optional<PickedCsvFile>> picked;
    // Opening the picker can fail at once, which is caught here, or later, in which case
    // takeResult() throws in the continuation. Both end in a message. A picker closed without a
    // choice yields an empty optional and changes nothing.
    try {
        picked = container().read(csvFilePickerProvider)->pick();
    } catch (...) {
        AppSnackbar::show(this, failureText(std::current_exception()), true);
        return;
    }
    whenFinished(picked, this, [self](QFuture<std::optional<PickedCsvFile>> done) {
        if (!self) return;
        try {
            auto file = done.takeResult();
            if (file) self->loadFile(std::move(*file));
        } catch (...) {
            AppSnackbar::show(self.data(), failureText(std::current_exception()), true);
        }
    });
}

void ImportPage::dropFiles(const QStringList& paths) {
    // A drop ends the drag as well, so the highlight is cleared before any of the early returns.
    dragging_ = false;
    refresh();
    if (paths.isEmpty()) return;
    // Just the first of several dropped files is used. The lower-case copy serves the extension
    // test, so "Data.CSV" is accepted, while reading uses the path as it was dropped.
    const QString& first = paths.front();
    const QString lower = first.toLower();
    if (!lower.endsWith(QStringLiteral(".csv")) && !lower.endsWith(QStringLiteral(".txt"))) {
        AppSnackbar::show(this, l10nOrEnglish(this).importOnlyCsv(), true);
        return;
    }
    // Read on a worker: a file of up to 20 MB would hold the UI thread up.
    QPointer<ImportPage> self(this);
    whenFinished(QtConcurrent::run([first] { return readCsvFile(first); }), this, [self](QFuture<PickedCsvFile> done) {
        if (!self) return;
        try {
            self->loadFile(done.takeResult());
        } catch (...) {
            // QtConcurrent wraps an exception that is not a QException, so it has to be unwrapped
            // before its text can be shown.
            AppSnackbar::show(self.data(), failureText(unwrapFutureException(std::current_exception())), true);
        }
    });
}

void ImportPage::loadFile(PickedCsvFile file) {
    file_ = std::move(file);
    // The mapping refers to column positions and the edits to row numbers of the previous file, so
    // neither can carry over. The format settings and the chosen account stay.
    mappingOverride_.reset();
    rowEdits_.clear();
    reparse();
}

// ---- Parsing --------------------------------------------------------------------------------------------

void ImportPage::reparse() {
    if (!file_) return;
    // Numbers this parse so its answer can be recognized. If two quick changes start parses 5 and
    // 6, the answer to 5 finds parseGeneration_ at 6 and is dropped, whichever finishes first, and
    // parsing_ stays true until 6 arrives.
    const int generation = ++parseGeneration_;
    parsing_ = true;
    stats_.reset();
    refresh();
    // The worker gets its own captures of the input and does not touch the page, so the user can
    // go on changing settings or leave while it runs.
    QFuture<ImportParseOutcome> parsed =
        QtConcurrent::run([bytes = file_->bytes, tooLarge = file_->tooLarge, config = config_,
                           hidden = hiddenMappingFields(), mapping = mappingOverride_, edits = rowEdits_] {
            return parseForImportPage(bytes, tooLarge, config, hidden, mapping, edits);
        });
    QPointer<ImportPage> self(this);
    whenFinished(parsed, this, [self, generation](QFuture<ImportParseOutcome> done) {
        // A newer parse replaced this one: its outcome is of no use.
        if (!self || generation != self->parseGeneration_) return;
        self->parsing_ = false;
        ImportParseOutcome outcome = done.takeResult();
        // The edits that come back replace the page's own, so one the parse did not return is gone
        // for the next parse. They have to be copied before outcome is moved away below.
        self->rowEdits_ = outcome.edits;
        // The previous parse is freed off the UI thread: tens of thousands of rows take a while to let go.
        releaseAside(std::make_shared<ImportParseOutcome>(std::move(self->outcome_)));
        self->outcome_ = std::move(outcome);
        // Cleared a second time: a count started before this parse still matched the old result
        // while the parse ran, and may have filled stats_ since reparse() emptied it.
        self->stats_.reset();
        // Runs before the refresh and the count, since both depend on the selected account. When
        // no id comes back, the present choice stays.
        if (const auto id = autoSelectAccount(self->outcome_.currencies, self->accounts_, self->selectedAccountId_))
            self->selectedAccountId_ = id;
        self->refresh();
        self->refreshPreviewStats();
    });
}

void ImportPage::refreshPreviewStats() {
    const auto account = targetAccount();
    // This pointer also identifies the request: the continuation compares it with the current
    // result to tell whether the counts still belong to what is shown.
    const auto result = outcome_.result;
    if (!account || !result) return;
    statsLoading_ = true;
    refresh();
    QFuture<ImportPreviewStats> counted;
    try {
        counted = container().read(activityImportServiceProvider)->preview(*account, accounts_, result);
    } catch (...) {
        // The counts are an extra, so a service that fails at once just ends the loading state.
        // The preview and the import remain usable.
        statsLoading_ = false;
        refresh();
        return;
    }
    QPointer<ImportPage> self(this);
    whenFinished(counted, this, [self, result](QFuture<ImportPreviewStats> done) {
        if (!self || self->outcome_.result != result) return;  // a newer parse replaced this result
        self->statsLoading_ = false;
        try {
            self->stats_ = done.result();
        } catch (...) {
            self->stats_.reset();  // no counts, no message
        }
        self->refresh();
    });
}

// ---- Settings, mapping and templates ------------------------------------------------------------------

void ImportPage::updateConfig(const CsvImportConfig& config, bool resetMapping) {
    config_ = config;
    if (resetMapping) mappingOverride_.reset();
    reparse();
    // Needed when no file is loaded: reparse() then returns without refreshing, and the new
    // settings would not appear.
    refresh();
}

void ImportPage::changePreset(CsvFormatPreset preset) {
    config_ = CsvImportConfig::forPreset(preset);
    mappingOverride_.reset();
    // Has to be set before reparse(), whose own refresh is the one that uses it up when a file is
    // loaded.
    syncSkipFields_ = true;
    reparse();
    refresh();
}

void ImportPage::changeMapping(ActivityField field, std::optional<int> column) {
    // The override is a full mapping, not a list of differences. If the parse found date in column
    // 0 and amount in column 3, moving amount to 4 stores both date 0 and amount 4, and later
    // parses receive that mapping until it is reset.
    ColumnMapping base = mappingOverride_  ? *mappingOverride_
                         : outcome_.result ? outcome_.result->mapping
                                           : ColumnMapping();
    mappingOverride_ = base.withField(field, column);
    reparse();
}

void ImportPage::chooseAccount(const std::string& id) {
    // The choice takes effect before any template is offered, so declining the template still
    // leaves the account selected. Its rows are counted again because the counts depend on the
    // account.
    selectedAccountId_ = id;
    refresh();
    refreshPreviewStats();
    const ImportTemplateRecord* recommended = nullptr;
    for (const auto& t : templates_)
        if (t.accountId == std::optional<std::string>(id)) {
            // The first template saved for this account is the one offered; further ones can still
            // be picked by hand.
            recommended = &t;
            break;
        }
    if (!recommended) return;
    // Copied because the pointer leads into templates_, which build() may replace while the dialog
    // is open.
    const ImportTemplateRecord chosen = *recommended;
    const AppLocalizations& l = l10nOrEnglish(this);
    QPointer<ImportPage> self(this);
    auto answer =
        showConfirmDialog(this, l.importTemplateRecommended(), l.importTemplateApplyWarning(pageQs(chosen.name)));
    whenFinished(answer, this, [self, chosen](QFuture<bool> done) {
        if (self && done.result()) self->applyTemplate(chosen);
    });
}

void ImportPage::applyTemplate(const ImportTemplateRecord& record) {
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(record.configJson);
    } catch (const std::exception&) {
        return;  // an unreadable template applies nothing
    }
    // Text such as "[]" is valid JSON but no configuration, so it is ignored like an unreadable
    // one.
    if (!json.is_object()) return;
    const ImportTemplateConfig tpl = ImportTemplateConfig::fromJson(json);
    const std::string current = ImportTemplateConfig::fingerprintColumns(outcome_.result ? outcome_.result->headers
                                                                                         : std::vector<std::string>{});
    // Holds copies and takes the page as an argument, because it may run after the dialog closes,
    // when the record reference is no longer valid. A template without an account leaves the
    // selected one alone.
    auto apply = [tpl, accountId = record.accountId](ImportPage* page) {
        page->config_ = tpl.config;
        page->mappingOverride_ = tpl.mapping;
        if (accountId) page->selectedAccountId_ = accountId;
        page->syncSkipFields_ = true;
        page->reparse();
        page->refresh();
        page->refreshPreviewStats();
    };
    // Asks just when both fingerprints are known and differ, as the mapping may then point at the
    // wrong columns. If either is empty there is nothing to compare, and the template is applied
    // at once.
    if (tpl.columnsFingerprint.empty() || current.empty() || tpl.columnsFingerprint == current) {
        apply(this);
        return;
    }
    const AppLocalizations& l = l10nOrEnglish(this);
    QPointer<ImportPage> self(this);
    auto answer = showConfirmDialog(this, l.importTemplate(), l.importTemplateColumnsChanged());
    whenFinished(answer, this, [self, apply](QFuture<bool> done) {
        if (self && done.result()) apply(self.data());
    });
}

void ImportPage::saveTemplate() {
    if (!outcome_.result) return;
    QPointer<ImportPage> self(this);
    auto named = showImportTemplateNameDialog(this, file_ ? pageQs(file_->name) : QStringLiteral("template"));
    whenFinished(named, this, [self](QFuture<std::optional<QString>> done) {
        const auto name = done.result();
        // The result is checked again because the page can change while the name dialog is open.
        // What gets saved is the state at the time of the answer.
        if (!self || !name || !self->outcome_.result) return;
        ImportTemplateConfig tpl;
        tpl.config = self->config_;
        // Saves the mapping in effect, whether chosen or detected, without fields the user cannot
        // see, so a template does not carry a hidden assignment.
        tpl.mapping = (self->mappingOverride_ ? *self->mappingOverride_ : self->outcome_.result->mapping)
                          .withoutFields(self->hiddenMappingFields());
        tpl.columnsFingerprint = ImportTemplateConfig::fingerprintColumns(self->outcome_.result->headers);
        auto saved = self->container()
                         .read(importTemplateRepositoryProvider)
                         ->save(self->selectedAccountId_, name->toStdString(), tpl);
        whenFinished(saved, self.data(), [self](QFuture<ImportTemplateRecord> finished) {
            if (!self) return;
            try {
                // The future has already finished, so this does not block; it is called to rethrow
                // an exception stored by the save.
                finished.waitForFinished();
            } catch (...) {
                AppSnackbar::show(self.data(), failureText(std::current_exception()), true);
                return;
            }
            AppSnackbar::show(self.data(), l10nOrEnglish(self.data()).importTemplateSaved());
        });
    });
}

// ---- Issues, row edits and assets -----------------------------------------------------------------------

void ImportPage::showIssues() {
    QPointer<ImportPage> self(this);
    auto chosen = showImportIssuesDialog(this, outcome_.issues);
    whenFinished(chosen, this, [self](QFuture<std::optional<int>> done) {
        // Holds the number of the row to edit, or nothing when the dialog was closed without
        // choosing one.
        const auto row = done.result();
        if (self && row) self->editRow(*row);
    });
}

void ImportPage::editRow(int rowNumber) {
    if (!outcome_.result) return;
    const ImportRow* row = nullptr;
    // Searches by the row's own number, which need not equal its position in the list. A row that
    // is not found or has no draft cannot be edited, and the request ends quietly.
    for (const auto& r : outcome_.result->rows)
        if (r.row == rowNumber) {
            row = &r;
            break;
        }
    if (!row || !row->draft) return;
    // Draft and values are copied because a new parse can replace the rows while the dialog is
    // open.
    const ActivityDraft draft = *row->draft;
    const std::vector<std::string> values = row->values;
    QPointer<ImportPage> self(this);
    auto edited = showImportRowEditDialog(this, rowEditTexts(draft));
    whenFinished(edited, this, [self, rowNumber, draft, values](QFuture<std::optional<RowEditTexts>> done) {
        const auto texts = done.result();
        if (!self || !texts) return;
        // Keeps the row's CSV values beside the edited draft, under the row number, so editing the
        // same row again replaces the earlier edit. The outcome itself is not touched; the
        // following parse applies the edit, so validation and counts take it into account.
        self->rowEdits_[rowNumber] = ImportRowEdit{values, readRowEditTexts(draft, *texts)};
        self->reparse();
    });
}

void ImportPage::reviewAssets() {
    if (!outcome_.result || outcome_.symbolKeys.empty()) return;
    std::vector<AssetRecord> assets;
    try {
        const auto value = container().read(assetsProvider);
        // Assets that are not loaded or cannot be read leave the list empty, and the review still
        // opens with the symbols.
        if (value.hasValue()) assets = *value.valueOrNull();
    } catch (const std::exception&) {
    }
    QPointer<ImportPage> self(this);
    auto chosen = showImportAssetReviewDialog(this, outcome_.symbolKeys, assets, assetOverrides_);
    whenFinished(chosen, this, [self](QFuture<std::optional<std::map<std::string, std::string>>> done) {
        auto choices = done.result();
        // Replaces the earlier choices as a whole; cancelling keeps them. They have no effect on
        // the parse and are handed over when the import is committed.
        if (self && choices) self->assetOverrides_ = std::move(*choices);
    });
}

// ---- Importing ----------------------------------------------------------------------------------------

void ImportPage::startImport() {
    const AppLocalizations& l = l10nOrEnglish(this);
    const auto account = targetAccount();
    // The order of these checks decides which message appears when several things are missing:
    // file first, then account, then valid rows. A running import or parse is turned away without
    // a message.
    if (!outcome_.result) return AppSnackbar::show(this, l.importSelectFileFirst(), true);
    if (!account) return AppSnackbar::show(this, l.importSelectAccountFirst(), true);
    if (outcome_.validCount < 1) return AppSnackbar::show(this, l.importNoValidRows(), true);
    if (importing_ || parsing_) return;
    QPointer<ImportPage> self(this);
    auto answer = showConfirmDialog(this, l.importConfirmTitle(),
                                    l.importConfirmMessage(outcome_.validCount, pageQs(account->name)));
    // Result and account are fixed here, so the commit writes what the question described even if
    // the page parses again or another account is chosen before the answer.
    const auto result = outcome_.result;
    whenFinished(answer, this, [self, result, account](QFuture<bool> done) {
        // importing_ is tested again because it was last checked before the question, and another
        // confirmed import may have started since.
        if (!self || !done.result() || self->importing_) return;
        self->importing_ = true;
        self->progress_ = ImportCommitProgress{ImportCommitPhase::resolvingAssets, 0, 0, std::nullopt};
        self->refresh();
        ImportCommitOptions options;
        options.accounts = self->accounts_;
        options.forceDuplicates = self->forceDuplicates_;
        options.assetOverrides = self->assetOverrides_;
        options.onProgress = [self](const ImportCommitProgress& p) {
            // Ignores a report that arrives after the import has ended, which would otherwise put
            // the bar back into its importing state.
            if (!self || !self->importing_) return;
            self->progress_ = p;
            // Updates the bottom bar alone, since a full refresh for each report would redraw the
            // preview and lists as well. The values follow the order of State's members: false is
            // canImport and true is importing.
            self->bottomBar_->display({self->outcome_.validCount, self->outcome_.errorCount, self->outcome_.totalRows,
                                       false, true, self->forceDuplicates_, p});
        };
        QFuture<ImportCommitResult> committed;
        try {
            committed =
                self->container().read(activityImportServiceProvider)->commit(*account, result, std::move(options));
        } catch (...) {
            AppSnackbar::show(self.data(), failureText(std::current_exception()), true);
            // The commit did not start, so the continuation below will not run and the importing
            // state has to be undone here.
            self->importing_ = false;
            self->progress_.reset();
            self->refresh();
            return;
        }
        // The providers follow the written rows even when the page has gone meanwhile.
        QPointer<ProviderContainer> container(&self->container());
        whenFinished(committed, container.data(), [self, container](QFuture<ImportCommitResult> finished) {
            std::optional<ImportCommitResult> outcome;
            std::exception_ptr error;
            try {
                outcome = finished.takeResult();
            } catch (...) {
                error = unwrapFutureException(std::current_exception());
            }
            // Comes before the check of the page on purpose: the rows are written whether or not
            // the page is still there. A failed commit invalidates nothing.
            if (outcome && container) {
                container->invalidate(activitiesProvider);
                container->invalidate(assetsProvider);
                container->invalidate(activityViewProvider);
            }
            if (!self) return;
            self->importing_ = false;
            self->progress_.reset();
            self->refresh();
            if (error) {
                AppSnackbar::show(self.data(), failureText(error), true);
                return;
            }
            auto closed = showImportResultDialog(self.data(), *outcome);
            // The dialog's answer is not read; closing it in any way leaves the import page.
            whenFinished(closed, self.data(), [self](const QFuture<bool>&) {
                if (self) self->finishImport();
            });
        });
    });
}

void ImportPage::finishImport() {
    // Returns to the page that opened this one if there is one, and otherwise goes to the
    // transactions.
    if (navigation_.canPop && navigation_.canPop()) {
        if (navigation_.pop) navigation_.pop();
    } else if (navigation_.go) {
        navigation_.go("/transactions");
    }
}

}  // namespace qv
