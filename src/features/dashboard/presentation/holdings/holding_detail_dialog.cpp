/*
 * Shows one holding at a time in a dialog: a grid of figures, a card of two linked fields per
 * target kind, and buttons to the neighbouring holdings. showEntry() rebuilds what depends on the
 * holding at index_ and calls fill(), which writes the stored targets into the fields;
 * valueEdited() and percentEdited() then keep a card's two fields in step, with syncing_ stopping
 * each from answering the other. save() checks the rows, queues the changed ones and hands them to
 * runWrites(), which runs them one after another and ends in writesDone() or writesFailed(). While
 * saving_ is set, index_ must not move, because writesDone() stores the new targets under it.
 */
#include "features/dashboard/presentation/holdings/holding_detail_dialog.h"

#include "core/async/continue_on.h"
#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/text/strings.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_toast.h"
#include "core/widgets/bare_layout.h"
#include "core/widgets/clamped_label.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/forms/busy_button.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/market_colors.h"
#include "core/widgets/portfolio_colors.h"
#include "core/widgets/theme.h"
#include "features/dashboard/data/widget_target_providers.h"
#include "features/dashboard/data/widget_target_repository.h"
#include "features/dashboard/holdings_data/holding_target_fields.h"
#include "features/dashboard/presentation/dashboard_accent.h"
#include "features/dashboard/presentation/dashboard_dialog_header.h"
#include "features/dashboard/presentation/holdings_kit_format.h"
#include "features/dashboard/presentation/holdings_kit_views.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "platform/router/route_location.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider_container.h"

#include <QFrame>
#include <QFuture>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVariant>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// The width goes to AppDialog as its limit. The height caps the content widget itself, and the
// scrolled body takes its own limit from it.
constexpr int kHoldingDialogMaxWidth = 480;
constexpr int kHoldingDialogMaxHeight = 700;

// Plain text is set because a QLabel otherwise guesses the format, and a text that looks like
// markup would be rendered as such.
QLabel* holdingDialogLabel(const QString& text, TextStyle style, TextColor color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    setTextStyle(label, style);
    setTextColor(label, color);
    return label;
}

// A name of blanks counts as none, so the title is then the bare symbol: "ABC" with the name "
// Example " gives "ABC · Example", with "  " it gives "ABC".
QString holdingDialogTitle(const HoldingDetailItem& item) {
    const QString symbol = QString::fromStdString(item.symbol);
    const QString name = QString::fromStdString(item.name).trimmed();
    return name.isEmpty() ? symbol : symbol + QStringLiteral(" · ") + name;
}

QString holdingDialogAssetLocation(const std::string& assetId) {
    // The id goes into one path segment: escaped so it can never add segments or a query.
    std::string segment = encodeQueryComponent(assetId);
    // In a path a '+' is a literal plus, not a space, so each one becomes %20: "a+b" turns into
    // "a%20b". The search resumes at the replaced spot, and as "%20" holds no '+', the loop ends.
    for (std::size_t i = 0; (i = segment.find('+', i)) != std::string::npos;) segment.replace(i, 1, "%20");
    return QString::fromStdString("/assets/" + segment);
}

// A short sample of the line the chart draws for the kind.
class HoldingTargetLineSample : public QWidget {
public:
    HoldingTargetLineSample(const QColor& color, QWidget* parent) : QWidget(parent), color_(color) {
        setFixedSize(18, 12);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(color_, 2);
        // Dash lengths count in pen widths: at width 2 this is 5 px on and 3 px off, before the
        // default square cap lengthens each dash. The line runs from 1 to 17, 16 px, which fits
        // the 8 px pattern exactly twice.
        pen.setDashPattern({2.5, 1.5});
        p.setPen(pen);
        p.drawLine(QPointF(1, height() / 2.0), QPointF(width() - 1, height() / 2.0));
    }

private:
    QColor color_;
};

