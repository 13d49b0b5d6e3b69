/*
 * Lists the diagnostic tools as rows of one group, where a tap either opens another page or runs a
 * check on the spot. A constant table drives it: the constructor creates the rows and connects
 * them, and `build` fills in texts and colours, finding the rows by the object names from that
 * table. A row with a location hands it to the `push` function, the others call a method of the
 * section. The longer checks mark their row busy, wait for a future and report through a snackbar
 * or a dialog, looking first whether the section still exists.
 */
#include "features/settings/presentation/widgets/diagnostics_settings_section.h"

#include "core/async/continue_on.h"
#include "core/diagnostics/diagnostics_service.h"
#include "core/localization/l10n_ext.h"
#include "core/market_data/registry/provider_health.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/failure_snackbar.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/grouped_section.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/theme.h"
#include "features/quotes/data/quote_sync_controller.h"
#include "features/settings/data/diagnostics_providers.h"
#include "features/settings/data/health_providers.h"
#include "features/settings/presentation/settings_row.h"
#include "l10n/generated/app_localizations.h"
#include "platform/diagnostics/diagnostics_providers.h"
#include "portfolio/presentation/source_health_list.h"
#include "portfolio/presentation/widgets/projection_health_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace qv {
namespace {

// One row of the table. The name is the key for everything else: it becomes the row's object name,
// `build` uses it to set the texts, and rows without a location are told apart by it. A new row
// therefore needs an entry in `build` too, and without a location also a branch in the
// constructor.
struct DiagnosticsRowDef {
    const char* name;
    const char* icon;
    const char* location;  // nullptr: an action of the section
    bool chevron;
};
// In the order shown; the projection health card sits after the second row.
constexpr DiagnosticsRowDef kDiagnosticsRows[] = {
    {"diagnosticsNetworkRow", "wifi_tethering", nullptr, true},
    {"diagnosticsDatabaseRow", "storage", nullptr, true},
    {"diagnosticsQuotesRow", "request_quote", "/settings/quotes", true},
    {"diagnosticsQuoteImportRow", "upload_file", "/settings/quote-import", true},
    {"diagnosticsQuoteHealthRow", "monitor_heart", nullptr, true},
    {"diagnosticsTestSourcesRow", "speed", nullptr, true},
    {"diagnosticsHealthRow", "health_and_safety", "/settings/health", true},
    {"diagnosticsSyncRow", "sync_problem", "/settings/sync/diagnostics", true},
    {"diagnosticsImportsRow", "history", "/settings/imports", true},
    {"diagnosticsReviewRow", "rate_review", "/settings/review", true},
    {"diagnosticsDuplicatesRow", "content_copy", "/settings/duplicates", true},
    {"diagnosticsTransfersRow", "swap_horiz", "/settings/transfers", true},
    {"diagnosticsLimitsRow", "savings", "/settings/limits", true},
    {"diagnosticsProfilesRow", "manage_accounts", "/settings/profiles", true},
    {"diagnosticsHoldingsRow", "inventory_2", "/settings/holdings", true},
    {"diagnosticsLotsRow", "layers", "/settings/lots", true},
    {"diagnosticsFxConflictsRow", "currency_exchange", "/settings/fx-conflicts", true},
    {"diagnosticsClearCacheRow", "delete_sweep", nullptr, false},
};

QString diagQ(const std::string& s) {
    return QString::fromStdString(s);
}

// A titled dialog with one Done button around `body`, `height` tall (at most, unless `fixedHeight`).
AppDialog* showDoneDialog(QWidget* context, const QString& title, QWidget* body, int width, int height,
                          bool fixedHeight) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    column->setSpacing(spacing::md);
    column->addWidget(AppDialog::titleLabel(title, content));
    // The width leaves room for the padding on both sides. With `fixedHeight` minimum and maximum
    // are equal, so the body keeps that height even with little in it; otherwise it may be smaller
    // and `height` is just the upper limit.
    body->setMinimumSize(width - 2 * spacing::xl, fixedHeight ? height : 0);
    body->setMaximumHeight(height);
    column->addWidget(body, 1);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    QPushButton* done = createButton(l10n.commonDone(), ButtonVariant::text);
    done->setObjectName("diagnosticsDialogDone");
    actions->addWidget(done);
    column->addLayout(actions);
    AppDialogOptions options;
    options.maxWidth = width;
    AppDialog* dialog = AppDialog::show(context, content, options);
    // Connected last, because the dialog exists only once `show` has returned. With the dialog as
    // context the connection ends together with it.
    QObject::connect(done, &QPushButton::clicked, dialog, [dialog] { dialog->done(); });
    return dialog;
}

}  // namespace

