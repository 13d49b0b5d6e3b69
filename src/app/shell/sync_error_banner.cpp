/*
 * Keeps two texts, the current error and the one the user dismissed, and derives visibility and
 * content from them in refresh(). Setting an error, dismissing it and a change of language or
 * palette all go through that method, which also places the banner over its parent. Clicks and
 * keys are passed to the onOpen callback when one is set.
 */
#include "app/shell/sync_error_banner.h"

#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/message_args.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv {

// With "timeout" dismissed, "timeout" stays hidden and "disk full" shows. When nothing was
// dismissed, any non-empty text differs from the empty optional and shows.
bool syncErrorBannerShows(const std::optional<std::string>& error, const std::optional<std::string>& dismissed) {
    return error && !error->empty() && error != dismissed;
}

SyncErrorBanner::SyncErrorBanner(QWidget* parent) : QWidget(parent) {
    setObjectName("SyncErrorBanner");
    setKitRole(this, "errorContainerCard");
    // A plain QWidget subclass paints a style sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setCursor(Qt::PointingHandCursor);
    // Shown over whatever the user works on, it never takes the focus; its close button can have it.
    setFocusPolicy(Qt::NoFocus);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 60));
    setGraphicsEffect(shadow);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(spacing::lg, spacing::md, spacing::sm, spacing::md);
    row->setSpacing(spacing::md);
    icon_ = new IconLabel(QStringLiteral("sync_problem"), 24, this);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    line_ = new QLabel(this);
    line_->setObjectName("syncErrorBannerText");
    // Error text may contain angle brackets, which automatic detection could take for markup.
    line_->setTextFormat(Qt::PlainText);
    line_->setWordWrap(true);
    setTextStyle(line_, TextStyle::bodyMedium);
    setTextColor(line_, TextColor::onErrorContainer);
    column->addWidget(line_);
    diagnostics_ = new QLabel(this);
    diagnostics_->setObjectName("syncErrorBannerDiagnostics");
    diagnostics_->setTextFormat(Qt::PlainText);
    setTextStyle(diagnostics_, TextStyle::bodySmall);
    setTextColor(diagnostics_, TextColor::onErrorContainer);
    // The underline only makes the label look like a link; it has no handler, and a press on it
    // reaches the banner.
    QFont underlined = diagnostics_->font();
    underlined.setUnderline(true);
    diagnostics_->setFont(underlined);
    column->addWidget(diagnostics_);
    row->addLayout(column, 1);
    QToolButton* close = createIconButton(QStringLiteral("close"), QString(), this);
    close->setObjectName("syncErrorBannerClose");
    // Without its own cursor the button would inherit the banner's pointing hand.
    close->setCursor(Qt::ArrowCursor);
    connect(close, &QToolButton::clicked, this, &SyncErrorBanner::dismiss);
    row->addWidget(close, 0, Qt::AlignVCenter);
    hide();
}

void SyncErrorBanner::setError(std::optional<std::string> error) {
    error_ = std::move(error);
    refresh();
}

// The dismissed text is kept when the error clears, so the same text coming back later stays
// hidden.
void SyncErrorBanner::dismiss() {
    dismissed_ = error_;
    refresh();
}

// Still gives the last shown text after hiding, because refresh() then returns before it touches
// the label.
QString SyncErrorBanner::text() const {
    return line_->text();
}

void SyncErrorBanner::refresh() {
    if (!syncErrorBannerShows(error_, dismissed_)) {
        hide();
        return;
    }
    // Strings and colours are fetched on every refresh, so a language or theme change needs no
    // separate path.
    const AppLocalizations& l = l10nOrEnglish(this);
    const QString error = QString::fromStdString(*error_);
    line_->setText(l.cloudSyncErrorBanner(error));
    diagnostics_->setText(l.cloudSyncViewDiagnostics());
    icon_->setColor(Theme::of(this).colors.onErrorContainer);
    if (auto* close = findChild<QToolButton*>("syncErrorBannerClose")) close->setToolTip(l.commonClose());
    // Must come before place(), which returns early while the banner is hidden.
    show();
    place(bottomInset_);
    raise();
}

void SyncErrorBanner::place(int bottomInset) {
    // Stored even while hidden, so the next refresh() uses the latest inset.
    bottomInset_ = bottomInset;
    if (!parentWidget() || isHidden()) return;
    const QRect area = parentWidget()->rect();
    const int margin = spacing::lg;
    // With a margin of 16, a parent 1000 wide gives min(968, 720) = 720 at x = 140, and one 400
    // wide gives 368 at x = 16.
    const int width = std::min(area.width() - 2 * margin, 720);
    // heightForWidth() is negative when the layout has no such dependency; the size hint serves
    // then.
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    // QRect::bottom() is one less than top plus height, hence the + 1.
    setGeometry(area.x() + (area.width() - width) / 2, area.bottom() + 1 - margin - bottomInset - height, width,
                height);
}

void SyncErrorBanner::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && onOpen) {
        event->accept();
        onOpen();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SyncErrorBanner::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) && onOpen) {
        event->accept();
        onOpen();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SyncErrorBanner::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange) refresh();
}

}  // namespace qv
