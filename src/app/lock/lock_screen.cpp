/*
 * Builds the unlock page once, without text, and then shows one of three boxes in it: the lock-out
 * line, the PIN entry or the biometric button. applyState() does the drawing from the controller's
 * state; build(), a language change, the ticker and a failed PIN all lead to it, so it can run at
 * any time and any number of times. The error text is kept apart from its label because it is
 * hidden during a lock-out and may be shown again afterwards. Attempts are asynchronous, and their
 * callbacks check that the screen still exists before touching it.
 */
#include "app/lock/lock_screen.h"

#include <QLoggingCategory>

#include "core/async/continue_on.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/pin_dialog.h"
#include "core/widgets/theme.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localizations_scope.h"
#include "platform/security/app_lock_controller.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>

namespace qv {
namespace {
Q_LOGGING_CATEGORY(lockScreenLog, "quenvale.lock")

// A column without margins; `gap` between its items when one is given.
QVBoxLayout* bareColumn(QWidget* box, int gap = -1) {
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    // A negative gap keeps the style's own spacing, so 0 can still be asked for as a real value.
    if (gap >= 0) layout->setSpacing(gap);
    return layout;
}

// An empty alignment keeps QLabel's default and a missing colour keeps the one the text style
// gives. The label has no parent until a layout takes it.
QLabel* styledLabel(const char* name, TextStyle style, Qt::Alignment alignment,
                    std::optional<TextColor> color = std::nullopt) {
    auto* label = new QLabel;
    label->setObjectName(name);
    if (alignment) label->setAlignment(alignment);
    setTextStyle(label, style);
    if (color) setTextColor(label, *color);
    return label;
}

QPushButton* styledButton(const char* name, ButtonVariant variant, int minimumHeight = 0) {
    auto* button = new QPushButton;
    button->setObjectName(name);
    setButtonVariant(button, variant);
    if (minimumHeight > 0) button->setMinimumHeight(minimumHeight);
    return button;
}

}  // namespace

LockScreen::LockScreen(QWidget* parent) : ConsumerWidget(parent) {
    setObjectName("LockScreen");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Lets the surface colour filled in by paintEvent() show through the scroll area and its
    // content.
    scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    auto* body = new QWidget;
    auto* centre = new QVBoxLayout(body);
    centre->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::xl);
    // Equal stretches here and below the column centre it vertically. They shrink to nothing in a
    // low window, and then the area scrolls.
    centre->addStretch(1);
    auto* column = new QWidget;
    column->setObjectName("lockColumn");
    column->setMaximumWidth(380);
    column->setMinimumWidth(340);
    auto* col = bareColumn(column, spacing::md);
    col->addWidget(new IconBadge(QStringLiteral("lock_outline"), 72, 34, &ColorScheme::primaryContainer,
                                 &ColorScheme::onPrimaryContainer),
                   0, Qt::AlignHCenter);
    col->addSpacing(spacing::sm);
    title_ = styledLabel("lockTitle", TextStyle::titleLarge, Qt::AlignCenter);
    col->addWidget(title_);
    subtitle_ = styledLabel("lockSubtitle", TextStyle::bodyMedium, Qt::AlignCenter, TextColor::onSurfaceVariant);
    col->addWidget(subtitle_);
    col->addSpacing(spacing::lg);

    lockedOutBox_ = new QWidget;
    auto* lo = bareColumn(lockedOutBox_);
    lockedOut_ = styledLabel("lockLockedOut", TextStyle::bodyLarge, Qt::AlignCenter, TextColor::error);
    lockedOut_->setWordWrap(true);
    lo->addWidget(lockedOut_);
    col->addWidget(lockedOutBox_);

    pinBox_ = new QWidget;
    auto* pl = bareColumn(pinBox_, spacing::md);
    pinLabel_ = styledLabel("lockPinLabel", TextStyle::labelLarge, {}, TextColor::onSurfaceVariant);
    pl->addWidget(pinLabel_);
    pin_ = new QLineEdit;
    pin_->setObjectName("lockPinField");
    configurePinField(pin_);
    pl->addWidget(pin_);
    unlock_ = styledButton("lockUnlockButton", ButtonVariant::filled, 44);
    pl->addWidget(unlock_);
    col->addWidget(pinBox_);