// A bordered card of the kind's colour: a label and a figure.
class HoldingSummaryTileView : public QFrame {
public:
    HoldingSummaryTileView(const QString& label, const QString& value, const QColor& color, QWidget* parent)
        : QFrame(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(spacing::md, spacing::sm, spacing::md, spacing::sm);
        column->setSpacing(2);
        // Both lines end in an ellipsis rather than widen the tile.
        auto* caption = new ClampedLabel(1, this);
        caption->setFullText(label);
        setTextStyle(caption, TextStyle::labelMedium);
        setTextColor(caption, TextColor::onSurfaceVariant);
        column->addWidget(caption);
        value_ = new ClampedLabel(1, this);
        value_->setFullText(value);
        setTextStyle(value_, TextStyle::titleSmall);
        // The style sheet adds a colour only for a valid QColor; an empty one, as the quantity
        // tile passes, leaves the text style's own colour in place.
        value_->setObjectName("holding_summary_value");
        // Weight and colour over the kit's text style, which the style sheet sets.
        value_->setStyleSheet(color.isValid() ? QStringLiteral("font-weight: 700; color: %1;").arg(cssColor(color))
                                              : QStringLiteral("font-weight: 700;"));
        column->addWidget(value_);
        // Ignored drops the labels' width hints, so the tile's width comes from the grid's column
        // stretch and not from the longest figure.
        for (QLabel* l : {static_cast<QLabel*>(caption), static_cast<QLabel*>(value_)})
            l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // Screen readers get the full label and figure here, even where the visible lines are cut
        // short.
        setAccessibleName(label);
        setAccessibleDescription(value);
    }
    ClampedLabel* value() const { return value_; }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& theme = Theme::of(this);
        paintDashboardCard(this, 10, withOpacity(theme.colors.onSurface, 0.04), withOpacity(theme.colors.outline, 0.35));
    }

private:
    ClampedLabel* value_;
};

// The outlined card of one target kind.
class HoldingTargetCard : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent*) override {
        paintDashboardCard(this, 12, QColor(), withOpacity(Theme::of(this).colors.outline, 0.5));
    }
};

// Turns a future of any result into QFuture<void>, so that clearing and saving fit one list of
// writes. An exception in the source future skips the continuation and travels on in the returned
// one, where runWrites() picks it up. The void case needs its own branch because a `const T&`
// parameter cannot be formed for it.
template <class T>
QFuture<void> holdingDialogVoid(QFuture<T> future) {
    if constexpr (std::is_void_v<T>) {
        return future;
    } else {
        return future.then([](const T&) {});
    }
}

}  // namespace

// None means that no target of this kind is stored; save() relies on that to tell a new target
// from a changed one.
std::optional<Decimal> HoldingDetailDialogEntry::target(HoldingTargetKind kind) const {
    const auto it = targets.find(kind);
    if (it == targets.end()) return std::nullopt;
    return it->second;
}

// A width of 360 gives three columns, 359 gives two.
int holdingSummaryColumns(int width) { return width >= 360 ? 3 : 2; }

// The order keeps the ratio beside or below the unrealized result. In three columns they sit at
// positions 5 and 2, both in the last column; in two columns at 3 and 2, sharing the second row.
// Each list must name every tile exactly once, since place() takes all tiles out of the layout and
// puts back only those listed here.
std::vector<HoldingSummaryTile> holdingSummaryOrder(int columns) {
    using T = HoldingSummaryTile;
    if (columns >= 3) return {T::quantity, T::volatility, T::unrealized, T::averagePrice, T::price, T::ratio, T::cost, T::value};
    return {T::quantity, T::volatility, T::unrealized, T::ratio, T::averagePrice, T::price, T::cost, T::value};
}

// Creates the eight tiles once, with their texts fixed for this entry; a resize only moves them.
// Another holding gets a new grid from showEntry().
HoldingSummaryGrid::HoldingSummaryGrid(const HoldingDetailDialogEntry& entry, const QString& currency, QWidget* parent)
    : QWidget(parent), grid_(new QGridLayout(this)) {
    setObjectName("holding_summary_grid");
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(spacing::sm);
    const auto& l = l10nOrEnglish(parent);
    const l10n::Locale locale = formattingLocale(parent);
    const HoldingDetailItem& item = entry.item;
    const MarketColors market = MarketColors::of(parent);
    // A missing volatility and a NaN or infinite one both show as a dash.
    const QString volatility =
        entry.volatility && std::isfinite(*entry.volatility) ? formatPercent(locale, *entry.volatility)
                                                             : QStringLiteral("\u2014");
    const auto add = [&](HoldingSummaryTile tile, const QString& label, const QString& value, const QColor& color) {
        tiles_[tile] = new HoldingSummaryTileView(label, value, color, this);
    };
    add(HoldingSummaryTile::quantity, l.dashboardHoldingsQuantity(), formatQuantity(locale, item.quantity, 2), {});
    add(HoldingSummaryTile::volatility, l.dashboardHoldingsVolatility() + QStringLiteral("·") + l.dashboardHoldingsRisk(),
        volatility + QStringLiteral("·") + holdingRiskTierLabel(l, entry.riskTier),
        holdingRiskColor(parent, entry.riskTier));
    add(HoldingSummaryTile::unrealized, l.dashboardHoldingsUnrealized(),
        formatMoney(locale, item.unrealizedPnl, currency, {.signedValue = true}), gainColor(market, item.unrealizedPnl));
    add(HoldingSummaryTile::ratio, l.dashboardHoldingsGainLabel(),
        formatPercent(locale, item.unrealizedRatio ? std::optional(item.unrealizedRatio->toDouble()) : std::nullopt,
                      {.signedValue = true}),
        percentGainColor(market, item.unrealizedRatio, 0));
    add(HoldingSummaryTile::averagePrice, l.dashboardHoldingsAverageCost(), formatMoney(locale, costPerUnitFor(item), currency),
        {});
    add(HoldingSummaryTile::price, l.dashboardHoldingsMarketPrice(), formatMoney(locale, item.price, currency), {});
    // With the cost missing, the formatter gets none, so the number held in costBasis is not shown
    // as if it were known.
    add(HoldingSummaryTile::cost, l.holdingsCost(), formatMoney(locale, item.costMissing ? std::nullopt : std::optional(item.costBasis), currency), {});
    add(HoldingSummaryTile::value, l.dashboardHoldingsMarketValueLabel(), formatMoney(locale, item.marketValue, currency),
        {});
    // The names carry the enum's integer value, so reordering HoldingSummaryTile renames the tiles
    // for whoever looks them up.
    for (auto& [tile, view] : tiles_) view->setObjectName(QStringLiteral("holding_summary_%1").arg(static_cast<int>(tile)));
    // The width is not known yet, so the tiles start in three columns; resizeEvent() picks the
    // count that fits.
    place(3);
}

