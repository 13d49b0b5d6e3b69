/*
 * Lists holdings snapshots in a table and runs the actions on them: open, delete, add an entry,
 * import a CSV file. build() watches the providers, copies the snapshots into snapshots_ and gives
 * model_ one row for each in the same order, so a source row of the table is also an index into
 * snapshots_. The table and its two buttons exist only once the view has asked for them through
 * buildTable(); until then their pointers are null. The actions finish asynchronously: their
 * continuations hold the page in a QPointer, since it may be gone by then, and call
 * refreshHoldings() after a change.
 */
#include "features/snapshots/presentation/holdings_snapshots_page.h"

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/data_table.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/text_table_model.h"
#include "features/snapshots/data/holdings_csv_import.h"
#include "features/snapshots/data/holdings_snapshot_providers.h"
#include "features/snapshots/presentation/holdings_snapshot_dialogs.h"
#include "l10n/generated/app_localizations.h"
#include "platform/channels/csv_file_picker.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "portfolio/data/holdings_snapshot_providers.h"
#include "portfolio/data/holdings_snapshot_repository.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/asset_providers.h"

#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <unordered_map>

namespace qv {
namespace {

QString snapshotText(const std::string& s) {
    return QString::fromStdString(s);
}

// Copies what the provider holds at this moment and does not wait for a load. A missing value and
// a throwing read both come back as an empty list, so a caller cannot tell "not loaded yet" from
// "no rows".
template <class T>
std::vector<T> snapshotListOrEmpty(ProviderContainer& container, const StreamProvider<std::vector<T>>& provider) {
    try {
        if (const auto* v = container.read(provider).valueOrNull()) return *v;
    } catch (...) {
    }
    return {};
}

}  // namespace

HoldingsSnapshotsPage::HoldingsSnapshotsPage(QWidget* parent) : ConsumerWidget(parent) {
    setObjectName("HoldingsSnapshotsPage");
    // Created before the view because buildTable() hands it to the table. The page owns it, not
    // the table.
    model_ = new TextTableModel({}, this);
    // Returning the previous widget keeps the table, its selection and its connections when new
    // data arrives. Building again each time would also leave table_, edit_ and delete_ pointing
    // at replaced widgets.
    view_ = new AsyncValueView<std::vector<HoldingsSnapshotRecord>>(
        [this](const std::vector<HoldingsSnapshotRecord>&, QWidget* previous) { return previous ? previous : buildTable(); });
    view_->setObjectName("holdingsSnapshotsView");
    view_->setIsEmpty([](const std::vector<HoldingsSnapshotRecord>& rows) { return rows.empty(); });
    view_->setOnRetry([this] { container().invalidate(holdingsSnapshotsProvider); });
    import_ =
        createIconButton(QStringLiteral("upload_file"), QString(), "holdingsImport", this, [this] { importCsv(); });
    // The title, this label and the tooltip start out empty; build() fills them in the current
    // language.
    QPushButton* fab = createExtendedFab(QString(), QStringLiteral("add"));
    fab->setObjectName("holdingsAddButton");
    connect(fab, &QPushButton::clicked, this, [this] { addEntry(); });
    appPage_ = AppPage::fill(this, QString(), view_, {import_}, fab);
}

// Builds the content for the data state and stores the table and buttons in members for the other
// methods. The button texts are left to build(), which sets them right after handing the view its
// value.
QWidget* HoldingsSnapshotsPage::buildTable() {
    auto* outer = new QWidget;
    setKitRole(outer, "page");
    auto* centre = new QHBoxLayout(outer);
    centre->setContentsMargins(0, 0, 0, 0);
    // A list of three short columns reads better at a column's width than across the window.
    auto* body = new QWidget(outer);
    body->setMaximumWidth(880);
    centre->addWidget(body, 1);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(spacing::lg, spacing::sm, spacing::lg, 88);
    column->setSpacing(spacing::md);
    table_ = new DataTable(body);
    table_->setObjectName("holdingsSnapshotsTable");
    table_->setSourceModel(model_);
    table_->setStretchColumn(0);
    column->addWidget(table_, 1);
    auto* bar = new QHBoxLayout;
    bar->setSpacing(spacing::sm);
    edit_ = createButton(QString(), ButtonVariant::tonal, QStringLiteral("edit"), body);
    edit_->setObjectName("holdingsSnapshotEdit");
    delete_ = createButton(QString(), ButtonVariant::outlined, QStringLiteral("delete_outline"), body);
    delete_->setObjectName("holdingsSnapshotDelete");
    bar->addWidget(edit_);
    bar->addWidget(delete_);
    bar->addStretch(1);
    column->addLayout(bar);
    connect(table_, &DataTable::rowActivated, this, [this](int row) {
        if (row >= 0 && row < int(snapshots_.size())) openSnapshot(snapshots_[std::size_t(row)]);
    });
    connect(edit_, &QPushButton::clicked, this, [this] {
        if (const auto* s = current()) openSnapshot(*s);
    });
    connect(delete_, &QPushButton::clicked, this, [this] {
        if (const auto* s = current()) deleteSnapshot(*s);
    });
    // Has to follow setSourceModel(): a Qt item view gets a new selection model when its model is
    // set, and a connection to the earlier one would go quiet.
    connect(table_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { updateActions(); });
    table_->installEventFilter(this);
    return outer;
}

// Takes the key even when no row is current, so Delete on the table goes no further; other events
// pass on to the base class.
bool HoldingsSnapshotsPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        if (const auto* s = current()) deleteSnapshot(*s);
        return true;
    }
    return ConsumerWidget::eventFilter(watched, event);
}

