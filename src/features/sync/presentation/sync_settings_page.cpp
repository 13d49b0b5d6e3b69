/*
 * Shows the sync account and carries out signing in, switching accounts and signing out. build()
 * makes all rows anew from the session, the sync activity and two flags, signingIn_ and
 * switching_, whose setters schedule a rebuild. The actions are chains of futures continued with
 * the page as context, and each chain that sets a flag has to clear it on every way out. The three
 * ways to sign in meet in handleSignIn, which loads the first snapshot on success, or prepares an
 * account switch and runs the same sign-in again.
 */
#include "features/sync/presentation/sync_settings_page.h"

#include "core/async/continue_on.h"
#include "core/error/exception_text.h"
#include "core/localization/l10n_ext.h"
#include "core/logging/app_logger.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/grouped_section.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/theme.h"
#include "features/sync/application/local_data_reset_service.h"
#include "features/sync/application/sync_application_providers.h"
#include "features/sync/application/sync_engine.h"
#include "features/sync/application/sync_snapshot_service.h"
#include "features/sync/presentation/account_sign_in_dialog.h"
#include "features/sync/presentation/auth_error_text.h"
#include "features/sync/session/auth_repository.h"
#include "features/sync/session/session_providers.h"
#include "features/sync/session/sync_controller.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/message_args.h"
#include "platform/exposure/exposure_gates.h"
#include "platform/services/app_service_providers.h"

#include <QCoreApplication>
#include <QFutureInterface>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace qv {
namespace {

// The icon is 22 wide in a 32 wide slot, so titles line up from row to row. The name becomes the
// row's object name.
ListRow* syncSettingsRow(const QString& name, const QString& icon, const QString& title,
                         const QString& subtitle = {}) {
    auto* row = new ListRow;
    row->setObjectName(name);
    auto* lead = new IconLabel(icon, 22);
    lead->setFixedWidth(32);
    row->setLeading(lead);
    row->setTitle(title);
    row->setSubtitle(subtitle);
    return row;
}

// The trailing widget shows whether the row's action is under way; it does not block clicks, which
// is left to setEnabled and to the checks in the actions.
void syncSettingsChevron(ListRow* row, bool busy) {
    if (busy) {
        auto* spinner = new ProgressSpinner(18);
        spinner->setStrokeWidth(2);
        spinner->setObjectName("syncSettingsRowBusy");
        row->setTrailing(spinner);
    } else {
        row->setTrailing(new IconLabel(QStringLiteral("chevron_right"), 20));
    }
}

// Appends a header and an empty group to the page's blocks and returns the group for the caller to
// fill. The order of calls is therefore the order on the page. The name "syncSettingsAccount"
// gives a header named "syncSettingsAccountHeader".
AppGroupedSection* syncSettingsSection(QList<QWidget*>& blocks, const QString& title, const QString& name) {
    auto* header = new AppSectionHeader(title);
    header->setObjectName(name + QStringLiteral("Header"));
    auto* group = new AppGroupedSection;
    group->setObjectName(name);
    blocks << header << group;
    return group;
}

// A run of the activity controller as the account switch's "sync first" step, which waits on a worker.
AccountSwitchService::Step syncSettingsSyncStep(QPointer<ProviderContainer> container) {
    // The step is called on the worker that runs prepareSwitch, but the container belongs to the
    // application's thread. It therefore posts the work there and returns a future at once. That
    // future finishes only after the application's event loop has run the posted call, so the
    // application's thread must never block on it.
    return [container]() -> QFuture<void> {
        auto done = std::make_shared<QFutureInterface<void>>();
        done->reportStarted();
        QMetaObject::invokeMethod(
            qApp,
            [container, done] {
                try {
                    // Checked inside the posted call, because the container may go away between
                    // the posting and the run. The exception is caught below and reaches the
                    // waiting worker through the future.
                    if (!container) throw std::runtime_error("The app is closing.");
                    auto run = container->read(cloudSyncActivityProvider.notifier())->run();
                    whenFinished(
                        run, qApp,
                        [done](QFuture<SyncRunSummary> d) {
                            try {
                                // The future has already finished, so this does not wait; it
                                // rethrows a stored exception. The other callbacks here that call
                                // waitForFinished use it the same way. The run's summary is
                                // dropped, as the step only tells success from failure.
                                d.waitForFinished();
                            } catch (...) {
                                done->reportException(unwrapFutureException(std::current_exception()));
                            }
                            // Also reached after an exception was reported: the future has to be
                            // marked finished in either case, or the switch would not see the step
                            // end.
                            done->reportFinished();
                        },
                        [done] { done->reportFinished(); });
                } catch (...) {
                    done->reportException(std::current_exception());
                    done->reportFinished();
                }
            },
            Qt::QueuedConnection);
        return done->future();
    };
}

}  // namespace

