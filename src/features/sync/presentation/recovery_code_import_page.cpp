/*
 * Lets the user type a recovery phrase and stores its key only if it matches the fingerprint held
 * in the cloud. The constructor builds the widgets without texts, and build() fills in the
 * localized ones. An import runs in two worker steps, comparing fingerprints and then storing,
 * with a callback on the page after each. The page can be closed during either step, so the
 * callbacks go through a QPointer, and `importing_` keeps a second import from starting meanwhile.
 */
#include "features/sync/presentation/recovery_code_import_page.h"

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/forms/busy_button.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/theme.h"
#include "features/sync/data/sync_gateway.h"
#include "features/sync/data/sync_gateway_providers.h"
#include "features/sync/data/sync_pairing_service.h"
#include "features/sync/data/sync_providers.h"
#include "features/sync/data/sync_wire_types.h"
#include "features/sync/presentation/recovery_code_page.h"
#include "features/sync/presentation/sensitive_clipboard.h"
#include "features/sync/presentation/sync_page_messages.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/toolkit_localizations.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace qv {
namespace {

// The back arrow at the start of the app bar.
void recoveryBackButton(AppPage* page, const QString& tooltip, std::function<void()> onClick) {
    auto* back = createIconButton(QStringLiteral("arrow_back"), tooltip);
    back->setObjectName("recoveryBack");
    QObject::connect(back, &QToolButton::clicked, page, std::move(onClick));
    // Position 0 puts the arrow ahead of whatever the bar already holds; this works only while the
    // bar uses a horizontal box layout.
    if (auto* bar = qobject_cast<QHBoxLayout*>(page->appBar()->layout())) bar->insertWidget(0, back);
}

}  // namespace

RecoveryCodeImportPage::RecoveryCodeImportPage(std::function<void(bool)> onClose, QWidget* parent)
    : ConsumerWidget(parent), onClose_(std::move(onClose)) {
    setObjectName("RecoveryCodeImportPage");
    auto* column = new ScrollColumn(720);
    column->setFocusPolicy(Qt::NoFocus);
    auto* card = new AppCard(QMargins(spacing::xl, spacing::xl, spacing::xl, spacing::xl));
    card->setObjectName("recoveryImportCard");
    card->column()->setSpacing(spacing::md);
    // No member keeps this label: build() finds it again by its object name, so the two strings
    // must stay equal.
    card->addWidget(recoveryText(QString(), TextStyle::titleMedium, "recoveryImportHeading"));
    hint_ = recoveryText(QString(), TextStyle::bodyMedium, "recoveryImportHint");
    setTextColor(hint_, TextColor::onSurfaceVariant);
    card->addWidget(hint_);
    input_ = new QPlainTextEdit;
    input_->setObjectName("recoveryImportInput");
    input_->setTabChangesFocus(true);
    // Asks input methods not to predict, capitalize or remember what is typed, as the phrase is a
    // secret.
    input_->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhSensitiveData);
    const int line = input_->fontMetrics().lineSpacing();
    // Keeps the field between three and five text lines high plus padding: with a line spacing of
    // 20, from 60 to 100 pixels and twice spacing::lg on top.
    input_->setMinimumHeight(line * 3 + spacing::lg * 2);
    input_->setMaximumHeight(line * 5 + spacing::lg * 2);
    card->addWidget(input_);
    button_ = new BusyButton(QString(), ButtonVariant::filled);
    button_->setObjectName("recoveryImportButton");
    connect(button_, &QPushButton::clicked, this, &RecoveryCodeImportPage::import);
    card->column()->addWidget(button_, 0, Qt::AlignLeft);
    column->setRows({card});
    page_ = new AppPage(QString(), column);
    // Without a close callback the page gets no back arrow, which is why build() checks for the
    // button before setting its tooltip.
    if (onClose_) {
        QPointer<RecoveryCodeImportPage> self(this);
        recoveryBackButton(page_, QString(), [self] {
            if (self && self->onClose_) self->onClose_(false);
        });
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page_);
}

