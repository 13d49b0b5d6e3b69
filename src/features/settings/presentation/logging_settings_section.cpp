/*
 * Shows the log settings as a group of rows and writes each change back through the settings
 * controller. The constructor creates the rows once and keeps them by name; build() then fills in
 * texts, values and visibility from the watched settings. Clicks go the other way, to a switch, a
 * picker, the log panel or the deletion, and a changed setting comes back through build(). The row
 * names are the link between these parts, so a name must be the same in all of them.
 */
#include "features/settings/presentation/logging_settings_section.h"

#include "core/async/continue_on.h"
#include "core/domain/log_verbosity.h"
#include "core/localization/l10n_ext.h"
#include "core/logging/app_logger.h"
#include "core/logging/log_pipeline.h"
#include "core/logging/log_settings.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/compact_switch.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/grouped_section.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "core/widgets/write_failure.h"
#include "features/settings/presentation/selection_dialog.h"
#include "features/settings/presentation/settings_row.h"
#include "l10n/generated/app_localizations.h"
#include "platform/services/app_service_providers.h"
#include "portfolio/presentation/catalog_text_table.h"

#include <QPointer>
#include <QVBoxLayout>

#include <array>

namespace qv {
namespace {

// The order here is the order of the choices in the level picker.
constexpr std::array<LogVerbosity, 5> kLevels{LogVerbosity::verbose, LogVerbosity::debug, LogVerbosity::info,
                                              LogVerbosity::warning, LogVerbosity::error};
// Choices for the size of one file in megabytes; the list below holds the choices for the number
// of retained files.
const std::vector<int> kSizes{1, 2, 5, 10};
const std::vector<int> kCounts{2, 3, 5, 10};

QString levelLabel(const AppLocalizations& l10n, LogVerbosity level) {
    using L = AppLocalizations;
    static constexpr std::array<CatalogText, 5> kTexts{&L::settingsLogLevelVerbose, &L::settingsLogLevelDebug,
                                                       &L::settingsLogLevelInfo, &L::settingsLogLevelWarning,
                                                       &L::settingsLogLevelError};
    // Stops the build when a level is added without a text here. It compares only the counts, so
    // the order of the texts still has to be kept by hand.
    static_assert(kTexts.size() == std::tuple_size_v<std::remove_cvref_t<decltype(allLogVerbosities())>>);
    return catalogTextByEnum(l10n, kTexts, level, &L::settingsLogLevelWarning);
}

}  // namespace

// Without a pipeline, or with one that has no directory, there is nothing on disk to clear.
// `deleted` means that the clearing ran, not that files were found. An exception from it passes to
// the caller, which shows its text.
LogDeletion deleteLogFilesNow() {
    auto pipeline = LogPipeline::current();
    if (!pipeline || !pipeline->directoryPath()) return LogDeletion::nothingToDelete;
    pipeline->clearLogFiles();
    return LogDeletion::deleted;
}

// The rows appear in the order of the addRow() calls. Texts and real values are missing at this
// point; the switches start as off until build() sets them.
LoggingSettingsSection::LoggingSettingsSection(std::function<void(const std::string&)> push, QWidget* parent)
    : ConsumerWidget(parent), push_(std::move(push)) {
    setObjectName("LoggingSettingsSection");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* group = new AppGroupedSection;
    layout->addWidget(group);
    // addRow() gets the group back from this property, so it has to be set before the first row is
    // added.
    setProperty("group", QVariant::fromValue<QObject*>(group));
    // The handler only writes the setting. The rows that depend on it are shown or hidden when
    // build() runs with the new settings.
    enabled_ = new CompactSwitch(false, [this](bool on) {
        runWrite(this, [&] { container().read(loggingSettingsControllerProvider.notifier())->setEnabled(on); });
    }, {});
    addRow("settingsLogEnabledRow", "bug_report", false)->setTrailing(enabled_);
    addRow("settingsLogLevelRow", "filter_list", true);
    toFile_ = new CompactSwitch(false, [this](bool on) {
        runWrite(this, [&] { container().read(loggingSettingsControllerProvider.notifier())->setWriteToFile(on); });
    }, {});
    addRow("settingsLogToFileRow", "save_alt", false)->setTrailing(toFile_);
    addRow("settingsLogMaxFileSizeRow", "data_usage", true);
    addRow("settingsLogRetainedFilesRow", "layers", true);
    addRow("settingsLogOpenPanelRow", "article", true);
    addRow("settingsLogClearRow", "delete_outline", false);

    // For the two switch rows a click anywhere on the row is passed on to the switch, so both ways
    // run the same handler. The map sorts by name, which affects only the order of connecting, not
    // of the rows.
    const std::map<std::string, std::function<void()>> actions{
        {"settingsLogEnabledRow", [this] { enabled_->click(); }},
        {"settingsLogLevelRow", [this] { pickLevel(); }},
        {"settingsLogToFileRow", [this] { toFile_->click(); }},
        {"settingsLogMaxFileSizeRow", [this] { pickNumber("settingsLogMaxFileSizeRow"); }},
        {"settingsLogRetainedFilesRow", [this] { pickNumber("settingsLogRetainedFilesRow"); }},
        {"settingsLogOpenPanelRow",
         [this] {
             if (push_) push_("/settings/logs");
         }},
        {"settingsLogClearRow", [this] { deleteLogFiles(); }},
    };
    for (const auto& [name, action] : actions) {
        // at() throws for a name that no addRow() call has used, so a mistyped key shows up as
        // soon as the section is created.
        ListRow* r = rows_.at(name).first;
        r->setClickable(true);
        connect(r, &ListRow::clicked, this, action);
    }
}

// Puts a divider above each row but the first and stores it with the row, so that build() can hide
// the two together. A name must be used once: a second use would replace the entry, and the
// earlier row could no longer be reached by build().
ListRow* LoggingSettingsSection::addRow(const char* name, const QString& icon, bool chevron) {
    auto* group = static_cast<AppGroupedSection*>(property("group").value<QObject*>());
    QWidget* divider = nullptr;
    if (!rows_.empty()) {
        divider = new AppGroupDivider;
        group->addRow(divider);
    }
    ListRow* row = createSettingsRow(name, icon, chevron);
    group->addRow(row);
    rows_[name] = {row, divider};
    return row;
}

// Gives null for an unknown name, unlike the at() lookups inside this class, which throw.
ListRow* LoggingSettingsSection::row(const QString& name) const {
    const auto it = rows_.find(name.toStdString());
    return it == rows_.end() ? nullptr : it->second.first;
}

// With logging off only the first row is shown. With logging on but file output off, five rows are
// shown and the two about file size and retained files stay hidden; with both on, all seven are
// there.
void LoggingSettingsSection::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    const LogSettings s = watch(loggingSettingsControllerProvider);
    const ColorScheme& scheme = Theme::of(this).colors;
    // Covers the icons of all rows in one pass, so they follow a theme change. Chevrons are told
    // apart by their object name and get the fainter outline colour.
    for (IconLabel* icon : findChildren<IconLabel*>())
        icon->setColor(icon->objectName() == "settingsRowChevron" ? scheme.outline : scheme.onSurfaceVariant);
    auto set = [this](const char* name, const QString& title, const QString& subtitle, bool shown) {
        auto [r, divider] = rows_.at(name);
        r->setTitle(title);
        r->setSubtitle(subtitle);
        r->setVisible(shown);
        // The divider follows its row, otherwise a hidden row would leave two lines next to each
        // other. The first row has none.
        if (divider) divider->setVisible(shown);
    };
    set("settingsLogEnabledRow", l10n.settingsLogEnabled(), l10n.settingsLogEnabledSubtitle(), true);
    enabled_->setValue(s.enabled);
    enabled_->setToolTip(l10n.settingsLogEnabled());
    set("settingsLogLevelRow", l10n.settingsLogLevel(), levelLabel(l10n, s.verbosity), s.enabled);
    set("settingsLogToFileRow", l10n.settingsLogToFile(), l10n.settingsLogToFileSubtitle(), s.enabled);
    toFile_->setValue(s.writeToFile);
    toFile_->setToolTip(l10n.settingsLogToFile());
    set("settingsLogMaxFileSizeRow", l10n.settingsLogMaxFileSize(), l10n.settingsLogMaxFileSizeValue(s.maxFileSizeMb),
        s.enabled && s.writeToFile);
    set("settingsLogRetainedFilesRow", l10n.settingsLogRetainedFiles(),
        l10n.settingsLogRetainedFilesValue(s.retainedFileCount), s.enabled && s.writeToFile);
    set("settingsLogOpenPanelRow", l10n.settingsLogOpenPanel(), l10n.settingsLogOpenPanelSubtitle(), s.enabled);
    set("settingsLogClearRow", l10n.settingsLogClear(), l10n.settingsLogClearSubtitle(), s.enabled);
}

