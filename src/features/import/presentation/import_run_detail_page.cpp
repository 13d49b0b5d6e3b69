/*
 * Shows the rows of one past import run and lets the user act on those that did not go in. build()
 * watches the run and its rows; the view builds the table on first data and later refills the same
 * table through fillRows(). A click on the action column either forces a duplicate in or opens an
 * edit dialog and commits the corrected draft, while a click elsewhere shows the row's details.
 * Both actions run asynchronously and check on return that the page still exists. A completed
 * action goes through afterRowAction(), which invalidates the rows and the portfolio figures so
 * that they are read again.
 */
#include "features/import/presentation/import_run_detail_page.h"

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/data_table.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/text_table_model.h"
#include "core/widgets/theme.h"
#include "features/import/data/activity_import_service.h"
#include "features/import/data/csv_parser.h"
#include "features/import/data/import_run_repository.h"
#include "features/import/presentation/import_dialogs.h"
#include "features/import/presentation/import_labels.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/valuation_providers.h"

#include <QPointer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace qv {
namespace {

// Shared by the model's icon lookup and the click handler; it must match the position of the
// action cell that fillRows() puts in each row.
constexpr int kActionColumn = 2;

enum class RowAction { none, force, edit };

// Decides both what the action cell shows and what a click on it does, so the two cannot disagree.
// A duplicate is tested first: a row with duplicateOf and a stored draft is offered force, not
// edit.
RowAction importRowActionOf(const ImportRunRowRecord& r) {
    if (r.duplicateOf) return RowAction::force;
    // A row that imported (also by a retry) is not offered again.
    if (r.draftJson && !r.isValid && !r.acceptedActivityId) return RowAction::edit;
    return RowAction::none;
}

// Gives the stored draft, or nothing if there is none or it cannot be read. Broken JSON throws and
// is caught; valid JSON that is no object, such as [1], is turned away before fromJson() sees it.
std::optional<ActivityDraft> importRowDraftOf(const ImportRunRowRecord& r) {
    if (!r.draftJson) return std::nullopt;
    try {
        const auto json = nlohmann::json::parse(*r.draftJson);
        if (!json.is_object()) return std::nullopt;
        return ActivityDraft::fromJson(json);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The rows of a run as one table, with each row's mark as an icon before its number.
class RunRowsModel : public TextTableModel {
public:
    using TextTableModel::TextTableModel;
    // Marks, actions and records run parallel, one entry per row. Whoever replaces records must
    // call fillRows() next to bring the other two and the cells in line.
    std::vector<QIcon> marks;
    std::vector<QIcon> actions;  // drawn before the action's text, so it reads as a button
    std::vector<ImportRunRowRecord> records;
    QVariant data(const QModelIndex& index, int role) const override {
        const auto row = std::size_t(index.row());
        if (role == Qt::DecorationRole && index.column() == 0 && row < marks.size()) return marks[row];
        // A null icon means the row has no action; the base model answers for it then.
        if (role == Qt::DecorationRole && index.column() == kActionColumn && row < actions.size() &&
            !actions[row].isNull())
            return actions[row];
        return TextTableModel::data(index, role);
    }
};

}  // namespace

ImportRunDetailPage::ImportRunDetailPage(std::string runId, QWidget* parent)
    : ConsumerWidget(parent), runId_(std::move(runId)) {
    setObjectName("ImportRunDetailPage");
    const AppLocalizations& l = l10nOrEnglish(nullptr);
    view_ = new AsyncValueView<std::vector<ImportRunRowRecord>>(
        [this](const std::vector<ImportRunRowRecord>& rows, QWidget* previous) {
            // If the previous widget already holds the table, only its data is replaced. The click
            // handlers connected in buildRows() read the records through the model, so they see
            // the new rows without being connected again.
            if (auto* table = previous ? previous->findChild<DataTable*>("importRunRows") : nullptr) {
                auto* model = static_cast<RunRowsModel*>(table->sourceModel());
                model->records = rows;
                fillRows(*model);
                return previous;
            }
            return buildRows(rows);
        });
    view_->setObjectName("importRunView");
    view_->setIsEmpty([](const std::vector<ImportRunRowRecord>& rows) { return rows.empty(); });
    view_->setOnRetry([this] { container().invalidate(importRunRowsProvider(runId_)); });
    view_->setEmpty(l.importNoRows(), {}, QStringLiteral("table_rows"));
    appPage_ = AppPage::fill(this, l.importRunTitle(), view_, {}, nullptr);
}

void ImportRunDetailPage::build() {
    const AppLocalizations& l = l10nOrEnglish(this);
    // The title and the empty text are set again here, because the constructor fetched them
    // without a widget to take the localization from.
    appPage_->setTitle(l.importRunTitle());
    view_->setEmpty(l.importNoRows(), {}, QStringLiteral("table_rows"));
    const auto run = watch(importRunProvider(runId_));
    runLoaded_ = run.isData() && run.hasValue();
    // run_ can be empty for two reasons: the run is not loaded yet, or the loaded value holds no
    // run. runLoaded_ tells the two apart.
    run_ = runLoaded_ ? *run.valueOrNull() : std::nullopt;
    view_->setValue(watch(importRunRowsProvider(runId_)));
}

// Rebuilds marks, actions and cells from model.records in one pass, so that their indexes agree.
// It serves both the first build and each later refresh, and expects records to be set already.
void ImportRunDetailPage::fillRows(TextTableModel& table) {
    auto& model = static_cast<RunRowsModel&>(table);
    const AppLocalizations& l = l10nOrEnglish(this);
    const auto& colors = Theme::of(this).colors;
    const QIcon valid = material_icons::icon(QStringLiteral("check_circle"), colors.primary);
    const QIcon failed = material_icons::icon(QStringLiteral("error_outline"), colors.error);
    const QIcon duplicate = material_icons::icon(QStringLiteral("content_copy"), colors.onSurfaceVariant);
    const QIcon force = material_icons::icon(QStringLiteral("input"), colors.primary);
    const QIcon edit = material_icons::icon(QStringLiteral("edit"), colors.primary);
    std::vector<std::vector<TextCell>> cells;
    model.marks.clear();
    model.actions.clear();
    for (const auto& r : model.records) {
        // Validity decides first, so a valid row gets the check mark even if it also names a
        // duplicate.
        model.marks.push_back(r.isValid ? valid : !r.duplicateOf ? failed : duplicate);
        // The text has its own order, with a stored error first. An invalid duplicate that has an
        // error shows the copy icon next to that error text; without one it shows the duplicate
        // label.
        const QString status = r.error         ? QString::fromStdString(*r.error)
                               : r.duplicateOf ? l.importRowDuplicate()
                               : r.isValid     ? l.importRowValid()
                                               : l.importRowError();
        const RowAction action = importRowActionOf(r);
        // Rows without an action still add an empty icon, otherwise the icons of later rows would
        // move up.
        model.actions.push_back(action == RowAction::force ? force : action == RowAction::edit ? edit : QIcon());
        const QString actionText = action == RowAction::force  ? l.importForce()
                                   : action == RowAction::edit ? l.importEditRow()
                                                               : QString();
        cells.push_back({TextCell(QStringLiteral("#%1").arg(r.rowNumber), qint64(r.rowNumber)), TextCell(status),
                         TextCell(actionText)});
    }
    model.setHeaders({QStringLiteral("#"), QString(), QString()});
    model.setRows(std::move(cells));
}

// Builds the table for the first data and returns it in a frame without a parent, for the view to
// place.
QWidget* ImportRunDetailPage::buildRows(const std::vector<ImportRunRowRecord>& rows) {
    auto* model = new RunRowsModel({}, nullptr);
    model->records = rows;
    auto* frame = new QWidget;
    auto* margins = new QVBoxLayout(frame);
    margins->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
    auto* table = new DataTable(frame);
    margins->addWidget(table);
    // The model is created without a parent; from here on the table owns it and deletes it, so the
    // pointer captured by the handlers lives as long as the table that calls them.
    model->setParent(table);
    table->setObjectName("importRunRows");
    table->setSourceModel(model);
    table->setSortingEnabled(false);
    table->setStretchColumn(1);
    fillRows(*model);
    // Called after fillRows() so that the columns are fitted to real content.
    table->fitColumns();
    // Maps a row of the view to its record. It returns a copy, because a refresh may replace the
    // model's records while the action is still using the one that was clicked.
    auto record = [table, model](int viewRow) -> std::optional<ImportRunRowRecord> {
        const int source = table->sourceRow(viewRow);
        if (source < 0 || std::size_t(source) >= model->records.size()) return std::nullopt;
        return model->records[std::size_t(source)];
    };
    connect(table, &QAbstractItemView::clicked, this, [this, record](const QModelIndex& index) {
        const auto r = record(index.row());
        if (!r) return;
        // Any other column counts as no action, so clicking the number or the status shows the
        // details, as does the action column of a row that has none.
        switch (index.column() == kActionColumn ? importRowActionOf(*r) : RowAction::none) {
        case RowAction::force:
            return forceImport(*r);
        case RowAction::edit:
            return editAndRetry(*r);
        case RowAction::none:
            return showRowDetails(*r);
        }
    });
    // This signal's index is used as a row of the source model directly, unlike the clicked index
    // above, which is a view row.
    connect(table, &DataTable::rowActivated, this, [this, model](int source) {
        if (source >= 0 && std::size_t(source) < model->records.size())
            showRowDetails(model->records[std::size_t(source)]);
    });
    return frame;
}

void ImportRunDetailPage::showRowDetails(const ImportRunRowRecord& row) {
    // A row without a readable draft has nothing to show, so the click does nothing.
    if (const auto draft = importRowDraftOf(row)) showImportDraftDetails(this, int(row.rowNumber), *draft);
}

void ImportRunDetailPage::afterRowAction(const QString& message, bool isError) {
    // The rows are reloaded because their marks and offered actions may have changed, the kernel
    // result and summary because an import can change the portfolio.
    container().invalidate(importRunRowsProvider(runId_));
    container().invalidate(kernelResultProvider);
    container().invalidate(portfolioSummaryProvider);
    if (!message.isEmpty()) AppSnackbar::show(this, message, isError);
}

// Runs in steps, each started when the one before has finished: edit dialog, storing the draft,
// account lookup, commit, message. It needs a loaded run with an account and a readable draft, and
// returns without opening the dialog if one of them is missing.
void ImportRunDetailPage::editAndRetry(const ImportRunRowRecord& row) {
    if (!row.draftJson || !runLoaded_ || !run_ || !run_->accountId) return;
    const auto draft = importRowDraftOf(row);
    if (!draft) return;
    // Account and origin are taken before the dialog opens, since build() may assign run_ anew
    // while the user is typing.
    const std::string accountId = *run_->accountId;
    const RetryOrigin origin = retryOrigin(*run_, row);
    QPointer<ImportRunDetailPage> self(this);
    auto edited = showImportRowEditDialog(this, rowEditTexts(*draft));
    // The row is captured by value; the reference passed in need not outlive this call, but the
    // dialog does.
    whenFinished(edited, this, [self, row, draft = *draft, accountId, origin](QFuture<std::optional<RowEditTexts>> done) {
        const auto texts = done.result();
        // No texts means there is no edit to keep, so nothing is stored.
        if (!self || !texts) return;
        const ActivityDraft next = readRowEditTexts(draft, *texts);
        auto repo = self->container().read(importRunRepositoryProvider);
        // The edit is kept either way; a draft that fails the reader's checks is not committed.
        const auto issues = CsvParser::checkDraft(next, int(row.rowNumber));
        auto stored = repo->storeDraft(row.id, next.toJson().dump());
        auto fail = [self](const std::exception_ptr& error) {
            if (self) AppSnackbar::show(self.data(), failureText(error), true);
        };
        // Chained to the stored draft, so that the commit further down comes after the edit has
        // been saved.
        auto account = continueOn(stored, self.data(), [repo, accountId] { return repo->account(accountId); });
        whenFinished(account, self.data(),
                     [self, issues, next, row, fail, origin](QFuture<std::optional<AccountRecord>> found) {
                         if (!self) return;
                         std::optional<AccountRecord> target;
                         try {
                             // result() throws again whatever error the future carries, so
                             // failures of the earlier steps are reported from here.
                             target = found.result();
                         } catch (...) {
                             return fail(std::current_exception());
                         }
                         if (!issues.empty()) {
                             // The edited draft is already stored at this point, so the rows are
                             // reloaded to show it, and the first issue tells why nothing was
                             // imported.
                             self->container().invalidate(importRunRowsProvider(self->runId_));
                             AppSnackbar::show(self.data(),
                                               importIssueMessage(l10nOrEnglish(self.data()), issues.front()), true);
                             return;
                         }
                         if (!target) return;  // the account is gone: the edited draft stays stored
                         ImportCommitOptions options;
                         options.fileName = "retry";
                         // Ties the commit to the rows that this retry stands for.
                         options.retriedRows = origin.rowIds;
                         QFuture<ImportCommitResult> committed;
                         // This covers only errors thrown while the commit is being started; those
                         // from the running commit arrive with its future and are handled below.
                         try {
                             committed = self->container()
                                             .read(activityImportServiceProvider)
                                             ->commit(*target, retryParseResult(next, origin.runId, int(row.rowNumber)),
                                                      std::move(options));
                         } catch (...) {
                             return fail(std::current_exception());
                         }
                         whenFinished(committed, self.data(), [self, fail](QFuture<ImportCommitResult> finished) {
                             if (!self) return;
                             try {
                                 const auto message = retryMessage(l10nOrEnglish(self.data()), finished.result());
                                 self->afterRowAction(message.text, message.isError);
                             } catch (...) {
                                 // A failed commit leaves the stored edit in place, so the rows
                                 // are still reloaded, but the portfolio figures are not.
                                 self->container().invalidate(importRunRowsProvider(self->runId_));
                                 fail(unwrapFutureException(std::current_exception()));
                             }
                         });
                     });
    });
}

// Imports a row that was held back as a duplicate, without a dialog. The page may be closed before
// the answer comes, hence the guarded pointer.
void ImportRunDetailPage::forceImport(const ImportRunRowRecord& row) {
    QPointer<ImportRunDetailPage> self(this);
    auto forced = container().read(importRunRepositoryProvider)->forceImport(row);
    whenFinished(forced, this, [self](QFuture<ForceImportOutcome> done) {
        if (!self) return;
        // Declared outside the try block so that only an error of the import itself is reported as
        // a failure, not one from the handling below.
        ForceImportOutcome outcome;
        try {
            outcome = done.result();
        } catch (...) {
            AppSnackbar::show(self.data(), failureText(std::current_exception()), true);
            return;
        }
        const AppLocalizations& l = l10nOrEnglish(self.data());
        switch (outcome) {
        case ForceImportOutcome::imported:
            return self->afterRowAction(l.importForced(), false);
        case ForceImportOutcome::alreadyForced:
            // Shown as an error, yet the data is refreshed as after a success, because the row's
            // state may have changed since the table was loaded.
            return self->afterRowAction(l.importErrorDuplicate(), true);
        case ForceImportOutcome::sourceMissing:
            return;
        }
    });
}

}  // namespace qv
