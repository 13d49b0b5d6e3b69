/*
 * Runs the page's longer actions from tap to result: the cloud sync with its snapshot recovery,
 * creating and restoring a snapshot, and the quote sync. Flags turn away a repeated start, and the
 * work is then followed by a Flow bound to the page, whose future ends the action. An exception
 * thrown while starting the work is turned into a failed future, so it takes the same path to an
 * error snackbar as a later failure. The flags must be cleared on each path that ends a flow, or
 * later taps would do nothing.
 */
#include "features/sync/presentation/data_sync_page_flows.h"

#include "core/async/flow.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/progress_spinner.h"
#include "features/quotes/data/quote_sync_controller.h"
#include "features/quotes/data/quote_sync_service.h"
#include "features/quotes/data/sync_providers.h"
#include "features/sync/application/data_sync_figures.h"
#include "features/sync/application/sync_application_providers.h"
#include "features/sync/application/sync_engine.h"
#include "features/sync/application/sync_snapshot_service.h"
#include "features/sync/data/sync_providers.h"
#include "features/sync/domain/sync_snapshot_types.h"
#include "features/sync/presentation/data_sync_page.h"
#include "features/sync/session/sync_controller.h"
#include "features/sync/session/sync_status_providers.h"
#include "l10n/generated/app_localizations.h"
#include "platform/state/provider_container.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {
namespace {

// Two exception types speak for themselves, and the rest is worded by exceptionText(). The error
// is unwrapped first because a future may deliver it inside another exception, which the typed
// handlers would not match.
QString dataSyncPageErrorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(unwrapFutureException(error));
    } catch (const SyncStoppedException& e) {
        return QString::fromStdString(e.message());
    } catch (const SyncSnapshotException& e) {
        return QString::fromStdString(e.message());
    } catch (...) {
    }
    return exceptionText(unwrapFutureException(error));
}

// Follows the snapshot service's progress on the UI thread while a dialog shows it; the service tells of
// changes on whichever thread made them.
void dataSyncPageFollowSnapshots(const std::shared_ptr<SyncSnapshotService>& service, QWidget* dialog,
                                 std::function<void(SyncSnapshotService&)> show) {
    // The service keeps the callback, so the callback must not keep the service: a shared pointer
    // in it would form a cycle. The dialog is guarded in the same way, and the display function is
    // shared so that each queued call uses the same one.
    QPointer<QWidget> guard(dialog);
    std::weak_ptr<SyncSnapshotService> weak = service;
    auto update = std::make_shared<std::function<void(SyncSnapshotService&)>>(std::move(show));
    service->setOnChange([guard, weak, update] {
        // Posted to the application object, which lives on the UI thread. The guard is tested
        // there too, on the thread where widgets are deleted, so the dialog cannot vanish between
        // the test and its use.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, weak, update] {
                auto s = weak.lock();
                if (guard && s) (*update)(*s);
            },
            Qt::QueuedConnection);
    });
    (*update)(*service);
}

}  // namespace

// Creating and restoring share this one flag, so neither can start while the other runs.
void DataSyncPageFlows::setSnapshotBusy(bool busy) {
    if (snapshotBusy_ == busy) return;
    snapshotBusy_ = busy;
    page_.scheduleRebuild();
}

