/*
 * Runs the export page's long actions as chains of futures: a chain obtains bytes from a service
 * or a picked file, asks for a password or a confirmation where needed, and ends in a snack bar, a
 * dialog or an updated restore block. The chains are Flow objects owned by the page, and the
 * future of a flow tells the outer code when it is over. Exports, confirmed restores and the
 * encryption switch go through runBusy, which admits one action at a time; the file pickers set
 * the busy state themselves once there is something to work on. A JSON bundle has to be previewed
 * into the page's bundle_ before restore does anything.
 */
#include "features/export/presentation/data_export_page_flows.h"

#include "core/async/flow.h"
#include "core/database/app_database.h"
#include "core/database/database_encryption_key_service.h"
#include "core/database/maintenance/database_maintenance_controller.h"
#include "core/localization/l10n_ext.h"
#include "core/security/password_backup_cipher.h"
#include "core/security/secure_storage_service.h"
#include "core/time/clock.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/confirm_dialog.h"
#include "features/export/data/csv_export_service.h"
#include "features/export/data/database_backup_service.h"
#include "features/export/data/export_providers.h"
#include "features/export/data/json_export_service.h"
#include "features/export/presentation/data_export_page.h"
#include "features/export/presentation/export_dialogs.h"
#include "features/export/presentation/export_page_model.h"
#include "l10n/generated/app_localizations.h"
#include "platform/channels/export_file_saver.h"
#include "platform/database/database_maintenance_providers.h"
#include "platform/database/database_providers.h"
#include "platform/security/clock_provider.h"
#include "platform/services/app_service_providers.h"

#include <QtConcurrent/QtConcurrentRun>

#include <map>

namespace qv {
namespace {

// Reads the bytes as UTF-8, so paths and sizes handed in must be in that encoding to show
// correctly.
QString flowText(const std::string& s) {
    return QString::fromStdString(s);
}

// The CSV export: every chosen dataset's rows are counted first (with the kernel result the dataset needs),
// the total confirmed, then each dataset saved in turn.
struct CsvRun : std::enable_shared_from_this<CsvRun> {
    // Build it through make_shared, as exportCsv does: the continuations call shared_from_this,
    // which throws when no shared_ptr owns the object.
    CsvRun(DataExportPage& p, Flow<> f) : page(p), flow(std::move(f)) {}

    DataExportPage& page;  // the flow's owner: its steps run only while it lives
    // runBusy waits on this flow's future, so a normal way out of the run has to call finish, or
    // the page stays busy.
    Flow<> flow;
    std::vector<CsvExportDataset> datasets;
    CsvExportQuery query;
    bool includeBom = true;
    // The result each dataset was counted with, null where none is needed. Keeping it lets
    // saveNext write from the same result that the confirmed total came from.
    std::map<CsvExportDataset, std::shared_ptr<const KernelResult>> kernels;
    std::int64_t total = 0;
    // Position in datasets, used by two passes: counting runs it up to the size, then saving
    // starts again from 0.
    std::size_t index = 0;
    // Holds only files the saver reported as saved; a dismissed save changes neither the count nor
    // the last path.
    CsvSavedSummary saved;
    std::shared_ptr<CsvExportService> service;
    std::shared_ptr<ExportFileSaver> saver;
    // A callback because the page's kernelResult is private and its friend is DataExportPageFlows,
    // not this struct.
    std::function<QFuture<std::shared_ptr<const KernelResult>>()> kernelResult;

