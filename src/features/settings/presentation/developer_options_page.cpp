/*
 * Builds the developer options page and runs its actions: visibility switches, experimental flags,
 * test data, deletions, cache clearing and the lock. The constructor creates the rows once,
 * without texts, and connects them. build() then finds them by object name and fills in texts and
 * states from the watched providers, so a name must be the same in both places. Switches write to
 * a provider and do not keep the setting themselves. Long actions set a busy flag, schedule a
 * rebuild that blocks their row, and clear the flag when their future finishes. Callbacks that run
 * later hold the page by QPointer, since it may be closed by then.
 */
#include "features/settings/presentation/developer_options_page.h"

#include "core/async/continue_on.h"
#include "core/exposure/feature_exposure.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/compact_switch.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/failure_snackbar.h"
#include "core/widgets/forms/expandable_row.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/grouped_section.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/theme.h"
#include "core/widgets/write_failure.h"
#include "features/settings/data/factory_reset_service.h"
#include "features/settings/data/health_providers.h"
#include "features/settings/data/test_data_service.h"
#include "features/settings/presentation/logging_settings_section.h"
#include "features/settings/presentation/widgets/diagnostics_settings_section.h"
#include "features/settings/presentation/widgets/sacsea_ntusa_data_dialog.h"
#include "features/sync/session/session_providers.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/message_args.h"
#include "platform/exposure/exposure_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace qv {

namespace {

// The order matters: moduleName() uses the value as an index into its table.
enum class ExperimentalModule { data, dashboard, activity, import, mail };

// Describes one flag row. The title and subtitle are functions and not strings, so each build()
// gets them in the language in use at that moment. They are plain function pointers, so the
// lambdas given for them cannot capture anything.
struct ExperimentalFeatureSpec {
    const char* key;
    ExperimentalModule module;
    QString (*title)(const AppLocalizations&);
    QString (*subtitle)(const AppLocalizations&);
};

using L = const AppLocalizations&;

// The thirteen flags, in the order the page lists them.
const std::vector<ExperimentalFeatureSpec>& experimentalFeatures() {
    using M = ExperimentalModule;
    // Built on the first call and shared afterwards by the constructor and build(). The order here
    // decides the order of rows within a module, while the order of the modules comes from the
    // constructor's loop. A new entry needs no other change unless it brings a new module.
    static const std::vector<ExperimentalFeatureSpec> specs = {
        {"experimental.dataExport", M::data, [](L l) { return l.exportPageTitle(); },
         [](L l) { return l.settingsExportBackupSubtitle(); }},
        {"experimental.platformManagement", M::data, [](L l) { return l.platformsTitle(); },
         [](L l) { return l.settingsPlatformsSubtitle(); }},
        {"experimental.assetClassification", M::data, [](L l) { return l.assetsProfileTitle(); },
         [](L l) { return l.assetsProfileSubtitle(); }},
        {"experimental.assetDetailAdvanced", M::data, [](L l) { return l.experimentalAssetDetailAdvanced(); },
         [](L l) { return l.experimentalAssetDetailAdvancedSubtitle(); }},
        {"experimental.taxonomyManagement", M::data, [](L l) { return l.settingsTaxonomies(); },
         [](L l) { return l.settingsTaxonomiesSubtitle(); }},
        {"experimental.accountAdvancedFields", M::data, [](L l) { return l.experimentalAccountAdvancedFields(); },
         [](L l) { return l.experimentalAccountAdvancedFieldsSubtitle(); }},
        {"experimental.dataOverviewExtraMetrics", M::dashboard,
         [](L l) { return l.experimentalDataOverviewExtraMetrics(); },
         [](L l) { return l.experimentalDataOverviewExtraMetricsSubtitle(); }},
        {"experimental.activityAdvancedFields", M::activity,
         [](L l) { return l.experimentalActivityAdvancedFields(); },
         [](L l) { return l.experimentalActivityAdvancedFieldsSubtitle(); }},
        {"experimental.activityExtraTypes", M::activity, [](L l) { return l.experimentalActivityExtraTypes(); },
         [](L l) { return l.experimentalActivityExtraTypesSubtitle(); }},
        {"experimental.importAdvancedFields", M::import, [](L l) { return l.experimentalImportAdvancedFields(); },
         [](L l) { return l.experimentalImportAdvancedFieldsSubtitle(); }},
        {"experimental.mailAdvancedFields", M::mail, [](L l) { return l.experimentalMailAdvancedFields(); },
         [](L l) { return l.experimentalMailAdvancedFieldsSubtitle(); }},
        {"experimental.mailExtraTradeSides", M::mail, [](L l) { return l.experimentalMailExtraTradeSides(); },
         [](L l) { return l.experimentalMailExtraTradeSidesSubtitle(); }},
        {"experimental.mailRotateAddress", M::mail, [](L l) { return l.experimentalMailRotateAddress(); },
         [](L l) { return l.experimentalMailRotateAddressSubtitle(); }},
    };
    return specs;
}

// The switch has no default, so a compiler can warn when a new module has no label. The return
// after it serves only values outside the enum.
QString moduleLabel(L l, ExperimentalModule m) {
    switch (m) {
    case ExperimentalModule::data: return l.experimentalModuleData();
    case ExperimentalModule::dashboard: return l.experimentalModuleDashboard();
    case ExperimentalModule::activity: return l.experimentalModuleActivity();
    case ExperimentalModule::import: return l.experimentalModuleImport();
    case ExperimentalModule::mail: return l.experimentalModuleMail();
    }
    return {};
}

// All flags of a module share its icon, as the constructor asks for it by module and not by flag.
const char* moduleIcon(ExperimentalModule m) {
    switch (m) {
    case ExperimentalModule::data: return "dataset";
    case ExperimentalModule::dashboard: return "dashboard";
    case ExperimentalModule::activity: return "edit_note";
    case ExperimentalModule::import: return "upload_file";
    case ExperimentalModule::mail: return "mark_email_read";
    }
    return "science";
}

// The constructor and build() both get the name from here, so they cannot drift apart. The key
// experimental.mailRotateAddress gives developerFlagRow:experimental.mailRotateAddress.
QString flagRowName(const char* key) {
    return QStringLiteral("developerFlagRow:") + QString::fromLatin1(key);
}

// An untranslated name for use in object names, so a header is found in any language. The table
// follows the enum: activity has the value 2 and picks the third entry. A new module needs its
// name at the same position here.
QString moduleName(ExperimentalModule m) {
    static const char* names[] = {"data", "dashboard", "activity", "import", "mail"};
    return QString::fromLatin1(names[static_cast<int>(m)]);
}

// A plain-text title over a block, bold in the kit's small title style.
QLabel* developerSectionTitle(QWidget* parent, const QString& name) {
    // The text stays empty here. build() finds the label by its name and sets the text in the
    // current language.
    auto* label = new AppSectionHeader(QString(), parent);
    label->setObjectName(name);
    return label;
}

// A collapsible section's header lines up with the rows of the other blocks.
const QMargins kCollapsibleMargins(spacing::lg, spacing::xs, spacing::md, spacing::xs);

}  // namespace

