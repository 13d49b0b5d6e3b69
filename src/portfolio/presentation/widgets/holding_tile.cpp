/*
 * Shows holdings in two ways that must look alike: a tile widget per holding, and a list view that
 * paints its rows. Both take the subtitle from holdingTileSubtitle and format the figures alike,
 * so a change to one display has to be made in the other. The tile stores its texts and rebuilds
 * them when shown or when palette or language changes. The list works its texts out from the model
 * on each paint, and clicks and Enter share one path to the open callback.
 */
#include "portfolio/presentation/widgets/holding_tile.h"

#include "core/widgets/elided_text.h"

#include <QAbstractListModel>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/forms/initials_avatar.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/portfolio_colors.h"
#include "core/widgets/theme.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"

namespace qv {

QString holdingTileSubtitle(const AppLocalizations& l10n, const l10n::Locale& locale, const HoldingResult& h) {
    const QString currency = QString::fromStdString(h.currency);
    QStringList parts;
    // Quantity and average cost always appear: 10 units that cost 1500 in USD give "10 @ $150.00"
    // in English. The parts below are added only when known.
    parts << formatQuantity(locale, h.quantity) + QStringLiteral(" @ ") +
                 formatMoney(locale, h.knownAverageCost(), currency);
    if (h.weight) parts << l10n.portfolioWeight() + u' ' + formatPercent(locale, h.weight->toDouble());
    // The percentage is nested in the amount, so a holding with a percentage but no day change
    // shows neither.
    if (h.dayChange) {
        QString today = l10n.portfolioToday() + u' ' + formatMoney(locale, h.dayChange, currency, {.decimalDigits = 2, .signedValue = true});
        if (h.dayChangePct)
            today += QStringLiteral(" (") + formatPercent(locale, h.dayChangePct->toDouble(), {.decimalDigits = {}, .signedValue = true}) +
                     u')';
        parts << today;
    }
    return parts.join(QStringLiteral(" · "));
}

// Either callback may be empty. Without onOpen a click does nothing, and without onEdit no edit
// button is made.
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
    // Decided once, at construction, as there is no later way to add the button.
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
        if (onOpen_) onOpen_(holding_.assetId);
    });
    // Fills the texts now so that they can be read before the tile is shown. The first show
    // repeats this, when the surroundings may have changed.
    refresh();
}

QString HoldingTile::marketValueText() const {
    return value_->text();
}

QString HoldingTile::secondLineText() const {
    return secondLine_->text();
}

// Rebuilds all texts and colours from holding_ and may be called any number of times. The avatar
// is left out because the symbol does not change.
void HoldingTile::refresh() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    const l10n::Locale locale = formattingLocale(this);
    const QString currency = QString::fromStdString(holding_.currency);
    row_->setTitle(QString::fromStdString(holding_.symbol));
    row_->setSubtitle(holdingTileSubtitle(l10n, locale, holding_));
    value_->setText(formatMoney(locale, holding_.marketValue, currency));
    // Without a price a gain has no meaning, so unrealized is ignored even if set and the line is
    // muted.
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

// The tile may have been given a parent after construction, so language and theme are read again
// here.
void HoldingTile::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

// ---- the painted list ----

class HoldingList::Model : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    // The list is flat: a valid parent is itself a row and has no children.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(holdings.size());
    }
    // The delegate paints straight from holdings. The symbol is given out here for accessibility
    // and for the view's own uses, such as finding a row by typing.
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) return {};
        const HoldingResult& h = holdings[static_cast<std::size_t>(index.row())];
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return QString::fromStdString(h.symbol);
        return {};
    }
    // The swap happens inside a reset, which makes the view drop its current index and other state
    // tied to the old rows.
    void set(SharedList<HoldingResult> next) {
        beginResetModel();
        holdings = std::move(next);
        endResetModel();
    }
    SharedList<HoldingResult> holdings;
};