// Creates and connects the rows once, without texts; those come from `build`, which can run again
// without making new rows. `push` may be empty, in which case the rows with a location do nothing
// when tapped.
DiagnosticsSettingsSection::DiagnosticsSettingsSection(std::function<void(const std::string&)> push, QWidget* parent)
    : ConsumerWidget(parent), push_(std::move(push)) {
    setObjectName("DiagnosticsSettingsSection");
    auto* group = new AppGroupedSection;
    group->setObjectName("diagnosticsGroup");
    bool first = true;
    for (const DiagnosticsRowDef& def : kDiagnosticsRows) {
        // The divider goes in front of each row but the first, so none is left over at the end of
        // the group.
        if (!first) group->addRow(new AppGroupDivider);
        first = false;
        ListRow* row = createSettingsRow(def.name, QString::fromLatin1(def.icon), def.chevron);
        row->setClickable(true);
        // A `std::string`, so that the comparisons below look at the characters and not at the
        // pointers.
        const std::string name = def.name;
        if (def.location) {
            const std::string location = def.location;
            connect(row, &ListRow::clicked, this, [this, location] {
                if (push_) push_(location);
            });
        } else {
            // The name is captured by value, since the loop variable is gone by the time of a tap.
            // A name without a branch here makes the tap do nothing.
            connect(row, &ListRow::clicked, this, [this, name] {
                if (name == "diagnosticsNetworkRow") checkNetwork();
                else if (name == "diagnosticsDatabaseRow") checkDatabase();
                else if (name == "diagnosticsQuoteHealthRow") showFreshness();
                else if (name == "diagnosticsTestSourcesRow") testDataSources();
                else if (name == "diagnosticsClearCacheRow") clearCache();
            });
        }
        group->addRow(row);
        if (name == "diagnosticsDatabaseRow") {
            // The card brings just the divider above it; the one below is added by the next pass
            // of the loop.
            group->addRow(new AppGroupDivider);
            auto* card = new ProjectionHealthCard;
            card->setObjectName("diagnosticsProjectionHealth");
            group->addRow(card);
        }
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(group);
}

// Gives nullptr for a name that no row carries.
ListRow* DiagnosticsSettingsSection::row(const QString& name) const {
    return findChild<ListRow*>(name);
}

void DiagnosticsSettingsSection::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    // Uses the row without a null check, so each name passed here must also be in
    // `kDiagnosticsRows`.
    const auto set = [&](const char* name, const QString& title, const QString& subtitle) {
        row(QString::fromLatin1(name))->setTitle(title);
        row(QString::fromLatin1(name))->setSubtitle(subtitle);
    };
    set("diagnosticsNetworkRow", l10n.settingsNetworkCheck(), l10n.settingsNetworkCheckSubtitle());
    set("diagnosticsDatabaseRow", l10n.settingsDatabaseCheck(), l10n.settingsDatabaseCheckSubtitle());
    set("diagnosticsQuotesRow", l10n.quoteListTitle(), l10n.quotePageLabel(1));
    set("diagnosticsQuoteImportRow", l10n.quoteImportTitle(), l10n.quoteImportEmptyMessage());
    // Watched and not just read, so that a new report brings the counts in the subtitle up to
    // date.
    const AsyncValue<FreshnessReport> freshness = watch(freshnessReportProvider);
    // This text stays whenever there is no report to count, whatever the reason.
    QString quoteHealth = l10n.commonLoading();
    if (const FreshnessReport* report = freshness.valueOrNull()) {
        // Counts the entries marked stale: with two stale accounts out of five and no stale asset,
        // the subtitle is given 2 and 0.
        const auto stale = [](const std::vector<FreshnessEntry>& entries) {
            return qint64(std::count_if(entries.begin(), entries.end(), [](const FreshnessEntry& e) { return e.stale; }));
        };
        quoteHealth = l10n.settingsQuoteHealthSubtitle(stale(report->accounts), stale(report->assets));
    }
    set("diagnosticsQuoteHealthRow", l10n.settingsQuoteHealth(), quoteHealth);
    set("diagnosticsTestSourcesRow", l10n.settingsTestSources(), l10n.settingsTestSourcesSubtitle());
    set("diagnosticsHealthRow", l10n.healthCenterTitle(), l10n.healthCenterSubtitle());
    set("diagnosticsSyncRow", l10n.cloudSyncDiagnostics(), QString());
    set("diagnosticsImportsRow", l10n.importsHistoryTitle(), l10n.importsHistorySubtitle());
    set("diagnosticsReviewRow", l10n.needsReviewTitle(), l10n.needsReviewEmpty());
    set("diagnosticsDuplicatesRow", l10n.duplicatesTitle(), l10n.duplicatesEmpty());
    set("diagnosticsTransfersRow", l10n.transfersReviewTitle(), l10n.transfersReviewEmpty());
    set("diagnosticsLimitsRow", l10n.limitsTitle(), l10n.limitsEmpty());
    set("diagnosticsProfilesRow", l10n.profilesTitle(), l10n.profilesRestart());
    set("diagnosticsHoldingsRow", l10n.exportDatasetHoldings(), l10n.holdingsSubtitle());
    set("diagnosticsLotsRow", l10n.lotsTitle(), l10n.lotsSubtitle());
    set("diagnosticsFxConflictsRow", l10n.fxConflictsTitle(), l10n.fxConflictsSubtitle());
    set("diagnosticsClearCacheRow", l10n.projectionClearCache(), l10n.projectionClearCacheSubtitle());
    const ColorScheme& scheme = Theme::of(this).colors;
    // The icons are picked by the names that `createSettingsRow` and `setBusy` give them, so icons
    // under other names, such as those inside the health card, are left alone. Setting the colours
    // here lets them follow the theme at each build.
    for (IconLabel* icon : findChildren<IconLabel*>())
        if (icon->objectName() == "settingsRowIcon" || icon->objectName() == "settingsRowChevron")
            icon->setColor(icon->objectName() == "settingsRowChevron" ? scheme.outline : scheme.onSurfaceVariant);
}