// Creates every row once and connects its handler. Texts, switch values and enabled states are
// left to build(), which can run many times without creating the rows or connecting them again.
DeveloperOptionsPage::DeveloperOptionsPage(Navigate push, Navigate go, QWidget* parent)
    : ConsumerWidget(parent), push_(std::move(push)), go_(std::move(go)) {
    setObjectName("DeveloperOptionsPage");
    auto* list = new ScrollColumn(760, spacing::xxl);
    list->setObjectName("developerOptionsList");
    // Collects the blocks from top to bottom. Their order in this list is their order on the page,
    // and the column gets them all at the end.
    QList<QWidget*> rows;

    // 1. What the page is for.
    auto* card = new AppCard(QMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg));
    card->setObjectName("developerHeaderCard");
    auto* cardRow = new QWidget(card);
    auto* cardLayout = new QHBoxLayout(cardRow);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(spacing::md);
    auto* science = new IconLabel(QStringLiteral("science"), 28, cardRow);
    science->setObjectName("developerHeaderIcon");
    cardLayout->addWidget(science, 0, Qt::AlignTop);
    headerText_ = new QLabel(cardRow);
    headerText_->setObjectName("developerHeaderText");
    // Plain text keeps characters such as < in a translation from being read as markup.
    headerText_->setTextFormat(Qt::PlainText);
    headerText_->setWordWrap(true);
    setTextStyle(headerText_, TextStyle::bodyMedium);
    cardLayout->addWidget(headerText_, 1);
    card->addWidget(cardRow);
    rows << card;

    // 2–3. Category visibility.
    rows << developerSectionTitle(this, "developerCategoryHeader");
    auto* categories = new AppGroupedSection;
    rows << categories;
    // Hands the row back after adding it, so that a row can be created, added and connected in one
    // go.
    auto addTo = [](AppGroupedSection* section, ListRow* row) {
        section->addRow(row);
        return row;
    };
    // The handler only writes the new value. What the switch shows is set again in build() from
    // the exposure state, which that method watches.
    addTo(categories, addSwitchRow("developerCategoryDeveloperToolsRow", "construction", [this](bool on) {
        runWrite(this, [&] {
            container().read(featureExposureProvider.notifier())->setCategory(FeatureCategory::developerTools, on);
        });
    }));
    addTo(categories, addSwitchRow("developerCategoryExperimentalRow", "science", [this](bool on) {
        runWrite(this, [&] {
            container().read(featureExposureProvider.notifier())->setCategory(FeatureCategory::experimental, on);
        });
    }));
    auto* resetCategories = addTo(categories, addRow("developerResetCategoriesRow", "restart_alt", false));
    connect(resetCategories, &ListRow::clicked, this, [this] {
        // runWrite() returns false when the write failed. The message about the reset must not
        // appear then.
        if (!runWrite(this, [&] { container().read(featureExposureProvider.notifier())->resetCategories(); })) return;
        AppSnackbar::show(this, l10nOrEnglish(this).developerCategoriesReset());
    });

    // 4. Experimental flags, one group per module.
    flagsBody_ = new QWidget;
    auto* flagsColumn = new QVBoxLayout(flagsBody_);
    flagsColumn->setContentsMargins(0, 0, 0, 0);
    flagsColumn->setSpacing(spacing::sm);
    // The modules are listed by hand because an enum cannot be iterated. build() has the same list
    // for the headers, so a new module must be added in both places, or its flags get no rows or
    // its header no text.
    for (auto module : {ExperimentalModule::data, ExperimentalModule::dashboard, ExperimentalModule::activity,
                        ExperimentalModule::import, ExperimentalModule::mail}) {
        // The header and the group are created at the first flag that matches, so a module without
        // flags leaves no empty section behind.
        AppGroupedSection* group = nullptr;
        for (const auto& spec : experimentalFeatures()) {
            if (spec.module != module) continue;
            if (!group) {
                flagsColumn->addWidget(
                    developerSectionTitle(flagsBody_, QStringLiteral("developerModuleHeader:") + moduleName(module)));
                group = new AppGroupedSection;
                flagsColumn->addWidget(group);
            }
            // The handler captures its own string, since setFeatureFlag() is called with the key
            // long after this loop has ended.
            const std::string key = spec.key;
            auto* row = addSwitchRow("", moduleIcon(module), [this, key](bool on) {
                runWrite(this, [&] { container().read(featureExposureProvider.notifier())->setFeatureFlag(key, on); });
            });
            // Set after creation because addSwitchRow() takes a C string, while this name is put
            // together at run time.
            row->setObjectName(flagRowName(spec.key));
            group->addRow(row);
        }
    }
    // The whole body with the flags goes into one collapsible row. Its title is empty until
    // build() sets it.
    auto* flags = new ExpandableRow(QString(), flagsBody_);
    flags->setObjectName("developerFlagsSection");
    flags->setContentsMargins(kCollapsibleMargins);
    rows << new AppGroupedSection({flags});

    // 5–6. Debug tools.
    rows << developerSectionTitle(this, "developerToolsHeader");
    auto* tools = new AppGroupedSection;
    rows << tools;
    auto* targets = addTo(tools, addRow("developerWidgetTargetsRow", "track_changes", true));
    connect(targets, &ListRow::clicked, this, [this] {
        // The navigation callbacks may be empty, and calling an empty std::function throws, so
        // each use checks first.
        if (push_) push_("/developer/widget-targets");
    });
    // Only this switch goes through a method instead of writing directly, because turning it off
    // needs a confirmation and both directions run asynchronously.
    addTo(tools, addSwitchRow("developerTestDataRow", "science", [this](bool on) { toggleTestData(on); }));
    auto* resetData = addTo(tools, addRow("developerTestDataResetRow", "restart_alt", false));
    connect(resetData, &ListRow::clicked, this, [this] { resetTestData(); });
    auto* deleteLocal = addTo(tools, addRow("developerDeleteLocalDataRow", "delete_forever", false));
    connect(deleteLocal, &ListRow::clicked, this, [this] { deleteLocalData(); });
    auto* deleteCloud = addTo(tools, addRow("developerDeleteCloudAccountRow", "cloud_off", false));
    connect(deleteCloud, &ListRow::clicked, this, [this] { deleteCloudAccount(); });
    auto* clearCache = addTo(tools, addRow("developerClearProjectionCacheRow", "cleaning_services", false));
    connect(clearCache, &ListRow::clicked, this, [this] { clearProjectionCache(); });

    // 7–8. Logging and diagnostics, closed at first.
    auto* logging = new ExpandableRow(QString(), new LoggingSettingsSection(push_));
    logging->setObjectName("developerLoggingSection");
    logging->setContentsMargins(kCollapsibleMargins);
    rows << new AppGroupedSection({logging});
    auto* diagnostics = new ExpandableRow(QString(), new DiagnosticsSettingsSection(push_));
    diagnostics->setObjectName("developerDiagnosticsSection");
    diagnostics->setContentsMargins(kCollapsibleMargins);
    rows << new AppGroupedSection({diagnostics});

    // 9–10. Legacy pages.
    rows << developerSectionTitle(this, "developerLegacyHeader");
    auto* legacy = new AppGroupedSection;
    rows << legacy;
    // Three rows that differ only in name, icon and route. Each handler captures its own copy of
    // the route, because the loop variables change with every pass.
    for (auto [name, icon, to] : {std::tuple{"developerLegacyOverviewRow", "dashboard", "/legacy/overview"},
                                  std::tuple{"developerLegacyPortfolioRow", "pie_chart", "/legacy/portfolio"},
                                  std::tuple{"developerLegacyReportsRow", "insights", "/legacy/reports"}}) {
        auto* r = addTo(legacy, addRow(name, icon, true));
        connect(r, &ListRow::clicked, this, [this, to = std::string(to)] {
            if (push_) push_(to);
        });
    }

    // 11–12. The lock.
    rows << developerSectionTitle(this, "developerLockHeader");
    auto* lockGroup = new AppGroupedSection;
    rows << lockGroup;
    auto* lock = addTo(lockGroup, addRow("developerLockRow", "lock", false));
    connect(lock, &ListRow::clicked, this, [this] { lockDeveloper(); });

    // The rows are handed over only now, when the list is complete.
    list->setRows(rows);
    // The title is empty like the other texts. The page is kept as a member so that build() can
    // set it.
    appPage_ = AppPage::fill(this, QString(), list, {}, nullptr);
}