// Gives the selected snapshot, or null when there is no table yet or no valid row; with three
// snapshots, rows 0 to 2 count. The pointer leads into snapshots_, which the next build() refills,
// so it must not be kept across asynchronous work.
const HoldingsSnapshotRecord* HoldingsSnapshotsPage::current() const {
    if (!table_) return nullptr;
    const int row = table_->currentSourceRow();
    return row >= 0 && row < int(snapshots_.size()) ? &snapshots_[std::size_t(row)] : nullptr;
}

void HoldingsSnapshotsPage::updateActions() {
    // buildTable() sets both buttons before it connects any signal, so testing one of them is
    // enough.
    if (!edit_) return;
    const bool has = current() != nullptr;
    edit_->setEnabled(has);
    delete_->setEnabled(has);
}

// Sets the texts, reads the providers, then fills snapshots_ and model_ before the view gets the
// value. Keep the first two in step, or a table row would open or delete a different snapshot.
void HoldingsSnapshotsPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.exportDatasetHoldings());
    import_->setToolTip(l10n.holdingsImport());
    if (auto* fab = qobject_cast<QPushButton*>(appPage_->floatingActionButton()); fab && fab->text() != l10n.holdingsAdd()) {
        // A new label changes the button's width, so the right edge is held in place.
        // QRect::right() is x + width - 1: at x 1000 and width 100 it is 1099, and a new width of
        // 140 gives x = 1099 - 140 + 1 = 960, which ends at 1099 again.
        const int right = fab->geometry().right();
        fab->setText(l10n.holdingsAdd());
        fab->adjustSize();
        if (fab->isVisible()) fab->move(right - fab->width() + 1, fab->y());
    }
    view_->setEmpty(l10n.holdingsEmpty(), l10n.holdingsSubtitle(), QStringLiteral("inventory_2"));
    model_->setHeaders({l10n.activityFilterAccount(), l10n.commonDate(), l10n.quoteSource()});
    std::unordered_map<std::string, std::string> names;
    AsyncValue<std::vector<HoldingsSnapshotRecord>> value = AsyncValue<std::vector<HoldingsSnapshotRecord>>::loading();
    try {
        // Kept loaded for the dialogs and the import, which read it when they run.
        watch(assetsProvider);
        if (const auto* accounts = watch(accountsProvider).valueOrNull())
            for (const auto& a : *accounts) names.emplace(a.id, a.name);
        // Shares the try block with the other two watches, so a throw from any of the three is
        // shown as the error of the whole list.
        value = watch(holdingsSnapshotsProvider);
    } catch (...) {
        value = AsyncValue<std::vector<HoldingsSnapshotRecord>>::error(std::current_exception());
    }
    // Cleared first, so a load or an error without a value leaves no old rows that could still be
    // opened or deleted.
    snapshots_.clear();
    if (const auto* rows = value.valueOrNull()) snapshots_ = *rows;
    std::vector<std::vector<TextCell>> cells;
    cells.reserve(snapshots_.size());
    for (const auto& s : snapshots_) {
        const auto name = names.find(s.accountId);
        // An account that is not in the list, or whose list has not loaded yet, is shown by its
        // id. The date cell carries the instant as a number beside the day text.
        cells.push_back({TextCell{snapshotText(name == names.end() ? s.accountId : name->second)},
                         TextCell{snapshotText(s.snapshotDate.dayKey()), qlonglong(s.snapshotDate.microsecondsSinceEpoch()),
                                  {}, {}, {}},
                         TextCell{snapshotText(s.source)}});
    }
    model_->setRows(std::move(cells));
    view_->setValue(value);
    // Comes after setValue(), which is what can bring the table and buttons into being. Row 0 is
    // chosen only when nothing is current, so a rebuild keeps the user's selection.
    // updateActions() is called directly because an unchanged current row emits no signal.
    if (edit_) {
        edit_->setText(l10n.commonEdit());
        delete_->setText(l10n.commonDelete());
        if (!snapshots_.empty() && table_->currentSourceRow() < 0) table_->selectRow(0);
        updateActions();
    }
}