namespace {

// The four texts of a row as painted and as returned by rowTexts, with priced choosing the colour
// of the second.
struct HoldingRowTexts {
    QString title, subtitle, value, second;
    bool priced = false;
};

// Uses the same rules as HoldingTile::refresh. Keep the two in step, or the list and the tiles
// will differ.
HoldingRowTexts holdingRowTexts(const QWidget* context, const HoldingResult& h) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    const l10n::Locale locale = formattingLocale(context);
    const QString currency = QString::fromStdString(h.currency);
    HoldingRowTexts t;
    t.title = QString::fromStdString(h.symbol);
    t.subtitle = holdingTileSubtitle(l10n, locale, h);
    t.value = formatMoney(locale, h.marketValue, currency);
    t.priced = h.marketValue.has_value();
    t.second = t.priced ? formatMoney(locale, h.unrealized, currency, {.decimalDigits = 2, .signedValue = true})
                        : l10n.portfolioNoPrice();
    return t;
}

QFont holdingRowFont(const QFont& base, int pixels, QFont::Weight weight = QFont::Normal) {
    QFont f = base;
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

}  // namespace

// Paints a row as a HoldingTile lays one out: the avatar, the symbol over the second line, and on the right
// the market value over the gain; a rule above every row but the first.
class HoldingList::Delegate : public QStyledItemDelegate {
public:
    explicit Delegate(HoldingList* list) : QStyledItemDelegate(list), list_(list) {}

    // The height must be the one setHoldings multiplies by, or the rows would not fill the widget
    // exactly. The width is nominal.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {160, kRowHeight}; }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto& holdings = list_->model_->holdings;
        // Leaves before save() below, so that each save keeps its matching restore.
        if (!index.isValid() || index.row() >= static_cast<int>(holdings.size())) return;
        const HoldingResult& h = holdings[static_cast<std::size_t>(index.row())];
        const ColorScheme& c = Theme::of(list_).colors;
        const HoldingRowTexts t = holdingRowTexts(list_, h);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect;
        if (index.row() > 0) p->fillRect(QRect(r.left(), r.top(), r.width(), 1), c.outlineVariant);
        // Hover and keyboard focus get the same faint tint, starting one pixel down so that it
        // does not cover the rule.
        if (option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus)) {
            QColor hover = c.onSurface;
            hover.setAlphaF(0.05f);
            p->fillRect(r.adjusted(0, 1, 0, 0), hover);
        }
        const QRect inner = r.adjusted(spacing::lg, spacing::md, -spacing::sm, -spacing::md);

        // The avatar: the symbol's first letters in a circle.
        constexpr int kAvatar = 36;
        // QRect's centre rounds down for even heights, hence the + 1. In a 64-pixel row the centre
        // is 31, so the circle starts at 31 - 18 + 1 = 14 and leaves 14 pixels above and below.
        const QRect avatar(inner.left(), r.center().y() - kAvatar / 2 + 1, kAvatar, kAvatar);
        p->setPen(Qt::NoPen);
        // A scheme may lack the container colours, in which case the plain secondary pair is used
        // for the circle and its letters.
        p->setBrush(c.secondaryContainer.isValid() ? c.secondaryContainer : c.secondary);
        p->drawEllipse(avatar);
        p->setPen(c.onSecondaryContainer.isValid() ? c.onSecondaryContainer : c.onSecondary);
        // 36 * 0.33 is 11.88, cut to 11 pixels; the floor of 10 matters only for a smaller avatar.
        QFont initials = holdingRowFont(list_->font(), std::max(10, int(kAvatar * 0.33)), QFont::Bold);
        p->setFont(initials);
        p->drawText(avatar, Qt::AlignCenter, avatarInitials(t.title));

        // The figures on the right, as wide as they need.
        const QFont valueFont = holdingRowFont(list_->font(), 14, QFont::Medium);
        const QFont secondFont = holdingRowFont(list_->font(), 12);
        const QFontMetrics vm(valueFont), sm(secondFont);
        // The wider of the two lines sets the column, and the title and subtitle get what is left.
        const int figures = std::max(vm.horizontalAdvance(t.value), sm.horizontalAdvance(t.second));
        const int half = inner.height() / 2;
        p->setFont(valueFont);
        p->setPen(c.onSurface);
        // QRect::right() is the last pixel inside the rectangle, so the + 1 makes a box of this
        // width end exactly there.
        p->drawText(QRect(inner.right() - figures + 1, inner.top(), figures, half), Qt::AlignRight | Qt::AlignBottom,
                    t.value);
        p->setFont(secondFont);
        p->setPen(t.priced ? gainColor(list_, h.unrealized) : c.onSurfaceVariant);
        // Starts 2 pixels lower and is 2 shorter, which leaves a gap between the lines without
        // passing the bottom of the inner area.
        p->drawText(QRect(inner.right() - figures + 1, inner.top() + half + 2, figures, half - 2),
                    Qt::AlignRight | Qt::AlignTop, t.second);

        // The symbol over the second line, cut short before the figures.
        const int left = avatar.right() + 1 + spacing::lg;
        // In a narrow list the figures can take all the room; the width then stops at 0 instead of
        // going negative.
        const int width = std::max(0, inner.right() - figures - spacing::lg - left);
        const QFont titleFont = holdingRowFont(list_->font(), 16);
        const QFont subtitleFont = holdingRowFont(list_->font(), 14);
        p->setFont(titleFont);
        p->setPen(c.onSurface);
        p->drawText(QRect(left, inner.top(), width, half), Qt::AlignLeft | Qt::AlignBottom,
                    elideAtWordBoundary(t.title, QFontMetrics(titleFont), width));
        p->setFont(subtitleFont);
        p->setPen(c.onSurfaceVariant);
        p->drawText(QRect(left, inner.top() + half + 2, width, half - 2), Qt::AlignLeft | Qt::AlignTop,
                    elideAtWordBoundary(t.subtitle, QFontMetrics(subtitleFont), width));
        p->restore();
    }