// Creates a clickable row without a title and without adding it anywhere, so the caller has to put
// it into a section. The chevron is asked for by the rows that push another page. Rows that act in
// place leave the trailing slot free for a switch or a spinner.
ListRow* DeveloperOptionsPage::addRow(const char* name, const char* icon, bool chevron) {
    auto* row = new ListRow;
    row->setObjectName(name);
    row->setLeading(new IconLabel(QString::fromLatin1(icon), 22));
    row->setClickable(true);
    if (chevron) row->setTrailing(new IconLabel(QStringLiteral("chevron_right"), 20));
    return row;
}

// The switch starts as off, which says nothing about the stored value; build() sets the real one.
// It sits in the trailing slot, where rowSwitch() looks for it.
ListRow* DeveloperOptionsPage::addSwitchRow(const char* name, const char* icon, std::function<void(bool)> onChanged) {
    auto* row = addRow(name, icon, false);
    auto* toggle = new CompactSwitch(false, std::move(onChanged), QString());
    toggle->setObjectName("developerRowSwitch");
    row->setTrailing(toggle);
    // A click anywhere on the row flips the switch, when it can be changed.
    connect(row, &ListRow::clicked, toggle, [toggle] {
        // With the experimental category hidden the flag switches are disabled, and a click on the
        // row then changes nothing.
        if (toggle->isEnabled()) toggle->click();
    });
    return row;
}

