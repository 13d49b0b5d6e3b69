/*
 * Puts one message bar at a time at the bottom centre of an area widget. A messenger registers
 * itself on its area as a dynamic property, and of() walks up the parents from a context to find
 * it, so callers need no pointer to it. Showing a message first removes the current bar; the close
 * button and the timer both end in hideCurrent(), and place() runs again whenever the area is
 * resized.
 */
#include "core/widgets/app_snackbar.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QVariant>

#include "core/localization/l10n_ext.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/overlay_host.h"
#include "l10n/toolkit_localizations.h"
#include "l10n/localizations_scope.h"

namespace qv {

namespace {
constexpr const char* kMessengerProperty = "qv.snackbarMessenger";
constexpr int kMaxWidth = 720;

// Without a localizations scope above the context the label falls back to English.
QString closeLabel(const QWidget* context) {
    if (l10n::LocalizationsScope::find(context)) return l10n::ToolkitLocalizations::of(context).closeButtonLabel();
    return QStringLiteral("Close");
}
}  // namespace

SnackbarMessenger::SnackbarMessenger(QWidget* area) : QObject(area), area_(area) {
    area_->setProperty(kMessengerProperty, QVariant::fromValue(static_cast<QObject*>(this)));
    area_->installEventFilter(this);
}

// Clears the property only while it still names this messenger, so one registered later on the
// same area stays reachable.
SnackbarMessenger::~SnackbarMessenger() {
    if (area_ && area_->property(kMessengerProperty).value<QObject*>() == this)
        area_->setProperty(kMessengerProperty, {});
}

void SnackbarMessenger::show(const QString& message, bool isError) {
    hideCurrent();
    auto* bar = new QFrame(area_);
    bar->setObjectName("AppSnackbar");
    bar->setProperty("isError", isError);
    setKitRole(bar, "snackbar");
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(spacing::lg, spacing::sm, spacing::sm, spacing::sm);
    row->setSpacing(spacing::sm);
    auto* text = new QLabel(message, bar);
    text->setObjectName("snackbarMessage");
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::NoTextInteraction);
    auto* close = new QToolButton(bar);
    close->setObjectName("snackbarClose");
    close->setIcon(material_icons::icon(QStringLiteral("close"), close));
    close->setIconSize(QSize(20, 20));
    close->setToolTip(closeLabel(area_));
    close->setAccessibleName(close->toolTip());
    setButtonVariant(close, ButtonVariant::icon);
    row->addWidget(text, 1);
    row->addWidget(close, 0, Qt::AlignVCenter);
    current_ = bar;
    // A replaced bar lives on until its deferred deletion, so its button or timer could still
    // fire. Comparing with `current_` keeps it from hiding the newer bar.
    QPointer<QFrame> guard(bar);
    QObject::connect(close, &QToolButton::clicked, this, [this, guard] {
        if (guard && guard == current_) hideCurrent();
    });
    // The timer is a child of the bar and is deleted with it.
    auto* timer = new QTimer(bar);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, this, [this, guard] {
        if (guard && guard == current_) hideCurrent();
    });
    timer->start(kDisplayMs);
    place();
    bar->show();
    bar->raise();
    // Dialogs and toasts of the same area stay above snack bars.
    if (OverlayHost* host = OverlayHost::onArea(area_)) host->raiseEntries();
}

// Clears `current_` first, so the bar counts as gone at once. Deletion is deferred because the
// call may come from a click on the bar's own close button, which must outlive its signal.
void SnackbarMessenger::hideCurrent() {
    if (!current_) return;
    QWidget* bar = current_;
    current_ = nullptr;
    bar->hide();
    bar->deleteLater();
}

// The width is fixed before the height is asked for, as the message wraps. In an area of 1000 by
// 700 a bar 48 high gets width 720, x 140 and y 652. Where the layout has no height for a width,
// the size hint decides.
void SnackbarMessenger::place() {
    if (!current_) return;
    const int width = std::min(area_->width(), kMaxWidth);
    current_->setFixedWidth(width);
    const int height =
        current_->heightForWidth(width) > 0 ? current_->heightForWidth(width) : current_->sizeHint().height();
    current_->setGeometry((area_->width() - width) / 2, area_->height() - height, width, height);
}

bool SnackbarMessenger::eventFilter(QObject* watched, QEvent* event) {
    if (watched == area_ && event->type() == QEvent::Resize) place();
    return QObject::eventFilter(watched, event);
}

// The nearest messenger wins; a null context gives nullptr, as the loop never starts.
SnackbarMessenger* SnackbarMessenger::of(const QWidget* context) {
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        const QVariant v = w->property(kMessengerProperty);
        if (v.isValid())
            if (auto* m = qobject_cast<SnackbarMessenger*>(v.value<QObject*>())) return m;
    }
    return nullptr;
}

void AppSnackbar::show(const QWidget* context, const QString& message, bool isError) {
    if (SnackbarMessenger* messenger = SnackbarMessenger::of(context)) messenger->show(message, isError);
}

}  // namespace qv