QFuture<void> DataSyncPageFlows::syncNow(bool allowSnapshotRecovery) {
    // One tap, one flow: a second tap before the button shows the run would otherwise ask twice.
    if (allowSnapshotRecovery && syncing_) return QtFuture::makeReadyFuture();
    // Only an outer call takes and clears the flag. The second sync after a restore passes false:
    // it has to get past the check while the outer call still holds the flag, and it must not
    // release it early.
    if (allowSnapshotRecovery) syncing_ = true;
    QFuture<SyncRunSummary> run;
    try {
        run = page_.container().read(cloudSyncActivityProvider.notifier())->run();
    } catch (...) {
        run = QtFuture::makeExceptionalFuture<SyncRunSummary>(std::current_exception());
    }
    // The cloud's numbers are asked again after a run, whether or not the page is still there.
    QPointer<ProviderContainer> owner(&page_.container());
    // Bound to the container, while the flow below is bound to the page. This part therefore still
    // runs when the page has been closed.
    whenFinished(run, owner.data(), [owner](QFuture<SyncRunSummary> done) {
        try {
            // The run has already finished, so this does not block; it is called because it
            // rethrows a stored exception. After a failed run the cloud's numbers are left as they
            // are.
            done.waitForFinished();
        } catch (...) {
            return;
        }
        if (!owner) return;
        owner->invalidate(syncStatusProvider);
        owner->invalidate(syncCursorProvider);
    });
    const Flow<> flow(&page_);
    flow.await(run, [this, flow, allowSnapshotRecovery](const QFuture<SyncRunSummary>& done) {
        const AppLocalizations& l = l10nOrEnglish(&page_);
        std::exception_ptr error;
        try {
            const SyncRunSummary summary = done.result();
            AppSnackbar::show(&page_, l.cloudSyncSyncComplete(summary.pushed, summary.pulled));
            // Cleared before finish(), so that whoever continues on the future can start the next
            // sync at once.
            if (allowSnapshotRecovery) syncing_ = false;
            return flow.finish();
        } catch (...) {
            error = unwrapFutureException(std::current_exception());
        }
        bool snapshotRequired = false;
        try {
            std::rethrow_exception(error);
        } catch (const SyncStoppedException& e) {
            // Only this type with this code leads into the recovery; other failures leave the flag
            // false and are shown as errors.
            snapshotRequired = e.code() == "snapshot_required";
        } catch (...) {
        }
        // The second sync comes in with recovery off, so if it too stops for a snapshot that is
        // shown as an error. One tap leads to one restore at most and cannot loop.
        if (!snapshotRequired || !allowSnapshotRecovery) {
            AppSnackbar::show(&page_, l.dataSyncRunFailed(dataSyncPageErrorText(error)), true);
            if (allowSnapshotRecovery) syncing_ = false;
            return flow.finish();
        }
        // The common way out for the remaining steps: question, restore, second sync. syncing_
        // stays set until one of them calls this, so each branch has to end here.
        const auto end = [this, flow] {
            syncing_ = false;
            flow.finish();
        };
        flow.await(page_.confirmSnapshotRestoreRequired(), [this, flow, end](const QFuture<bool>& agreed) {
            if (!agreed.result()) return end();
            // The user has already agreed, so the restore does not ask again. It gives false when
            // it failed or when another snapshot action was under way, and then no second sync is
            // started.
            flow.await(restoreSnapshot(false), [this, flow, end](const QFuture<bool>& restored) {
                if (!restored.result()) return end();
                // The second sync shows its own snackbar for success or failure, so its result is
                // not looked at here.
                flow.await(syncNow(false), [end](const QFuture<void>&) { end(); });
            });
        });
    });
    return flow.future();
}