// The cast holds because the constructor puts only HoldingSummaryTileView objects into tiles_. A
// tile that is not in the map makes at() throw.
ClampedLabel* HoldingSummaryGrid::valueOf(HoldingSummaryTile tile) const {
    return static_cast<HoldingSummaryTileView*>(tiles_.at(tile))->value();
}

// Moves the existing tiles into the given number of columns. The early return keeps ordinary
// resizes cheap and stops a layout pass that resizes the grid from starting another one.
void HoldingSummaryGrid::place(int columns) {
    if (columns == columns_) return;
    columns_ = columns;
    // removeWidget() only detaches a tile from the layout; it stays a child of the grid and is
    // added again below.
    for (auto& [tile, view] : tiles_) grid_->removeWidget(view);
    const auto order = holdingSummaryOrder(columns);
    for (std::size_t i = 0; i < order.size(); ++i)
        grid_->addWidget(tiles_[order[i]], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    // The loop covers three columns even when two are used: after a switch from three to two, the
    // unused column must fall back to stretch 0 or it would keep a share of the width.
    for (int c = 0; c < 3; ++c) grid_->setColumnStretch(c, c < columns ? 1 : 0);
}

void HoldingSummaryGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place(holdingSummaryColumns(event->size().width()));
}

// The widgets of one target kind. The pointers do not own anything: the widgets belong to their Qt
// parents. `clear` stays null in a read-only dialog.
struct HoldingDetailDialog::Row {
    HoldingTargetKind kind;
    QFrame* card = nullptr;
    FormTextField* value = nullptr;
    FormTextField* percent = nullptr;
    QLabel* hint = nullptr;
    QToolButton* clear = nullptr;
};

