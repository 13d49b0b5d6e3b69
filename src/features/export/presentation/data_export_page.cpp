/*
 * Builds the export and restore page and keeps its widgets in step with the page's state. build()
 * creates the fixed widgets once; after that, state changes go through refresh(), which updates
 * existing widgets, or through the two rebuild methods, which replace the backup rows and the
 * restore block. Button clicks are handed to the flows object, which works on this page, while
 * dataset choice, date range and backup deletion are handled here. The busy flag is shared by all
 * of it: while it is set, the controls that start work are disabled.
 */
#include "features/export/presentation/data_export_page.h"

#include "core/async/continue_on.h"
#include "core/database/app_database.h"
#include "core/database/database_encryption_key_service.h"
#include "core/database/maintenance/database_maintenance_controller.h"
#include "core/database/maintenance/database_maintenance_exception.h"
#include "core/localization/l10n_ext.h"
#include "core/security/secure_storage_service.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/forms/expandable_row.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/forms/switch_row.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/write_failure.h"
#include "features/export/presentation/data_export_page_flows.h"
#include "features/export/presentation/export_dialogs.h"
#include "features/export/presentation/export_page_model.h"
#include "l10n/generated/app_localizations.h"
#include "platform/database/database_maintenance_providers.h"
#include "platform/security/clock_provider.h"
#include "platform/services/app_service_providers.h"
#include "portfolio/data/holdings_service.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/presentation/projection_status_providers.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv {
namespace {

// Plain text keeps Qt from reading file names or error messages as markup. The label has no parent
// yet; the layout that receives it provides one.
QLabel* exportLabel(const QString& text, TextStyle style, TextColor color = TextColor::onSurface) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    setTextStyle(label, style);
    setTextColor(label, color);
    return label;
}

// A section title: small title style, primary colour, weight 600.
QLabel* sectionHeader(const QString& text) {
    auto* label = exportLabel(text, TextStyle::titleSmall, TextColor::primary);
    label->setObjectName("exportSectionHeader");
    label->setStyleSheet(QStringLiteral("font-weight: 600;"));
    label->setContentsMargins(0, spacing::lg, 0, 0);
    return label;
}

// An icon, a title with an optional subtitle, and an optional trailing widget.
ListRow* actionRow(const QString& icon, const QString& title, const QString& subtitle, QWidget* trailing = nullptr) {
    auto* row = new ListRow;
    row->setLeading(new IconLabel(icon, 24));
    row->setTitle(title);
    row->setSubtitle(subtitle);
    // A row without a trailing widget is left untouched, so the restore block can use the same
    // helper for its file row.
    if (trailing) row->setTrailing(trailing);
    return row;
}

// What one dataset row shows: an icon name and two localized texts.
struct DatasetText {
    QString icon, title, subtitle;
};

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a dataset is added. The empty result after it is reached only by a value outside the enum.
DatasetText datasetText(CsvExportDataset d, const AppLocalizations& l) {
    using D = CsvExportDataset;
    switch (d) {
        case D::accounts: return {"account_balance_wallet", l.exportDatasetAccounts(), l.exportDatasetAccountsSubtitle()};
        case D::activities: return {"receipt_long", l.exportDatasetActivities(), l.exportDatasetActivitiesSubtitle()};
        case D::holdings: return {"pie_chart", l.exportDatasetHoldings(), l.exportDatasetHoldingsSubtitle()};
        case D::lots: return {"layers", l.exportDatasetLots(), l.exportDatasetLotsSubtitle()};
        case D::realizedGains: return {"trending_up", l.exportDatasetRealized(), l.exportDatasetRealizedSubtitle()};
        case D::income: return {"savings", l.exportDatasetIncome(), l.exportDatasetIncomeSubtitle()};
        case D::incomeBySource:
            return {"account_tree", l.exportDatasetIncomeBySource(), l.exportDatasetIncomeBySourceSubtitle()};
        case D::netWorthHistory: return {"stacked_line_chart", l.exportDatasetNetWorth(), l.exportDatasetNetWorthSubtitle()};
        case D::portfolioHistory:
            return {"show_chart", l.exportDatasetPortfolioHistory(), l.exportDatasetPortfolioHistorySubtitle()};
        case D::assetValuations:
            return {"assessment", l.exportDatasetAssetValuations(), l.exportDatasetAssetValuationsSubtitle()};
        case D::quotes: return {"price_change", l.exportDatasetQuotes(), l.exportDatasetQuotesSubtitle()};
        case D::manualPrices: return {"edit_note", l.exportDatasetManualPrices(), l.exportDatasetManualPricesSubtitle()};
        case D::classifications:
            return {"category", l.exportDatasetClassifications(), l.exportDatasetClassificationsSubtitle()};
        case D::fxRates: return {"currency_exchange", l.exportDatasetFxRates(), l.exportDatasetFxRatesSubtitle()};
    }
    return {};
}