QFuture<void> DataSyncPageFlows::createSnapshot() {
    if (snapshotBusy_) return QtFuture::makeReadyFuture();
    const AppLocalizations& l = l10nOrEnglish(&page_);
    std::shared_ptr<SyncSnapshotService> service;
    QFuture<SyncSnapshotResult> work;
    try {
        service = page_.container().read(syncSnapshotServiceProvider);
    } catch (...) {
        AppSnackbar::show(&page_, l.cloudSyncSnapshotFailed(dataSyncPageErrorText(std::current_exception())), true);
        return QtFuture::makeReadyFuture();
    }
    // Set only after the service was obtained, so the early return above has no flag to undo.
    setSnapshotBusy(true);

    auto* content = new QWidget;
    content->setObjectName("dataSyncUploadDialog");
    content->setMinimumWidth(360);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::lg);
    column->setSpacing(spacing::lg);
    QLabel* text = AppDialog::titleLabel(l.cloudSyncSnapshotUploading(), content);
    text->setObjectName("dataSyncUploadText");
    column->addWidget(text);
    auto* bar = new LinearProgress(content);
    bar->setObjectName("dataSyncUploadProgress");
    column->addWidget(bar);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* cancel = createButton(l.commonCancel(), ButtonVariant::text, {}, content);
    cancel->setObjectName("dataSyncUploadCancel");
    buttons->addWidget(cancel);
    column->addLayout(buttons);
    AppDialog* dialog = AppDialog::show(&page_, content, {.barrierDismissible = false, .maxWidth = 440});
    dialog->setObjectName("DataSyncUploadDialog");
    dialog->setAcceptButton(cancel);
    cancel->setFocus(Qt::OtherFocusReason);
    QPointer<LinearProgress> barGuard(bar);
    // Connected before the upload starts, so that its first progress changes already reach the
    // bar. While the service has no fraction to give, the bar runs without a value.
    dataSyncPageFollowSnapshots(service, dialog, [barGuard](SyncSnapshotService& s) {
        if (!barGuard) return;
        if (const auto fraction = s.uploadProgress())
            barGuard->setValue(*fraction);
        else
            barGuard->setIndeterminate();
    });
    std::weak_ptr<SyncSnapshotService> weak = service;
    // Cancelling does not close the dialog. It asks the service to stop, and the dialog goes when
    // the work ends, with whatever outcome.
    QObject::connect(cancel, &QPushButton::clicked, dialog, [weak] {
        if (auto s = weak.lock()) s->cancelUpload();
    });

    try {
        work = service->createSnapshot();
    } catch (...) {
        work = QtFuture::makeExceptionalFuture<SyncSnapshotResult>(std::current_exception());
    }
    // The dialog closes when the upload ends, also when the page has gone meanwhile.
    QPointer<AppDialog> dialogGuard(dialog);
    whenFinished(work, dialog, [dialogGuard, weak](QFuture<SyncSnapshotResult>) {
        // The callback belongs to this dialog, so it is taken off the service once the work has
        // ended and does not linger for the next run.
        if (auto s = weak.lock()) s->setOnChange({});
        if (dialogGuard) dialogGuard->done();
    });

    const Flow<> flow(&page_);
    flow.await(work, [this, flow, dialogGuard](const QFuture<SyncSnapshotResult>& done) {
        const AppLocalizations& l = l10nOrEnglish(&page_);
        try {
            const SyncSnapshotResult result = done.result();
            page_.refreshCloudNumbers();
            AppSnackbar::show(&page_, l.cloudSyncSnapshotCreated(result.seq));
        } catch (...) {
            AppSnackbar::show(&page_, l.cloudSyncSnapshotFailed(dataSyncPageErrorText(std::current_exception())), true);
        }
        if (dialogGuard) dialogGuard->done();
        // Reached after success and failure alike; otherwise both snapshot tiles would stay
        // disabled.
        setSnapshotBusy(false);
        flow.finish();
    });
    return flow.future();
}

