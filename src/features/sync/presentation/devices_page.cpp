/*
 * Shows the account's devices as cards and lets the user revoke the ones not marked current. The
 * first build starts load, which fetches the list on a worker thread through the auth repository
 * and stores either devices_ or error_; showRows then turns that state into widgets. Revoking asks
 * for confirmation, runs the request on a worker too, and on success calls load again, so the rows
 * come from a fresh listing. Widgets are touched only in the page's own methods and in the
 * whenFinished callbacks, not in the worker lambdas.
 */
#include "features/sync/presentation/devices_page.h"

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/state_message.h"
#include "features/sync/presentation/sync_page_format.h"
#include "features/sync/session/auth_api.h"
#include "features/sync/session/auth_repository.h"
#include "features/sync/session/auth_session.h"
#include "features/sync/session/session_providers.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/message_args.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace qv {
namespace {

// Rethrows the stored exception because an exception_ptr can only be examined by catching it.
// QtConcurrent wraps exceptions not derived from QException, so the wrapper comes off first;
// otherwise the AuthException handler would not match. The specific handler stands before the
// general one, as handlers are tried in order. The pointer must not be null.
QString devicesErrorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(unwrapFutureException(error));
    } catch (const AuthException& e) {
        return QString::fromStdString(e.message());
    } catch (const std::exception& e) {
        return QString::fromStdString(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

// Plain text format keeps a message containing markup characters from being rendered as rich text.
// The label has no parent yet; showRows passes it on to list_.
QLabel* devicesCentredText(const QString& text, const char* name) {
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setContentsMargins(spacing::lg, spacing::xxl, spacing::lg, 0);
    setTextColor(label, TextColor::onSurfaceVariant);
    return label;
}

}  // namespace

// Title and tooltip start empty here, since build fills in the localized strings. The refresh
// button is given an object name so that build can find it again without a field for it.
DevicesPage::DevicesPage(QWidget* parent) : ConsumerWidget(parent) {
    setObjectName("DevicesPage");
    list_ = new ScrollColumn(760, spacing::xxl);
    list_->setObjectName("devicesList");
    QToolButton* refresh = createIconButton(QStringLiteral("refresh"), QString());
    refresh->setObjectName("devicesRefresh");
    connect(refresh, &QToolButton::clicked, this, &DevicesPage::load);
    appPage_ = AppPage::fill(this, QString(), list_, {refresh}, nullptr);
}

DevicesPage::~DevicesPage() = default;

// Can run more than once. The first run only has to start the load, which draws the rows itself;
// later runs redraw what is already held, with no new request.
void DevicesPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.cloudSyncDevices());
    if (auto* refresh = findChild<QToolButton*>("devicesRefresh")) refresh->setToolTip(l10n.cloudSyncRefresh());
    if (!started_) {
        started_ = true;
        load();
        return;
    }
    showRows();
}

// A call during a running load returns at once, so two listings never race to set devices_. The
// old error is cleared but devices_ is kept, so a reload leaves the known cards in place while it
// runs.
void DevicesPage::load() {
    if (loading_) return;
    loading_ = true;
    error_ = nullptr;
    showRows();
    QFuture<std::vector<AuthDevice>> listed;
    try {
        auto repo = read(authRepositoryProvider);
        listed = QtConcurrent::run([repo] { return repo->listDevices(); });
    } catch (...) {
        // A failure to get the repository or start the job becomes a failed future, so it ends in
        // the same callback as a failed request and loading_ is cleared there too.
        listed = QtFuture::makeExceptionalFuture<std::vector<AuthDevice>>(std::current_exception());
    }
    QPointer<DevicesPage> self(this);
    whenFinished(listed, this, [self](QFuture<std::vector<AuthDevice>> done) {
        try {
            // result() rethrows what the worker threw. The assignment is then skipped and devices_
            // keeps the previous list.
            self->devices_ = done.result();
        } catch (...) {
            self->error_ = std::current_exception();
        }
        self->loading_ = false;
        self->showRows();
    });
}