// Searches the whole tree below the page and returns null when no ListRow has the name. build()
// uses many results unchecked, so renaming a row in the constructor means renaming it there as
// well.
ListRow* DeveloperOptionsPage::row(const QString& name) const {
    return findChild<ListRow*>(name);
}

// Also null when the trailing widget is something other than a switch, such as a spinner or a
// chevron.
CompactSwitch* DeveloperOptionsPage::rowSwitch(const QString& name) const {
    auto* r = row(name);
    return r ? qobject_cast<CompactSwitch*>(r->trailing()) : nullptr;
}

ExpandableRow* DeveloperOptionsPage::section(const QString& name) const {
    return findChild<ExpandableRow*>(name);
}

// Puts a spinner into the trailing slot or takes it out. build() calls it on every run, so it has
// to cope with being told the same state twice. Whatever was in the slot is replaced and not
// restored, so it suits only rows whose slot is otherwise free, as the three rows that use it are.
void DeveloperOptionsPage::setBusy(ListRow* row, bool busy) {
    if (busy) {
        auto* spinner = new ProgressSpinner(18);
        spinner->setObjectName("developerRowSpinner");
        row->setTrailing(spinner);
    } else if (qobject_cast<ProgressSpinner*>(row->trailing())) {
        row->setTrailing(nullptr);
    }
}