// Settles the list of holdings and the starting index first, then builds the fixed parts from top
// to bottom. Texts that depend on the holding are left to showEntry() at the end.
HoldingDetailDialog::HoldingDetailDialog(HoldingDetailDialogOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
    setObjectName("holding_detail_dialog");
    // The tapped holding comes first when the chart's list does not hold it.
    std::vector<HoldingDetailDialogEntry> list = options_.entries;
    // With an empty list the tapped holding becomes the only entry, and the search below finds it
    // at index 0. entries_ therefore holds at least one entry whichever branch runs.
    if (list.empty()) list.push_back(options_.tapped);
    const auto found = std::find_if(list.begin(), list.end(), [&](const HoldingDetailDialogEntry& e) {
        return e.item.assetId == options_.tapped.item.assetId;
    });
    if (found == list.end()) {
        entries_.push_back(options_.tapped);
        entries_.insert(entries_.end(), list.begin(), list.end());
        index_ = 0;
    } else {
        entries_ = std::move(list);
        // The index is taken after the move: the vector hands over its buffer, so `found` now
        // points into entries_.
        index_ = static_cast<int>(found - entries_.begin());
    }

    const auto& l = l10nOrEnglish(parent);
    const QString currency = QString::fromStdString(options_.displayCurrency);
    setMaximumHeight(kHoldingDialogMaxHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg);
    column->setSpacing(spacing::md);

    const auto header = dashboardDialogHeader(spacing::xs);
    title_ = new ClampedLabel(1, this);
    title_->setObjectName("holding_detail_title");
    setTextStyle(title_, TextStyle::titleMedium);
    title_->setStyleSheet(QStringLiteral("font-weight: 700;"));
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header.titles->addWidget(title_);
    auto* code = holdingDialogLabel(currency, TextStyle::bodySmall, TextColor::onSurfaceVariant, this);
    code->setObjectName("holding_detail_currency");
    header.titles->addWidget(code);
    if (options_.push) {
        auto* open = header.addButton("open_in_new", l.dashboardHoldingsViewAsset(), "holding_detail_open_asset", this);
        connect(open, &QToolButton::clicked, this, [this] {
            const QString location = holdingDialogAssetLocation(current().item.assetId);
            // The location and the callback are copied to locals before closing, so nothing after
            // closeWith() reads a member of the dialog.
            const auto push = options_.push;
            closeWith(QVariant());
            push(location.toStdString());
        });
    }
    auto* close = header.addButton("close", l.commonClose(), "holding_detail_close", this);
    // The result tells the caller whether a save has gone through since the dialog opened.
    connect(close, &QToolButton::clicked, this, [this] { closeWith(changed_); });
    column->addLayout(header.row);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("holding_detail_scroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    body->setObjectName("holding_detail_body");
    auto* bodyColumn = bareColumn(body, spacing::sm);
    summaryHolder_ = new QWidget(body);
    auto* summaryLayout = new QVBoxLayout(summaryHolder_);
    summaryLayout->setContentsMargins(0, 0, 0, spacing::sm);
    bodyColumn->addWidget(summaryHolder_);

    const MarketColors market = MarketColors::of(parent);
    for (const HoldingTargetKind kind : options_.editableKinds) {
        // A kind listed twice gets one card. rowOf() returns the first match, so a second card
        // would be out of reach, and its object names would clash with the first.
        if (rowOf(kind)) continue;
        auto row = std::make_unique<Row>();
        row->kind = kind;
        const bool entry = kind == HoldingTargetKind::build;
        // The entry target takes the caller's accent, take-profit the market's up colour, and the
        // remaining kind its down colour. An invalid accent is replaced by the theme's primary
        // colour where the line sample is made.
        const QColor color = entry ? options_.accent : kind == HoldingTargetKind::takeProfit ? market.up : market.down;
        const QString name = QString::fromUtf8(storageName(kind).data(), static_cast<int>(storageName(kind).size()));
        row->card = new HoldingTargetCard(body);
        row->card->setObjectName("holding_target_" + name);
        auto* rowColumn = new QVBoxLayout(row->card);
        rowColumn->setContentsMargins(spacing::md, spacing::sm, spacing::md, spacing::md);
        rowColumn->setSpacing(spacing::sm);
        auto* top = new QHBoxLayout;
        top->setSpacing(spacing::sm);
        top->addWidget(new HoldingTargetLineSample(color.isValid() ? color : Theme::of(parent).colors.primary, row->card));
        auto* label = holdingDialogLabel(holdingTargetKindLabel(l, kind), TextStyle::titleSmall, TextColor::onSurface,
                                         row->card);
        label->setStyleSheet(QStringLiteral("font-weight: 700;"));
        top->addWidget(label, 1);
        if (!options_.readOnly) {
            row->clear = createIconButton("backspace", l.widgetTargetsClear(), row->card);
            row->clear->setObjectName("holding_target_clear_" + name);
            row->clear->setAccessibleName(l.widgetTargetsClear());
            row->clear->setIconSize(QSize(16, 16));
            connect(row->clear, &QToolButton::clicked, this, [this, kind] { clearTarget(kind); });
            top->addWidget(row->clear);
        }
        rowColumn->addLayout(top);
        auto* inputs = new QHBoxLayout;
        inputs->setSpacing(spacing::sm);
        row->value = new FormTextField(entry ? l.dashboardHoldingsTargetAmount() : l.dashboardHoldingsTargetUnitPrice(),
                                       row->card);
        row->value->setObjectName("holding_target_value_" + name);
        row->value->setSuffix(currency);
        row->value->input()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        row->value->input()->setReadOnly(options_.readOnly);
        auto* swap = holdingDialogLabel(QStringLiteral("\u21c4"), TextStyle::titleMedium, TextColor::onSurfaceVariant,
                                        row->card);
        swap->setAccessibleName(QString());
        row->percent = new FormTextField(entry                                      ? l.dashboardHoldingsTargetMarketValueRatio()
                                         : kind == HoldingTargetKind::takeProfit ? l.dashboardHoldingsTargetGainPercent()
                                                                                 : l.dashboardHoldingsTargetLossPercent(),
                                         row->card);
        row->percent->setObjectName("holding_target_percent_" + name);
        row->percent->setSuffix(QStringLiteral("%"));
        row->percent->input()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        row->percent->input()->setReadOnly(options_.readOnly);
        inputs->addWidget(row->value, 1);
        inputs->addWidget(swap, 0, Qt::AlignBottom);
        inputs->addWidget(row->percent, 1);
        rowColumn->addLayout(inputs);
        row->hint = holdingDialogLabel(QString(), TextStyle::bodySmall, TextColor::onSurfaceVariant, row->card);
        row->hint->setObjectName("holding_target_hint_" + name);
        row->hint->setWordWrap(true);
        row->hint->hide();
        rowColumn->addWidget(row->hint);
        // The handlers keep a raw pointer to the row. It stays good when rows_ grows, because the
        // vector moves the unique_ptrs and not the rows they own.
        Row* raw = row.get();
        // textChanged also fires when code sets the text, unlike textEdited. That is why writes to
        // the fields from this class go through the syncing_ guard.
        connect(row->value->input(), &QLineEdit::textChanged, this, [this, raw] { valueEdited(*raw); });
        connect(row->percent->input(), &QLineEdit::textChanged, this, [this, raw] { percentEdited(*raw); });
        bodyColumn->addWidget(row->card);
        rows_.push_back(std::move(row));
    }
    bodyColumn->addStretch(1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);
    // The body takes the height it needs up to the dialog's limit, then scrolls.
    scroll->setMinimumHeight(std::min(body->sizeHint().height(), kHoldingDialogMaxHeight - 180));
    // Under the editors but outside the scrolled body, so a failure is seen without scrolling.
    error_ = holdingDialogLabel(QString(), TextStyle::bodySmall, TextColor::error, this);
    error_->setObjectName("holding_detail_error");
    error_->setWordWrap(true);
    error_->hide();
    column->addWidget(error_);

    // A read-only dialog has a single close button and creates neither save_ nor cancel_, so
    // setSaving() tests both before using them.
    if (options_.readOnly) {
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto* done = createButton(l.commonClose(), ButtonVariant::text, {}, this);
        done->setObjectName("holding_detail_done");
        connect(done, &QPushButton::clicked, this, [this] { closeWith(changed_); });
        buttons->addWidget(done);
        column->addLayout(buttons);
    } else {
        DialogSaveButtons buttons = createDialogSaveButtons(this, l.commonCancel(), l.commonSave(), "holding_detail_");
        cancel_ = buttons.cancel;
        save_ = buttons.save;
        // Cancel reports changed_ too: it drops what was typed since, but targets saved earlier in
        // this dialog stay written.
        connect(cancel_, &QPushButton::clicked, this, [this] { closeWith(changed_); });
        connect(save_, &QPushButton::clicked, this, [this] { save(); });
        column->addLayout(buttons.row);
    }
    navigation_ = new QWidget(this);
    navigation_->setObjectName("holding_detail_navigation");
    bareRow(navigation_, spacing::sm);
    column->addWidget(navigation_);
    navigation_->setVisible(entries_.size() > 1);
    // This has to come last, as it writes to the title, the summary holder, the rows, the error
    // line and the navigation row.
    showEntry();
}

// Defined here because destroying the unique_ptrs in rows_ needs the complete Row, which only this
// source file defines.
HoldingDetailDialog::~HoldingDetailDialog() = default;

// Null for a kind without a card. The constructor uses that to detect duplicates, and the field
// accessors below pass the null on to their callers.
HoldingDetailDialog::Row* HoldingDetailDialog::rowOf(HoldingTargetKind kind) const {
    for (const auto& row : rows_)
        if (row->kind == kind) return row.get();
    return nullptr;
}

FormTextField* HoldingDetailDialog::valueField(HoldingTargetKind kind) const {
    const Row* row = rowOf(kind);
    return row ? row->value : nullptr;
}

FormTextField* HoldingDetailDialog::percentField(HoldingTargetKind kind) const {
    const Row* row = rowOf(kind);
    return row ? row->percent : nullptr;
}

QLabel* HoldingDetailDialog::hintLabel(HoldingTargetKind kind) const {
    const Row* row = rowOf(kind);
    return row ? row->hint : nullptr;
}

QString HoldingDetailDialog::errorText() const { return error_->text(); }

// An empty text also hides the line, so it takes no room in the layout; setError({}) is the way to
// clear it.
void HoldingDetailDialog::setError(const QString& text) {
    error_->setText(text);
    error_->setVisible(!text.isEmpty());
}

// Brings the dialog to the entry at index_: title, a new summary grid, which percentage fields can
// be used, the field texts and the neighbours' buttons. The target cards themselves are kept and
// refilled.
void HoldingDetailDialog::showEntry() {
    const HoldingDetailDialogEntry& entry = current();
    title_->setFullText(holdingDialogTitle(entry.item));
    title_->setToolTip(title_->fullText());
    setAccessibleName(title_->fullText());
    // Destroying the old grid also takes it out of the holder's layout, so the new one stands
    // there alone.
    delete summary_;
    summary_ = new HoldingSummaryGrid(entry, QString::fromStdString(options_.displayCurrency), summaryHolder_);
    summaryHolder_->layout()->addWidget(summary_);
    for (const auto& row : rows_) {
        // Asked again at each step, since the answer depends on the item: a percentage usable for
        // one holding may not be for the next.
        const bool enabled = !options_.readOnly && holdingTargetPercentEnabled(row->kind, entry.item);
        row->percent->input()->setEnabled(enabled);
        row->percent->setEnabled(enabled);
    }
    fill();

    // The neighbours' names change with every step, so the row is built again.
    auto* navRow = static_cast<QHBoxLayout*>(navigation_->layout());
    // Deleted later: a step comes from a click of one of them.
    for (QPushButton* old : {previous_, next_}) {
        if (!old) continue;
        // The old buttons live on until the event loop deletes them. Without their names, a lookup
        // by object name finds the new buttons and not these.
        old->setObjectName(QString());
        old->hide();
        old->deleteLater();
    }
    previous_ = next_ = nullptr;
    if (entries_.size() > 1) {
        const auto& l = l10nOrEnglish(this);
        const int count = static_cast<int>(entries_.size());
        // Both ends wrap round. Adding count before the modulo keeps the left side from going
        // negative: with three entries, index 0 has 2 before it and 1 after it, and index 2 is
        // followed by 0.
        const auto& before = entries_[static_cast<std::size_t>((index_ + count - 1) % count)].item;
        const auto& after = entries_[static_cast<std::size_t>((index_ + 1) % count)].item;
        const QString beforeName = QString::fromStdString(before.displayName());
        const QString afterName = QString::fromStdString(after.displayName());
        previous_ = holdingsDetailNavButton(beforeName, l.commonPrevious() + QStringLiteral(": ") + beforeName, true,
                                            [this] { step(-1); }, navigation_);
        previous_->setObjectName("holding_detail_previous");
        next_ = holdingsDetailNavButton(afterName, l.commonNext() + QStringLiteral(": ") + afterName, false,
                                        [this] { step(1); }, navigation_);
        next_->setObjectName("holding_detail_next");
        while (navRow->count() > 0) delete navRow->takeAt(0);
        // The layout was emptied first so that the old stretch does not pile up with each step.
        // Deleting a layout item frees the item, not the button it held.
        navRow->addWidget(previous_, 0, Qt::AlignLeft);
        navRow->addStretch(1);
        navRow->addWidget(next_, 0, Qt::AlignRight);
        previous_->setEnabled(!saving_);
        next_->setEnabled(!saving_);
    }
}

// Writes the current entry's stored targets into the fields, so text typed but not saved is lost,
// as when stepping to another holding. A missing target leaves both fields empty.
void HoldingDetailDialog::fill() {
    const HoldingDetailDialogEntry& entry = current();
    // Under the guard, setting the value does not recompute the percentage and setting the
    // percentage does not rewrite the value.
    syncing_ = true;
    for (const auto& row : rows_) {
        const auto value = entry.target(row->kind);
        row->value->setText(QString::fromStdString(holdingTargetValueText(row->kind, value)));
        row->percent->setText(QString::fromStdString(
            holdingTargetPercentText(value ? holdingTargetPercentOf(row->kind, entry.item, *value) : std::nullopt)));
    }
    syncing_ = false;
    // The hints follow the texts just written.
    for (const auto& row : rows_) valueEdited(*row);
    // An error belongs to the texts just replaced, so it goes with them.
    setError({});
}

// Refreshes the hint and then derives the percentage from the typed value. The hint comes before
// the guard test so that it also follows values written by code. fill() calls this directly as
// well, because an unchanged text sends no signal although the holding behind it may be another.
void HoldingDetailDialog::valueEdited(Row& row) {
    const std::string text = row.value->text().toStdString();
    const QString hint = holdingTargetHintText(l10nOrEnglish(this), formattingLocale(this), row.kind, current().item,
                                               text, QString::fromStdString(options_.displayCurrency));
    row.hint->setText(hint);
    row.hint->setVisible(!hint.isEmpty());
    if (syncing_) return;
    // Setting the percentage fires percentEdited(), which returns at once while the guard is up.
    // Without it, the value would be computed back from the percentage and could change under the
    // user's cursor.
    syncing_ = true;
    row.percent->setText(QString::fromStdString(holdingTargetPercentFieldFor(row.kind, current().item, text)));
    syncing_ = false;
}

// The mirror of valueEdited(): the typed percentage sets the value. Only the value is saved, so
// the percentage counts solely through the text it puts there.
void HoldingDetailDialog::percentEdited(Row& row) {
    if (syncing_) return;
    syncing_ = true;
    row.value->setText(QString::fromStdString(
        holdingTargetValueFieldFor(row.kind, current().item, row.percent->text().toStdString())));
    syncing_ = false;
    // The value changed under the guard: its hint still follows it.
    const QString hint = holdingTargetHintText(l10nOrEnglish(this), formattingLocale(this), row.kind, current().item,
                                               row.value->text().toStdString(),
                                               QString::fromStdString(options_.displayCurrency));
    row.hint->setText(hint);
    row.hint->setVisible(!hint.isEmpty());
}

// Empties the two fields but writes nothing. The stored target is removed when save() finds the
// field empty while the entry still has a target.
void HoldingDetailDialog::clearTarget(HoldingTargetKind kind) {
    Row* row = rowOf(kind);
    if (!row || options_.readOnly) return;
    syncing_ = true;
    row->value->setText({});
    row->percent->setText({});
    syncing_ = false;
    row->hint->clear();
    row->hint->hide();
    setError({});
}

void HoldingDetailDialog::step(int delta) {
    const int count = static_cast<int>(entries_.size());
    if (saving_ || count <= 1 || delta == 0) return;
    // Only the sign of delta counts, so a step moves by one entry. In C++ -1 % 3 is -1; adding
    // count and taking the modulo again turns it into 2, so stepping back from the first entry
    // reaches the last.
    index_ = ((index_ + (delta < 0 ? -1 : 1)) % count + count) % count;
    showEntry();
}

// Locks or unlocks the controls that could disturb a running save. The flag itself is what save()
// and step() test, so they refuse even when called without a click.
void HoldingDetailDialog::setSaving(bool saving) {
    saving_ = saving;
    if (save_) save_->setBusy(saving);
    if (cancel_) cancel_->setEnabled(!saving);
    for (QPushButton* b : {previous_, next_})
        if (b) b->setEnabled(!saving);
}

// Validates the rows, then queues one write for each target that differs from the stored one. It
// returns before the writes finish; saveFinished reports the end of a run, but is not sent when
// validation stops it.
void HoldingDetailDialog::save() {
    if (saving_ || options_.readOnly) return;
    const auto& l = l10nOrEnglish(this);
    // Every row is checked before anything is written.
    std::map<HoldingTargetKind, std::optional<Decimal>> values;
    for (const auto& row : rows_) {
        const QString text = row->value->text().trimmed();
        if (text.isEmpty()) {
            // An empty field is valid input and means that the target is to be removed. It still
            // gets a map entry, so writesDone() knows to erase it.
            values[row->kind] = std::nullopt;
            continue;
        }
        const auto parsed = tryParseDecimal(text.toStdString());
        // Text that does not parse, zero and negative numbers are refused. Returning here is
        // harmless because saving_ is not set yet and nothing has been queued.
        if (!parsed || parsed->sign() <= 0) {
            setError(l.dashboardHoldingsTargetInvalid());
            return;
        }
        values[row->kind] = *parsed;
    }
    setSaving(true);
    setError({});

    std::shared_ptr<WidgetTargetRepository> repository;
    try {
        ProviderContainer* container = ProviderScope::of(this);
        // The exception is caught just below, so a missing container or repository ends in
        // writesFailed() like a failed write, which shows the message and unlocks the controls.
        if (!container) throw std::logic_error("no data store is open");
        repository = container->read(widgetTargetRepositoryProvider);
        if (!repository) throw std::logic_error("no data store is open");
    } catch (...) {
        writesFailed(std::current_exception());
        return;
    }
    const HoldingDetailDialogEntry& entry = current();
    // The list holds functions, not futures: filling it starts nothing, so runWrites() decides
    // when each write begins. Each function copies what it needs, including the shared repository
    // pointer.
    std::vector<std::function<QFuture<void>()>> writes;
    for (const auto& row : rows_) {
        const auto& next = values[row->kind];
        const auto now = entry.target(row->kind);
        const std::string key(storageName(row->kind));
        // With 50 stored, typing 50 queues nothing, 60 queues a save and an empty field queues a
        // clear. Empty with nothing stored is no change either.
        if (!next && !now) continue;
        if (next && now && *next == *now) continue;
        if (!next) {
            writes.push_back([repository, logical = options_.logicalId, asset = entry.item.assetId, key] {
                return repository->clear(logical, asset, key);
            });
        } else {
            writes.push_back([repository, logical = options_.logicalId, asset = entry.item.assetId, key, value = *next,
                              kind = row->kind, currency = options_.displayCurrency] {
                // The entry target is stored as an amount in the display currency, the other kinds
                // as a price per unit.
                return holdingDialogVoid(repository->save(logical, asset, key, value,
                                                          std::string(kind == HoldingTargetKind::build ? "amount" : "price"),
                                                          currency));
            });
        }
    }
    // When nothing differs the list is empty, and runWrites() goes straight to writesDone(), so
    // the user still gets the confirmation.
    runWrites(std::move(writes), 0, std::move(values));
}

// Starts the write at `next` and continues with next + 1 from its completion handler. With two
// writes it runs for 0, 1 and 2, and the last call finds the list used up and finishes. `values`
// is only carried along for writesDone().
void HoldingDetailDialog::runWrites(std::vector<std::function<QFuture<void>()>> writes, std::size_t next,
                                    std::map<HoldingTargetKind, std::optional<Decimal>> values) {
    if (next >= writes.size()) {
        writesDone(values);
        return;
    }
    QFuture<void> write;
    // Covers a write that throws before it returns a future; failures inside the future are caught
    // in the handler below.
    try {
        write = writes[next]();
    } catch (...) {
        writesFailed(std::current_exception());
        return;
    }
    // Each write waits for the one before; a failure leaves the earlier ones in place.
    whenFinished(write, this,
                 [this, writes = std::move(writes), next, values = std::move(values)](const QFuture<void>& done) mutable {
                     try {
                         // Waiting on the finished future does not block; it is there to rethrow
                         // an exception stored in it. The copy is needed because waitForFinished()
                         // is not const.
                         QFuture<void> copy = done;
                         copy.waitForFinished();
                     } catch (...) {
                         writesFailed(std::current_exception());
                         return;
                     }
                     runWrites(std::move(writes), next + 1, std::move(values));
                 });
}

// Unlocks the controls and keeps the typed texts for another attempt. The entry's targets are not
// updated, so a second save compares with the old ones and queues the same rows again, including
// those already written.
void HoldingDetailDialog::writesFailed(const std::exception_ptr& error) {
    setSaving(false);
    setError(saveFailureText(error));
    emit saveFinished();
}

void HoldingDetailDialog::writesDone(const std::map<HoldingTargetKind, std::optional<Decimal>>& values) {
    // This is still the entry that save() read, because step() refuses to move index_ while
    // saving_ is set.
    HoldingDetailDialogEntry& entry = entries_[static_cast<std::size_t>(index_)];
    for (const auto& [kind, value] : values) {
        if (value)
            entry.targets[kind] = *value;
        else
            entry.targets.erase(kind);
    }
    setSaving(false);
    changed_ = true;
    // Run after the targets are updated, so the fields show the stored values in their standard
    // form and not as they were typed.
    fill();
    AppToast::show(this, l10nOrEnglish(this).dashboardHoldingsTargetSaved());
    emit saveFinished();
}

// Does nothing when the widget is not inside an AppDialog.
void HoldingDetailDialog::closeWith(const QVariant& result) {
    if (auto* dialog = AppDialog::of(this)) dialog->done(result);
}

// The future carries what closeWith() passes on: changed_ from the close and cancel buttons, an
// empty QVariant when the asset page is opened instead.
QFuture<QVariant> showHoldingDetailDialog(QWidget* context, HoldingDetailDialogOptions options) {
    auto* content = new HoldingDetailDialog(std::move(options), context);
    AppDialog* dialog = AppDialog::show(context, content, {.barrierDismissible = true, .maxWidth = kHoldingDialogMaxWidth});
    // Focus goes to the first field found, so typing can start at once. A read-only field gets
    // none, and with no editable kinds there is no field to find.
    if (auto* focus = content->findChild<QLineEdit*>()) {
        if (!focus->isReadOnly()) focus->setFocus(Qt::OtherFocusReason);
    }
    return dialog->result();
}

// For callers that do not need the result: the future is dropped and the dialog lives on without
// it. A null anchor opens nothing.
void openHoldingDetailDialog(QWidget* anchor, HoldingDetailDialogOptions options) {
    if (!anchor) return;
    showHoldingDetailDialog(anchor, std::move(options));
}

}  // namespace qv