// The number comes from the headings of exportChecklist(). Anything other than 0 to 4 gets the
// quotes label, so a new group needs its own case.
QString groupLabel(int group, const AppLocalizations& l) {
    switch (group) {
        case 0: return l.exportGroupAccounts();
        case 1: return l.exportGroupInvestments();
        case 2: return l.exportGroupNetWorth();
        case 3: return l.exportGroupIncome();
        case 4: return l.exportGroupClassifications();
        default: return l.exportGroupQuotes();
    }
}

// Takes a replaced row out at once, so lookups by name no longer find it before it is deleted.
void dropExportRow(QLayoutItem* item) {
    if (QWidget* w = item->widget()) {
        w->hide();
        w->setParent(nullptr);
        // Deferred deletion lets a signal handler that belongs to the row finish before the row
        // goes away.
        w->deleteLater();
    }
    // takeAt() hands the layout item to the caller, and deleting the item does not delete its
    // widget, so both need their own step.
    delete item;
}

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

QString dayText(const CivilDate& d) {
    return qs(formatDayKey(d));
}

}  // namespace

DataExportPage::DataExportPage(QWidget* parent)
    : ConsumerWidget(parent), flows_(std::make_unique<DataExportPageFlows>(*this)) {
    setObjectName("DataExportPage");
    // Everything is selected at the start, in line with the boxes that buildStatic() creates
    // checked. The two have to agree, since a box reports only changes.
    for (const auto& info : csvExportDatasets()) selected_.insert(info.dataset);
    list_ = new ScrollColumn(760, spacing::xl);
    list_->setObjectName("dataExportList");
    // The busy strip stays in sight above the list, wherever the action was started.
    auto* body = new QWidget;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(0);
    busyStrip_ = new QWidget;
    busyStrip_->setObjectName("exportBusyStrip");
    busyStrip_->hide();
    bodyColumn->addWidget(busyStrip_);
    bodyColumn->addWidget(list_, 1);
    // The title stays empty until buildStatic() sets the localized one.
    appPage_ = new AppPage(QString(), body, {}, nullptr, this);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(appPage_);
}

// Without a chosen range the default window is returned; otherwise the window is made from the
// first and last day of the range.
CsvDateWindow DataExportPage::csvWindow() const {
    if (!range_) return {};
    return CsvDateWindow::ofDays(range_->first, range_->second);
}

// Defined here because the unique_ptr to DataExportPageFlows needs the complete type to delete it,
// and this file includes it.
DataExportPage::~DataExportPage() = default;

// An empty range means all dates. refresh() then updates the row's subtitle and swaps the clear
// button with the chevron.
void DataExportPage::setDateRange(std::optional<std::pair<CivilDate, CivilDate>> range) {
    range_ = std::move(range);
    refresh();
}

// May be called repeatedly, but only the first call does anything; a second pass would create the
// widgets and connections again. buildStatic() must come first, because loading the encryption
// state also fills the backup list it creates.
void DataExportPage::build() {
    if (started_) return;
    started_ = true;
    buildStatic();
    loadEncryptionState();
    refresh();
}