// Hands the dialog the account if it is in the loaded list, otherwise nullopt. The dialog's future
// carries no result, so the list is refreshed after closing whether or not anything was changed.
void HoldingsSnapshotsPage::openSnapshot(const HoldingsSnapshotRecord& snapshot) {
    const auto accounts = snapshotListOrEmpty(container(), accountsProvider);
    std::optional<AccountRecord> account;
    for (const auto& a : accounts)
        if (a.id == snapshot.accountId) account = a;
    QPointer<HoldingsSnapshotsPage> self(this);
    whenFinished(showSnapshotDetailDialog(this, snapshot, account, snapshotListOrEmpty(container(), assetsProvider)),
                 this, [self](const QFuture<void>&) {
                     if (self) refreshHoldings(self->container());
                 });
}

void HoldingsSnapshotsPage::deleteSnapshot(const HoldingsSnapshotRecord& snapshot) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    QPointer<HoldingsSnapshotsPage> self(this);
    auto asked = showConfirmDialog(this, l10n.holdingsDeleteSnapshot(), l10n.holdingsDeleteSnapshotMessage(),
                                   {.confirmLabel = l10n.commonDelete(), .destructive = true});
    // Takes the id by value: the snapshot may be a reference into snapshots_, and a rebuild while
    // the question is open would leave it dangling.
    whenFinished(asked, this, [self, id = snapshot.id](const QFuture<bool>& yes) {
        if (!self || !yes.result()) return;
        try {
            // The outer catch handles a throw before there is a future to wait for; a failure of
            // the removal itself arrives through the future below.
            auto done = self->read(holdingsSnapshotRepositoryProvider)->remove(id);
            whenFinished(done, self, [self](const QFuture<void>& f) {
                if (!self) return;
                refreshHoldings(self->container());
                try {
                    // waitForFinished() rethrows an exception stored in the future. It is not
                    // const, hence the copy, which shares the same state; the future has already
                    // finished, so nothing blocks here.
                    QFuture<void> copy = f;
                    copy.waitForFinished();
                    AppSnackbar::show(self, l10nOrEnglish(self).commonDeleteSuccess());
                } catch (...) {
                    AppSnackbar::show(self, failureText(std::current_exception()), true);
                }
            });
        } catch (...) {
            AppSnackbar::show(self, failureText(std::current_exception()), true);
        }
    });
}