    // Counts one dataset per call and calls itself from the continuation, so the counts run one
    // after another. With datasets of 10, 0 and 5 rows, index goes from 0 to 3 and total ends at
    // 15; the fourth call finds index equal to the size and asks for confirmation. An empty list
    // goes straight to the question with a total of 0.
    void countNext() {
        if (index >= datasets.size()) {
            const AppLocalizations& l = l10nOrEnglish(&page);
            flow.step(showConfirmDialog(&page, l.exportPreviewTitle(),
                                        l.exportPreviewMessage(total, qint64(datasets.size()))),
                      [run = shared_from_this()](bool yes) {
                          // A refusal is a normal end, not an error: the page leaves its busy
                          // state without a message.
                          if (!yes) return run->flow.finish();
                          // Counting left index at the size; without this reset saveNext would
                          // think it was done and finish without writing a file.
                          run->index = 0;
                          run->saveNext();
                      });
            return;
        }
        const CsvExportDataset dataset = datasets[index];
        // The captured shared_ptr keeps the run alive between steps, since exportCsv drops its own
        // pointer as soon as it returns.
        const auto count = [run = shared_from_this(), dataset](std::shared_ptr<const KernelResult> kernel) {
            run->kernels[dataset] = kernel;
            run->flow.step(run->service->countRows(dataset, run->query, kernel), [run](std::int64_t n) {
                run->total += n;
                ++run->index;
                run->countNext();
            });
        };
        // A dataset that needs no kernel result is counted at once with a null pointer, so a
        // selection of only such datasets never asks the page for one.
        if (csvDatasetInfo(dataset).needsKernel)
            flow.step(kernelResult(), count);
        else
            count(nullptr);
    }