void DataExportPage::buildStatic() {
    const AppLocalizations& l = l10nOrEnglish(this);
    appPage_->setTitle(l.exportPageTitle());
    QList<QWidget*> rows;
    // Collects the controls whose only condition is that the page is idle, so refresh() can switch
    // them in one loop. The CSV button and the encryption switch have a second condition and are
    // set there one by one.
    const auto track = [this](QWidget* w) {
        actionControls_.push_back(w);
        return w;
    };

    auto* busyColumn = new QVBoxLayout(busyStrip_);
    busyColumn->setContentsMargins(spacing::lg, 0, spacing::lg, spacing::xs);
    busyBar_ = new QProgressBar;
    // A range from 0 to 0 makes Qt show a moving bar without a percentage, as the length of the
    // work is not known.
    busyBar_->setRange(0, 0);
    busyBar_->setTextVisible(false);
    busyBar_->setMaximumHeight(4);
    busyText_ = exportLabel({}, TextStyle::bodySmall, TextColor::onSurfaceVariant);
    busyText_->setObjectName("exportBusyLabel");
    busyColumn->addWidget(busyBar_);
    busyColumn->addWidget(busyText_, 0, Qt::AlignHCenter);

    rows << sectionHeader(l.exportSectionCsv());
    rows << exportLabel(l.exportSectionCsvSubtitle(), TextStyle::bodySmall, TextColor::onSurfaceVariant);
    // An entry is either a heading or a dataset. Headings are finished by the continue, so the
    // dataset below is read only from entries without a heading.
    for (const auto& entry : exportChecklist()) {
        if (entry.heading) {
            auto* heading = exportLabel(groupLabel(*entry.heading, l), TextStyle::titleSmall);
            heading->setObjectName("exportGroupTitle");
            heading->setContentsMargins(0, spacing::sm, 0, 0);
            rows << heading;
            continue;
        }
        const CsvExportDataset dataset = *entry.dataset;
        const DatasetText text = datasetText(dataset, l);
        auto* box = new QCheckBox;
        box->setObjectName("exportDatasetCheck");
        // All boxes share one object name, so the key is stored as a property to tell them apart.
        box->setProperty("dataset", QString::fromLatin1(csvDatasetInfo(dataset).key));
        box->setAccessibleName(text.title);
        // Checked before toggled is connected. The signal would run refresh(), which at this point
        // passes its own guard, as the busy bar exists, but would then use the CSV button and the
        // range row before they are created.
        box->setChecked(true);
        track(box);
        ListRow* row = actionRow(text.icon, text.title, text.subtitle, box);
        row->setObjectName("exportDatasetRow");
        row->setClickable(true);
        // A click anywhere on the row acts like one on the box. The row itself stays enabled while
        // the page is busy, hence the test of the box. With the box as context, the connection
        // ends when it is deleted.
        connect(row, &ListRow::clicked, box, [box] {
            if (box->isEnabled()) box->toggle();
        });
        // The dataset is captured by value because the loop variable is gone when the signal
        // arrives. refresh() is needed as the CSV button is off while nothing is selected.
        connect(box, &QCheckBox::toggled, this, [this, dataset](bool on) {
            if (on)
                selected_.insert(dataset);
            else
                selected_.erase(dataset);
            refresh();
        });
        datasetBoxes_.emplace_back(dataset, box);
        rows << row;
    }

    // The clear button and the chevron share the trailing place, and refresh() shows exactly one
    // of them: the button when a range is set, the chevron when none is.
    auto* rangeTrailing = new QWidget;
    auto* rangeTrailingRow = new QHBoxLayout(rangeTrailing);
    rangeTrailingRow->setContentsMargins(0, 0, 0, 0);
    rangeClear_ = createIconButton(QStringLiteral("close"), l.commonDelete());
    rangeClear_->setObjectName("exportDateRangeClear");
    rangeChevron_ = new IconLabel(QStringLiteral("chevron_right"), 24);
    rangeTrailingRow->addWidget(rangeClear_);
    rangeTrailingRow->addWidget(rangeChevron_);
    track(rangeClear_);
    rangeRow_ = actionRow(QStringLiteral("date_range"), l.exportDateRange(), l.exportDateRangeAll(), rangeTrailing);
    rangeRow_->setObjectName("exportDateRangeRow");
    rangeRow_->setClickable(true);
    track(rangeRow_);
    connect(rangeRow_, &ListRow::clicked, this, [this] {
        if (!busy_) pickRange();
    });
    connect(rangeClear_, &QToolButton::clicked, this, [this] { setDateRange(std::nullopt); });
    rows << rangeRow_;

    archivedRow_ = new SwitchRow(l.exportIncludeArchived(), {}, includeArchived_);
    archivedRow_->setObjectName("exportIncludeArchived");
    // Only the flag is stored; nothing else on the page depends on it, so no refresh follows. The
    // BOM switch below works the same way.
    connect(archivedRow_, &SwitchRow::toggled, this, [this](bool v) { includeArchived_ = v; });
    track(archivedRow_);
    rows << archivedRow_;
    bomRow_ = new SwitchRow(l.exportBom(), l.exportBomSubtitle(), includeBom_);
    bomRow_->setObjectName("exportBom");
    connect(bomRow_, &SwitchRow::toggled, this, [this](bool v) { includeBom_ = v; });
    track(bomRow_);
    rows << bomRow_;

    // Not tracked like the other buttons, because it also needs at least one selected dataset.
    csvButton_ = createButton(l.exportCsvButton(), ButtonVariant::tonal, QStringLiteral("download"));
    csvButton_->setObjectName("exportCsvButton");
    connect(csvButton_, &QPushButton::clicked, this, [this] { flows_->exportCsv(); });
    rows << csvButton_;

    // Makes a button that is named, connected and tracked in one go, so an action added through it
    // is disabled during work without further code. The page is the context of the connection.
    const auto button = [&](const QString& text, ButtonVariant variant, const char* name, auto slot) {
        QPushButton* b = createButton(text, variant);
        b->setObjectName(name);
        connect(b, &QPushButton::clicked, this, slot);
        track(b);
        return b;
    };

    rows << sectionHeader(l.exportSectionJson());
    rows << actionRow(
        QStringLiteral("inventory_2"), l.exportJsonTitle(), l.exportJsonSubtitle(),
        button(l.exportJsonButton(), ButtonVariant::filled, "exportJsonButton", [this] { flows_->exportJson(); }));

    rows << sectionHeader(l.exportSectionSqlite());
    rows << actionRow(QStringLiteral("storage"), l.exportSqliteTitle(), {},
                      button(l.exportSqliteButton(), ButtonVariant::filled, "exportSqliteButton",
                             [this] { flows_->exportSqlite(); }));
    // Starts as off only for show: encryption_ has no value yet, so refresh() keeps the switch
    // disabled until the real state has been loaded.
    encryptionRow_ = new SwitchRow(l.exportEncryptionTitle(), l.exportEncryptionDisabled(), false);
    encryptionRow_->setObjectName("exportEncryptionSwitch");
    connect(encryptionRow_, &SwitchRow::toggled, this, [this](bool requested) {
        // The switch follows the state only after a successful change.
        encryptionRow_->setValue(encryption_.value_or(false));
        flows_->toggleEncryption(requested);
    });
    rows << encryptionRow_;
    rows << actionRow(QStringLiteral("restore_page"), l.exportSqliteRestore(), l.exportSqliteRestoreSubtitle(),
                      button(l.exportSqliteRestoreButton(), ButtonVariant::outlined, "exportSqliteRestoreButton",
                             [this] { flows_->pickSqliteRestore(); }));
    // The body stays for the life of the page, and rebuildLocalBackups() exchanges only the rows
    // in its layout.
    auto* backupsBody = new QWidget;
    backupsList_ = new QVBoxLayout(backupsBody);
    backupsList_->setContentsMargins(spacing::xl, 0, 0, 0);
    backupsList_->setSpacing(0);
    backupsRow_ = new ExpandableRow(l.exportLocalBackups(), backupsBody);
    backupsRow_->setObjectName("exportLocalBackups");
    rows << backupsRow_;

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setObjectName("exportDivider");
    rows << divider;

    rows << sectionHeader(l.exportEncryptedSection());
    rows << actionRow(QStringLiteral("lock"), l.exportEncryptedJson(), l.exportEncryptedJsonSubtitle(),
                      button(l.exportEncryptedButton(), ButtonVariant::filled, "exportEncryptedJsonButton",
                             [this] { flows_->exportEncrypted(false); }));
    rows << actionRow(QStringLiteral("lock"), l.exportEncryptedSqlite(), l.exportEncryptedSqliteSubtitle(),
                      button(l.exportEncryptedButton(), ButtonVariant::filled, "exportEncryptedSqliteButton",
                             [this] { flows_->exportEncrypted(true); }));
    rows << actionRow(QStringLiteral("lock_open"), l.exportEncryptedRestore(), l.exportEncryptedRestoreSubtitle(),
                      button(l.exportRestorePickButton(), ButtonVariant::outlined, "exportEncryptedRestoreButton",
                             [this] { flows_->restoreEncryptedBackup(); }));

    rows << sectionHeader(l.exportSectionRestore());
    rows << actionRow(QStringLiteral("restore"), l.exportRestorePick(), l.exportRestorePickSubtitle(),
                      button(l.exportRestorePickButton(), ButtonVariant::outlined, "exportRestorePickButton",
                             [this] { flows_->pickRestoreFile(); }));
    // An empty holder with a fixed place in the list. rebuildRestoreBlock() fills it once a file
    // has been picked or an error has to be shown.
    restoreBlock_ = new QWidget;
    restoreBlock_->setObjectName("exportRestoreBlock");
    restoreBlockColumn_ = new QVBoxLayout(restoreBlock_);
    restoreBlockColumn_->setContentsMargins(0, 0, 0, 0);
    restoreBlockColumn_->setSpacing(spacing::sm);
    rows << restoreBlock_;
    list_->setRows(rows);
    // Both rebuilds need the layouts created above, so they come last. They bring the dynamic
    // parts in line with the current state, such as the subtitle for no backups.
    rebuildLocalBackups();
    rebuildRestoreBlock();
}