// Gives a destructive row the error colour while it can be used and a muted one while it cannot.
// The colours are read from the theme on each call, so a rebuild after a theme change brings them
// up to date.
void DeveloperOptionsPage::styleDanger(ListRow* row, bool enabled) {
    const auto& colors = Theme::of(this).colors;
    const QColor colour = enabled ? colors.error : colors.onSurfaceVariant;
    row->titleLabel()->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(colour)));
    if (auto* icon = qobject_cast<IconLabel*>(row->leading())) icon->setColor(colour);
    row->setClickable(enabled);
    row->setEnabled(enabled);
}

// Brings all rows in line with the current language, the theme, the watched providers and the busy
// flags. It creates no rows, and apart from signedIn_ it changes only what is displayed. Handlers
// therefore change a flag and schedule a rebuild instead of touching the rows themselves.
void DeveloperOptionsPage::build() {
    const AppLocalizations& l = l10nOrEnglish(this);
    const FeatureExposureState exposure = watch(featureExposureProvider);
    const auto seeded = watch(testDataSeededProvider);
    // True only once a loaded value says so. While the provider is loading or after it failed, the
    // test data counts as absent: the switch shows off and the reset row is hidden.
    const bool isSeeded = seeded.isData() && seeded.valueOrNull() && *seeded.valueOrNull();
    const auto session = watch(sessionControllerProvider);
    // Loaded data can still hold an empty optional, which means that nobody is signed in. The
    // result is a member because deleteCloudAccount() checks it again when the row is clicked.
    signedIn_ = session.isData() && session.valueOrNull() && session.valueOrNull()->has_value();

    appPage_->setTitle(l.developerOptionsTitle());
    headerText_->setText(l.developerOptionsSubtitle() + QLatin1Char('\n') + l.developerWarning());
    if (auto* icon = findChild<IconLabel*>("developerHeaderIcon")) icon->setColor(Theme::of(this).colors.primary);
    auto title = [this](const char* name, const QString& text) {
        if (auto* label = findChild<QLabel*>(name)) label->setText(text);
    };
    title("developerCategoryHeader", l.developerCategoryVisibility());
    title("developerToolsHeader", l.developerToolsSection());
    title("developerLegacyHeader", l.legacyPages());
    title("developerLockHeader", l.settingsDeveloper());
    // Sets the texts of one row, and skips a name that is not found. The accessible name is the
    // title alone, without the subtitle.
    auto set = [this](const char* name, const QString& t, const QString& subtitle) {
        if (ListRow* r = row(name)) {
            r->setTitle(t);
            r->setSubtitle(subtitle);
            r->setAccessibleName(t);
        }
    };

    set("developerCategoryDeveloperToolsRow", l.developerCategoryDeveloperTools(),
        l.developerCategoryDeveloperToolsSubtitle());
    rowSwitch("developerCategoryDeveloperToolsRow")
        ->setValue(exposure.isCategoryVisible(FeatureCategory::developerTools));
    set("developerCategoryExperimentalRow", l.developerCategoryExperimental(),
        l.developerCategoryExperimentalSubtitle());
    // Needed twice: for the category's own switch and, further down, to decide whether the flag
    // rows can be used at all.
    const bool experimental = exposure.isCategoryVisible(FeatureCategory::experimental);
    rowSwitch("developerCategoryExperimentalRow")->setValue(experimental);
    set("developerResetCategoriesRow", l.developerResetCategories(), QString());

    section("developerFlagsSection")->setTitle(l.developerExperimentalFlags());
    // Headers are looked up by the same composed name that the constructor gave them,
    // developerModuleHeader:mail for example.
    for (auto module : {ExperimentalModule::data, ExperimentalModule::dashboard, ExperimentalModule::activity,
                        ExperimentalModule::import, ExperimentalModule::mail})
        if (auto* label = findChild<QLabel*>(QStringLiteral("developerModuleHeader:") + moduleName(module)))
            label->setText(moduleLabel(l, module));
    for (const auto& spec : experimentalFeatures()) {
        const QString name = flagRowName(spec.key);
        if (ListRow* r = row(name)) {
            r->setTitle(spec.title(l));
            r->setSubtitle(spec.subtitle(l));
            // Off whenever the category is hidden, and then it cannot be changed.
            rowSwitch(name)->setValue(experimental && exposure.isExperimentalFeatureEnabled(spec.key));
            // With the category hidden, a flag that is stored as on gives false && true, so its
            // switch shows off and is disabled. Once the category is visible again, the next build
            // shows whatever is stored.
            rowSwitch(name)->setEnabled(experimental);
            // The row stops reacting together with its switch, since a click on the row would
            // otherwise still look like an action.
            r->setClickable(experimental);
        }
    }

    set("developerWidgetTargetsRow", l.developerWidgetTargets(), l.developerWidgetTargetsSubtitle());
    set("developerTestDataRow", l.settingsTestData(), l.settingsTestDataSubtitle());
    rowSwitch("developerTestDataRow")->setValue(isSeeded);
    // Blocked while an action on the test data runs, so that creating, clearing and resetting
    // cannot overlap.
    rowSwitch("developerTestDataRow")->setEnabled(!testDataBusy_);
    set("developerTestDataResetRow", l.settingsTestDataReset(), l.settingsTestDataResetSubtitle());
    ListRow* reset = row("developerTestDataResetRow");
    // There is nothing to reset without test data, so the row appears only when some is present.
    reset->setVisible(isSeeded);
    reset->setClickable(!testDataBusy_);
    // The spinner for all three test data actions is shown on this row, because the slot of the
    // row above holds the switch.
    setBusy(reset, testDataBusy_);

    set("developerDeleteLocalDataRow", l.developerDeleteLocalData(), l.developerDeleteLocalDataSubtitle());
    // A running deletion disables its own row, so it cannot be started twice from there.
    styleDanger(row("developerDeleteLocalDataRow"), !localDeleteBusy_);
    setBusy(row("developerDeleteLocalDataRow"), localDeleteBusy_);
    set("developerDeleteCloudAccountRow", l.cloudSyncDeleteAccount(),
        signedIn_ ? l.developerCloudDeleteAccountSubtitle() : l.developerCloudDeleteAccountSignInRequired());
    // Needs a session and no running deletion. Without a session the subtitle above says that
    // signing in is required, so the disabled row explains itself.
    styleDanger(row("developerDeleteCloudAccountRow"), signedIn_ && !cloudDeleteBusy_);
    setBusy(row("developerDeleteCloudAccountRow"), cloudDeleteBusy_);
    set("developerClearProjectionCacheRow", l.projectionClearCache(), l.projectionClearCacheSubtitle());

    section("developerLoggingSection")->setTitle(l.settingsLogging());
    section("developerDiagnosticsSection")->setTitle(l.settingsDiagnostics());
    set("developerLegacyOverviewRow", l.developerLegacyOverview(), QString());
    set("developerLegacyPortfolioRow", l.developerLegacyHoldings(), QString());
    set("developerLegacyReportsRow", l.developerLegacyReports(), QString());
    set("developerLockRow", l.developerLock(), l.developerLockConfirmMessage());
}