void HoldingsSnapshotsPage::addEntry() {
    HoldingEntryDialogArgs args;
    args.accounts = snapshotListOrEmpty(container(), accountsProvider);
    args.assets = snapshotListOrEmpty(container(), assetsProvider);
    args.accountChoice = true;
    // The dialog needs at least one account, so it is not opened without one. Accounts that have
    // not loaded yet end up here too.
    if (args.accounts.empty()) {
        AppSnackbar::show(this, l10nOrEnglish(this).holdingsEmpty());
        return;
    }
    QPointer<HoldingsSnapshotsPage> self(this);
    whenFinished(showHoldingEntryDialog(this, std::move(args)), this, [self](const QFuture<bool>& saved) {
        if (!self || !saved.result()) return;
        refreshHoldings(self->container());
        AppSnackbar::show(self, l10nOrEnglish(self).holdingsSaved());
    });
}

// Runs pick, import and report as a chain of continuations. importing_ stays set from the start
// until one of three ends: a failure, a cancelled pick or a finished import. Each end must clear
// it and enable the button again, or no further import could start.
void HoldingsSnapshotsPage::importCsv() {
    // The disabled button stops clicks only; this also covers direct calls to this public method.
    if (importing_) return;
    QPointer<HoldingsSnapshotsPage> self(this);
    // Shared by the synchronous throws and both futures.
    auto failed = [self](const std::exception_ptr& error) {
        if (!self) return;
        self->importing_ = false;
        self->import_->setEnabled(true);
        refreshHoldings(self->container());
        AppSnackbar::show(self, failureText(error), true);
    };
    importing_ = true;
    import_->setEnabled(false);
    try {
        auto picked = read(csvFilePickerProvider)->pick();
        whenFinished(picked, this, [self, failed](const QFuture<std::optional<PickedCsvFile>>& f) {
            if (!self) return;
            std::optional<PickedCsvFile> file;
            try {
                // result() rethrows what the picker stored, so a failed pick goes to failed() and
                // not into the cancel branch.
                file = f.result();
            } catch (...) {
                failed(std::current_exception());
                return;
            }
            // No file means the pick was cancelled: nothing has changed, so there is neither a
            // message nor a refresh.
            if (!file) {
                self->importing_ = false;
                self->import_->setEnabled(true);
                return;
            }
            try {
                ProviderContainer& c = self->container();
                // Accounts and assets are taken as loaded at this moment, which relies on build()
                // watching both providers.
                auto done = importHoldingsCsv(c.read(appDatabaseProvider), c.read(clockProvider),
                                              file->bytes.toStdString(), snapshotListOrEmpty(c, accountsProvider),
                                              snapshotListOrEmpty(c, assetsProvider));
                whenFinished(done, self, [self, failed](const QFuture<HoldingsImportResult>& r) {
                    if (!self) return;
                    HoldingsImportResult result;
                    try {
                        result = r.result();
                    } catch (...) {
                        failed(std::current_exception());
                        return;
                    }
                    self->importing_ = false;
                    self->import_->setEnabled(true);
                    refreshHoldings(self->container());
                    // Rows with issues do not make the import fail: the message gives both counts
                    // and turns to the error style as soon as there is one issue.
                    AppSnackbar::show(self,
                                      l10nOrEnglish(self).holdingsImportDone(result.imported, int(result.issues.size())),
                                      !result.issues.empty());
                });
            } catch (...) {
                failed(std::current_exception());
            }
        });
    } catch (...) {
        failed(std::current_exception());
    }
}

}  // namespace qv