// Copies the page's state into the widgets and creates none, so it can be called after any change.
// Before buildStatic() has run there is nothing to update, and the missing busy bar serves as the
// sign of that.
void DataExportPage::refresh() {
    if (!busyBar_) return;
    const AppLocalizations& l = l10nOrEnglish(this);
    busyStrip_->setVisible(busy_);
    busyText_->setText(busyLabel_);
    // Work may run without a label; then only the bar is shown and the text takes no space.
    busyText_->setVisible(!busyLabel_.isEmpty());
    for (QWidget* w : actionControls_) w->setEnabled(!busy_);
    // Idle alone is not enough here, as an export with no dataset would have nothing to write.
    csvButton_->setEnabled(!busy_ && !selected_.empty());
    rangeRow_->setSubtitle(range_ ? dayText(range_->first) + QStringLiteral(" \u2013 ") + dayText(range_->second)
                                  : l.exportDateRangeAll());
    rangeClear_->setVisible(range_.has_value());
    rangeChevron_->setVisible(!range_.has_value());
    // An unknown state is drawn as off, and the line that sets enabled keeps the switch locked, so
    // nobody can toggle from a state that was never read.
    encryptionRow_->setValue(encryption_.value_or(false));
    encryptionRow_->setSubtitle(encryption_.value_or(false) ? l.exportEncryptionEnabled() : l.exportEncryptionDisabled());
    encryptionRow_->setEnabled(!busy_ && encryption_.has_value());
    // These buttons come and go with their rows, so they are looked up by name instead of being
    // kept in actionControls_, where a deleted one would leave a dangling pointer. The restore
    // button below is found the same way.
    for (auto* b : backupsRow_->body()->findChildren<QToolButton*>("exportLocalBackupDelete")) b->setEnabled(!busy_);
    if (auto* restoreButton = restoreBlock_->findChild<QPushButton*>("exportRestoreAction"))
        restoreButton->setEnabled(!busy_);
}