private:
    // Also the delegate's parent, so it outlives the delegate. It supplies the model, theme,
    // language and base font.
    HoldingList* list_;
};

HoldingList::HoldingList(std::function<void(const std::string&)> onOpen, QWidget* parent)
    : QListView(parent), model_(new Model(this)), onOpen_(std::move(onOpen)) {
    setObjectName("HoldingList");
    setModel(model_);
    setItemDelegate(new Delegate(this));
    // Lets the view measure one row and use that size for the rest, which keeps long lists quick
    // to lay out.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    // The widget is as tall as its rows, so scrolling belongs to whatever contains it.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMouseTracking(true);
    // Without hover events the viewport would not repaint as the pointer moves, and the row tint
    // would lag behind.
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setCursor(Qt::PointingHandCursor);
    // The card behind shows through.
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    // Looks the asset up at the time of the click, so it finds the holdings last set. An invalid
    // or outdated row, or an empty callback, is ignored.
    const auto open = [this](const QModelIndex& index) {
        if (!index.isValid() || index.row() >= static_cast<int>(model_->holdings.size()) || !onOpen_) return;
        onOpen_(model_->holdings[static_cast<std::size_t>(index.row())].assetId);
    };
    connect(this, &QListView::clicked, this, open);
    // Takes no room until setHoldings gives it rows.
    setFixedHeight(0);
}

void HoldingList::keyPressEvent(QKeyEvent* event) {
    // Enter opens the current row; activated() would also come with a click where the style opens on one.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        // Goes through the same signal as a mouse click, so other listeners to clicked() hear the
        // key as well.
        emit clicked(currentIndex());
        event->accept();
        return;
    }
    // Other keys, such as the arrows, keep the view's normal handling.
    QListView::keyPressEvent(event);
}

void HoldingList::setHoldings(SharedList<HoldingResult> holdings) {
    // The model comes first, because the height below is worked out from its new size.
    model_->set(std::move(holdings));
    // Beyond this a widget cannot grow; a list that long is cut rather than overlapping.
    const int rows = std::min(static_cast<int>(model_->holdings.size()), QWIDGETSIZE_MAX / kRowHeight);
    // With 64-pixel rows the limit of 16777215 allows 262143 of them. An empty list gets height 0.
    setFixedHeight(rows * kRowHeight);
}

// A reference to the model's own list, so a later setHoldings changes what it shows.
const SharedList<HoldingResult>& HoldingList::holdings() const {
    return model_->holdings;
}

// Returns title, subtitle, value and second line, in that order and before any shortening to the
// row's width. A row out of range gives an empty list.
QStringList HoldingList::rowTexts(int row) const {
    if (row < 0 || row >= static_cast<int>(model_->holdings.size())) return {};
    const HoldingRowTexts t = holdingRowTexts(this, model_->holdings[static_cast<std::size_t>(row)]);
    return {t.title, t.subtitle, t.value, t.second};
}

}  // namespace qv