    bioBox_ = new QWidget;
    auto* bl = bareColumn(bioBox_, spacing::sm);
    bio_ = styledButton("lockUseBiometrics", ButtonVariant::filled, 44);
    bl->addWidget(bio_);
    usePin_ = styledButton("lockUsePin", ButtonVariant::text);
    bl->addWidget(usePin_, 0, Qt::AlignHCenter);
    col->addWidget(bioBox_);

    error_ = new QLabel;
    error_->setObjectName("lockError");
    error_->setAlignment(Qt::AlignCenter);
    error_->setWordWrap(true);
    setTextStyle(error_, TextStyle::bodyMedium);
    setTextColor(error_, TextColor::error);
    error_->hide();
    col->addWidget(error_);

    centre->addWidget(column, 0, Qt::AlignHCenter);
    centre->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll);

    connect(pin_, &QLineEdit::returnPressed, this, &LockScreen::submitPin);
    connect(unlock_, &QPushButton::clicked, this, &LockScreen::submitPin);
    connect(bio_, &QPushButton::clicked, this, &LockScreen::useBiometrics);
    connect(usePin_, &QPushButton::clicked, this, &LockScreen::usePin);

    // Runs for the whole life of the screen, since the countdown has to move on without any
    // provider changing. Outside a lock-out a tick changes nothing.
    ticker_ = new QTimer(this);
    ticker_->setObjectName("lockTicker");
    ticker_->setInterval(1000);
    connect(ticker_, &QTimer::timeout, this, &LockScreen::tick);
    ticker_->start();
}

LockScreen::~LockScreen() {
    // The timer is a child and is deleted by the QWidget base, after this class's own members are
    // gone. Stopping it here ends the ticks before that.
    ticker_->stop();
}

// Turns a failing read into a null pointer, which callers answer by returning early. The repeated
// callers stay quiet; attempts started by the user pass `warn`.
std::shared_ptr<AppLockController> LockScreen::controller(bool warn) {
    try {
        return read(appLockControllerProvider.notifier());
    } catch (const std::exception& e) {
        if (warn) qCWarning(lockScreenLog, "app lock unavailable: %s", e.what());
        return nullptr;
    }
}

QString LockScreen::errorText() const {
    return errorText_.value_or(QString());
}

QString LockScreen::section() const {
    // isHidden() tells what applyState() chose even while the window itself is not shown, where
    // isVisible() would be false for all three boxes.
    if (!lockedOutBox_->isHidden()) return "lockedOut";
    if (!bioBox_->isHidden()) return "biometric";
    return "pin";
}

void LockScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::of(this).colors.surface);
}

void LockScreen::build() {
    watch(appLockControllerProvider);
    // build() runs again whenever the watched provider changes. Remembering the scope keeps each
    // run from adding another connection to the same one.
    if (auto* scope = l10n::LocalizationsScope::find(this); scope && scope != languageScope_) {
        languageScope_ = scope;
        connect(scope, &l10n::LocalizationsScope::resourcesChanged, this, [this] { applyState(); });
    }
    applyState();
}

void LockScreen::applyState() {
    const auto lock = controller();
    if (!lock) return;  // the container is going away
    const auto state = lock->state();
    const bool lockedOut = lock->isLockedOut();
    // Kept for tick(), which has to notice the step from locked out to not locked out.
    wasLockedOut_ = lockedOut;
    // Without a localisation scope above the screen the texts stay as they are, but visibility and
    // enabling below are still applied.
    const bool hasScope = l10n::LocalizationsScope::find(this) != nullptr;
    if (hasScope) {
        const auto& t = AppLocalizations::of(this);
        title_->setText(t.lockTitle());
        subtitle_->setText(t.lockSubtitle());
        pinLabel_->setText(t.pinEnterTitle());
        pinLabel_->setBuddy(pin_);
        pin_->setAccessibleName(t.pinEnterTitle());
        unlock_->setText(t.lockUnlockButton());
        bio_->setText(t.lockUseBiometrics());
        bio_->setIcon(material_icons::icon("fingerprint", Theme::of(this).colors.onPrimary));
        usePin_->setText(t.lockUsePin());
        if (lockedOut) lockedOut_->setText(t.pinLockedOut(lock->lockoutRemainingSeconds()));
    }
    // Exactly one box is shown. With biometrics available and no lock-out, showPin is false and
    // the biometric box appears; after usePin() it is true and the PIN box replaces it. A lock-out
    // overrides both.
    const bool showPin = !lockedOut && (!state.biometricAvailable || usePinChosen_);
    lockedOutBox_->setVisible(lockedOut);
    pinBox_->setVisible(showPin);
    bioBox_->setVisible(!lockedOut && !showPin);
    pin_->setEnabled(!state.busy);
    unlock_->setEnabled(!state.busy);
    bio_->setEnabled(!state.busy);
    // The lock-out line already says it, counting down; the error stays for after it.
    error_->setVisible(errorText_.has_value() && !lockedOut);
    if (errorText_) error_->setText(*errorText_);
    // This also runs on redraws, so a field that already has the focus is left alone.
    if (showPin && isVisible() && !pin_->hasFocus()) pin_->setFocus(Qt::OtherFocusReason);
}