// Replaces all rows with the current content of backups_. It does not read the store itself, so
// callers update backups_ first.
void DataExportPage::rebuildLocalBackups() {
    const AppLocalizations& l = l10nOrEnglish(this);
    // takeAt(0) shortens the layout each time and returns null once it is empty, which ends the
    // loop.
    while (QLayoutItem* item = backupsList_->takeAt(0)) {
        dropExportRow(item);
    }
    backupsRow_->setSubtitle(backups_.empty() ? l.exportLocalBackupsEmpty()
                                              : l.exportLocalBackupsCount(qint64(backups_.size())));
    for (const auto& backup : backups_) {
        QToolButton* del = createIconButton(QStringLiteral("delete"), l.commonDelete());
        del->setObjectName("exportLocalBackupDelete");
        // Set here as well as in refresh(), so a row built while work is running starts out
        // disabled.
        del->setEnabled(!busy_);
        auto* row = new ListRow;
        row->setObjectName("exportLocalBackupRow");
        row->setTitle(qs(backup.fileName));
        // Two labels exist: kind "pre-migration" has its own, and any other kind is shown as a
        // backup made before a restore.
        row->setSubtitle((backup.kind == "pre-migration" ? l.exportLocalBackupPreMigration()
                                                         : l.exportLocalBackupPreRestore()) +
                         QStringLiteral(" \u00B7 ") + qs(formatExportBytes(backup.sizeBytes)));
        row->setTrailing(del);
        // Captures a copy of the entry, because backups_ is replaced on every reload and a
        // reference into it would not survive that.
        connect(del, &QToolButton::clicked, this, [this, backup] { deleteLocalBackup(backup); });
        backupsList_->addWidget(row);
    }
}

