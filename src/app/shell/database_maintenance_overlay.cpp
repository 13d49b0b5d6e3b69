/*
 * Dims the area it covers and shows a centred progress card while database maintenance runs. The
 * constructor builds the card once, hidden and with empty labels. build() then copies the watched
 * maintenance state into covering_, and the texts, mouse handling, card and input barrier follow
 * that one flag. paintEvent() reads the same flag for the backdrop, so build() ends by asking for
 * a repaint.
 */
#include "app/shell/database_maintenance_overlay.h"

#include "app/shell/input_barrier.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/theme.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localizations_scope.h"
#include "platform/database/database_maintenance_state.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace qv {

DatabaseMaintenanceOverlay::DatabaseMaintenanceOverlay(QWidget* parent) : ConsumerWidget(parent) {
    setObjectName("DatabaseMaintenanceOverlay");
    // Nothing is covered yet, so clicks have to reach the widgets beneath until build() turns this
    // off.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setFocusPolicy(Qt::StrongFocus);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(32, 32, 32, 32);
    outer->addStretch(1);
    card_ = new QWidget;
    card_->setObjectName("maintenanceCard");
    setKitRole(card_, "card");
    card_->setAttribute(Qt::WA_StyledBackground);
    card_->setFixedWidth(400);
    auto* inner = new QVBoxLayout(card_);
    // The left and right margins are the 48 that build() subtracts from the card width: 400 - 48
    // leaves 352 for wrapping the message.
    inner->setContentsMargins(24, 24, 24, 24);
    inner->setSpacing(spacing::md);
    auto* progress = new LinearProgress;
    progress->setObjectName("maintenanceProgress");
    inner->addWidget(progress);
    title_ = new QLabel;
    title_->setObjectName("maintenanceTitle");
    title_->setAlignment(Qt::AlignCenter);
    setTextStyle(title_, TextStyle::titleMedium);
    inner->addWidget(title_);
    message_ = new QLabel;
    message_->setObjectName("maintenanceMessage");
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    setTextStyle(message_, TextStyle::bodyMedium);
    setTextColor(message_, TextColor::onSurfaceVariant);
    inner->addWidget(message_);
    outer->addWidget(card_, 0, Qt::AlignCenter);
    outer->addStretch(1);
    card_->hide();
    barrier_ = new InputBarrier(this);
}

void DatabaseMaintenanceOverlay::build() {
    covering_ = watch(databaseMaintenanceInProgressProvider);
    // Without a localizations scope the lookup is skipped and the labels keep their previous text,
    // while the covering below still takes effect.
    if (covering_ && l10n::LocalizationsScope::find(this)) {
        const auto& t = AppLocalizations::of(this);
        title_->setText(t.databaseMaintenanceTitle());
        message_->setText(t.databaseMaintenanceMessage());
        // Wrapped text inside a centred card: give it the height its width needs.
        message_->setMinimumHeight(message_->heightForWidth(card_->width() - 48));
    }
    // Taps on the barrier go nowhere: the overlay takes them itself.
    setAttribute(Qt::WA_TransparentForMouseEvents, !covering_);
    card_->setVisible(covering_);
    barrier_->setActive(covering_);
    // Siblings stacked above the overlay would otherwise stay visible over the backdrop.
    if (covering_) raise();
    update();
}

void DatabaseMaintenanceOverlay::paintEvent(QPaintEvent*) {
    if (!covering_) return;
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 138));  // black at 54 %
}

}  // namespace qv