// While a check runs its row shows a small progress circle in place of the chevron and ignores taps.
void DiagnosticsSettingsSection::setBusy(const char* rowName, bool busy) {
    // Turning busy off puts a chevron at the end whatever was there before, so this suits only
    // rows that have one in the table.
    ListRow* r = row(QString::fromLatin1(rowName));
    if (busy) {
        auto* spinner = new ProgressSpinner(20);
        spinner->setObjectName("diagnosticsRowBusy");
        r->setTrailing(spinner);
    } else {
        auto* arrow = new IconLabel(QStringLiteral("chevron_right"), 20);
        // The same name as in `createSettingsRow`, so that later builds find this arrow too. Its
        // colour is set right here because no build needs to follow.
        arrow->setObjectName("settingsRowChevron");
        arrow->setColor(Theme::of(this).colors.outline);
        r->setTrailing(arrow);
    }
    r->setClickable(!busy);
}

// Shows a circle on the row while the check runs and reports the outcome in a snackbar. The flag
// stops a second run even when the method is called other than by a tap on the row.
void DiagnosticsSettingsSection::checkNetwork() {
    if (networkRunning_) return;
    networkRunning_ = true;
    setBusy("diagnosticsNetworkRow", true);
    // The check can outlast the section, for instance when the page is closed. The pointer then
    // becomes null and the callback leaves without touching anything.
    QPointer<DiagnosticsSettingsSection> self(this);
    whenFinished(container().read(diagnosticsServiceProvider)->checkNetwork(), this, [self](auto done) {
        if (!self) return;
        // Flag and row are released before the result is read, so every outcome leaves the row
        // ready for another run.
        self->networkRunning_ = false;
        self->setBusy("diagnosticsNetworkRow", false);
        const AppLocalizations& l10n = l10nOrEnglish(self);
        try {
            // A failure can arrive in two ways: as a result that is not a success, or as an
            // exception thrown by `result()`. Both end in the same failure message, with the
            // reason filled in.
            const auto result = done.result();
            if (result.isSuccess())
                AppSnackbar::show(self, l10n.networkCheckSuccess());
            else
                AppSnackbar::show(self, l10n.networkCheckFailure(localizedMessage(result.failure(), l10n)), true);
        } catch (...) {
            AppSnackbar::show(self, l10n.networkCheckFailure(exceptionText(unwrapFutureException(std::current_exception()))),
                              true);
        }
    });
}

// Works like `checkNetwork`, but here the future holds a plain text that goes into the success
// message, so an exception is the one way to learn of a failure.
void DiagnosticsSettingsSection::checkDatabase() {
    if (databaseRunning_) return;
    databaseRunning_ = true;
    setBusy("diagnosticsDatabaseRow", true);
    QPointer<DiagnosticsSettingsSection> self(this);
    whenFinished(container().read(diagnosticsServiceProvider)->runDatabaseCheck(), this, [self](auto done) {
        if (!self) return;
        const AppLocalizations& l10n = l10nOrEnglish(self);
        try {
            AppSnackbar::show(self, l10n.databaseCheckSuccess(diagQ(done.result())));
        } catch (...) {
            AppSnackbar::show(
                self, l10n.databaseCheckFailure(exceptionText(unwrapFutureException(std::current_exception()))), true);
        }
        // Reached after success and failure alike, because the catch above lets nothing through.
        self->databaseRunning_ = false;
        self->setBusy("diagnosticsDatabaseRow", false);
    });
}