// Rebuilds the block from up to three parts that depend on separate state: the picked file, an
// error, and the preview card. A file and an error can therefore appear together, and with none of
// the three the block is empty.
void DataExportPage::rebuildRestoreBlock() {
    const AppLocalizations& l = l10nOrEnglish(this);
    while (QLayoutItem* item = restoreBlockColumn_->takeAt(0)) {
        dropExportRow(item);
    }
    if (picked_) {
        auto* row = actionRow(QStringLiteral("description"), qs(picked_->name),
                              l.exportRestoreFileSize(qint64(picked_->bytes.size())));
        row->setObjectName("exportRestoreFileRow");
        restoreBlockColumn_->addWidget(row);
    }
    if (restoreError_) {
        auto* card = new AppCard(QMargins(spacing::lg, spacing::md, spacing::lg, spacing::md));
        card->setObjectName("exportRestoreErrorCard");
        auto* line = new QHBoxLayout;
        auto* icon = new IconLabel(QStringLiteral("error"), 24);
        icon->setColor(palette().color(QPalette::BrightText));
        icon->setProperty("role", "error");
        auto* text = exportLabel(*restoreError_, TextStyle::bodyMedium, TextColor::error);
        // Messages can be long, for example those that name a place inside the document, so the
        // line wraps instead of widening the page.
        text->setWordWrap(true);
        text->setObjectName("exportRestoreErrorText");
        line->addWidget(icon, 0, Qt::AlignTop);
        line->addWidget(text, 1);
        card->column()->addLayout(line);
        restoreBlockColumn_->addWidget(card);
    }
    // The preview card and its restore button need both the bundle that was read and the preview
    // made for it; without either one there is nothing to confirm.
    if (!bundle_ || !preview_) return;
    const RestorePreview& p = *preview_;
    auto* card = new AppCard(QMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg));
    card->setObjectName("exportRestorePreviewCard");
    card->column()->setSpacing(spacing::sm);
    card->addWidget(exportLabel(l.exportRestorePreviewTitle(), TextStyle::titleMedium));
    const ExportRowCounts& c = p.bundleCounts;
    // Only five of the counted lists are shown, to keep the line short; the conflict total below
    // is taken from the whole set of counts.
    auto* counts = exportLabel(l.exportRestoreCounts(c.accounts, c.assets, c.activities, c.quotes, c.holdingsSnapshots),
                               TextStyle::bodyMedium);
    counts->setObjectName("exportRestoreCounts");
    counts->setWordWrap(true);
    card->addWidget(counts);
    // One number for all lists together. Above zero the line is drawn in the error colour,
    // otherwise it says that there are no conflicts.
    const std::int64_t conflicts = exportRowTotal(p.conflicts);
    auto* conflictLine = conflicts > 0
                             ? exportLabel(l.exportRestoreConflicts(conflicts), TextStyle::bodySmall, TextColor::error)
                             : exportLabel(l.exportRestoreNoConflicts(), TextStyle::bodySmall, TextColor::primary);
    conflictLine->setObjectName("exportRestoreConflictLine");
    conflictLine->setWordWrap(true);
    card->addWidget(conflictLine);
    if (!p.warnings.empty()) {
        auto* count = exportLabel(l.exportRestoreWarnings(qint64(p.warnings.size())), TextStyle::bodySmall);
        count->setObjectName("exportRestoreWarnings");
        card->addWidget(count);
        // At most three warnings are spelled out, under a line that gives the full number: with
        // seven warnings the line says 7 and three bullets follow.
        for (std::size_t i = 0; i < p.warnings.size() && i < 3; ++i) {
            auto* w = exportLabel(QStringLiteral("\u2022 ") + qs(p.warnings[i]), TextStyle::bodySmall);
            w->setObjectName("exportRestoreWarning");
            w->setWordWrap(true);
            card->addWidget(w);
        }
    }
    if (!p.ignored.empty()) {
        // Lists and columns the format lacks are read past: say which, so nothing goes missing unnoticed.
        auto* ignored = exportLabel(l.exportRestoreIgnored(qs(ignoredNamesText(p.ignored, 10))), TextStyle::bodySmall,
                                    TextColor::onSurfaceVariant);
        ignored->setObjectName("exportRestoreIgnored");
        ignored->setWordWrap(true);
        card->addWidget(ignored);
    }
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    card->addWidget(divider);
    card->addWidget(exportLabel(l.exportRestoreMode(), TextStyle::titleSmall));
    // The group makes the two options exclude each other, and as a child of the card it is deleted
    // together with it.
    auto* group = new QButtonGroup(card);
    const auto option = [&](RestoreMode m, const QString& title, const QString& subtitle, const char* name) {
        auto* radio = new QRadioButton(title);
        radio->setObjectName(name);
        // Taken from mode_, so the choice outlives a rebuild of the block. It is set before the
        // connection below, so building the card does not write the mode back.
        radio->setChecked(mode_ == m);
        group->addButton(radio);
        connect(radio, &QRadioButton::toggled, this, [this, m](bool on) {
            // A change makes both buttons emit, one off and one on; only the one switched on may
            // store its mode.
            if (on) mode_ = m;
        });
        card->addWidget(radio);
        auto* sub = exportLabel(subtitle, TextStyle::bodySmall, TextColor::onSurfaceVariant);
        sub->setWordWrap(true);
        sub->setContentsMargins(spacing::xl, 0, 0, 0);
        card->addWidget(sub);
    };
    option(RestoreMode::merge, l.exportRestoreMerge(), l.exportRestoreMergeSubtitle(), "exportRestoreMerge");
    option(RestoreMode::replace, l.exportRestoreReplace(), l.exportRestoreReplaceSubtitle(), "exportRestoreReplace");
    auto* actionLine = new QHBoxLayout;
    actionLine->addStretch(1);
    QPushButton* restoreButton = createButton(l.exportRestoreAction(), ButtonVariant::filled, QStringLiteral("restore"));
    restoreButton->setObjectName("exportRestoreAction");
    // A card built during work starts with the button off; refresh() later finds it by its name
    // and turns it on.
    restoreButton->setEnabled(!busy_);
    connect(restoreButton, &QPushButton::clicked, this, [this] { flows_->restore(); });
    actionLine->addWidget(restoreButton);
    card->column()->addLayout(actionLine);
    restoreBlockColumn_->addWidget(card);
}