QFuture<bool> DataSyncPageFlows::restoreSnapshot(bool confirm) {
    // Gives false and not an error, which a caller such as the sync recovery reads as nothing
    // restored.
    if (snapshotBusy_) return QtFuture::makeReadyFuture(false);
    const Flow<bool> flow(&page_);
    const auto proceed = [this, flow] {
        // Checked a second time because the confirm dialog may have been open for a while, and
        // another snapshot action can have started meanwhile.
        if (snapshotBusy_) return flow.finish(false);
        const AppLocalizations& l = l10nOrEnglish(&page_);
        std::shared_ptr<SyncSnapshotService> service;
        try {
            service = page_.container().read(syncSnapshotServiceProvider);
        } catch (...) {
            AppSnackbar::show(&page_, l.cloudSyncSnapshotFailed(dataSyncPageErrorText(std::current_exception())), true);
            return flow.finish(false);
        }
        setSnapshotBusy(true);
        auto* content = new QWidget;
        content->setObjectName("dataSyncRestoreDialog");
        content->setMinimumWidth(360);
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::xl);
        row->setSpacing(spacing::lg);
        auto* spinner = new ProgressSpinner(24, content);
        spinner->setStrokeWidth(3);
        row->addWidget(spinner, 0, Qt::AlignVCenter);
        QLabel* phase = AppDialog::messageLabel(QString(), content);
        phase->setObjectName("dataSyncRestorePhase");
        row->addWidget(phase, 1, Qt::AlignVCenter);
        // This dialog has no button and a tap on the barrier does not dismiss it, so it stays
        // until the handlers below close it when the restore ends.
        AppDialog* dialog = AppDialog::show(&page_, content, {.barrierDismissible = false, .maxWidth = 440});
        dialog->setObjectName("DataSyncRestoreDialog");
        QPointer<QLabel> phaseGuard(phase);
        // The callback runs long after this function has returned, so it holds the address of the
        // catalogue itself and relies on that outliving the dialog.
        const AppLocalizations* catalog = &l;
        dataSyncPageFollowSnapshots(service, dialog, [phaseGuard, catalog](SyncSnapshotService& s) {
            if (phaseGuard) phaseGuard->setText(dataSyncRestorePhaseLabel(s.restorePhase(), *catalog));
        });

        QFuture<SyncSnapshotResult> work;
        try {
            work = service->restoreLatest();
        } catch (...) {
            work = QtFuture::makeExceptionalFuture<SyncSnapshotResult>(std::current_exception());
        }
        std::weak_ptr<SyncSnapshotService> weak = service;
        QPointer<AppDialog> dialogGuard(dialog);
        whenFinished(work, dialog, [dialogGuard, weak](QFuture<SyncSnapshotResult>) {
            if (auto s = weak.lock()) s->setOnChange({});
            if (dialogGuard) dialogGuard->done();
        });
        flow.await(work, [this, flow, dialogGuard](const QFuture<SyncSnapshotResult>& done) {
            const AppLocalizations& l = l10nOrEnglish(&page_);
            bool restored = false;
            try {
                const SyncSnapshotResult result = done.result();
                // result() throws for a failed restore, so this line is reached only after a
                // successful one. A restore that has not caught up counts as restored too and
                // differs only in its message.
                restored = true;
                page_.refreshCloudNumbers();
                AppSnackbar::show(&page_, result.caughtUp ? l.cloudSyncSnapshotRestored(result.seq)
                                                          : l.cloudSyncSnapshotRestoredPending(result.seq));
            } catch (...) {
                AppSnackbar::show(&page_, l.cloudSyncSnapshotFailed(dataSyncPageErrorText(std::current_exception())),
                                  true);
            }
            if (dialogGuard) dialogGuard->done();
            setSnapshotBusy(false);
            flow.finish(restored);
        });
    };
    if (!confirm) {
        proceed();
        return flow.future();
    }
    const AppLocalizations& l = l10nOrEnglish(&page_);
    flow.await(showConfirmDialog(&page_, QString(), l.cloudSyncSnapshotRestoreConfirm(),
                                 {.confirmLabel = l.cloudSyncSnapshotRestore()}),
               [flow, proceed](const QFuture<bool>& agreed) {
                   // Nothing has been started and no flag set at this point, so a refusal only has
                   // to end the flow.
                   if (!agreed.result()) return flow.finish(false);
                   proceed();
               });
    return flow.future();
}

QFuture<void> DataSyncPageFlows::syncMarket() {
    // The controller does not refuse a second run itself.
    DataSyncMarketInputs running;
    // Read once and not watched, as this is a single look before starting. The same function as in
    // build() judges the values, so the button and this check agree on what counts as syncing.
    running.progress = page_.container().read(syncProgressProvider);
    running.inProgress = page_.container().read(syncInProgressProvider);
    // marketStarting_ covers the time in which work is under way but the providers do not show it.
    if (marketStarting_ || dataSyncMarketFigures(running).syncing) return QtFuture::makeReadyFuture();
    QFuture<SyncSummary> work;
    try {
        work = page_.container().read(quoteSyncControllerProvider)->sync();
    } catch (...) {
        work = QtFuture::makeExceptionalFuture<SyncSummary>(std::current_exception());
    }
    marketStarting_ = true;
    const Flow<> flow(&page_);
    flow.await(work, [this, flow](const QFuture<SyncSummary>& done) {
        const AppLocalizations& l = l10nOrEnglish(&page_);
        try {
            const SyncSummary summary = done.result();
            // One failed result is enough for the error message, even if others brought quotes.
            // The reason is the first error found: for results without error, "timeout" and
            // "refused" it is "timeout", and if none carries a text it stays "unknown".
            if (summary.failed() >= 1) {
                QString reason = QStringLiteral("unknown");
                for (const auto& r : summary.results)
                    if (r.error) {
                        reason = QString::fromStdString(*r.error);
                        break;
                    }
                AppSnackbar::show(&page_, l.settingsSyncFailed(reason), true);
            } else {
                AppSnackbar::show(&page_, l.settingsSyncDone(summary.totalQuotes));
            }
        } catch (...) {
            AppSnackbar::show(&page_, l.settingsSyncFailed(dataSyncPageErrorText(std::current_exception())), true);
        }
        // Cleared after either outcome, since a flag left set would turn away each later tap.
        marketStarting_ = false;
        flow.finish();
    });
    return flow.future();
}

}  // namespace qv