// Sets up only the frame and the empty list; titles and rows come from build(). Navigation is left
// to push_, which receives a location string.
SyncSettingsPage::SyncSettingsPage(Push push, QWidget* parent) : ConsumerWidget(parent), push_(std::move(push)) {
    setObjectName("SyncSettingsPage");
    list_ = new ScrollColumn(760, spacing::xxl);
    list_->setObjectName("syncSettingsList");
    appPage_ = AppPage::fill(this, QString(), list_, {}, nullptr);
}

// Reads the activity once, at the moment of a click, where build() watches it to be rebuilt on
// changes. An activity that cannot be read counts as not running, so it does not lock the account
// actions.
bool SyncSettingsPage::syncRunning() {
    try {
        return read(cloudSyncActivityProvider).running;
    } catch (...) {
        return false;
    }
}

void SyncSettingsPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.cloudSyncAccountSignIn());
    const auto& state = watch(sessionControllerProvider);
    bool running = false;
    try {
        // The same rule as in syncRunning: on failure the flag stays false and the rest of the
        // page is still built.
        running = watch(cloudSyncActivityProvider).running;
    } catch (...) {
    }
    QList<QWidget*> blocks;
    const auto* value = state.valueOrNull();
    // The spinner stands alone only while there is no value at all. A reload that still holds an
    // earlier value goes on to show that value's rows.
    if (!value && state.isLoading()) {
        auto* holder = new QWidget;
        holder->setObjectName("syncSettingsLoading");
        auto* h = new QHBoxLayout(holder);
        h->setContentsMargins(0, spacing::xxl, 0, 0);
        h->addStretch(1);
        h->addWidget(new ProgressSpinner(36));
        h->addStretch(1);
        blocks << holder;
        list_->setRows(blocks);
        return;
    }
    QPointer<SyncSettingsPage> self(this);
    // Ties a row to one of the page's methods. The rows are made anew on each build, so every new
    // row needs its own connection.
    auto connectRow = [self](ListRow* row, void (SyncSettingsPage::*action)()) {
        row->setClickable(true);
        QObject::connect(row, &ListRow::clicked, self, [self, action] {
            if (self) (self.data()->*action)();
        });
    };

    // Two levels are tested: a null pointer means the state holds no value, and an empty optional
    // means it holds the answer that nobody is signed in. Both lead to the sign-in rows below.
    if (value && *value) {
        const AuthSession& session = **value;
        // Disables the switch and sign-out rows. Both actions test the same conditions again when
        // they run, because the rows show the state of the last build.
        const bool busy = switching_ || running;
        AppGroupedSection* account = syncSettingsSection(blocks, l10n.cloudSyncAccountLabel(), "syncSettingsAccount");
        // An account without an email is shown by its id.
        const QString user = QString::fromStdString(session.user.email.value_or(session.user.id));
        account->addRow(syncSettingsRow("syncSettingsUser", "person", user,
                                        l10n.cloudSyncWorkspace(QString::fromStdString(session.workspace.name))));
        account->addRow(new AppGroupDivider);
        account->addRow(syncSettingsRow(
            "syncSettingsDevice", "devices", l10n.cloudSyncDevice(QString::fromStdString(session.device.name)),
            QString::fromStdString(session.device.platform) + QStringLiteral(" · ") +
                QString::fromStdString(session.device.id)));

        AppGroupedSection* security = syncSettingsSection(blocks, l10n.settingsSecurity(), "syncSettingsSecurity");
        const struct {
            const char* name;
            const char* icon;
            QString title;
            const char* location;
        } links[] = {
            {"syncSettingsDevices", "devices_other", l10n.cloudSyncDevices(), "/settings/sync/devices"},
            {"syncSettingsPairing", "qr_code_2", l10n.cloudSyncPairing(), "/settings/sync/pairing"},
            {"syncSettingsRecovery", "key", l10n.cloudSyncRecoveryCode(), "/settings/sync/recovery"},
        };
        for (const auto& link : links) {
            ListRow* row = syncSettingsRow(link.name, link.icon, link.title);
            syncSettingsChevron(row, false);
            row->setClickable(true);
            // The click comes long after build() has returned, so the lambda keeps its own copy of
            // the location.
            const std::string location = link.location;
            connect(row, &ListRow::clicked, this, [self, location] {
                if (self && self->push_) self->push_(location);
            });
            security->addRow(row);
            // The last link gets a divider too, because the switch row follows it in the same
            // group.
            security->addRow(new AppGroupDivider);
        }
        ListRow* switchRow = syncSettingsRow("syncSettingsSwitchAccount", "switch_account", l10n.cloudSyncSwitchAccount());
        // The spinner stands for a switch only; a running sync disables the row but leaves its
        // chevron.
        syncSettingsChevron(switchRow, switching_);
        connectRow(switchRow, &SyncSettingsPage::switchAccount);
        switchRow->setEnabled(!busy);
        security->addRow(switchRow);

        auto* gap = new QWidget;
        gap->setFixedHeight(spacing::lg);
        blocks << gap;
        auto* outGroup = new AppGroupedSection;
        outGroup->setObjectName("syncSettingsSignOutGroup");
        ListRow* out = syncSettingsRow("syncSettingsSignOut", "logout", l10n.cloudSyncSignOut());
        const QColor error = Theme::of(this).colors.error;
        if (auto* icon = qobject_cast<IconLabel*>(out->leading())) icon->setColor(error);
        setTextColor(out->titleLabel(), TextColor::error);
        connectRow(out, &SyncSettingsPage::signOut);
        out->setEnabled(!busy);
        outGroup->addRow(out);
        blocks << outGroup;
    } else {
        AppGroupedSection* account = syncSettingsSection(blocks, l10n.cloudSyncAccountLabel(), "syncSettingsAccount");
        account->addRow(syncSettingsRow("syncSettingsLocalOnly", "lock_open", l10n.cloudSyncLocalOnly()));
        // A failed restore is reported above the sign-in rows and does not replace them, so the
        // user can sign in again at once.
        if (state.isError()) {
            auto* box = new QFrame;
            box->setObjectName("syncSettingsRestoreError");
            const ColorScheme& colors = Theme::of(this).colors;
            // The selector names this one frame. QLabel is itself a QFrame, so a bare QFrame rule
            // would give the text inside its own background and rounded corners.
            box->setStyleSheet(QStringLiteral("QFrame#syncSettingsRestoreError { background: %1; border-radius: 12px; }")
                                   .arg(colors.errorContainer.name()));
            auto* h = new QHBoxLayout(box);
            h->setContentsMargins(spacing::lg, spacing::md, spacing::lg, spacing::md);
            h->setSpacing(spacing::md);
            auto* icon = new IconLabel(QStringLiteral("error_outline"), 22);
            icon->setColor(colors.onErrorContainer);
            h->addWidget(icon);
            auto* text = new QLabel(authErrorText(this, state.error()));
            text->setObjectName("syncSettingsRestoreErrorText");
            text->setTextFormat(Qt::PlainText);
            text->setWordWrap(true);
            setTextColor(text, TextColor::onErrorContainer);
            h->addWidget(text, 1);
            blocks << box;
        }
        AppGroupedSection* signIn = syncSettingsSection(blocks, l10n.cloudSyncAccountSignIn(), "syncSettingsSignIn");
        ListRow* google = syncSettingsRow("syncSettingsGoogle", "login", l10n.cloudSyncSignInGoogle());
        // All the sign-in rows follow the one flag, so they show spinners together whichever was
        // chosen. They stay clickable, and handleSignIn turns further attempts away.
        syncSettingsChevron(google, signingIn_);
        connectRow(google, &SyncSettingsPage::signInWithGoogle);
        signIn->addRow(google);
        signIn->addRow(new AppGroupDivider);
        bool apple = false;
        try {
            // When the repository cannot be read, Apple sign-in counts as unsupported and the
            // disabled row is shown in its place.
            apple = read(authRepositoryProvider)->supportsApple();
        } catch (...) {
        }
        if (apple) {
            ListRow* row = syncSettingsRow("syncSettingsApple", "phone_iphone", l10n.cloudSyncSignInApple());
            syncSettingsChevron(row, signingIn_);
            connectRow(row, &SyncSettingsPage::signInWithApple);
            signIn->addRow(row);
        } else {
            ListRow* row = syncSettingsRow("syncSettingsAppleUnavailable", "block", l10n.cloudSyncAppleUnavailable());
            row->setEnabled(false);
            signIn->addRow(row);
        }
        signIn->addRow(new AppGroupDivider);
        ListRow* accountRow = syncSettingsRow("syncSettingsAccountSignIn", "account_circle", l10n.cloudSyncSignInAccount());
        syncSettingsChevron(accountRow, signingIn_);
        connectRow(accountRow, &SyncSettingsPage::signInWithAccount);
        signIn->addRow(accountRow);

        // The export page, while its experimental feature is shown.
        auto* exportBlock = new QWidget;
        // Header and group share one widget so that the gate shows or hides them together.
        auto* v = new QVBoxLayout(exportBlock);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(spacing::sm);
        auto* exportHeader = new AppSectionHeader(l10n.exportPageTitle());
        auto* exportGroup = new AppGroupedSection;
        ListRow* exportRow =
            syncSettingsRow("syncSettingsExport", "backup", l10n.exportPageTitle(), l10n.settingsExportBackupSubtitle());
        syncSettingsChevron(exportRow, false);
        exportRow->setClickable(true);
        connect(exportRow, &ListRow::clicked, this, [self] {
            if (self && self->push_) self->push_("/settings/export");
        });
        exportGroup->addRow(exportRow);
        v->addWidget(exportHeader);
        v->addWidget(exportGroup);
        auto* gate = new FeatureGate("experimental.dataExport", exportBlock);
        gate->setObjectName("syncSettingsExportGate");
        blocks << gate;
    }
    list_->setRows(blocks);
}