// The single place in this file where the busy state changes. A label passed with false is
// dropped, so an old text cannot show up at the start of the next action.
void DataExportPage::setBusy(bool busy, const QString& label) {
    busy_ = busy;
    busyLabel_ = busy ? label : QString();
    refresh();
}

// Throws the unwrapped error again so that the catch clauses can choose the text by type. Bundle
// messages are placed inside a localized sentence, and a size limit is formatted for reading.
QString DataExportPage::describeError(std::exception_ptr error) const {
    const AppLocalizations& l = l10nOrEnglish(this);
    try {
        std::rethrow_exception(unwrapFutureException(error));
    } catch (const BundleValidationException& e) {
        return l.exportRestoreInvalid(qs(e.message()));
    } catch (const RestoreFileTooLargeException& e) {
        return l.exportRestoreFileTooLarge(qs(formatExportBytes(e.limitBytes())));
    } catch (const db::SecretStoreNotLastingException&) {
        return l.exportEncryptionNeedsLastingStore();
    } catch (const db::NotADatabaseImageException&) {
        return l.exportSqliteNotAnImage();
    } catch (...) {
        // Inside the handler the current exception is the unwrapped one, so the general text is
        // made from the real cause.
        return failureText(std::current_exception());
    }
}

void DataExportPage::showError(std::exception_ptr error) {
    AppSnackbar::show(this, describeError(error), true);
}