// Reads the current level once to preselect it in the dialog. The chosen one is written through
// the section pointer that the callback receives.
void LoggingSettingsSection::pickLevel() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    pickOneOf(
        this, l10n.settingsLogLevel(), kLevels, container().read(loggingSettingsControllerProvider).verbosity,
        [&](LogVerbosity v) { return levelLabel(l10n, v); }, "LogLevelPicker",
        [](const QPointer<LoggingSettingsSection>& self, LogVerbosity level) {
            runWrite(self, [&] {
                self->container().read(loggingSettingsControllerProvider.notifier())->setVerbosity(level);
            });
        });
}

// Serves both number rows: the size row's name selects megabytes, and any other name selects the
// number of retained files.
void LoggingSettingsSection::pickNumber(const char* name) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    const bool size = std::string(name) == "settingsLogMaxFileSizeRow";
    const LogSettings s = container().read(loggingSettingsControllerProvider);
    // The label function captures `size` by reference and must not be kept after this call. The
    // last function copies it, since it applies a choice that the user makes later.
    pickOneOf(
        this, size ? l10n.settingsLogMaxFileSize() : l10n.settingsLogRetainedFiles(), size ? kSizes : kCounts,
        size ? s.maxFileSizeMb : s.retainedFileCount,
        [&](int n) { return size ? l10n.settingsLogMaxFileSizeValue(n) : l10n.settingsLogRetainedFilesValue(n); },
        size ? "LogFileSizePicker" : "LogRetainedFilesPicker",
        [size](const QPointer<LoggingSettingsSection>& self, int n) {
            auto notifier = self->container().read(loggingSettingsControllerProvider.notifier());
            runWrite(self, [&] {
                if (size)
                    notifier->setMaxFileSizeMb(n);
                else
                    notifier->setRetainedFileCount(n);
            });
        });
}

