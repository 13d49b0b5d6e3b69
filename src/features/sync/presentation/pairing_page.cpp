/*
 * Runs one side of pairing two devices, chosen by newDevice_. The new device creates an invite,
 * shows it as a QR code and as text, fetches the approving device's key fingerprint on Refresh,
 * has the user compare it, and then completes. The approving device takes a pair id and code,
 * typed or scanned, settles which key it expects and sends the approval. Service calls run on
 * worker threads; their callbacks update the fields and schedule a rebuild. The flags creating_,
 * refreshing_ and approving_ block a second start and drive the busy buttons, and the last two
 * stay set while a confirmation dialog is open.
 */
#include "features/sync/presentation/pairing_page.h"

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/text/ascii.h"
#include "core/text/strings.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/forms/busy_button.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "features/sync/data/sync_gateway_exception.h"
#include "features/sync/data/sync_pairing_service.h"
#include "features/sync/data/sync_providers.h"
#include "features/sync/domain/pairing_invite.h"
#include "features/sync/presentation/pairing_qr_code.h"
#include "features/sync/presentation/pairing_scan_dialog.h"
#include "features/sync/presentation/sync_page_messages.h"
#include "l10n/generated/app_localizations.h"
#include "platform/security/clock_provider.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <cctype>

namespace qv {

namespace {

// Plain text format matters because these labels also show values from an invite or the service,
// which must not be read as markup.
QLabel* pairingText(const QString& text, TextStyle style, const char* name) {
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setTextStyle(label, style);
    return label;
}

// "Label: value", the value selectable so it can be copied.
QLabel* pairingField(const QString& label, const QString& value, const char* name) {
    auto* text = pairingText(label + QStringLiteral(": ") + value, TextStyle::bodyLarge, name);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Keeps the bare value apart from the visible "Label: value" text. Code that changes the text
    // later has to update this property too, as sendApproval does.
    text->setProperty("value", value);
    return text;
}

// The short form the new device shows ("ABCD-1234") of a full hexadecimal fingerprint.
QString shortFingerprint(const std::string& full) {
    // Dashes and spaces are skipped and letters raised to upper case until eight characters are
    // collected: "ab-cd 12 34 56" stops after the 4 and gives "ABCD-1234". With fewer than eight,
    // as in "ab12c", the result is "AB12C" without a dash.
    std::string hex;
    for (char c : full) {
        if (c == '-' || c == ' ') continue;
        hex += asciiUpper(c);
        if (hex.size() == 8) break;
    }
    if (hex.size() < 8) return QString::fromStdString(hex);
    return QString::fromStdString(hex.substr(0, 4) + "-" + hex.substr(4));
}

}  // namespace

// The back button exists only when there is a close callback. It reports completed_ as it is at
// the click, so the caller learns whether pairing went through. Texts are left empty here and set
// in build.
PairingPage::PairingPage(bool newDevice, std::function<void(bool)> onClose, QWidget* parent)
    : ConsumerWidget(parent), newDevice_(newDevice), onClose_(std::move(onClose)) {
    setObjectName("PairingPage");
    column_ = new ScrollColumn(720);
    column_->setObjectName("pairingColumn");
    column_->setFocusPolicy(Qt::NoFocus);
    page_ = new AppPage(QString(), column_);
    if (onClose_) {
        auto* back = createIconButton(QStringLiteral("arrow_back"), QString(), "pairingBack", this, [this] {
            if (onClose_) onClose_(completed_);
        });
        if (auto* bar = qobject_cast<QHBoxLayout*>(page_->appBar()->layout())) bar->insertWidget(0, back);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page_);
}

// Leaving the page abandons the invite; nothing polls.
PairingPage::~PairingPage() = default;

// The expiry checks on this page all take their time from here, so the clock provider decides what
// counts as expired.
std::int64_t PairingPage::nowMillis() {
    return read(clockProvider)->nowUtc().millisecondsSinceEpoch();
}

void PairingPage::build() {
    const AppLocalizations& l = l10nOrEnglish(this);
    page_->setTitle(l.cloudSyncPairing());
    // The lookup finds nothing when the page was made without a close callback, hence the check.
    if (auto* back = page_->findChild<QToolButton*>("pairingBack")) back->setToolTip(l.commonClose());
    rebuild();
}

// The two sides are redrawn differently. The new-device card is rebuilt from state each time. The
// approve card is built once, marked by idField_ being set, because replacing it would lose what
// the user has typed; changes to its other labels must therefore be made directly on the widgets.
void PairingPage::rebuild() {
    if (!newDevice_ && idField_) {
        // The inputs stay; only the running state changes.
        approveButton_->setBusy(approving_);
        return;
    }
    auto* card = new AppCard(QMargins(spacing::xl, spacing::xl, spacing::xl, spacing::xl));
    card->setObjectName(newDevice_ ? "pairingNewDeviceCard" : "pairingApproveCard");
    card->column()->setSpacing(spacing::md);
    if (newDevice_)
        fillNewDeviceCard(card);
    else
        fillApproveCard(card);
    // The focus was on a control of the old card: it moves to the step the user is at now.
    const bool hadFocus = column_->isAncestorOf(QApplication::focusWidget());
    // Whether the focus was inside the column has to be found out before this call, since the old
    // card and its controls are replaced here.
    column_->setRows({card});
    if (hadFocus) {
        // Done takes the focus after completion, Refresh while an invite is open, and Create
        // otherwise. An expired invite has no Refresh button, so the focus goes to Create. The
        // approve card has none of these, so next can be null.
        QWidget* next = card->findChild<QPushButton*>(completed_ ? "pairingDone" : "pairingCreate");
        if (auto* refresh = card->findChild<QPushButton*>("pairingRefresh"); refresh && invite_ && !completed_)
            next = refresh;
        if (next) next->setFocus(Qt::OtherFocusReason);
    }
}

// Draws the steps reached so far, leaving early where the state ends: without an invite only the
// introduction and Create appear, and after completion the confirmation takes the place of the
// invite. The card must be an AppCard, as the cast is unchecked.
void PairingPage::fillNewDeviceCard(QWidget* cardWidget) {
    auto* card = static_cast<AppCard*>(cardWidget);
    const AppLocalizations& l = l10nOrEnglish(this);
    card->addWidget(pairingText(l.cloudSyncPairingNewDevice(), TextStyle::titleMedium, "pairingTitle"));
    auto* intro = pairingText(l.cloudSyncPairingIntroNew(), TextStyle::bodyMedium, "pairingIntro");
    setTextColor(intro, TextColor::onSurfaceVariant);
    card->addWidget(intro);
    auto* create = new BusyButton(l.cloudSyncPairingCreate(), ButtonVariant::filled);
    create->setObjectName("pairingCreate");
    create->setBusy(creating_);
    connect(create, &QPushButton::clicked, this, &PairingPage::createInvite);
    card->column()->addWidget(create, 0, Qt::AlignLeft);

    // Tested before the invite, because invite_ is still set after completion and its QR code
    // would otherwise be shown again.
    if (completed_) {
        auto* row = new QHBoxLayout;
        row->setSpacing(spacing::sm);
        auto* check = new IconLabel(QStringLiteral("check_circle"), 28);
        check->setColor(Theme::of(this).colors.primary);
        row->addWidget(check, 0, Qt::AlignTop);
        row->addWidget(pairingText(l.cloudSyncPairingApprovedDesc(), TextStyle::bodyLarge, "pairingCompleted"), 1);
        card->column()->addLayout(row);
        QPushButton* done = createButton(l.commonDone(), ButtonVariant::filled, QStringLiteral("check"));
        done->setObjectName("pairingDone");
        connect(done, &QPushButton::clicked, this, [this] {
            if (onClose_) onClose_(true);
        });
        card->column()->addWidget(done, 0, Qt::AlignLeft);
        return;
    }
    if (!invite_) return;
    // Expiry is judged once, at drawing time, and no timer runs here. A card drawn as waiting
    // keeps that text until something causes a rebuild.
    const bool expired = invite_->isExpired(nowMillis());
    auto* qr = new QrCodeView;
    qr->setText(invite_->payload());
    card->column()->addWidget(qr, 0, Qt::AlignHCenter);
    auto* hint = pairingText(l.cloudSyncPairingScanHint(), TextStyle::bodyMedium, "pairingScanHint");
    hint->setAlignment(Qt::AlignHCenter);
    setTextColor(hint, TextColor::onSurfaceVariant);
    card->addWidget(hint);
    card->addWidget(pairingField(l.cloudSyncPairingPairId(), QString::fromStdString(invite_->pairId()), "pairingId"));
    card->addWidget(pairingField(l.cloudSyncPairingCode(), QString::fromStdString(invite_->code()), "pairingCode"));
    card->addWidget(pairingField(l.cloudSyncPairingKeyFingerprint(), QString::fromStdString(invite_->shortKeyFingerprint()),
                                 "pairingKeyFingerprint"));
    // Filled in by refreshPairing before the confirmation dialog opens, so the fingerprint can
    // also be read and copied on the page.
    if (approverKey_)
        card->addWidget(pairingField(l.cloudSyncPairingApproverKey(), QString::fromStdString(*approverKey_),
                                     "pairingApproverKey"));
    auto* status = pairingText(expired ? l.cloudSyncPairingExpired() : l.cloudSyncPairingWaiting(),
                               TextStyle::bodyMedium, "pairingStatus");
    setTextColor(status, expired ? TextColor::error : TextColor::onSurfaceVariant);
    card->addWidget(status);
    // An expired invite offers no Refresh; the way on is to create a new one.
    if (!expired) {
        auto* refresh = new BusyButton(l.cloudSyncRefresh(), ButtonVariant::outlined);
        refresh->setObjectName("pairingRefresh");
        refresh->setBusy(refreshing_);
        connect(refresh, &QPushButton::clicked, this, &PairingPage::refreshPairing);
        card->column()->addWidget(refresh, 0, Qt::AlignLeft);
    }
}

// Runs once for the life of the page and keeps pointers to the widgets that are updated later.
// Setting idField_ is what tells rebuild that the card exists.
void PairingPage::fillApproveCard(QWidget* cardWidget) {
    auto* card = static_cast<AppCard*>(cardWidget);
    const AppLocalizations& l = l10nOrEnglish(this);
    card->addWidget(pairingText(l.cloudSyncPairingApproveDevice(), TextStyle::titleMedium, "pairingTitle"));
    auto* intro = pairingText(l.cloudSyncPairingIntroApprove(), TextStyle::bodyMedium, "pairingIntro");
    setTextColor(intro, TextColor::onSurfaceVariant);
    card->addWidget(intro);
    QPushButton* scan = createButton(l.cloudSyncScanCode(), ButtonVariant::outlined, QStringLiteral("qr_code_scanner"));
    scan->setObjectName("pairingScan");
    connect(scan, &QPushButton::clicked, this, &PairingPage::scanCode);
    card->column()->addWidget(scan, 0, Qt::AlignLeft);
    idField_ = new FormTextField(l.cloudSyncPairingPairId());
    idField_->setObjectName("pairingIdField");
    card->addWidget(idField_);
    codeField_ = new FormTextField(l.cloudSyncPairingCode());
    codeField_->setObjectName("pairingCodeField");
    // This is a hint for input methods such as on-screen keyboards; it does not check what ends up
    // in the field.
    codeField_->input()->setInputMethodHints(Qt::ImhDigitsOnly);
    card->addWidget(codeField_);
    // Holds the new device's key fingerprint, and stays hidden until a scan or a lookup supplies
    // one. The label below it is for this device's side: the key the approval was made with.
    approveKey_ = pairingText(QString(), TextStyle::bodyMedium, "pairingApproveKey");
    approveKey_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    approveKey_->hide();
    card->addWidget(approveKey_);
    approvedKey_ = pairingField(l.cloudSyncPairingApproverKey(), QString::fromStdString(approvedWithKey_),
                                "pairingApprovedKey");
    approvedKey_->setVisible(!approvedWithKey_.empty());
    card->addWidget(approvedKey_);
    approveButton_ = new BusyButton(l.cloudSyncPairingApprove(), ButtonVariant::outlined);
    approveButton_->setObjectName("pairingApprove");
    approveButton_->setBusy(approving_);
    connect(approveButton_, &QPushButton::clicked, this, &PairingPage::approve);
    // Submitting the code field does the same as the button. The approving_ check in approve stops
    // the two from sending twice.
    connect(codeField_, &FormTextField::submitted, this, &PairingPage::approve);
    card->column()->addWidget(approveButton_, 0, Qt::AlignLeft);
    // A scanned key vouches only for the scanned id.
    connect(idField_, &FormTextField::textEdited, this, [this](const QString& text) {
        // Ids are compared trimmed, so adding a space at the end keeps the scanned key while
        // changing a character drops it. Typing the old id back does not restore the key; approve
        // then looks it up like that of a typed invite.
        if (scannedKey_ && trim(text.toStdString()) != scannedPairId_) {
            scannedKey_.reset();
            approveKey_->hide();
        }
    });
}

// Reports the failure only. Clearing the busy flag and scheduling the rebuild stay with the
// caller.
void PairingPage::showFailure(std::exception_ptr error) {
    AppSnackbar::show(this, l10nOrEnglish(this).cloudSyncPairingFailed(syncPageErrorMessage(error)), true);
}

// Starts a new pairing, also after a completed one: completed_ is reset so that the card leaves
// its final step. The busy flag is set before the rebuild is scheduled, so the new card shows the
// button as busy.
void PairingPage::createInvite() {
    if (creating_) return;
    creating_ = true;
    completed_ = false;
    scheduleRebuild();
    auto service = read(syncPairingServiceProvider);
    QPointer<PairingPage> self(this);
    whenFinished(QtConcurrent::run([service] { return std::make_shared<PairingInvite>(service->createInvite()); }),
                 this, [self](const QFuture<std::shared_ptr<PairingInvite>>& done) {
                     if (!self) return;
                     try {
                         self->invite_ = done.result();
                     } catch (...) {
                         self->showFailure(std::current_exception());
                     }
                     // Reached after success and failure alike; otherwise the button would stay
                     // busy and further clicks would be ignored.
                     self->creating_ = false;
                     self->scheduleRebuild();
                 });
}

// Begins the chain that ends the pairing on the new device: fetch the key fingerprint,
// confirmApproverKey, then finishPairing. The flag refreshing_ is held through all three, and
// whichever step ends the chain must clear it.
void PairingPage::refreshPairing() {
    if (!invite_ || refreshing_ || completed_) return;
    if (invite_->isExpired(nowMillis())) {
        // Nothing is asked; the screen catches up with the expiry.
        scheduleRebuild();
        return;
    }
    refreshing_ = true;
    scheduleRebuild();
    auto service = read(syncPairingServiceProvider);
    // The worker gets its own shared pointer, so the invite stays alive even if invite_ is
    // replaced or the page goes away meanwhile.
    auto invite = invite_;
    QPointer<PairingPage> self(this);
    // First only the approving device's key: the sync key is kept once the user has compared it.
    whenFinished(QtConcurrent::run([service, invite] { return service->approverKeyFingerprint(*invite); }), this,
                 [self](const QFuture<std::string>& done) {
                     if (!self) return;
                     try {
                         const std::string fingerprint = done.result();
                         self->approverKey_ = fingerprint;
                         self->scheduleRebuild();
                         self->confirmApproverKey(fingerprint);
                         // Returns with refreshing_ still set, because the confirmation now owns
                         // the chain. Falling through would enable Refresh while the dialog is
                         // open.
                         return;
                     } catch (...) {
                         // The worker's exception arrives wrapped by QtConcurrent; without
                         // unwrapping, the SyncGatewayException handler below would not match.
                         const auto error = unwrapFutureException(std::current_exception());
                         bool waiting = false;
                         try {
                             std::rethrow_exception(error);
                         } catch (const SyncGatewayException& e) {
                             // This code is taken to mean that the other device has not approved
                             // yet. It is an expected answer, so the user sees the waiting text
                             // instead of a failure and can refresh again.
                             waiting = e.code() == "conflict";
                         } catch (...) {
                         }
                         if (waiting)
                             AppSnackbar::show(self, l10nOrEnglish(self).cloudSyncPairingWaiting());
                         else
                             self->showFailure(error);
                     }
                     self->refreshing_ = false;
                     self->scheduleRebuild();
                 });
}

// Asks the user to compare the fingerprint before anything is completed. Declining only ends the
// refresh: the invite stays, and Refresh can be pressed again.
void PairingPage::confirmApproverKey(const std::string& fingerprint) {
    const AppLocalizations& l = l10nOrEnglish(this);
    auto asked = showConfirmDialog(this, l.cloudSyncPairingApproverKey(),
                                   l.cloudSyncPairingConfirmApproverKey(QString::fromStdString(fingerprint)),
                                   {.confirmLabel = l.cloudSyncPairingUseKey()});
    QPointer<PairingPage> self(this);
    whenFinished(asked, this, [self, fingerprint](const QFuture<bool>& answer) {
        if (!self) return;
        // Expiry is checked again because the dialog may have been open for some time. If the
        // invite ran out meanwhile, even a yes completes nothing, and the rebuild shows the
        // expired state.
        if (answer.result() && self->invite_ && !self->invite_->isExpired(self->nowMillis())) {
            // Passes on the very fingerprint the user was shown, so that complete works with the
            // confirmed key and not with one fetched afresh.
            self->finishPairing(fingerprint);
            return;
        }
        self->refreshing_ = false;
        self->scheduleRebuild();
    });
}

void PairingPage::finishPairing(const std::string& approverKey) {
    auto service = read(syncPairingServiceProvider);
    auto invite = invite_;
    QPointer<PairingPage> self(this);
    whenFinished(QtConcurrent::run([service, invite, approverKey] { service->complete(*invite, approverKey); }),
                 this, [self](const QFuture<void>& done) {
                     if (!self) return;
                     try {
                         // The callback's future is const and waitForFinished is not, so a copy is
                         // used; copies share the same state. The wait returns at once and
                         // rethrows a worker exception, which keeps completed_ from being set
                         // after a failure.
                         QFuture<void>(done).waitForFinished();
                         self->completed_ = true;
                     } catch (...) {
                         self->showFailure(std::current_exception());
                     }
                     self->refreshing_ = false;
                     self->scheduleRebuild();
                 });
}

// Settles which key the approval expects, by one of three routes: a key scanned with this id is
// used directly, an empty id or code goes straight to the service with no key, and otherwise the
// key is fetched and confirmed by the user. The flag approving_ stays set until sendApproval
// finishes, the lookup fails or the user declines.
void PairingPage::approve() {
    if (newDevice_ || approving_ || !idField_) return;
    approving_ = true;
    scheduleRebuild();
    // Both values are read once and carried through the lookup and the dialog, so edits made
    // meanwhile do not change what is approved.
    const std::string pairId = idField_->text().toStdString();
    const std::string code = codeField_->text().toStdString();
    // The id is compared again here, so a scanned key is used only with the id it came with. No
    // dialog is needed on this route, since the fingerprint was read from the scanned invite
    // itself.
    if (scannedKey_ && trim(pairId) == scannedPairId_) {
        sendApproval(pairId, code, *scannedKey_);
        return;
    }
    if (trim(pairId).empty() || trim(code).empty()) {
        // The service gives the message.
        sendApproval(pairId, code, {});
        return;
    }
    // A typed invite carries no key: the server's copy of the new device's key is shown, and the user approves
    // only if the new device shows the same fingerprint.
    auto service = read(syncPairingServiceProvider);
    QPointer<PairingPage> self(this);
    whenFinished(QtConcurrent::run([service, pairId] { return service->pendingKeyFingerprint(pairId); }), this,
                 [self, pairId, code](const QFuture<std::string>& fetched) {
                     if (!self) return;
                     std::string fingerprint;
                     try {
                         fingerprint = fetched.result();
                     } catch (...) {
                         self->showFailure(std::current_exception());
                         // This path ends the attempt before sendApproval is reached, so it must
                         // release the button itself.
                         self->approving_ = false;
                         self->scheduleRebuild();
                         return;
                     }
                     const AppLocalizations& l = l10nOrEnglish(self);
                     const QString shown = QString::fromStdString(fingerprint);
                     // The fingerprint is put on the page as well as in the dialog, where it
                     // remains visible after the dialog closes.
                     self->approveKey_->setText(l.cloudSyncPairingKeyFingerprint() + QStringLiteral(": ") + shown);
                     self->approveKey_->show();
                     auto asked = showConfirmDialog(self, l.cloudSyncPairingKeyFingerprint(),
                                                    l.cloudSyncPairingConfirmKey(shown),
                                                    {.confirmLabel = l.cloudSyncPairingApprove()});
                     whenFinished(asked, self, [self, pairId, code, fingerprint](const QFuture<bool>& answer) {
                         if (!self) return;
                         if (answer.result()) {
                             // The confirmed fingerprint goes along as the expected key, tying the
                             // approval to what the user compared. The flag approving_ is left set
                             // for sendApproval to clear.
                             self->sendApproval(pairId, code, fingerprint);
                             return;
                         }
                         self->approving_ = false;
                         self->scheduleRebuild();
                     });
                 });
}

// Last step of each approval route. Callers have already set approving_, and it is cleared here
// whether the request succeeds or fails. An empty expectedKey means that no key was scanned or
// confirmed.
void PairingPage::sendApproval(const std::string& pairId, const std::string& code, const std::string& expectedKey) {
    auto service = read(syncPairingServiceProvider);
    QPointer<PairingPage> self(this);
    whenFinished(QtConcurrent::run([service, pairId, code, expectedKey] { return service->approve(code, pairId, expectedKey); }),
                 this, [self](const QFuture<std::string>& done) {
                     if (!self) return;
                     try {
                         // The service returns the key fingerprint this approval was made with.
                         // The label is changed in place because rebuild does not redraw the
                         // approve card.
                         self->approvedWithKey_ = done.result();
                         // The new device shows the key it received beside this one before it keeps the sync key.
                         const AppLocalizations& l = l10nOrEnglish(self);
                         const QString shown = QString::fromStdString(self->approvedWithKey_);
                         self->approvedKey_->setText(l.cloudSyncPairingApproverKey() + QStringLiteral(": ") + shown);
                         self->approvedKey_->setProperty("value", shown);
                         self->approvedKey_->show();
                         AppSnackbar::show(self, l.cloudSyncPairingApproved());
                     } catch (...) {
                         self->showFailure(std::current_exception());
                     }
                     self->approving_ = false;
                     self->scheduleRebuild();
                 });
}

// Fills in the form but sends nothing; the user still presses Approve. If the dialog yields no
// invite, the fields and any earlier scanned key stay as they were.
void PairingPage::scanCode() {
    if (newDevice_ || !idField_) return;
    QPointer<PairingPage> self(this);
    whenFinished(showPairingScanDialog(this), this,
                 [self](const QFuture<std::optional<ScannedPairingInvite>>& scanned) {
                     if (!self || !scanned.result()) return;
                     const ScannedPairingInvite invite = *scanned.result();
                     self->idField_->setText(QString::fromStdString(invite.pairId));
                     self->codeField_->setText(QString::fromStdString(invite.code));
                     // Stored trimmed because approve and the edit handler compare it with the
                     // trimmed field text.
                     self->scannedPairId_ = trim(invite.pairId);
                     // The key is optional in a scanned invite. Without one, any key from an
                     // earlier scan is cleared here, and approve takes the lookup and confirmation
                     // route. The full value is kept for approve, while the label shows only the
                     // short form that the new device displays.
                     self->scannedKey_ = invite.keyFingerprint;
                     if (invite.keyFingerprint) {
                         self->approveKey_->setText(l10nOrEnglish(self).cloudSyncPairingKeyFingerprint() +
                                                    QStringLiteral(": ") + shortFingerprint(*invite.keyFingerprint));
                         self->approveKey_->show();
                     } else {
                         // Hides a fingerprint left from an earlier scan or lookup, which would
                         // otherwise appear to belong to this invite.
                         self->approveKey_->hide();
                     }
                 });
}

}  // namespace qv