RecoveryCodeImportPage::~RecoveryCodeImportPage() {
    // The typed code goes with the page.
    input_->clear();
}

void RecoveryCodeImportPage::build() {
    const AppLocalizations& l = l10nOrEnglish(this);
    page_->setTitle(l.cloudSyncRecoveryImportTitle());
    findChild<QLabel*>("recoveryImportHeading")->setText(l.cloudSyncRecoveryImportTitle());
    hint_->setText(l.cloudSyncRecoveryImportHint());
    button_->setLabel(l.cloudSyncRecoveryImportTitle());
    if (auto* back = page_->findChild<QToolButton*>("recoveryBack")) back->setToolTip(l.commonClose());
}

void RecoveryCodeImportPage::setImporting(bool importing) {
    importing_ = importing;
    button_->setBusy(importing);
}

// Each way out after setImporting(true), whether success, mismatch or error, has to call
// setImporting(false) while the page exists; otherwise the button stays busy and later clicks
// return at the first check.
void RecoveryCodeImportPage::import() {
    if (importing_) return;
    setImporting(true);
    // Read here on the GUI thread; the workers get copies of the string and never touch the input
    // field.
    const std::string phrase = input_->toPlainText().toStdString();
    auto service = read(syncPairingServiceProvider);
    auto gateway = read(syncGatewayProvider);
    QPointer<RecoveryCodeImportPage> self(this);
    // Common end for exceptions of both steps: shows the message and makes the button usable
    // again.
    const auto fail = [self](std::exception_ptr error) {
        if (!self) return;
        AppSnackbar::show(self, l10nOrEnglish(self).cloudSyncPairingFailed(syncPageErrorMessage(error)), true);
        self->setImporting(false);
    };
    struct Fingerprints {
        std::string typed;
        std::optional<std::string> cloud;
    };
    // Both fingerprints are fetched in one job, so a failure of either arrives as one exception.
    // The lambda owns copies of what it captures and can finish even if the page is closed.
    auto checked = QtConcurrent::run([service, gateway, phrase] {
        Fingerprints f;
        f.typed = service->recoveryPhraseFingerprint(phrase);
        f.cloud = gateway->cursor().keyFingerprint;
        return f;
    });
    whenFinished(checked, this, [self, service, phrase, fail](const QFuture<Fingerprints>& done) {
        if (!self) return;
        Fingerprints f;
        try {
            // Rethrows here what the worker threw, for instance when the phrase's fingerprint
            // could not be computed.
            f = done.result();
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        const AppLocalizations& l = l10nOrEnglish(self);
        // With no cloud fingerprint there is nothing to compare with, so the import stops before
        // anything is stored. An empty string is treated the same as a missing one.
        if (!f.cloud || f.cloud->empty()) {
            AppSnackbar::show(self, l.cloudSyncRecoveryNoFingerprint(), true);
            self->setImporting(false);
            return;
        }
        // The key is stored only once the cloud has confirmed it is the workspace's.
        if (*f.cloud != f.typed) {
            AppSnackbar::show(self, l.cloudSyncRecoveryMismatch(), true);
            self->setImporting(false);
            return;
        }
        // Storing is a second job, started only after the comparison succeeded. It takes the same
        // phrase that was checked, so edits made in the field meanwhile do not matter.
        whenFinished(QtConcurrent::run([service, phrase] { service->importRecoveryPhrase(phrase); }), self,
                     [self, fail](const QFuture<void>& stored) {
                         if (!self) return;
                         try {
                             // A void future has no value to fetch; waiting on it is what rethrows
                             // the worker's exception. The copy is needed because
                             // waitForFinished() is not const, and it shares the same state.
                             QFuture<void>(stored).waitForFinished();
                         } catch (...) {
                             fail(std::current_exception());
                             return;
                         }
                         AppSnackbar::show(self, l10nOrEnglish(self).cloudSyncRecoveryImported());
                         self->setImporting(false);
                         // Comes last because the callback may remove the page; `true` reports an
                         // import, while the back arrow passes `false`.
                         if (self->onClose_) self->onClose_(true);
                     });
    });
}

}  // namespace qv