QFuture<std::shared_ptr<const KernelResult>> DataExportPage::kernelResult() {
    return container().read(kernelResultProvider.future());
}

// Invalidates the three together, so that none of them goes on serving a result from before the
// change while the others are renewed.
void DataExportPage::invalidateProjection() {
    ProviderContainer& c = container();
    c.invalidate(kernelResultProvider);
    c.invalidate(holdingsDataProvider);
    c.invalidate(projectionStateProvider);
}

void DataExportPage::pickRange() {
    const auto now = container().read(clockProvider)->now().toLocal();
    const CivilDate today = now.date();
    // Without an earlier choice the dialog opens on the last 365 days, which is 31536000 seconds:
    // from 1 June 2025 back to 1 June 2024. Across a leap day the start falls one day later, so 1
    // March 2024 leads to 2 March 2023.
    const DayRange initial = range_ ? *range_ : DayRange{now.addSeconds(-31536000).date(), today};
    whenFinished(showDateRangeDialog(this, initial, today), this, [this](QFuture<std::optional<DayRange>> done) {
        // A dialog closed without a choice gives an empty optional, and the present range stays as
        // it is.
        if (const auto picked = done.result()) setDateRange(*picked);
    });
}

// Both values are read into locals before either member changes, so a failure in the second read
// cannot leave half of a new state.
void DataExportPage::loadEncryptionState() {
    try {
        auto controller = container().read(databaseMaintenanceControllerProvider);
        const bool encrypted = controller->isEncryptionEnabled();
        auto backups = controller->localBackups();
        encryption_ = encrypted;
        backups_ = std::move(backups);
    } catch (...) {
        // After a failure the encryption state counts as unknown, which locks the switch, while
        // backups_ keeps its former entries. The rebuild and refresh below run in both cases.
        encryption_.reset();
    }
    rebuildLocalBackups();
    refresh();
}

// Lets a failure pass to the caller, unlike loadEncryptionState(). The assignment happens only
// after a successful read, so the old rows stay visible otherwise.
void DataExportPage::reloadLocalBackups() {
    backups_ = container().read(databaseMaintenanceControllerProvider)->localBackups();
    rebuildLocalBackups();
    refresh();
}

// Asks first and deletes only after a yes. The lambda keeps its own copy of the path, because the
// answer comes after this function has returned and the entry it was given may be gone by then.
void DataExportPage::deleteLocalBackup(const db::DatabaseBackupInfo& backup) {
    const AppLocalizations& l = l10nOrEnglish(this);
    ConfirmDialogOptions options;
    options.destructive = true;
    whenFinished(showConfirmDialog(this, l.exportLocalBackupDelete(), qs(backup.fileName), options), this,
                 [this, path = backup.path](QFuture<bool> answer) {
                     if (!answer.result()) return;
                     // A failure is shown and the list keeps what it showed.
                     if (!runWrite(this, [&] {
                             // Deleting and reading the list again run under one guard, so the
                             // success message appears only when both have worked.
                             container().read(databaseMaintenanceControllerProvider)->deleteLocalBackup(path);
                             reloadLocalBackups();
                         }))
                         return;
                     // The texts are looked up again here, since the reference taken above belongs
                     // to a call that has already ended.
                     AppSnackbar::show(this, l10nOrEnglish(this).commonDeleteSuccess());
                 });
}

}  // namespace qv
