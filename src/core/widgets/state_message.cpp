/*
 * Builds a scroll area whose body holds one narrow, centred column of icon, title, message and
 * optional button. The constructor lays out the column, setAction appends the button at its end,
 * and fitBlock sets the column's width again on each resize. The icon's colour is looked up again
 * when the widget is shown, restyled or reparented. The two derived classes fill in texts from the
 * localization catalog and write them again on each show, so the texts follow the catalog found at
 * that time.
 */
#include "core/widgets/state_message.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "l10n/generated/app_localizations.h"

namespace qv {

namespace {
constexpr int kMaxWidth = 360;
}

StateMessage::StateMessage(const QString& iconLigature, const QString& title, const QString& message,
                           QAbstractButton* action, QWidget* parent)
    : QScrollArea(parent) {
    setObjectName("StateMessage");
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* body = new QWidget;
    body->setObjectName("stateMessageBody");
    body->setProperty("kitRole", "scrollBody");
    auto* outer = new QVBoxLayout(body);
    outer->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::xl);
    auto* block = new QWidget(body);
    block_ = block;
    block->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    column_ = new QVBoxLayout(block);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(spacing::md);

    icon_ = new IconLabel(iconLigature, 48, block);
    icon_->setObjectName("stateMessageIcon");
    title_ = new QLabel(title, block);
    title_->setObjectName("stateMessageTitle");
    title_->setTextFormat(Qt::PlainText);
    title_->setWordWrap(true);
    title_->setAlignment(Qt::AlignHCenter);
    setTextStyle(title_, TextStyle::titleMedium);
    message_ = new QLabel(message, block);
    message_->setObjectName("stateMessageMessage");
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignHCenter);
    // The label already has a parent, so showing it cannot open a window of its own; hidden, it
    // takes no space in the column.
    message_->setVisible(!message.isEmpty());
    setTextStyle(message_, TextStyle::bodyMedium);
    setTextColor(message_, TextColor::onSurfaceVariant);

    column_->addWidget(icon_, 0, Qt::AlignHCenter);
    column_->addSpacing(spacing::xs);
    column_->addWidget(title_);
    column_->addWidget(message_);
    // Equal stretches above and below keep the block in the vertical middle while there is room to
    // spare.
    outer->addStretch(1);
    outer->addWidget(block, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    setWidget(body);
    // Has to follow the creation of column_, since setAction appends to it.
    setAction(action);
    recolor();
}

void StateMessage::fitBlock() {
    // A fixed width lets the wrapped texts report their true height, so nothing below them is cut.
    const int available = viewport()->width() - 2 * spacing::xl;
    // 500 available gives 360, 200 stays 200, and 80 gives 120. The viewport's width already
    // leaves out a visible vertical scroll bar.
    block_->setFixedWidth(std::max(120, std::min(kMaxWidth, available)));
}

void StateMessage::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    fitBlock();
}

void StateMessage::setIcon(const QString& ligature) {
    icon_->setLigature(ligature);
}
void StateMessage::setTitle(const QString& title) {
    title_->setText(title);
}

void StateMessage::setMessage(const QString& message) {
    message_->setText(message);
    message_->setVisible(!message.isEmpty());
}

void StateMessage::setAction(QAbstractButton* action) {
    // Without this exit, passing the current button again would schedule it for deletion while it
    // stays in use.
    if (action_ == action) return;
    // Deferred deletion lets a button be replaced from its own click handler.
    if (action_) action_->deleteLater();
    action_ = action;
    if (action_) {
        column_->addSpacing(spacing::sm);
        column_->addWidget(action_, 0, Qt::AlignHCenter);
    }
}

QString StateMessage::title() const {
    return title_->text();
}
QString StateMessage::message() const {
    return message_->text();
}

void StateMessage::recolor() {
    icon_->setColor(Theme::of(this).colors.primary);
}

// ThemeScope stores a new theme before it sets the style sheet on its host, so the resulting
// StyleChange already finds the new primary colour here. The event is only observed and still
// reaches the base class.
bool StateMessage::event(QEvent* event) {
    // The icon takes the primary colour of the theme it ends up under.
    if (event->type() == QEvent::Show || event->type() == QEvent::StyleChange || event->type() == QEvent::ParentChange)
        recolor();
    return QScrollArea::event(event);
}

EmptyState::EmptyState(const QString& title, const QString& message, const QString& iconLigature,
                       QAbstractButton* action, QWidget* parent)
    : StateMessage(iconLigature, title, message, action, parent), customTitle_(title), customMessage_(message) {
    setObjectName("EmptyState");
    retranslate();
}

void EmptyState::showEvent(QShowEvent* event) {
    retranslate();
    StateMessage::showEvent(event);
}

// Chooses each text on its own: an empty title with a given message shows the catalog title above
// that message.
void EmptyState::retranslate() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    setTitle(customTitle_.isEmpty() ? l10n.commonEmptyTitle() : customTitle_);
    setMessage(customMessage_.isEmpty() ? l10n.commonEmptyMessage() : customMessage_);
}

ErrorState::ErrorState(const QString& message, std::function<void()> onRetry, QWidget* parent)
    : StateMessage(QStringLiteral("error_outline"), QString(), message, nullptr, parent) {
    setObjectName("ErrorState");
    if (onRetry) {
        // The button starts without a label; retranslate finds it through action() and sets the
        // text, so setAction has to run first.
        QPushButton* retry = createButton(QString(), ButtonVariant::tonal, QStringLiteral("refresh"));
        retry->setObjectName("errorStateRetry");
        connect(retry, &QPushButton::clicked, this, [onRetry = std::move(onRetry)] { onRetry(); });
        setAction(retry);
    }
    retranslate();
}

void ErrorState::showEvent(QShowEvent* event) {
    retranslate();
    StateMessage::showEvent(event);
}

void ErrorState::retranslate() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    setTitle(l10n.commonErrorTitle());
    if (action()) action()->setText(l10n.commonRetry());
}

}  // namespace qv
