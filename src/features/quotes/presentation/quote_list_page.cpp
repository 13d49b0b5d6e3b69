/*
 * Shows stored quotes one page at a time and opens the edit dialog to add or change them. The
 * constructor creates the widgets once; build() fills them from the asset list and from the quotes
 * of the current page, and the async view calls back into buildRows() to turn loaded quotes into
 * rows. When the dialog reports a change, the provider of the current page is invalidated so that
 * the quotes are read again. Titles and tap handlers depend on the asset list, so build()
 * refreshes it before giving the view its new value.
 */
#include "features/quotes/presentation/quote_list_page.h"

#include "core/async/continue_on.h"
#include "core/database/daos/quote_dao.h"
#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/plain_text_label.h"
#include "core/widgets/state_message.h"
#include "core/widgets/theme.h"
#include "features/quotes/data/quote_list_providers.h"
#include "l10n/generated/app_localizations.h"
#include "platform/database/database_providers.h"
#include "portfolio/ledger/asset_providers.h"
#include "portfolio/ledger/asset_repository.h"
#include "portfolio/presentation/quote_edit_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QFutureInterface>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv {
namespace {

QString listText(const std::string& s) {
    return QString::fromStdString(s);
}

// A dense, clickable list row: title, subtitle and an optional chip at the end.
class QuoteRow : public QWidget {
public:
    // An empty onTap makes the row inert, without the hand cursor and without a reaction to
    // clicks; an empty chip text adds no chip.
    QuoteRow(const QString& title, const QString& subtitle, const QString& chip, std::function<void()> onTap,
             QWidget* parent)
        : QWidget(parent), onTap_(std::move(onTap)) {
        setObjectName("quoteRow");
        // A plain QWidget subclass does not paint a style sheet background unless this attribute
        // is set.
        setAttribute(Qt::WA_StyledBackground);
        if (onTap_) setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(spacing::lg, spacing::sm, spacing::lg, spacing::sm);
        row->setSpacing(spacing::md);
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        title_ = plainTextLabel(title, TextStyle::bodyLarge, TextColor::onSurface, this);
        title_->setObjectName("quoteRowTitle");
        subtitle_ = plainTextLabel(subtitle, TextStyle::bodySmall, TextColor::onSurfaceVariant, this);
        subtitle_->setObjectName("quoteRowSubtitle");
        text->addWidget(title_);
        text->addWidget(subtitle_);
        // The stretch gives the texts all spare width, which pushes the chip to the right edge.
        row->addLayout(text, 1);
        if (!chip.isEmpty()) {
            auto* c = plainTextLabel(chip, TextStyle::labelMedium, TextColor::primary, this);
            c->setObjectName("quoteAdjustedChip");
            const QColor outline = Theme::of(this).colors.outlineVariant;
            c->setStyleSheet(
                QStringLiteral("border: 1px solid %1; border-radius: 8px; padding: 2px 8px;").arg(outline.name()));
            row->addWidget(c, 0, Qt::AlignVCenter);
        }
    }
    QString title() const { return title_->text(); }
    QString subtitle() const { return subtitle_->text(); }
    bool tappable() const { return bool(onTap_); }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Acts on release and only inside the row, so a press that is dragged off the row before
        // release does nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
    }

private:
    std::function<void()> onTap_;
    QLabel* title_;
    QLabel* subtitle_;
};

QWidget* divider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    setKitRole(line, "divider");
    return line;
}

}  // namespace

QuoteListPage::QuoteListPage(QWidget* parent) : ConsumerWidget(parent) {
    setObjectName("QuoteListPage");
    // There is no widget context yet, hence the null argument; build() sets the title again with
    // the texts that apply to this widget.
    const AppLocalizations& l10n = l10nOrEnglish(nullptr);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    view_ = new AsyncValueView<std::vector<QuoteRecord>>(
        [this](const std::vector<QuoteRecord>& rows, QWidget*) { return buildRows(rows); }, body);
    view_->setObjectName("quoteListView");
    // An empty page then shows the message set in build() instead of a list without rows.
    view_->setIsEmpty([](const std::vector<QuoteRecord>& rows) { return rows.empty(); });
    // Retrying drops the failed result of the current page, so the quotes are requested anew.
    view_->setOnRetry([this] { invalidateCurrent(); });
    column->addWidget(view_, 1);

    auto* pager = new QWidget(body);
    pager->setObjectName("quotePager");
    auto* pagerRow = new QHBoxLayout(pager);
    pagerRow->setContentsMargins(spacing::lg, spacing::sm, spacing::lg, spacing::lg);
    pagerRow->setSpacing(spacing::md);
    previous_ = createIconButton(QStringLiteral("chevron_left"), {}, pager);
    previous_->setObjectName("quotePreviousPage");
    next_ = createIconButton(QStringLiteral("chevron_right"), {}, pager);
    next_->setObjectName("quoteNextPage");
    pageLabel_ = plainTextLabel({}, TextStyle::labelLarge, TextColor::onSurface, pager);
    pageLabel_->setObjectName("quotePageLabel");
    pagerRow->addStretch(1);
    pagerRow->addWidget(previous_);
    pagerRow->addWidget(pageLabel_);
    pagerRow->addWidget(next_);
    pagerRow->addStretch(1);
    column->addWidget(pager);
    connect(previous_, &QToolButton::clicked, this, [this] {
        if (page_ > 0) setPage(page_ - 1);
    });
    // There is no upper limit because no total is read: the page after the last one is simply
    // empty, and the previous button leads back.
    connect(next_, &QToolButton::clicked, this, [this] { setPage(page_ + 1); });

    auto* refresh = createIconButton(QStringLiteral("refresh"), l10n.healthRefresh());
    refresh->setObjectName("quoteRefresh");
    connect(refresh, &QToolButton::clicked, this, [this] { invalidateCurrent(); });
    auto* fab = new QPushButton;
    fab->setObjectName("quoteAddButton");
    setKitRole(fab, "fab");
    fab->setIcon(material_icons::icon(QStringLiteral("add"), Theme::of(this).colors.onPrimaryContainer));
    fab->setIconSize(QSize(24, 24));
    fab->setCursor(Qt::PointingHandCursor);
    connect(fab, &QPushButton::clicked, this, [this] { addQuote(); });

    appPage_ = AppPage::fill(this, l10n.quoteListTitle(), body, {refresh}, fab);
}