// Does nothing when the flag already has the value, so repeated calls cause no needless rebuilds.
void SyncSettingsPage::setSigningIn(bool on) {
    if (signingIn_ == on) return;
    signingIn_ = on;
    scheduleRebuild();
}

void SyncSettingsPage::setSwitching(bool on) {
    if (switching_ == on) return;
    switching_ = on;
    scheduleRebuild();
}

void SyncSettingsPage::signInWithGoogle() {
    QPointer<SyncSettingsPage> self(this);
    // The sign-in is passed as a function and not as a running future, because handleSignIn may
    // have to start it a second time after an account switch.
    handleSignIn([self] { return self->read(sessionControllerProvider.notifier())->signInWithGoogle(); }, false);
}

void SyncSettingsPage::signInWithApple() {
    QPointer<SyncSettingsPage> self(this);
    handleSignIn([self] { return self->read(sessionControllerProvider.notifier())->signInWithApple(); }, false);
}

void SyncSettingsPage::signInWithAccount() {
    // Tested before the dialog opens; handleSignIn tests it again after the answer, since another
    // sign-in may have begun meanwhile.
    if (signingIn_) return;
    QPointer<SyncSettingsPage> self(this);
    whenFinished(showAccountSignInDialog(this), this, [self](QFuture<std::optional<AccountCredentials>> answer) {
        if (!self) return;
        const auto credentials = answer.result();
        // No credentials means the dialog gave no answer to act on. No flag has been set yet, so
        // there is nothing to undo.
        if (!credentials) return;
        self->handleSignIn(
            [self, credentials] {
                if (!self) throw std::runtime_error("The page is gone.");
                return self->read(sessionControllerProvider.notifier())
                    ->signInWithAccount(credentials->account, credentials->password);
            },
            true);
    });
}