// Tests the quote providers and lists the results in a dialog. The row is released by `finish`,
// which runs either when that dialog is closed or at once when there are no results to show.
void DiagnosticsSettingsSection::testDataSources() {
    if (sourcesRunning_) return;
    sourcesRunning_ = true;
    setBusy("diagnosticsTestSourcesRow", true);
    QPointer<DiagnosticsSettingsSection> self(this);
    // Checks the pointer itself, because it may run long after the test, when the dialog closes
    // and the section may be gone.
    const auto finish = [self] {
        if (!self) return;
        self->sourcesRunning_ = false;
        self->setBusy("diagnosticsTestSourcesRow", false);
    };
    whenFinished(container().read(quoteSyncControllerProvider)->testProviders(), this, [self, finish](auto done) {
        if (!self) return;
        try {
            const auto results = done.result();
            QWidget* window = self->window();
            // At most 60 percent of the window, but not under 120: a window 1000 tall allows 600,
            // and one 150 tall would give 90 and so gets 120. Longer lists scroll.
            const int height = std::max(120, int(window->height() * 0.6));
            auto* scroll = new QScrollArea;
            scroll->setObjectName("diagnosticsSourceResults");
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setWidgetResizable(true);
            scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            scroll->setWidget(new SourceHealthList(results));
            AppDialog* dialog =
                showDoneDialog(self, l10nOrEnglish(self).settingsTestSources(), scroll, 560, height, false);
            // The row stays busy until the results are closed.
            whenFinished(dialog->result(), self.data(), [finish](auto) { finish(); }, finish);
            // Leaves before the `finish()` at the end, which would otherwise release the row while
            // the results are still open.
            return;
        } catch (...) {
            AppSnackbar::show(self, exceptionText(unwrapFutureException(std::current_exception())), true);
        }
        // Only the failure path gets here, after its message, so a failed test does not leave the
        // row busy.
        finish();
    });
}

// Shows the stale accounts and assets behind the counts in the row's subtitle, or a single line of
// reassurance when there are none. The report is read once, so an open dialog does not change with
// later reports.
void DiagnosticsSettingsSection::showFreshness() {
    const AsyncValue<FreshnessReport> value = read(freshnessReportProvider);
    const FreshnessReport* report = value.valueOrNull();
    // While the report is missing the row still shows its loading text, and a tap has no effect.
    if (!report) return;
    const AppLocalizations& l10n = l10nOrEnglish(this);
    QStringList lines;
    // Makes one line per stale entry from label, id and age: an id `abc` aged 12 days ends in "abc
    // · 12d", and one without a known age in "abc · -d". Entries that are not stale are skipped.
    const auto add = [&](const std::vector<FreshnessEntry>& entries, const QString& label) {
        for (const FreshnessEntry& e : entries)
            if (e.stale)
                lines << label + QStringLiteral(": ") + diagQ(e.id) + QStringLiteral(" · ") +
                             (e.ageDays ? QString::number(*e.ageDays) : QStringLiteral("-")) + QStringLiteral("d");
    };
    // Accounts come before assets, the same order as in the subtitle.
    add(report->accounts, l10n.settingsAccountStale());
    add(report->assets, l10n.settingsAssetStale());
    QWidget* body;
    if (lines.isEmpty()) {
        auto* ok = new QLabel(l10n.settingsQuoteHealthOk());
        // Keeps the label from reading the text as markup.
        ok->setTextFormat(Qt::PlainText);
        ok->setAlignment(Qt::AlignCenter);
        ok->setObjectName("diagnosticsFreshnessOk");
        body = ok;
    } else {
        auto* list = new QListWidget;
        list->setObjectName("diagnosticsFreshnessList");
        list->setFrameShape(QFrame::NoFrame);
        list->setSelectionMode(QAbstractItemView::NoSelection);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setTextElideMode(Qt::ElideMiddle);  // the ids are long; the whole line is in the tooltip
        for (const QString& line : lines) {
            // Passing the list to the constructor also appends the item and makes the list its
            // owner, so no further call is needed.
            auto* item = new QListWidgetItem(line, list);
            item->setToolTip(line);
        }
        body = list;
    }
    // The body is always 240 tall, so the dialog does not shrink around a short list or the single
    // line.
    showDoneDialog(this, l10n.settingsQuoteHealth(), body, 420, 360 - 120, true);
}

// Reports the end in a snackbar without marking the row busy: this row has no chevron, and
// `setBusy` would leave one behind.
void DiagnosticsSettingsSection::clearCache() {
    QPointer<DiagnosticsSettingsSection> self(this);
    whenFinished(clearProjectionCache(container()), this, [self](QFuture<void> done) {
        // The pointer is tested first, since the second call already needs the section to show a
        // failure. The success message appears only when that call returns true.
        if (!self || !finishedElseSnackbar(self, done)) return;
        AppSnackbar::show(self, l10nOrEnglish(self).projectionCacheCleared());
    });
}

}  // namespace qv