// Runs again on every page change, so it only updates the widgets made in the constructor and
// creates none of its own besides the rows the view asks for.
void QuoteListPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.quoteListTitle());
    view_->setEmpty(l10n.quoteListEmpty(), {}, QStringLiteral("price_change"));
    // Without a database (or while the assets load) the page shows the failure and offers no assets.
    assets_.clear();
    try {
        const auto assets = watch(assetsProvider);
        // While the assets are loading or have failed there is no value and the list stays empty;
        // rows then show raw asset ids and cannot be opened.
        if (assets.valueOrNull()) assets_ = *assets.valueOrNull();
    } catch (...) {
    }
    try {
        view_->setValue(watch(quotePageProvider(page_)));
    } catch (...) {
        // An exception from watch() becomes an error value, so the view shows the failure and its
        // retry action instead of the exception leaving build().
        view_->setValue(AsyncValue<std::vector<QuoteRecord>>::error(std::current_exception()));
    }
    previous_->setEnabled(page_ > 0);
    // page_ counts from 0 and the label from 1, so page_ 0 reads as page 1.
    pageLabel_->setText(l10n.quotePageLabel(page_ + 1));
}

// page_ must change before build(), which uses it to choose the provider to watch. The range is
// not checked here; the previous button's handler keeps it from going below 0.
void QuoteListPage::setPage(int page) {
    page_ = page;
    build();
}

// Drops the current page only; other pages already read keep their results until they are
// refreshed themselves.
void QuoteListPage::invalidateCurrent() {
    container().invalidate(quotePageProvider(page_));
}

// Builds a fresh widget tree on each call and returns it to the view. Titles and handlers reflect
// assets_ as it is at that moment.
QWidget* QuoteListPage::buildRows(const std::vector<QuoteRecord>& rows) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    auto* scroll = new QScrollArea;
    scroll->setObjectName("quoteRows");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget;
    setKitRole(list, "page");
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, spacing::sm);
    column->setSpacing(0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const QuoteRecord& q = rows[i];
        const AssetRecord* asset = quoteAssetById(assets_, q.assetId);
        // A quote whose asset is not in assets_, for example a deleted one, is titled with its raw
        // asset id.
        const QString title = asset ? quoteAssetLabel(*asset) : listText(q.assetId);
        // Gives, for example, "2030-01-01 · 12.25 USD · YAHOO".
        const QString subtitle = listText(q.day.dayKey()) + QStringLiteral(" · ") + listText(plainDecimal(q.close)) +
                                 QStringLiteral(" ") + listText(q.currency) + QStringLiteral(" · ") +
                                 listText(q.source);
        std::function<void()> onTap;
        // The handler keeps its own copy of the quote, since the rows passed in need not outlive
        // this call. Without a known asset it stays empty and the row is not tappable.
        if (asset) onTap = [this, q] { openQuote(q); };
        // Lines go between rows only, so three rows get two of them.
        if (i > 0) column->addWidget(divider(list));
        column->addWidget(
            new QuoteRow(title, subtitle, q.isAdjusted ? l10n.quoteAdjusted() : QString(), std::move(onTap), list));
    }
    // Takes up the leftover height, so that a few rows stay at the top instead of spreading out.
    column->addStretch(1);
    scroll->setWidget(list);
    return scroll;
}

void QuoteListPage::openQuote(const QuoteRecord& quote) {
    QPointer<QuoteListPage> self(this);
    // The dialog finishes later, when the page may be gone, hence the guarded pointer. A true
    // result means something changed; false leaves the loaded page as it is.
    whenFinished(showQuoteEditDialog(this, assets_, quote, quote.assetId), this, [self](QFuture<bool> done) {
        if (self && done.result()) self->invalidateCurrent();
    });
}

void QuoteListPage::addQuote() {
    QPointer<QuoteListPage> self(this);
    // Called without a quote, the dialog starts a new one; the result is handled as in
    // openQuote().
    whenFinished(showQuoteEditDialog(this, assets_), this, [self](QFuture<bool> done) {
        if (self && done.result()) self->invalidateCurrent();
    });
}

}  // namespace qv