// Runs one sign-in from start to end. The returned future finishes after the snapshot step or the
// account switch as well, and it carries no error: failures are shown to the user here. A call
// while another sign-in is under way returns a finished future and starts nothing.
QFuture<void> SyncSettingsPage::handleSignIn(SignIn action, bool accountLogin) {
    if (signingIn_) return QtFuture::makeReadyFuture();
    setSigningIn(true);
    auto out = std::make_shared<QFutureInterface<void>>();
    out->reportStarted();
    QFuture<AuthSession> attempt;
    try {
        attempt = action();
    } catch (...) {
        // An exception thrown before there is a future is turned into a failed one, so both kinds
        // of failure reach the handlers below.
        attempt = QtFuture::makeExceptionalFuture<AuthSession>(std::current_exception());
    }
    QPointer<SyncSettingsPage> self(this);
    auto finish = [out] { out->reportFinished(); };
    whenFinished(
        attempt, this,
        [self, action, accountLogin, out, finish](QFuture<AuthSession> done) {
            std::exception_ptr error;
            try {
                const AuthSession session = done.result();
                const QString email = QString::fromStdString(session.user.email.value_or(""));
                // signingIn_ stays set until the snapshot step is over, so the rows remain busy
                // and the message comes only then. finish is passed on its own as well, which
                // gives the outer future a second way to be completed.
                whenFinished(
                    self->bootstrapAfterSignIn(), self.data(),
                    [self, email, finish](QFuture<void>) {
                        AppSnackbar::show(self, l10nOrEnglish(self).cloudSyncSignedInAs(email));
                        self->setSigningIn(false);
                        finish();
                    },
                    finish);
                return;
            } catch (const AuthException& e) {
                if (e.code() == "account_switch_required") {
                    // Cleared before the retry can run: the retry goes through handleSignIn again,
                    // which would return at once while the flag is set.
                    self->setSigningIn(false);
                    auto retry = [self, action, accountLogin]() -> QFuture<void> {
                        if (!self) return QtFuture::makeReadyFuture();
                        return self->handleSignIn(action, accountLogin);
                    };
                    // The outer future is completed only after the question, the preparation and
                    // the repeated sign-in have ended.
                    whenFinished(
                        self->handleAccountSwitchRequired(retry), self.data(), [finish](QFuture<void>) { finish(); },
                        finish);
                    return;
                }
                // Any other AuthException is treated like the remaining errors: shown, the flag
                // cleared, the future finished.
                error = std::current_exception();
            } catch (...) {
                error = std::current_exception();
            }
            self->showAuthError(error, accountLogin);
            self->setSigningIn(false);
            finish();
        },
        finish);
    return out->future();
}