// Turning the switch on creates the data at once. Turning it off removes data, so it asks first
// and acts only on a yes.
void DeveloperOptionsPage::toggleTestData(bool on) {
    if (testDataBusy_) return;
    auto controller = container().read(testDataControllerProvider);
    if (on) {
        runTestDataAction([controller] { return controller->seed(); }, l10nOrEnglish(this).settingsTestDataCreated());
        return;
    }
    // The switch shows what is stored until the removal has run.
    scheduleRebuild();
    const auto& l = l10nOrEnglish(this);
    QPointer<DeveloperOptionsPage> self(this);
    whenFinished(showConfirmDialog(this, l.settingsTestDataConfirmTitle(), l.settingsTestDataConfirmMessage()), this,
                 [self, controller](QFuture<bool> answer) {
                     // The order of the checks matters. A dialog's future can finish without a
                     // result, and result() may only be read when there is one. A closed page, no
                     // result and a plain no all end here without a change.
                     if (!self || !answer.isValid() || answer.resultCount() == 0 || !answer.result()) return;
                     self->runTestDataAction([controller] { return controller->clear(); },
                                             l10nOrEnglish(self).settingsTestDataCleared());
                 });
}

// Goes through the same runner as the switch and reports success with the same message as creating
// the data, since fresh data is there afterwards too.
void DeveloperOptionsPage::resetTestData() {
    if (testDataBusy_) return;
    auto controller = container().read(testDataControllerProvider);
    runTestDataAction([controller] { return controller->reset(); }, l10nOrEnglish(this).settingsTestDataCreated());
}