void LoggingSettingsSection::deleteLogFiles() {
    // Blocks a second confirmation while one is open. Both callbacks below clear the flag, so each
    // way the dialog can end lets the user try again.
    if (deleting_) return;
    deleting_ = true;
    const AppLocalizations& l10n = l10nOrEnglish(this);
    QPointer<LoggingSettingsSection> self(this);
    whenFinished(
        showConfirmDialog(this, l10n.settingsLogClearConfirmTitle(), l10n.settingsLogClearConfirmMessage(),
                          {.confirmLabel = {}, .destructive = true}),
        this,
        [self](const QFuture<bool>& confirmed) {
            // The section can be destroyed while the dialog is open, so nothing of it is used
            // before this check.
            if (!self) return;
            self->deleting_ = false;
            if (!confirmed.result()) return;
            const AppLocalizations& t = l10nOrEnglish(self);
            // The deletion works on files and can throw; the exception's text goes into an error
            // snack bar, and the success message is skipped.
            try {
                if (deleteLogFilesNow() == LogDeletion::nothingToDelete) {
                    AppSnackbar::show(self, t.settingsLogClearNothing());
                    return;
                }
            } catch (const std::exception& e) {
                AppSnackbar::show(self, QString::fromUtf8(e.what()), true);
                return;
            }
            // Logged after the deletion, because an entry written before it would be removed with
            // the files.
            self->container().read(taggedLoggerProvider("日志")).info("已删除全部日志文件");
            AppSnackbar::show(self, t.settingsLogClearSuccess());
        },
        [self] {
            if (self) self->deleting_ = false;
        });
}

}  // namespace qv