// Asks for the first snapshot after a sign-in. A failure is only logged and the returned future
// finishes normally, so the caller still reports the sign-in as successful.
QFuture<void> SyncSettingsPage::bootstrapAfterSignIn() {
    const AppLogger logger = read(taggedLoggerProvider("同步"));
    QFuture<std::optional<SyncSnapshotResult>> bootstrap;
    try {
        bootstrap = read(syncSnapshotServiceProvider)->bootstrapIfNeeded();
    } catch (...) {
        bootstrap = QtFuture::makeExceptionalFuture<std::optional<SyncSnapshotResult>>(std::current_exception());
    }
    auto out = std::make_shared<QFutureInterface<void>>();
    out->reportStarted();
    whenFinished(
        bootstrap, this,
        [logger, out](QFuture<std::optional<SyncSnapshotResult>> done) {
            try {
                done.waitForFinished();
            } catch (...) {
                logger.warning("登录后快照引导失败 | " +
                               describeException(unwrapFutureException(std::current_exception())));
            }
            out->reportFinished();
        },
        [out] { out->reportFinished(); });
    return out->future();
}

void SyncSettingsPage::showAuthError(std::exception_ptr error, bool accountLogin) {
    AppSnackbar::show(this, authErrorText(this, unwrapFutureException(error), accountLogin), true);
}

// Asks the user, prepares the switch on a worker and then repeats the sign-in, strictly in that
// order. Refusing ends it with nothing changed. If the repeated sign-in reports the same code
// again, the question comes up again.
QFuture<void> SyncSettingsPage::handleAccountSwitchRequired(std::function<QFuture<void>()> retry) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    auto out = std::make_shared<QFutureInterface<void>>();
    out->reportStarted();
    auto finish = [out] { out->reportFinished(); };
    QPointer<SyncSettingsPage> self(this);
    const QString message = l10n.cloudSyncAccountSwitchRequired() + QStringLiteral("\n\n") +
                            l10n.cloudSyncAccountSwitchDiscardWarning();
    auto asked = showConfirmDialog(this, QString(), message, {.confirmLabel = l10n.cloudSyncSwitchAccount()});
    whenFinished(
        asked, this,
        [self, retry, finish](QFuture<bool> yes) {
            if (!yes.result()) return finish();
            self->setSwitching(true);
            std::shared_ptr<AccountSwitchService> service;
            QFuture<void> prepared;
            try {
                service = self->read(accountSwitchServiceProvider);
                // The lambda shares ownership of the service, which keeps it alive while the
                // worker runs. Here prepareSwitch gets true and no sync step, after the user has
                // accepted the discard warning; switchAccount passes false along with a step.
                prepared = QtConcurrent::run([service] { service->prepareSwitch(true); });
            } catch (...) {
                prepared = QtFuture::makeExceptionalFuture(std::current_exception());
            }
            whenFinished(
                prepared, self.data(),
                [self, retry, finish](QFuture<void> done) {
                    try {
                        done.waitForFinished();
                    } catch (...) {
                        AppSnackbar::show(self, l10nOrEnglish(self).cloudSyncSwitchFailed(QString::fromStdString(
                                                    describeException(unwrapFutureException(std::current_exception())))));
                        // A failed preparation releases the flag and skips the retry.
                        self->setSwitching(false);
                        return finish();
                    }
                    whenFinished(
                        retry(), self.data(),
                        [self, finish](QFuture<void>) {
                            self->setSwitching(false);
                            finish();
                        },
                        finish);
                },
                finish);
        },
        finish);
    return out->future();
}