    // Saves one dataset per call; onSaved calls back in for the next one, so two saves never
    // overlap. When the list is used up, the message is chosen from what was really saved and the
    // flow ends.
    void saveNext() {
        if (index >= datasets.size()) {
            const AppLocalizations& l = l10nOrEnglish(&page);
            // The savedTo case dereferences lastPath, so csvSavedMessage may return it only for a
            // summary in which a file was saved.
            switch (csvSavedMessage(saved)) {
            case CsvSavedMessage::none:
                break;
            case CsvSavedMessage::savedTo:
                AppSnackbar::show(&page, l.exportSaved(flowText(*saved.lastPath)));
                break;
            case CsvSavedMessage::savedCount:
                AppSnackbar::show(&page, l.exportSavedCount(saved.saved));
                break;
            }
            return flow.finish();
        }
        // index moves on before the save starts, so a dismissed file is passed over and not
        // offered again.
        const CsvExportDataset dataset = datasets[index++];
        const auto onSaved = [run = shared_from_this()](const std::optional<SavedExport>& file) {
            // An empty value means nothing was saved, yet the run goes on. With three datasets and
            // the second one dismissed, the summary ends with a count of 2 and the path of the
            // third.
            if (file) {
                ++run->saved.saved;
                run->saved.lastPath = file->path;
            }
            run->saveNext();
        };
        // Activities go to the saver as a stream instead of as one finished byte array. The other
        // datasets get their file name from exportFile, so this branch has to make its own.
        if (dataset == CsvExportDataset::activities) {
            const std::string name = csvExportFileName(dataset, page.container().read(clockProvider)->now());
            flow.step(saver->saveFileStream(service->activityCsvStream(query.window, includeBom), name), onSaved);
            return;
        }
        // The lookup through count keeps operator[] from adding an empty entry for a dataset that
        // has none.
        const auto kernel = kernels.count(dataset) ? kernels[dataset] : nullptr;
        flow.step(service->exportFile(dataset, query, includeBom, kernel),
                  [run = shared_from_this(), onSaved](const ExportedFile& file) {
                      run->flow.step(run->saver->saveFile(file.bytes, file.fileName), onSaved);
                  });
    }
};

}  // namespace

// The gate that keeps actions from overlapping: a call made while the page is busy is dropped and
// its action never runs. Otherwise the page is busy until the action's future finishes, with or
// without an error, so the action must return a future that does finish.
void DataExportPageFlows::runBusy(const QString& label, Action action) {
    if (page_.busy_) return;
    page_.setBusy(true, label);
    QFuture<void> running;
    try {
        running = action();
    } catch (...) {
        // An action can throw before it returns a future, for example while reading a provider.
        // Turning that into a failed future sends both kinds of failure through the one handler
        // below.
        running = QtFuture::makeExceptionalFuture(std::current_exception());
    }
    DataExportPage* page = &page_;
    whenFinished(running, page, [page](QFuture<void> done) {
        std::exception_ptr error;
        try {
            // The future has already finished, so this does not block; it is called because it
            // rethrows the stored exception.
            done.waitForFinished();
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            try {
                page->showError(error);
            } catch (...) {
                // If showing the error throws as well, busy is cleared before the exception moves
                // on; otherwise later calls to runBusy would all return at their first line.
                page->setBusy(false);
                throw;
            }
        }
        page->setBusy(false);
    });
}

// For flows that set busy themselves instead of using runBusy. Only a failure is handled here,
// because on success those flows have already cleared busy in their own steps, or never set it
// when a dialog was dismissed.
void DataExportPageFlows::endWithSnackbarOnFailure(const QFuture<void>& flow) {
    DataExportPage* page = &page_;
    whenFinished(flow, page, [page](QFuture<void> done) {
        try {
            done.waitForFinished();
        } catch (...) {
            page->setBusy(false);
            page->showError(std::current_exception());
        }
    });
}

// The returned future also finishes when the user dismisses the save, only without a snack bar, so
// callers need not tell the two cases apart.
QFuture<void> DataExportPageFlows::saveAndTell(const QByteArray& bytes, const std::string& name) {
    auto saver = page_.container().read(exportFileSaverProvider);
    const Flow<> flow(&page_);
    flow.step(saver->saveFile(bytes, name), [this, flow](const std::optional<SavedExport>& saved) {
        if (saved) AppSnackbar::show(&page_, l10nOrEnglish(&page_).exportSaved(flowText(saved->path)));
        flow.finish();
    });
    return flow.future();
}

void DataExportPageFlows::exportCsv() {
    const AppLocalizations& l = l10nOrEnglish(&page_);
    runBusy(l.exportBusyCsv(), [this]() -> QFuture<void> {
        // The selection and options are copied into the run before the first step, so later
        // changes on the page do not alter an export under way.
        auto run = std::make_shared<CsvRun>(page_, Flow<>(&page_));
        // Walks the list of known datasets rather than the selected set, so files are counted and
        // saved in that list's order.
        for (const auto& info : csvExportDatasets())
            if (page_.selected_.count(info.dataset)) run->datasets.push_back(info.dataset);
        run->query = CsvExportQuery{page_.csvWindow(), page_.includeArchived_};
        run->includeBom = page_.includeBom_;
        run->service = page_.container().read(csvExportServiceProvider);
        run->saver = page_.container().read(exportFileSaverProvider);
        run->kernelResult = [page = &page_] { return page->kernelResult(); };
        QFuture<void> done = run->flow.future();
        run->countNext();
        return done;
    });
}

void DataExportPageFlows::exportJson() {
    runBusy(l10nOrEnglish(&page_).exportBusyJson(), [this]() -> QFuture<void> {
        const Flow<> flow(&page_);
        flow.step(page_.container().read(jsonExportServiceProvider)->exportFile(), [this, flow](const ExportedFile& f) {
            // Finishing only after the save step keeps the page busy until the file has been
            // written or dismissed.
            flow.step(saveAndTell(f.bytes, f.fileName), [flow] { flow.finish(); });
        });
        return flow.future();
    });
}

void DataExportPageFlows::exportSqlite() {
    runBusy(l10nOrEnglish(&page_).exportBusySqlite(), [this]() -> QFuture<void> {
        const Flow<> flow(&page_);
        auto database = page_.container().read(appDatabaseProvider);
        auto clock = page_.container().read(clockProvider);
        // The continuation captures database without using it: the service gets only the
        // dereferenced object, and the capture holds on to the pointer until the bytes have
        // arrived.
        flow.step(page_.container().read(databaseBackupServiceProvider)->createSqliteBackup(*database, *clock),
                  [this, flow, database](const ExportedFile& f) {
                      flow.step(saveAndTell(f.bytes, f.fileName), [flow] { flow.finish(); });
                  });
        return flow.future();
    });
}

// Seals either a SQLite image or the JSON bundle with a password. The password is asked for before
// runBusy, so the page is not busy while the dialog is open and cancelling changes nothing.
void DataExportPageFlows::exportEncrypted(bool sqlitePayload) {
    const AppLocalizations& l = l10nOrEnglish(&page_);
    const QString title = sqlitePayload ? l.exportEncryptedSqlite() : l.exportEncryptedJson();
    whenFinished(
        showBackupPasswordDialog(&page_, title), &page_, [this, sqlitePayload](QFuture<std::optional<QString>> done) {
            const auto password = done.result();
            if (!password) return;
            runBusy(l10nOrEnglish(&page_).exportEncryptedExporting(), [this, sqlitePayload, password = *password] {
                const Flow<> flow(&page_);
                ProviderContainer& c = page_.container();
                // Both branches are brought to a future of plain bytes so that the encryption
                // below is the same for each; the JSON export's own file name is dropped on the
                // way.
                QFuture<QByteArray> payload =
                    sqlitePayload ? c.read(databaseMaintenanceControllerProvider)->exportPortableImage()
                                  : c.read(jsonExportServiceProvider)->exportFile().then([](const ExportedFile& f) {
                                        return f.bytes;
                                    });
                // The name is made before the work begins, so its stamp gives the start of the
                // export. It is formed alike for both payloads and does not tell which one is
                // inside.
                const std::string name = "quenval-backup-" + exportStamp(c.read(clockProvider)->now()) + ".qvbackup";
                flow.step(payload, [this, flow, password, name](const QByteArray& bytes) {
                    flow.step(PasswordBackupCipher().encryptAsync(bytes, password),
                              [this, flow, name](const QByteArray& sealed) {
                                  flow.step(saveAndTell(sealed, name), [flow] { flow.finish(); });
                              });
                });
                return flow.future();
            });
        });
}

// Reads a chosen bundle and fills bundle_ and preview_, the state that restore works from.
// Dismissing the picker ends the flow before that state is touched.
void DataExportPageFlows::pickRestoreFile() {
    DataExportPage* page = &page_;
    const Flow<> flow(page);
    flow.step(page->container().read(restoreFilePickerProvider)->pick(RestoreFileKind::json),
              [page, flow](const std::optional<PickedRestoreFile>& file) {
                  if (!file) return flow.finish();
                  page->setBusy(true, l10nOrEnglish(page).exportBusyPreview());
                  page->picked_ = *file;
                  // The earlier bundle is dropped before the new one is read. Otherwise a file
                  // that fails to parse would leave the old document ready to restore under the
                  // new file's name.
                  page->bundle_.reset();
                  page->preview_.reset();
                  page->restoreError_.reset();
                  page->rebuildRestoreBlock();
                  const auto now = page->container().read(clockProvider)->now();
                  // Decoding and parsing a large bundle would hold up the window: both run on a worker.
                  // The document keeps the file's bytes (shared, not copied) and reads rows from them.
                  // The preview reads the stored rows meanwhile and fails as the read does.
                  const QFuture<std::shared_ptr<const BundleDocument>> read =
                      QtConcurrent::run([bytes = file->bytes, now] {
                          auto owner = std::make_shared<const QByteArray>(bytes);
                          return BundleDocument::read(bundleTextStrictView(*owner), owner, now);
                      });
                  flow.step(page->container().read(jsonRestoreServiceProvider)->preview(read),
                            [page, flow, read](const RestorePreview& preview) {
                                // The preview was made from this same read, so the result is
                                // already there and the call does not wait.
                                page->bundle_ = read.result();
                                page->preview_ = preview;
                                // Each new bundle starts in merge mode, so a replace chosen for an
                                // earlier file does not carry over.
                                page->mode_ = RestoreMode::merge;
                                page->rebuildRestoreBlock();
                                flow.finish();
                            });
              });
    // A failure shows in the restore block and as a snack bar.
    whenFinished(flow.future(), page, [page](QFuture<void> done) {
        try {
            done.waitForFinished();
        } catch (...) {
            const std::exception_ptr e = std::current_exception();
            page->restoreError_ = page->describeError(e);
            page->rebuildRestoreBlock();
            page->showError(e);
        }
        page->setBusy(false);
    });
}

void DataExportPageFlows::restore() {
    if (!page_.bundle_) return;
    const AppLocalizations& l = l10nOrEnglish(&page_);
    // Counts the rows in the bundle, not the rows that will be written; how many were inserted and
    // how many skipped is known only from the result.
    const std::int64_t total = exportRowTotal(page_.bundle_->counts());
    const bool replace = page_.mode_ == RestoreMode::replace;
    ConfirmDialogOptions options;
    options.confirmLabel = l.exportRestoreAction();
    options.destructive = replace;
    const QString message =
        replace ? l.exportRestoreReplaceConfirmMessage(total) : l.exportRestoreMergeConfirmMessage(total);
    whenFinished(
        showConfirmDialog(&page_, l.exportRestoreConfirmTitle(), message, options), &page_,
        [this](QFuture<bool> answer) {
            // bundle_ is tested again because it may have been reset while the question was open.
            if (!answer.result() || !page_.bundle_) return;
            runBusy(l10nOrEnglish(&page_).exportBusyRestore(), [this]() -> QFuture<void> {
                const Flow<> flow(&page_);
                auto saver = page_.container().read(exportFileSaverProvider);
                // Given to the restore service so that it can store a copy through the page's
                // saver. This save reports a plain SavedExport, with no dismissed case, so the
                // path is wrapped to fit the optional that SaveCopy expects.
                JsonRestoreService::SaveCopy saveCopy = [saver](const std::string& name, const QByteArray& bytes) {
                    return saver->saveFileAutomatically(bytes, name).then([](const SavedExport& s) {
                        return std::optional<std::string>(s.path);
                    });
                };
                flow.step(
                    page_.container().read(jsonRestoreServiceProvider)->restore(page_.bundle_, page_.mode_, saveCopy),
                    [this, flow](const RestoreResult& result) {
                        // What the projection computed came from the rows before the restore.
                        // Clearing the bundle state after it means the same bundle cannot be
                        // restored again without being picked anew.
                        page_.invalidateProjection();
                        page_.bundle_.reset();
                        page_.preview_.reset();
                        page_.picked_.reset();
                        page_.restoreError_.reset();
                        page_.rebuildRestoreBlock();
                        const AppLocalizations& l = l10nOrEnglish(&page_);
                        const ExportRowCounts& in = result.inserted;
                        QStringList lines{l.exportRestoreInserted(in.accounts, in.assets, in.activities, in.quotes,
                                                                  in.holdingsSnapshots)};
                        // The line appears only when something was skipped: a total of 0 adds
                        // nothing, a total of 12 adds one line.
                        if (const auto skipped = exportRowTotal(result.skipped); skipped > 0)
                            lines << l.exportRestoreSkipped(skipped);
                        // A copy with a path is reported by that path, and one held only as bytes
                        // gets the memory line instead. With neither, the dialog mentions no copy.
                        if (result.backupPath)
                            lines << l.exportRestoreBackup(flowText(*result.backupPath));
                        else if (result.backupBytes)
                            lines << l.exportRestoreBackupMemory();
                        flow.step(showExportResultDialog(&page_, l.exportRestoreDoneTitle(), lines,
                                                         l.exportRestoreProjectionNote()),
                                  [flow] { flow.finish(); });
                    });
                return flow.future();
            });
        });
}

// Asks for the file, then the password, decrypts, and lets the content choose the way on: a SQLite
// image goes to a confirmation, anything else is read as a JSON bundle and previewed for restore.
void DataExportPageFlows::restoreEncryptedBackup() {
    DataExportPage* page = &page_;
    const Flow<> flow(page);
    flow.step(
        page->container().read(restoreFilePickerProvider)->pick(RestoreFileKind::encrypted),
        [this, page, flow](const std::optional<PickedRestoreFile>& file) {
            if (!file) return flow.finish();
            flow.step(
                showBackupPasswordDialog(page, l10nOrEnglish(page).exportEncryptedRestore()),
                [this, page, flow, file = *file](const std::optional<QString>& password) mutable {
                    if (!password) return flow.finish();
                    // Set only after both dialogs, so cancelling either one has no busy state to
                    // undo.
                    page->setBusy(true, l10nOrEnglish(page).exportBusyPreview());
                    // Handed over, not shared: the container is decrypted in its own buffer.
                    flow.step(
                        PasswordBackupCipher().decryptAsync(std::move(file.bytes), *password),
                        [this, page, flow, name = file.name](const QByteArray& payload) {
                            // The decrypted bytes decide, because exportEncrypted writes both
                            // kinds under the same extension.
                            if (db::looksLikeSqlite(payload)) {
                                auto controller = page->container().read(databaseMaintenanceControllerProvider);
                                flow.step(controller->inspectSqlite(payload),
                                          [this, page, flow, name, payload](const db::SqliteBackupPreview& preview) {
                                              // Busy has to be cleared before the question: a yes
                                              // goes through runBusy, which would drop the restore
                                              // while the page still counted as busy.
                                              page->setBusy(false);
                                              confirmAndRestoreSqlite(PickedRestoreFile{name, payload}, preview);
                                              flow.finish();
                                          });
                                return;
                            }
                            const auto now = page->container().read(clockProvider)->now();
                            flow.step(
                                QtConcurrent::run([payload, now] {
                                    auto repaired = std::make_shared<std::string>();
                                    // The owner keeps both the payload and the repaired text
                                    // alive, so the view stays valid whichever of them it points
                                    // into. The string sits behind its own pointer so that it can
                                    // still be filled although the pair is const.
                                    auto owner = std::make_shared<const std::pair<QByteArray, std::shared_ptr<std::string>>>(
                                        payload, repaired);
                                    return BundleDocument::read(bundleTextLenientView(owner->first, *repaired), owner, now);
                                }),
                                [page, flow, name, payload](const std::shared_ptr<const BundleDocument>& bundle) {
                                    flow.step(page->container().read(jsonRestoreServiceProvider)->preview(bundle),
                                              [page, flow, bundle, name, payload](const RestorePreview& preview) {
                                                  // The page's restore state is replaced only here,
                                                  // once decryption, reading and preview have all
                                                  // succeeded. A failure at any earlier step leaves a
                                                  // previous preview as it was, unlike
                                                  // pickRestoreFile, which clears it first.
                                                  page->picked_ = PickedRestoreFile{name, payload};
                                                  page->bundle_ = bundle;
                                                  page->preview_ = preview;
                                                  page->mode_ = RestoreMode::merge;
                                                  page->restoreError_.reset();
                                                  page->rebuildRestoreBlock();
                                                  page->setBusy(false);
                                                  flow.finish();
                                              });
                                });
                        });
                });
        });
    // A failure in this flow shows only as a snack bar; restoreError_ is not set as it is for a
    // plain JSON file.
    endWithSnackbarOnFailure(flow.future());
}

// Inspects a chosen image and passes it on for confirmation. It leaves bundle_ and preview_ alone,
// so a JSON preview already on the page stays there.
void DataExportPageFlows::pickSqliteRestore() {
    DataExportPage* page = &page_;
    const Flow<> flow(page);
    flow.step(page->container().read(restoreFilePickerProvider)->pick(RestoreFileKind::sqlite),
              [this, page, flow](const std::optional<PickedRestoreFile>& file) {
                  if (!file) return flow.finish();
                  page->setBusy(true, l10nOrEnglish(page).exportBusyPreview());
                  auto controller = page->container().read(databaseMaintenanceControllerProvider);
                  flow.step(controller->inspectSqlite(file->bytes),
                            [this, page, flow, file = *file](const db::SqliteBackupPreview& preview) {
                                page->setBusy(false);
                                // This call only opens the question and returns, so the present
                                // flow finishes while the dialog is still open; the restore itself
                                // runs later in a flow of its own.
                                confirmAndRestoreSqlite(file, preview);
                                flow.finish();
                            });
              });
    endWithSnackbarOnFailure(flow.future());
}

// Shared by the plain and the encrypted SQLite paths. Callers must have cleared the busy state
// first, and the preview must belong to the same bytes, since its version and size are what the
// user agrees to.
void DataExportPageFlows::confirmAndRestoreSqlite(const PickedRestoreFile& file,
                                                  const db::SqliteBackupPreview& preview) {
    const AppLocalizations& l = l10nOrEnglish(&page_);
    ConfirmDialogOptions options;
    // Marked destructive in every case, whereas restore marks only the replace mode.
    options.destructive = true;
    const QString message =
        l.exportSqliteRestoreConfirmMessage(preview.userVersion, flowText(formatExportBytes(preview.sizeBytes)));
    whenFinished(showConfirmDialog(&page_, l.exportSqliteRestoreConfirmTitle(), message, options), &page_,
                 [this, bytes = file.bytes](QFuture<bool> answer) {
                     if (!answer.result()) return;
                     // Restores the bytes that were inspected, not the file on disk, so a change
                     // to that file while the question was open has no effect.
                     runBusy(l10nOrEnglish(&page_).exportBusyRestore(), [this, bytes]() -> QFuture<void> {
                         const Flow<> flow(&page_);
                         flow.step(page_.container().read(databaseMaintenanceControllerProvider)->restoreSqlite(bytes),
                                   [this, flow](const db::DatabaseOperationResult& result) {
                                       const AppLocalizations& l = l10nOrEnglish(&page_);
                                       QStringList lines{result.encrypted ? l.exportSqliteRestoreDoneEncrypted()
                                                                          : l.exportSqliteRestoreDonePlain()};
                                       if (result.backupPath)
                                           lines << l.exportRestoreBackup(flowText(*result.backupPath));
                                       flow.step(
                                           showExportResultDialog(&page_, l.exportSqliteRestoreDoneTitle(), lines),
                                           [flow] { flow.finish(); });
                                   });
                         return flow.future();
                     });
                 });
}

// Does nothing while encryption_ is empty, because the present state is then not known. The field
// changes only after the controller has succeeded, so a refused or failed switch leaves it at its
// old value.
void DataExportPageFlows::toggleEncryption(bool enable) {
    if (page_.busy_ || !page_.encryption_) return;
    const AppLocalizations& l = l10nOrEnglish(&page_);
    if (enable) {
        // Without a lasting secret store the key would vanish with the program, and the database with it.
        bool lasting = true;
        try {
            lasting = page_.container().read(secureStorageServiceProvider)->keepsSecretsAfterExit();
        } catch (...) {
            // A check that fails counts as no lasting store: in doubt, encryption is not turned
            // on.
            lasting = false;
        }
        if (!lasting) {
            AppSnackbar::show(&page_, l.exportEncryptionNeedsLastingStore(), true);
            return;
        }
    }
    ConfirmDialogOptions options;
    options.destructive = true;
    // Both dialogs answer with a bool, so one continuation serves both directions; the destructive
    // option reaches only the question about turning encryption off.
    QFuture<bool> asked =
        enable ? showEncryptionRiskDialog(&page_)
               : showConfirmDialog(&page_, l.exportEncryptionTitle(), l.exportEncryptionDisableConfirm(), options);
    whenFinished(asked, &page_, [this, enable](QFuture<bool> answer) {
        if (!answer.result()) return;
        const AppLocalizations& l = l10nOrEnglish(&page_);
        // The busy test at the top was made before the dialog opened; runBusy tests again and
        // drops the switch if another action has begun since.
        runBusy(
            enable ? l.exportEncryptionEnabling() : l.exportEncryptionDisabling(), [this, enable]() -> QFuture<void> {
                const Flow<> flow(&page_);
                flow.step(page_.container().read(databaseMaintenanceControllerProvider)->setEncryptionEnabled(enable),
                          [this, flow, enable](const db::DatabaseOperationResult&) {
                              page_.encryption_ = enable;
                              page_.reloadLocalBackups();
                              const AppLocalizations& l = l10nOrEnglish(&page_);
                              AppSnackbar::show(
                                  &page_, enable ? l.exportEncryptionEnableDone() : l.exportEncryptionDisableDone());
                              flow.finish();
                          });
                return flow.future();
            });
    });
}

}  // namespace qv