// Runs one action on the test data from start to end: it sets the busy flag, starts the operation,
// waits for it without blocking, reports the outcome and clears the flag. The operation is passed
// as a function so that the flag is already set when it starts.
void DeveloperOptionsPage::runTestDataAction(const std::function<QFuture<void>()>& operation, const QString& success) {
    testDataBusy_ = true;
    scheduleRebuild();
    QPointer<DeveloperOptionsPage> self(this);
    QFuture<void> running;
    try {
        // The operation can throw before it returns a future. No callback would then follow, so
        // the handler below has to clear the flag and show the error itself.
        running = operation();
    } catch (const std::exception& e) {
        testDataBusy_ = false;
        scheduleRebuild();
        AppSnackbar::show(this, QString::fromUtf8(e.what()), true);
        return;
    }
    whenFinished(running, this, [self, success](QFuture<void> done) {
        if (!self) return;
        // A failure has already been shown when this returns false, so only success needs a
        // message here.
        if (finishedElseSnackbar(self, done)) AppSnackbar::show(self, success);
        // Cleared after success and failure alike. Otherwise the switch and the reset row would
        // stay blocked for as long as the page lives.
        self->testDataBusy_ = false;
        self->scheduleRebuild();
    });
}

// Asks first, then resets the local data. Success leads to the start route, while a failure keeps
// the page open with its row usable again.
void DeveloperOptionsPage::deleteLocalData() {
    if (localDeleteBusy_) return;
    QPointer<DeveloperOptionsPage> self(this);
    whenFinished(showDeleteLocalDataDialog(this), this, [self](QFuture<bool> answer) {
        if (!self || answer.resultCount() == 0 || !answer.result()) return;
        // Set only after a yes, so a cancelled dialog leaves the row as it was.
        self->localDeleteBusy_ = true;
        self->scheduleRebuild();
        QFuture<void> reset;
        try {
            reset = self->container().read(factoryResetServiceProvider)->reset();
        } catch (...) {
            // A reset that throws at once is turned into a future that has failed. Both kinds of
            // failure then reach the one handler below, which would otherwise need a second copy
            // of the error path.
            QFutureInterface<void> failed;
            failed.reportStarted();
            failed.reportException(QUnhandledException(std::current_exception()));
            failed.reportFinished();
            reset = failed.future();
        }
        whenFinished(reset, self, [self](QFuture<void> done) {
            if (!self) return;
            try {
                // The future has already finished, so this does not block. It is called because it
                // rethrows the exception stored in the future, if there is one.
                done.waitForFinished();
                AppSnackbar::show(self, l10nOrEnglish(self).developerDeleteLocalDataDone());
                // Done before navigating, as the page may be gone once go_ has run. The member
                // must not be touched after that call.
                self->localDeleteBusy_ = false;
                if (self->go_) self->go_("/");
                return;
            } catch (...) {
                // An exception that comes through a QFuture may be wrapped, as the one reported
                // above is, so it is unwrapped before its text is shown.
                const QString reason = exceptionText(unwrapFutureException(std::current_exception()));
                AppSnackbar::show(self, l10nOrEnglish(self).developerDeleteLocalDataFailed(reason), true);
            }
            self->localDeleteBusy_ = false;
            self->scheduleRebuild();
        });
    });
}