// Goes through four stages: the question, the preparation with its sync step, the logout and the
// final message. Each starts only when the one before has succeeded, so a failed preparation
// leaves the user signed in.
void SyncSettingsPage::switchAccount() {
    if (switching_ || syncRunning()) return;
    const AppLocalizations& l10n = l10nOrEnglish(this);
    QPointer<SyncSettingsPage> self(this);
    auto asked = showConfirmDialog(this, l10n.cloudSyncSwitchAccount(), l10n.cloudSyncSwitchWarning(),
                                   {.confirmLabel = l10n.cloudSyncSwitchAccount()});
    whenFinished(asked, this, [self](QFuture<bool> yes) {
        // The flag is tested again because another switch may have started while the dialog was
        // open.
        if (!yes.result() || self->switching_) return;
        self->setSwitching(true);
        QFuture<void> prepared;
        try {
            auto service = self->read(accountSwitchServiceProvider);
            // The container is taken from the page here, before the worker starts, so the worker
            // does not touch the page.
            auto syncNow = syncSettingsSyncStep(QPointer<ProviderContainer>(&self->container()));
            prepared = QtConcurrent::run([service, syncNow] { service->prepareSwitch(false, syncNow); });
        } catch (...) {
            prepared = QtFuture::makeExceptionalFuture(std::current_exception());
        }
        // The common way out for a failure at any stage: it shows the reason and releases
        // switching_, without which the switch and sign-out rows would stay disabled.
        auto failed = [self](std::exception_ptr error) {
            QString text;
            try {
                // Rethrown to choose the text by type: an AccountSwitchException always gives the
                // fixed kPending text, anything else its own description.
                std::rethrow_exception(unwrapFutureException(error));
            } catch (const AccountSwitchException&) {
                text = QString::fromLatin1(AccountSwitchException::kPending);
            } catch (...) {
                text = QString::fromStdString(describeException(unwrapFutureException(error)));
            }
            AppSnackbar::show(self, l10nOrEnglish(self).cloudSyncSwitchFailed(text));
            self->setSwitching(false);
        };
        whenFinished(prepared, self.data(), [self, failed](QFuture<void> done) {
            try {
                done.waitForFinished();
            } catch (...) {
                return failed(std::current_exception());
            }
            QFuture<void> out;
            try {
                // Can fail in two ways, by throwing here or through its future; both lead to
                // failed.
                out = self->read(sessionControllerProvider.notifier())->logout();
            } catch (...) {
                return failed(std::current_exception());
            }
            whenFinished(out, self.data(), [self, failed](QFuture<void> loggedOut) {
                try {
                    loggedOut.waitForFinished();
                } catch (...) {
                    return failed(std::current_exception());
                }
                AppSnackbar::show(self, l10nOrEnglish(self).cloudSyncSwitchDone());
                self->setSwitching(false);
            });
        });
    });
}

// Needs no question and sets no flag. It is refused while a switch or a sync runs, as the logout
// would take the session away from under them.
void SyncSettingsPage::signOut() {
    if (switching_ || syncRunning()) return;
    QPointer<SyncSettingsPage> self(this);
    QFuture<void> out;
    try {
        out = read(sessionControllerProvider.notifier())->logout();
    } catch (...) {
        out = QtFuture::makeExceptionalFuture(std::current_exception());
    }
    whenFinished(out, this, [self](QFuture<void> done) {
        try {
            done.waitForFinished();
        } catch (...) {
            // The local session is gone before any request; what the server said does not matter.
        }
        // Reached after success and failure alike, with the sign-out label serving as the message.
        AppSnackbar::show(self, l10nOrEnglish(self).cloudSyncSignOut());
    });
}

}  // namespace qv