// Rebuilds the whole row list from loading_, error_ and devices_, and the order of the branches
// matters. A first load shows the spinner; if it fails, error_ is set and the message replaces it.
// A reload after a success has loading_ true but devices_ filled, so it falls through to the
// cards. If that reload fails, the error is shown instead of the cards, although devices_ still
// holds the old list.
void DevicesPage::showRows() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    QList<QWidget*> rows;
    if (loading_ && !devices_) {
        auto* holder = new QWidget;
        holder->setObjectName("devicesLoading");
        auto* h = new QHBoxLayout(holder);
        h->setContentsMargins(0, spacing::xxl, 0, 0);
        h->addStretch(1);
        h->addWidget(new ProgressSpinner(36));
        h->addStretch(1);
        rows << holder;
    } else if (error_) {
        rows << devicesCentredText(devicesErrorText(error_), "devicesError");
    } else if (!devices_ || devices_->empty()) {
        rows << devicesCentredText(l10n.cloudSyncNoDevices(), "devicesEmpty");
    } else {
        QPointer<DevicesPage> self(this);
        for (const AuthDevice& device : *devices_) {
            auto* card = new AppCard;
            card->setObjectName("deviceCard");
            auto* row = new ListRow;
            row->setObjectName("deviceRow");
            row->setProperty("deviceId", QString::fromStdString(device.id));
            auto* icon = new IconLabel(device.current ? QStringLiteral("phone_iphone") : QStringLiteral("devices"), 24);
            icon->setFixedWidth(36);
            row->setLeading(icon);
            QString title = QString::fromStdString(device.name);
            if (device.current) title += QStringLiteral(" (") + l10n.cloudSyncThisDevice() + QStringLiteral(")");
            row->setTitle(title);
            QString subtitle = QString::fromStdString(device.platform);
            // The separator belongs to the time, so a device with no last-seen value shows the
            // platform alone.
            if (device.lastSeenAt)
                subtitle += QStringLiteral(" · ") +
                            syncLocalTimeText(device.lastSeenAt->time_since_epoch().count());
            row->setSubtitle(subtitle);
            // The current device gets no revoke button, so this page offers no way to revoke
            // itself.
            if (!device.current) {
                QPushButton* revoke = createButton(l10n.cloudSyncRevokeDevice(), ButtonVariant::text);
                revoke->setObjectName("deviceRevoke");
                // The device is captured by value: the loop variable refers into devices_, which a
                // later load replaces.
                connect(revoke, &QPushButton::clicked, this, [self, device] {
                    if (self) self->revoke(device);
                });
                row->setTrailing(revoke);
            }
            card->addWidget(row);
            rows << card;
        }
    }
    list_->setRows(rows);
}

void DevicesPage::revoke(const AuthDevice& device) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    QPointer<DevicesPage> self(this);
    auto asked = showConfirmDialog(this, QString(), l10n.cloudSyncRevokeDeviceConfirm(QString::fromStdString(device.name)),
                                   {.confirmLabel = l10n.cloudSyncRevokeDevice(), .destructive = true});
    // The id is copied because the dialog is answered later, when the caller's device reference
    // may no longer be valid.
    const std::string id = device.id;
    whenFinished(asked, this, [self, id](QFuture<bool> yes) {
        if (!yes.result()) return;
        QFuture<void> revoked;
        try {
            auto repo = self->read(authRepositoryProvider);
            revoked = QtConcurrent::run([repo, id] { repo->revokeDevice(id); });
        } catch (...) {
            revoked = QtFuture::makeExceptionalFuture(std::current_exception());
        }
        whenFinished(revoked, self.data(), [self](QFuture<void> done) {
            try {
                // The future has already finished, so this does not block; it is called because it
                // rethrows the worker's exception. On failure the rows stay as they are and only
                // the snackbar reports it.
                done.waitForFinished();
            } catch (...) {
                AppSnackbar::show(self, devicesErrorText(std::current_exception()));
                return;
            }
            AppSnackbar::show(self, l10nOrEnglish(self).cloudSyncRevokeDeviceDone());
            self->load();
        });
    });
}

}  // namespace qv