// Deletes the cloud account after a dialog that also asks whether the local data should go. It
// follows the same steps as deleteLocalData(), but the page stays open whatever the outcome.
void DeveloperOptionsPage::deleteCloudAccount() {
    if (cloudDeleteBusy_) return;
    const auto& l = l10nOrEnglish(this);
    // The row is disabled without a session, so this covers calls that do not come through a click
    // on an enabled row.
    if (!signedIn_) {
        AppSnackbar::show(this, l.developerCloudDeleteAccountSignInRequired(), true);
        return;
    }
    QPointer<DeveloperOptionsPage> self(this);
    whenFinished(showDeleteCloudAccountDialog(this), this, [self](QFuture<std::optional<DeleteCloudAccountAnswer>> answer) {
        // The result is an optional: an empty one means that the dialog was left without agreeing.
        // It has to be checked before deleteLocal is read from it.
        if (!self || answer.resultCount() == 0 || !answer.result()) return;
        const bool deleteLocal = answer.result()->deleteLocal;
        self->cloudDeleteBusy_ = true;
        self->scheduleRebuild();
        QFuture<void> deleting;
        try {
            deleting = self->container().read(sessionControllerProvider.notifier())->deleteAccount(deleteLocal);
        } catch (...) {
            // An exception thrown at the start becomes a failed future here too, so that the
            // handler below sees every failure.
            QFutureInterface<void> failed;
            failed.reportStarted();
            failed.reportException(QUnhandledException(std::current_exception()));
            failed.reportFinished();
            deleting = failed.future();
        }
        whenFinished(deleting, self, [self](QFuture<void> done) {
            if (!self) return;
            try {
                // Does not wait any more, but rethrows a stored failure, so the success message is
                // reached only when the deletion went through.
                done.waitForFinished();
                AppSnackbar::show(self, l10nOrEnglish(self).cloudSyncDeleteAccountDone());
            } catch (...) {
                const QString reason = exceptionText(unwrapFutureException(std::current_exception()));
                AppSnackbar::show(self, l10nOrEnglish(self).cloudSyncDeleteAccountFailed(reason), true);
            }
            // Both outcomes come here, as no navigation follows. The rebuild takes the spinner
            // away and enables the row only if a session is still there.
            self->cloudDeleteBusy_ = false;
            self->scheduleRebuild();
        });
    });
}

// Starts without a question, unlike the deletions above, and reports when the clearing has
// finished.
void DeveloperOptionsPage::clearProjectionCache() {
    QPointer<DeveloperOptionsPage> self(this);
    // One transaction; the kernel result is invalidated even when it fails, and a failure is shown.
    whenFinished(qv::clearProjectionCache(container()), this, [self](QFuture<void> done) {
        // When the clearing failed, the helper has shown the error already, so the success message
        // is skipped.
        if (!self || !finishedElseSnackbar(self, done)) return;
        AppSnackbar::show(self, l10nOrEnglish(self).projectionCacheCleared());
    });
}

// Asks, locks the developer options through the exposure provider and leaves for the settings
// page. Each step runs only if the one before it succeeded.
void DeveloperOptionsPage::lockDeveloper() {
    const auto& l = l10nOrEnglish(this);
    QPointer<DeveloperOptionsPage> self(this);
    whenFinished(showConfirmDialog(this, l.developerLockConfirmTitle(), l.developerLockConfirmMessage()), this,
                 [self](QFuture<bool> answer) {
                     if (!self || answer.resultCount() == 0 || !answer.result()) return;
                     // If the lock could not be written, the page stays open and no message claims
                     // that it worked.
                     if (!runWrite(self, [&] { self->container().read(featureExposureProvider.notifier())->lockDeveloper(); }))
                         return;
                     const QString done = l10nOrEnglish(self).developerLocked();
                     // The snackbar lives in the window, so it outlasts this page.
                     AppSnackbar::show(self, done);
                     // Navigation comes last, because it may destroy the page, and the message
                     // above still needs it as its context.
                     if (self->go_) self->go_("/settings");
                 });
}

}  // namespace qv