void LockScreen::setError(std::optional<QString> text) {
    errorText_ = std::move(text);
    // The same rule as in applyState(), but read from the box, so that it needs no controller.
    // Change both together.
    error_->setVisible(errorText_.has_value() && lockedOutBox_->isHidden());
    if (errorText_) error_->setText(*errorText_);
}

void LockScreen::tick() {
    const auto lock = controller();
    if (!lock) return;
    if (lock->isLockedOut()) {
        applyState();
    } else if (wasLockedOut_) {
        setError(std::nullopt);  // the lock-out message is over
        // Also resets wasLockedOut_, so later ticks do nothing until the next lock-out.
        applyState();
    }
}

void LockScreen::submitPin() {
    // A PIN of, say, five characters is refused here and never reaches the controller. Only the
    // length is checked, not that they are digits.
    if (pin_->text().size() != 6) {
        if (l10n::LocalizationsScope::find(this)) setError(AppLocalizations::of(this).pinLength());
        return;
    }
    const auto lock = controller(true);
    if (!lock) return;
    const QString pin = pin_->text();
    // The screen may be deleted while the attempt runs, so the callback holds a guarded pointer
    // and tests it first.
    QPointer<LockScreen> self(this);
    whenFinished(lock->unlockWithPin(pin), this, [self](QFuture<bool> done) {
        if (!self) return;
        bool ok = false;
        try {
            // result() needs a stored result and rethrows a stored exception. A cancelled, empty
            // or failed future therefore counts as a refused PIN.
            ok = done.isCanceled() || done.resultCount() == 0 ? false : done.result();
        } catch (...) {
            ok = false;
        }
        if (ok) return;  // the gate takes the screen away
        const auto c = self->controller();
        if (!c) return;
        self->pin_->clear();
        if (l10n::LocalizationsScope::find(self)) {
            const auto& t = AppLocalizations::of(self);
            self->setError(c->isLockedOut() ? t.pinLockedOut(c->lockoutRemainingSeconds()) : t.developerPinInvalid());
        }
        // Must follow setError(), which still judges by the old box. If this attempt began a
        // lock-out, the redraw hides the error and shows the countdown instead.
        self->applyState();
        self->pin_->setFocus(Qt::OtherFocusReason);
    });
}

void LockScreen::useBiometrics() {
    setError(std::nullopt);
    const QString reason =
        l10n::LocalizationsScope::find(this) ? AppLocalizations::of(this).lockBiometricPrompt() : QString();
    QPointer<LockScreen> self(this);
    const auto lock = controller(true);
    if (!lock) return;
    whenFinished(lock->authenticateWithBiometrics(reason), this, [self](QFuture<bool> done) {
        if (!self) return;
        bool ok = false;
        try {
            ok = done.resultCount() > 0 && done.result();
        } catch (...) {
        }
        // A failed or cancelled prompt leaves the biometric box in place with the error below it,
        // so the user can retry or switch to the PIN.
        if (!ok && l10n::LocalizationsScope::find(self)) self->setError(AppLocalizations::of(self).lockFailed());
    });
}

void LockScreen::usePin() {
    // Not reset anywhere in this class, so the choice holds until the screen is destroyed.
    usePinChosen_ = true;
    setError(std::nullopt);
    applyState();
    pin_->setFocus(Qt::OtherFocusReason);
}

}  // namespace qv
