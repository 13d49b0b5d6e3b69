/*
 * Shows one holding as a clickable list row, with its market value and gain at the trailing end
 * and an edit button if a callback for it was given. The constructor lays out the widgets once and
 * keeps its own copy of the holding. refresh() fills in the texts and colours that depend on
 * language and theme, and runs again when the tile is shown or when either of them changes.
 */
#include "features/portfolio/presentation/widgets/holding_tile.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/forms/initials_avatar.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/theme.h"
#include "features/portfolio/presentation/portfolio_colors.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"

namespace qv {

// Collects the parts that are known and joins them, so a missing weight or day change leaves no
// stray separator. Quantity and average cost are always there, in the form "10 @ 185" with each
// number formatted for the locale.
QString holdingTileSubtitle(const AppLocalizations& l10n, const l10n::Locale& locale, const HoldingResult& h) {
    const QString currency = QString::fromStdString(h.currency);
    QStringList parts;
    parts << formatQuantity(locale, h.quantity) + QStringLiteral(" @ ") +
                 formatMoney(locale, h.averageCost(), currency);
    if (h.weight) parts << l10n.portfolioWeight() + u' ' + formatPercent(locale, h.weight->toDouble());
    if (h.dayChange) {
        QString today = l10n.portfolioToday() + u' ' + formatMoney(locale, h.dayChange, currency, {.decimalDigits = 2, .signedValue = true});
        // The percentage is added inside the day change, so it does not appear without the amount
        // it belongs to.
        if (h.dayChangePct)
            today += QStringLiteral(" (") + formatPercent(locale, h.dayChangePct->toDouble(), {.decimalDigits = {}, .signedValue = true}) +
                     u')';
        parts << today;
    }
    return parts.join(QStringLiteral(" · "));
}

HoldingTile::HoldingTile(HoldingResult holding, std::function<void(const std::string&)> onOpen,
                         std::function<void()> onEdit, QWidget* parent)
    : QWidget(parent), holding_(std::move(holding)), onOpen_(std::move(onOpen)), onEdit_(std::move(onEdit)) {
    setObjectName("HoldingTile");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    row_ = new ListRow(this);
    row_->setClickable(true);
    layout->addWidget(row_);

    avatar_ = new InitialsAvatar(36);
    avatar_->setInitials(QString::fromStdString(holding_.symbol));
    row_->setLeading(avatar_);

    auto* trailing = new QWidget;
    auto* trailingRow = new QHBoxLayout(trailing);
    trailingRow->setContentsMargins(0, 0, 0, 0);
    trailingRow->setSpacing(spacing::xs);
    auto* figures = new QVBoxLayout;
    figures->setSpacing(2);
    value_ = new QLabel(trailing);
    value_->setObjectName("holdingMarketValue");
    value_->setTextFormat(Qt::PlainText);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setTextStyle(value_, TextStyle::titleSmall);
    secondLine_ = new QLabel(trailing);
    secondLine_->setObjectName("holdingSecondLine");
    secondLine_->setTextFormat(Qt::PlainText);
    secondLine_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setTextStyle(secondLine_, TextStyle::bodySmall);
    figures->addWidget(value_);
    figures->addWidget(secondLine_);
    trailingRow->addLayout(figures);
    // Without an edit callback the button is not made at all, and the figures take the whole
    // trailing area.
    if (onEdit_) {
        QToolButton* edit = createIconButton(QStringLiteral("edit"), l10nOrEnglish(this).commonEdit(), trailing);
        edit->setObjectName("holdingEdit");
        edit->setIconSize(QSize(18, 18));
        connect(edit, &QToolButton::clicked, this, [this] {
            if (onEdit_) onEdit_();
        });
        trailingRow->addWidget(edit);
    }
    row_->setTrailing(trailing);
    connect(row_, &ListRow::clicked, this, [this] {
        // An empty callback makes the click do nothing; calling it unchecked would throw
        // std::bad_function_call.
        if (onOpen_) onOpen_(holding_.assetId);
    });
    // Comes last because refresh() writes to row_, value_ and secondLine_, which must all exist by
    // then.
    refresh();
}

QString HoldingTile::marketValueText() const {
    return value_->text();
}

QString HoldingTile::secondLineText() const {
    return secondLine_->text();
}

// Rewrites the texts from holding_ and looks up the language, locale and theme afresh, so it can
// be called as often as needed.
void HoldingTile::refresh() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    const l10n::Locale locale = formattingLocale(this);
    const QString currency = QString::fromStdString(holding_.currency);
    row_->setTitle(QString::fromStdString(holding_.symbol));
    row_->setSubtitle(holdingTileSubtitle(l10n, locale, holding_));
    value_->setText(formatMoney(locale, holding_.marketValue, currency));
    // Without a market value there is no gain to show, so the second line says that the price is
    // missing, in a muted colour. Otherwise it carries the signed unrealized gain, coloured by
    // gainColor().
    if (!holding_.marketValue) {
        secondLine_->setText(l10n.portfolioNoPrice());
        secondLine_->setStyleSheet(
            QStringLiteral("color: %1;").arg(cssColor(Theme::of(this).colors.onSurfaceVariant)));
    } else {
        secondLine_->setText(formatMoney(locale, holding_.unrealized, currency, {.decimalDigits = 2, .signedValue = true}));
        secondLine_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(gainColor(this, holding_.unrealized))));
    }
}

void HoldingTile::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Colours and words follow the theme and language of the place the tile is shown in.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange) refresh();
}

// The constructor may run before the tile has its place in a window, so what it read of theme and
// language can differ from the surroundings the tile is finally shown in.
void HoldingTile::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

}  // namespace qv
