/*
 * Shows one asset as a column of cards: header with price, chart, positions, lots,
 * classifications, activities and quotes. The constructor makes the frame and the two actions,
 * build() reads the access policy and the asset record, and the view calls buildBody to create the
 * empty cards. The update methods then watch their own providers and refill the cards, so a card
 * without data does not hold up the others. After a write from this page the affected providers
 * are invalidated, which brings the new rows back through build().
 */
#include "features/assets/presentation/asset_detail_page.h"

#include "core/async/continue_on.h"
#include "core/domain/activity_type.h"
#include "core/domain/instrument_type.h"
#include "core/exposure/feature_exposure.h"
#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/text/number_text.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/forms/expandable_row.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/plain_text_label.h"
#include "core/widgets/portfolio_colors.h"
#include "core/widgets/theme.h"
#include "features/assets/data/asset_detail_providers.h"
#include "features/assets/domain/asset_quote_series.h"
#include "features/assets/presentation/asset_price_chart.h"
#include "kernel/aggregate.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "platform/exposure/exposure_controller.h"
#include "platform/security/clock_provider.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/valuation_providers.h"
#include "portfolio/domain/taxonomy_kind.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/asset_providers.h"
#include "portfolio/ledger/asset_repository.h"
#include "portfolio/ledger/taxonomy_providers.h"
#include "portfolio/presentation/activity_labels.h"
#include "portfolio/presentation/asset_labels.h"
#include "portfolio/presentation/asset_profile_dialog.h"
#include "portfolio/presentation/page_actions.h"
#include "portfolio/presentation/quote_edit_dialog.h"
#include "portfolio/presentation/taxonomy_labels.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include <map>

namespace qv {
namespace {

// Empty lists to stand in for rows not read yet: a conditional between a list and a temporary would copy
// the list, which for an asset's quotes runs to thousands of rows.
const std::vector<QuoteRecord>& assetDetailNoQuotes() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for each caller.
    static const std::vector<QuoteRecord> none;
    return none;
}
const std::vector<ActivityRecord>& assetDetailNoTrades() {
    static const std::vector<ActivityRecord> none;
    return none;
}

// The product is 86,400,000,000, which does not fit in 32 bits, so the multiplication has to start
// in 64.
constexpr std::int64_t kAssetPageMicrosPerDay = 24LL * 3600 * 1000000;

// Empties a layout from the front until takeAt returns null, going into nested layouts first. The
// update methods call it before they refill a card; without it each rebuild would add its rows
// below the old ones.
void clearAssetCard(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Deletion waits for the event loop, so a row whose own signal is still being handled is
        // not destroyed during that call.
        if (QWidget* w = item->widget()) w->deleteLater();
        if (QLayout* l = item->layout()) clearAssetCard(l);
        // A nested layout is its own layout item, so this also frees the layout that the recursion
        // has just emptied.
        delete item;
    }
}

// The row has no parent yet; each caller adds it to its card at once.
ListRow* assetCardHeading(const QString& text, const char* name) {
    auto* row = new ListRow;
    row->setObjectName(name);
    row->setTitle(text);
    setTextStyle(row->titleLabel(), TextStyle::titleSmall);
    return row;
}

// A right-aligned figure for a row's end, in tabular figures.
QLabel* assetTrailingFigure(const QString& text) {
    auto* label = plainTextLabel(text, TextStyle::bodyMedium);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

}  // namespace

// Formats a price without its currency. Privacy mode is tested first and returns the mask before
// any digits are produced. Otherwise locale, number of decimals and sign choice select a cached
// ICU formatter, which receives the value as decimal text, so the price does not pass through a
// binary floating-point number.
QString formatPriceOnly(const QWidget* context, const Decimal& value, bool signedValue) {
    if (privacyModeEnabled()) return kMaskedAmountText;
    // The size is tested before rounding: 190 is shown with two decimals as 190.00, 0.5 with four
    // as 0.5000, and 0.99999 becomes 1.0000 because the four places were already chosen.
    const int digits = value.abs() < Decimal(1) ? 4 : 2;
    const std::string tag = formattingLocale(context).toLanguageTag().toStdString();
    // Making a formatter costs far more than using one; the chart's details ask for many prices.
    thread_local std::map<std::string, icu::number::LocalizedNumberFormatter> formatters;
    // Each choice that shapes the formatter has to be part of the key, or one caller would get the
    // formatter of another. For the tag en, a signed price with two decimals uses the key en|2+.
    const std::string key = tag + '|' + intText(digits) + (signedValue ? "+" : "");
    auto it = formatters.find(key);
    if (it == formatters.end()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
        // The fallback is stored under the key of the requested tag, so a tag that ICU rejects is
        // not parsed again for the same key.
        if (U_FAILURE(status)) locale = icu::Locale::getEnglish();
        // Halves round away from zero, so 1.005 becomes 1.01 at two places. With signedValue a
        // rise gets a plus sign and zero gets none; without it only negative values carry a sign.
        it = formatters
                 .emplace(key, icu::number::NumberFormatter::withLocale(locale)
                                   .precision(icu::number::Precision::fixedFraction(digits))
                                   .roundingMode(UNUM_ROUND_HALFUP)
                                   .sign(signedValue ? UNUM_SIGN_EXCEPT_ZERO : UNUM_SIGN_AUTO))
                 .first;
    }
    UErrorCode status = U_ZERO_ERROR;
    const std::string text = value.toString();
    const auto formatted =
        it->second.formatDecimal(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), status);
    // If ICU fails, the plain decimal text is still shown, without the separators of the locale.
    if (U_FAILURE(status)) return QString::fromStdString(text);
    const icu::UnicodeString out = formatted.toString(status);
    // Both string types hold UTF-16, so the buffer can be read as QChar; QString copies it before
    // the ICU string goes out of scope.
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

// Builds the frame only and reads no asset data; that begins in build(). The view gets a builder,
// a test for the empty state and a retry action, all of which work through this page.
AssetDetailPage::AssetDetailPage(std::string assetId, Navigation navigation, QWidget* parent)
    : ConsumerWidget(parent), assetId_(std::move(assetId)), navigation_(std::move(navigation)) {
    setObjectName("AssetDetailPage");
    // The tooltips made with these texts are provisional: build() sets them again with texts
    // looked up from the page itself.
    const AppLocalizations& l10n = l10nOrEnglish(nullptr);
    view_ = new AsyncValueView<std::optional<AssetRecord>>(
        [this](const std::optional<AssetRecord>& asset, QWidget* previous) { return buildBody(asset, previous); });
    view_->setObjectName("assetDetailView");
    // A finished read that found no asset counts as empty, which lets the view tell it apart from
    // a failed read.
    view_->setIsEmpty([](const std::optional<AssetRecord>& asset) { return !asset.has_value(); });
    // Dropping the cached result is what makes a retry run the query again; the provider would
    // otherwise keep its error.
    view_->setOnRetry([this] { container().invalidate(assetDetailProvider(assetId_)); });
    editAction_ = createIconButton(QStringLiteral("edit"), l10n.assetDetailEditProfile());
    editAction_->setObjectName("assetDetailEditProfile");
    quoteAction_ = createIconButton(QStringLiteral("add_chart"), l10n.assetDetailAddQuote());
    quoteAction_->setObjectName("assetDetailAddQuote");
    connect(editAction_, &QToolButton::clicked, this, [this] { editProfile(); });
    connect(quoteAction_, &QToolButton::clicked, this, [this] { addQuote(); });
    // Both actions need an asset to work on, so they stay hidden until build() has found one.
    editAction_->hide();
    quoteAction_->hide();
    appPage_ = AppPage::fill(this, QString(), view_, {editAction_, quoteAction_}, nullptr);
}

// Runs again when something it watches changes. The order matters: the policy flags come first
// because they decide which cards are filled, then the record, then the view, which creates the
// body, and last the cards.
void AssetDetailPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    view_->setEmpty(l10n.assetsProfileTitle(), QString(), QStringLiteral("inventory_2"));
    // If the policy cannot be read, both flags become false: the optional cards disappear, while
    // header, chart and quotes still work.
    try {
        const AccessPolicy policy = watch(accessPolicyProvider);
        classification_ = policy.canSeeFeature(feature_keys::kAssetClassification);
        advanced_ = policy.canSeeFeature(feature_keys::kAssetDetailAdvanced);
    } catch (...) {
        classification_ = advanced_ = false;
    }
    AsyncValue<std::optional<AssetRecord>> value;
    try {
        value = watch(assetDetailProvider(assetId_));
    } catch (...) {
        // A failure while watching becomes an error value, so it reaches the view in the same way
        // as a failed query and can be retried there.
        value = AsyncValue<std::optional<AssetRecord>>::error(std::current_exception());
    }
    // A re-read after this page's own write keeps the page until the new row arrives.
    if (value.isLoading() && asset_) return;
    // There are two levels of absence here: a null pointer means that no value has arrived, an
    // empty optional means that the query found no asset. Both leave asset_ empty.
    if (const auto* row = value.valueOrNull())
        asset_ = *row;
    else
        asset_.reset();
    const bool found = asset_.has_value();
    // The title is the symbol when the asset is found, the general profile title when the read
    // found none, and blank while loading or after an error.
    appPage_->setTitle(found ? QString::fromStdString(asset_->symbol) : value.isData() ? l10n.assetsProfileTitle() : QString());
    editAction_->setVisible(found && classification_);
    quoteAction_->setVisible(found);
    editAction_->setToolTip(l10n.assetDetailEditProfile());
    quoteAction_->setToolTip(l10n.assetDetailAddQuote());
    // body_ is assigned in buildBody, which the view calls to show an asset, so the value has to
    // be set before body_ is tested and the cards are filled.
    view_->setValue(value);
    if (!found || !body_) return;
    updateHeader(*asset_);
    updateChart();
    positions_->setVisible(advanced_);
    // These two cards start hidden, and their update methods show them again only when they have
    // rows. Without the advanced feature they stay hidden. The positions card differs: it stays
    // visible and says so when there are no holdings.
    lots_->setVisible(false);
    activities_->setVisible(false);
    classificationCard_->setVisible(classification_);
    // A card that is switched off is not filled, so this build does not watch its providers
    // either.
    if (advanced_) {
        updatePositions();
        updateLots();
        updateActivities();
    }
    if (classification_) {
        updateClassification(*asset_);
        // Kept live for the profile dialog's list of underlying assets.
        watchSafely(assetsProvider);
    }
    updateQuotes(*asset_);
}

// Creates the cards once, without any asset data; the record is ignored because build() fills them
// afterwards. When the view passes the current body back, it is returned unchanged, so later
// updates keep the scroll position and whether the quotes row is open.
QWidget* AssetDetailPage::buildBody(const std::optional<AssetRecord>&, QWidget* previous) {
    if (previous && previous == body_) return previous;
    auto* list = new ScrollColumn(960, 32);
    list->setObjectName("assetDetailBody");
    body_ = list;
    const auto card = [](const char* name, QMargins padding = QMargins(0, spacing::xs, 0, spacing::xs)) {
        auto* c = new AppCard(padding);
        c->setObjectName(name);
        return c;
    };
    header_ = card("assetDetailHeader", QMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg));
    chartCard_ = card("assetDetailPriceChart", QMargins(spacing::lg, spacing::md, spacing::lg, spacing::md));
    positions_ = card("assetDetailPositions");
    lots_ = card("assetDetailLots");
    classificationCard_ = card("assetDetailClassifications");
    activities_ = card("assetDetailActivities");
    quotes_ = card("assetDetailQuotes", QMargins(spacing::lg, 0, spacing::lg, spacing::xs));

    // The chart card's three forms: loading (an empty 320 high card), no quotes, the chart.
    chartLoading_ = new QWidget;
    // The card adds spacing::md above and below its content, so the placeholder takes 320 less
    // those two paddings.
    chartLoading_->setFixedHeight(320 - 2 * spacing::md);
    auto* empty = new ListRow;
    empty->setObjectName("assetDetailNoQuotesRow");
    empty->setLeading(new IconLabel(QStringLiteral("show_chart"), 24));
    chartEmpty_ = empty;
    chartShown_ = new QWidget;
    auto* column = new QVBoxLayout(chartShown_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing::sm);
    auto* title = plainTextLabel(QString(), TextStyle::titleSmall);
    title->setObjectName("assetDetailChartTitle");
    column->addWidget(title);
    chart_ = new AssetPriceChart;
    chart_->setFixedHeight(240);
    column->addWidget(chart_);
    chartRange_ = plainTextLabel(QString(), TextStyle::bodySmall, TextColor::onSurfaceVariant);
    chartRange_->setObjectName("assetDetailChartRange");
    column->addWidget(chartRange_);
    // Icon and text share one parent widget, so updateChart can show or hide the note with a
    // single call.
    chartNoteRow_ = new QWidget;
    auto* note = new QHBoxLayout(chartNoteRow_);
    note->setContentsMargins(0, 0, 0, 0);
    note->setSpacing(spacing::xs);
    auto* info = new IconLabel(QStringLiteral("info_outline"), 14);
    note->addWidget(info, 0, Qt::AlignTop);
    chartNote_ = plainTextLabel(QString(), TextStyle::bodySmall, TextColor::onSurfaceVariant);
    chartNote_->setObjectName("assetDetailChartNote");
    chartNote_->setWordWrap(true);
    note->addWidget(chartNote_, 1);
    column->addWidget(chartNoteRow_);
    // All three forms live in the card together and updateChart only switches their visibility, so
    // the chart widget survives a change from loading to shown.
    for (QWidget* w : {chartLoading_, chartEmpty_, chartShown_}) {
        chartCard_->addWidget(w);
        w->hide();
    }
    chartLoading_->show();

    quotesRow_ = new ExpandableRow(QString(), new QWidget);
    quotesRow_->setObjectName("assetDetailQuotesRow");
    // updateQuotes fetches this layout again through body()->layout(), so it has to be installed
    // here.
    auto* quoteRows = new QVBoxLayout(quotesRow_->body());
    quoteRows->setContentsMargins(0, 0, 0, 0);
    quoteRows->setSpacing(0);
    quotes_->addWidget(quotesRow_);

    // This list sets the order of the cards from top to bottom; hidden cards keep their place in
    // it.
    list->setRows({header_, chartCard_, positions_, lots_, classificationCard_, activities_, quotes_});
    list->column()->setSpacing(spacing::md);
    return list;
}

// Rebuilds the whole header from the record and the quotes: name and details on the left, price
// and change on the right, and below them a chip if the latest price is old. The quotes are
// reduced to one price per day first, so two rows of the same date do not produce a change.
void AssetDetailPage::updateHeader(const AssetRecord& asset) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    AsyncValue<std::vector<QuoteRecord>> quotes;
    quotes = watchSafely(assetQuotesProvider(assetId_));
    // Null until quotes are available, and also when the read failed without a value. The series
    // is then empty, which removes the change line and the chip.
    const auto* rows = quotes.valueOrNull();
    const AssetQuoteSeries series = AssetQuoteSeries::fromRecords(rows ? *rows : assetDetailNoQuotes());
    clearAssetCard(header_->column());
    auto* row = new QHBoxLayout;
    row->setSpacing(spacing::lg);
    auto* left = new QVBoxLayout;
    left->setSpacing(spacing::xs);
    auto* name = plainTextLabel(QString::fromStdString(asset.name), TextStyle::titleLarge);
    name->setObjectName("assetDetailName");
    name->setWordWrap(true);
    left->addWidget(name);
    QString meta = instrumentTypeLabel(l10n, instrumentTypeFromStorage(asset.instrumentType)) + QStringLiteral(" · ") +
                   QString::fromStdString(asset.quoteCurrency);
    // The exchange is optional and can also be stored as empty text; both cases leave out the
    // separator too.
    if (asset.exchangeMic && !asset.exchangeMic->empty()) meta += QStringLiteral(" · ") + QString::fromStdString(*asset.exchangeMic);
    auto* metaLabel = plainTextLabel(meta, TextStyle::bodySmall, TextColor::onSurfaceVariant);
    metaLabel->setObjectName("assetDetailMeta");
    left->addWidget(metaLabel);
    row->addLayout(left, 48);

    auto* right = new QVBoxLayout;
    right->setSpacing(spacing::xs);
    const auto latest = series.latest();
    // There are three cases: the latest close, a single space while the first read is running so
    // that the label is not empty, and the no-price text once it is known that there is none to
    // show.
    QString priceText;
    if (latest)
        priceText = formatPriceOnly(this, latest->close);
    else
        priceText = (quotes.isLoading() && !rows) ? QStringLiteral(" ") : l10n.portfolioNoPrice();
    auto* price = assetTrailingFigure(priceText);
    price->setObjectName("assetDetailPrice");
    setTextStyle(price, TextStyle::headlineSmall);
    right->addWidget(price);
    // Needs two days of prices. From 187.5 to 190 the change is +2.50 and the fraction 0.01333333
    // goes to formatPercent. If the earlier close is zero, the change stands without a percentage.
    // The decimals follow the size of the change, not of the price: from 190 to 190.5 it reads
    // +0.5000.
    if (const auto change = series.change()) {
        QString text = formatPriceOnly(this, *change, true);
        if (const auto pct = series.changePercent())
            text += QStringLiteral(" (") + formatPercent(this, pct->toDouble(), {.decimalDigits = std::nullopt, .signedValue = true}) + u')';
        auto* changeLabel = assetTrailingFigure(text);
        changeLabel->setObjectName("assetDetailChange");
        changeLabel->setStyleSheet(QStringLiteral("color: %1;").arg(gainColor(this, *change, 4).name()));
        right->addWidget(changeLabel);
    }
    row->addLayout(right, 52);
    header_->column()->addLayout(row);

    if (latest) {
        // The clock is read and not watched, so the age is worked out when the header is rebuilt.
        const DateTime now = container().read(clockProvider)->nowUtc();
        // Whole days since UTC midnight of the quote's date, with the remainder dropped. A quote
        // of 1 May counts 7 days throughout 8 May and gets no chip; from 00:00 UTC on 9 May it
        // counts 8 and gets one.
        const std::int64_t days = now.difference(latest->day) / kAssetPageMicrosPerDay;
        if (days > 7) {
            auto* chip = new Chip(l10n.assetDetailStale());
            chip->setObjectName("assetDetailStale");
            // The chip only informs, so keyboard focus passes over it.
            chip->setFocusPolicy(Qt::NoFocus);
            header_->column()->addWidget(chip, 0, Qt::AlignLeft);
        }
    }
}

// Shows exactly one of the three forms that buildBody placed in the card. With prices present it
// combines the daily series with the asset's trades, hands the result to the chart widget, and
// sets the date range and the note below it.
void AssetDetailPage::updateChart() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    AsyncValue<std::vector<QuoteRecord>> quotes;
    quotes = watchSafely(assetQuotesProvider(assetId_));
    const auto* rows = quotes.valueOrNull();
    // Only a first read counts as loading. If earlier rows are still available during a new read,
    // the chart stays visible.
    const bool loading = quotes.isLoading() && !rows;
    const AssetQuoteSeries series = AssetQuoteSeries::fromRecords(rows ? *rows : assetDetailNoQuotes());
    chartLoading_->setVisible(loading);
    chartEmpty_->setVisible(!loading && series.isEmpty());
    chartShown_->setVisible(!loading && !series.isEmpty());
    if (auto* empty = static_cast<ListRow*>(chartEmpty_)) {
        empty->setTitle(l10n.assetDetailPriceChart());
        empty->setSubtitle(l10n.assetDetailNoQuotes());
    }
    // Without this return an empty series would reach front() and back() below, which need at
    // least one point. It also means that the trades are watched only once there are prices to
    // draw them on.
    if (loading || series.isEmpty()) return;
    AsyncValue<std::vector<ActivityRecord>> tradesValue;
    tradesValue = watchSafely(assetTradeActivitiesProvider(assetId_));
    const auto* trades = tradesValue.valueOrNull();
    // Trades that have not arrived or could not be read count as none, so the price line does not
    // wait for them. Their arrival runs build() again.
    auto data = price_chart::buildChartData(series.days(), trades ? *trades : assetDetailNoTrades());
    chartShown_->findChild<QLabel*>("assetDetailChartTitle")->setText(l10n.assetDetailPriceChart());
    chartRange_->setText(QString::fromStdString(data.points.front().day.dayKey()) + QStringLiteral(" ~ ") +
                         QString::fromStdString(data.points.back().day.dayKey()));
    const bool note = !data.candleMode || data.fallbackNote;
    chartNoteRow_->setVisible(note);
    // The close-only text takes precedence; the fallback text is used when candles are drawn and
    // the data carries the fallback mark.
    chartNote_->setText(!data.candleMode ? l10n.assetDetailCloseOnlyChart() : l10n.assetDetailOhlcFallback());
    // The formatter passed to setData refers to the chart through a QPointer, which becomes null
    // when the widget is destroyed, so it does not keep a dangling pointer.
    QPointer<AssetPriceChart> chart(chart_);
    chart_->setData(std::move(data), [chart](const Decimal& v) { return formatPriceOnly(chart, v); });
}

// Lists the holdings of this asset, one row for each matching entry in the portfolio summary. The
// summary carries account ids only, so the account list is turned into a lookup from id to name
// first.
void AssetDetailPage::updatePositions() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    AsyncValue<PortfolioSummary> summaryValue;
    summaryValue = watchSafely(portfolioSummaryProvider);
    const auto* summary = summaryValue.valueOrNull();
    AsyncValue<std::vector<AccountRecord>> accountsValue;
    accountsValue = watchSafely(allAccountsProvider);
    const auto* accounts = accountsValue.valueOrNull();
    std::map<std::string, std::string> names;
    if (accounts)
        for (const auto& a : *accounts) names[a.id] = a.name;
    clearAssetCard(positions_->column());
    positions_->addWidget(assetCardHeading(l10n.assetDetailPositions(), "assetDetailPositionsHeading"));
    int shown = 0;
    if (summary) {
        for (const HoldingResult& h : summary->holdings) {
            // The summary covers the whole portfolio. Holdings of other assets are passed over,
            // and so are quantities of zero or less.
            if (h.assetId != assetId_ || !(h.quantity > Decimal(0))) continue;
            ++shown;
            const QString currency = QString::fromStdString(h.currency);
            auto* row = new ListRow;
            row->setObjectName("assetDetailPositionRow");
            const auto name = names.find(h.accountId);
            // Until the accounts are read, or when the id is not among them, the row shows the id
            // in place of the name.
            row->setTitle(QString::fromStdString(name == names.end() ? h.accountId : name->second));
            row->setSubtitle(formatQuantity(this, h.quantity) + QStringLiteral(" @ ") +
                             formatMoney(this, h.knownAverageCost(), currency));
            auto* figures = new QWidget;
            auto* column = new QVBoxLayout(figures);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(0);
            // A holding without a market value is shown with an amount of zero; a missing weight
            // leaves its line out.
            auto* value = assetTrailingFigure(formatMoney(this, h.marketValue.value_or(Decimal(0)), currency));
            value->setObjectName("assetDetailPositionValue");
            column->addWidget(value);
            if (h.weight) {
                auto* weight = assetTrailingFigure(formatPercent(this, h.weight->toDouble()));
                setTextStyle(weight, TextStyle::bodySmall);
                setTextColor(weight, TextColor::onSurfaceVariant);
                column->addWidget(weight);
            }
            row->setTrailing(figures);
            positions_->addWidget(row);
        }
    }
    // Counts rows and not holdings, so the text also appears when the summary has no value yet or
    // holds other assets only.
    if (shown == 0) {
        auto* none = new ListRow;
        none->setObjectName("assetDetailNoHoldings");
        none->setTitle(l10n.assetDetailNoHoldings());
        setTextColor(none->titleLabel(), TextColor::onSurfaceVariant);
        positions_->addWidget(none);
    }
}

// Puts open and closed lots first and the disposals after them in the same card. The two lists
// come from separate providers, so either may arrive or fail without the other.
void AssetDetailPage::updateLots() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    AsyncValue<std::vector<LotRecord>> lotsValue;
    lotsValue = watchSafely(assetLotsProvider(assetId_));
    const auto* lots = lotsValue.valueOrNull();
    AsyncValue<std::vector<LotDisposalRecord>> disposalsValue;
    disposalsValue = watchSafely(assetDisposalsProvider(assetId_));
    const auto* disposals = disposalsValue.valueOrNull();
    clearAssetCard(lots_->column());
    // One non-empty list is enough to show the card. The card is cleared before this test, so a
    // hidden card holds no old rows.
    const bool any = (lots && !lots->empty()) || (disposals && !disposals->empty());
    lots_->setVisible(any);
    if (!any) return;
    lots_->addWidget(assetCardHeading(l10n.assetDetailLots(), "assetDetailLotsHeading"));
    if (lots)
        for (const LotRecord& lot : *lots) {
            auto* row = new ListRow;
            row->setObjectName("assetDetailLotRow");
            row->setTitle(QString::fromStdString(plainDecimal(lot.remainingQuantity) + " @ " +
                                                 plainDecimal(lot.costBasisAccount) + " " + lot.currency));
            row->setSubtitle(QString::fromStdString(lot.acquiredAt.dayKey()));
            lots_->addWidget(row);
        }
    if (disposals)
        for (const LotDisposalRecord& d : *disposals) {
            auto* row = new ListRow;
            row->setObjectName("assetDetailDisposalRow");
            row->setLeading(new IconLabel(QStringLiteral("receipt"), 20));
            row->setTitle(l10n.lotsDisposals() + QStringLiteral(" · ") + QString::fromStdString(plainDecimal(d.quantity)) +
                          QStringLiteral(" · ") + QString::fromStdString(plainDecimal(d.realized)));
            row->setSubtitle(QString::fromStdString(d.disposedAt.dayKey()));
            lots_->addWidget(row);
        }
}

// Joins three lists: the assignments name a taxonomy and a category by id, and the other two
// supply the texts. The classification fields stored on the asset record itself follow as chips.
void AssetDetailPage::updateClassification(const AssetRecord& asset) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    AsyncValue<std::vector<TaxonomyRecord>> taxonomiesValue;
    taxonomiesValue = watchSafely(taxonomiesProvider);
    const auto* taxonomies = taxonomiesValue.valueOrNull();
    AsyncValue<std::vector<TaxonomyCategoryRecord>> categoriesValue;
    categoriesValue = watchSafely(taxonomyCategoriesProvider);
    const auto* categories = categoriesValue.valueOrNull();
    AsyncValue<std::vector<AssetTaxonomyAssignmentRecord>> assignmentsValue;
    assignmentsValue = watchSafely(assetTaxonomyAssignmentsProvider(assetId_));
    const auto* assignments = assignmentsValue.valueOrNull();
    std::map<std::string, std::string> categoryNames;
    if (categories)
        for (const auto& c : *categories) categoryNames[c.id] = c.name;
    // The map points into the list owned by taxonomiesValue, which lives until the method returns,
    // so the records need not be copied.
    std::map<std::string, const TaxonomyRecord*> byId;
    if (taxonomies)
        for (const auto& t : *taxonomies) byId[t.id] = &t;
    QStringList legacy;
    // The trimmed text is used only for the test, so a field of blanks is dropped while other
    // fields keep their text as stored.
    for (const auto& field : {asset.assetClass, asset.sector, asset.country, asset.riskCategory, asset.customGroup})
        if (field && !QString::fromStdString(*field).trimmed().isEmpty()) legacy << QString::fromStdString(*field);

    clearAssetCard(classificationCard_->column());
    classificationCard_->addWidget(assetCardHeading(l10n.assetDetailClassifications(), "assetDetailClassificationsHeading"));
    // Assignments that are not read yet count as none, so the text can give way to rows on a later
    // build.
    const bool none = (!assignments || assignments->empty()) && legacy.isEmpty();
    if (none) {
        auto* row = new ListRow;
        row->setObjectName("assetDetailNoClassifications");
        row->setTitle(l10n.assetDetailNoClassifications());
        setTextColor(row->titleLabel(), TextColor::onSurfaceVariant);
        classificationCard_->addWidget(row);
        return;
    }
    if (assignments)
        for (const auto& a : *assignments) {
            // The two lookups fail differently: an unknown taxonomy gives a blank title, an
            // unknown category shows its id.
            const auto t = byId.find(a.taxonomyId);
            const bool known = t != byId.end();
            auto* row = new ListRow;
            row->setObjectName("assetDetailClassificationRow");
            row->setTitle(known ? taxonomyDisplayName(l10n, t->second->kind, QString::fromStdString(t->second->name))
                                : QString());
            const auto c = categoryNames.find(a.categoryId);
            row->setTrailing(assetTrailingFigure(QString::fromStdString(c == categoryNames.end() ? a.categoryId : c->second)));
            classificationCard_->addWidget(row);
        }
    if (!legacy.isEmpty()) {
        auto* chips = new QWidget;
        chips->setObjectName("assetDetailLegacyChips");
        auto* flow = new FlowLayout(chips, spacing::xs, spacing::xs);
        flow->setContentsMargins(spacing::lg, spacing::xs, spacing::lg, spacing::sm);
        for (const QString& text : legacy) {
            auto* chip = new Chip(text);
            chip->setObjectName("assetDetailLegacyChip");
            chip->setFocusPolicy(Qt::NoFocus);
            flow->addWidget(chip);
        }
        classificationCard_->addWidget(chips);
    }
}

// Fills the card with the newest activities and hides it when there are none. The rows arrive
// newest first from the query, so the loop takes them from the front.
void AssetDetailPage::updateActivities() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    AsyncValue<std::vector<ActivityRecord>> value;
    value = watchSafely(assetActivitiesProvider(assetId_));
    const auto* activities = value.valueOrNull();
    clearAssetCard(activities_->column());
    const bool any = activities && !activities->empty();
    activities_->setVisible(any);
    if (!any) return;
    activities_->addWidget(assetCardHeading(l10n.assetDetailActivities(), "assetDetailActivitiesHeading"));
    // The provider reads up to 50 rows and the card shows 20 at most; with 7 rows the limit is 7,
    // which keeps the index within the list.
    const std::size_t shown = std::min<std::size_t>(20, activities->size());
    for (std::size_t i = 0; i < shown; ++i) {
        const ActivityRecord& a = (*activities)[i];
        auto* row = new ListRow;
        row->setObjectName("assetDetailActivityRow");
        row->setTitle(activityTypeLabel(l10n, activityTypeFromStorage(a.type)));
        row->setSubtitle(QString::fromStdString(a.activityDate.dayKey()));
        // A missing amount is shown as zero; the sign is written out to tell money in from money
        // out.
        row->setTrailing(assetTrailingFigure(formatMoney(this, a.amount.value_or(Decimal(0)), QString::fromStdString(a.currency),
                                                    {.decimalDigits = 2, .signedValue = true})));
        row->setClickable(true);
        // The lambda keeps its own copy of the id, because the record belongs to the provider's
        // list and may be replaced before the press. Without both navigation functions a press
        // does nothing.
        connect(row, &ListRow::clicked, this, [this, id = a.id] {
            if (navigation_.push && navigation_.activityRoute) navigation_.push(navigation_.activityRoute(id));
        });
        activities_->addWidget(row);
    }
}

// Lists the stored quote rows, not the daily series, so a date with a manual and a provider price
// appears twice. A press on a row opens it for editing, and manual rows also get a delete button.
void AssetDetailPage::updateQuotes(const AssetRecord& asset) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    AsyncValue<std::vector<QuoteRecord>> value;
    value = watchSafely(assetQuotesProvider(assetId_));
    const auto* rows = value.valueOrNull();
    const bool any = rows && !rows->empty();
    quotes_->setVisible(any);
    quotesRow_->setTitle(l10n.assetDetailQuotes());
    auto* list = quotesRow_->body()->layout();
    clearAssetCard(list);
    if (!any) return;
    const std::size_t shown = std::min<std::size_t>(30, rows->size());
    for (std::size_t i = 0; i < shown; ++i) {
        // The rows are sorted oldest first, so counting back from the end shows the newest at the
        // top. Of 100 rows the loop takes index 99 down to 70.
        const QuoteRecord& q = (*rows)[rows->size() - 1 - i];
        auto* row = new ListRow;
        row->setObjectName("assetDetailQuoteRow");
        row->setTitle(QString::fromStdString(q.day.dayKey() + " · " + q.source));
        auto* trailing = new QWidget;
        auto* line = new QHBoxLayout(trailing);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(spacing::xs);
        line->addWidget(assetTrailingFigure(QString::fromStdString(plainDecimal(q.close) + " " + q.currency)));
        // Only manual quotes offer deletion, which matches the repository call used here,
        // deleteManualQuote.
        if (q.source == "manual") {
            QToolButton* remove =
                createIconButton(QStringLiteral("delete_outline"), l10n.commonDelete(), "assetDetailQuoteDelete", this,
                                 [this, id = q.id] {
                                     // The deletion finishes later, when the page may already be
                                     // closed; the QPointer is then null and the callback stops.
                                     QPointer<AssetDetailPage> self(this);
                                     QFuture<void> done;
                                     try {
                                         done = container().read(assetRepositoryProvider)->deleteManualQuote(id);
                                     } catch (...) {
                                         // When the repository cannot be read or the call throws,
                                         // there is no future to wait for, so nothing is refreshed
                                         // or announced.
                                         return;
                                     }
                                     whenFinished(done, this, [self](const QFuture<void>& finished) {
                                         // The refresh and the success message come only after
                                         // actionSucceeded has accepted the finished future, so a
                                         // failed deletion leaves the list as it is.
                                         if (!self || !actionSucceeded(self->container(), finished, self)) return;
                                         self->quotesChanged();
                                         AppSnackbar::show(self, l10nOrEnglish(self).commonDeleteSuccess());
                                     });
                                 });
            line->addWidget(remove);
        }
        row->setTrailing(trailing);
        row->setClickable(true);
        // Asset and quote are captured as copies, since the lists they come from can be replaced
        // while the row is on screen.
        connect(row, &ListRow::clicked, this, [this, asset, q] {
            QPointer<AssetDetailPage> self(this);
            // Passing the stored quote opens the dialog on that row, while addQuote passes none.
            // The quotes are read again only when the dialog reports true.
            whenFinished(showQuoteEditDialog(this, {asset}, q, asset.id), this, [self](const QFuture<bool>& done) {
                if (self && done.result()) self->quotesChanged();
            });
        });
        list->addWidget(row);
    }
}

// Call this after a quote was added, changed or deleted, since the cached reads do not follow
// writes. Header, chart and quotes card watch the first provider and the positions card watches
// the summary, so all of them are refilled with the new price.
void AssetDetailPage::quotesChanged() {
    container().invalidate(assetQuotesProvider(assetId_));
    container().invalidate(kernelResultProvider);
    container().invalidate(portfolioSummaryProvider);
}

// Opens the profile dialog for the current record and refreshes what depends on it after a true
// result. The asset list goes along for the choice of underlying assets.
void AssetDetailPage::editProfile() {
    if (!asset_) return;
    std::vector<AssetRecord> assets;
    try {
        // build() keeps this provider live, so its rows are normally at hand. If they are not, or
        // if reading throws, the dialog opens with an empty list.
        if (const auto* rows = container().read(assetsProvider).valueOrNull()) assets = *rows;
    } catch (...) {
    }
    QPointer<AssetDetailPage> self(this);
    whenFinished(showAssetProfileDialog(this, *asset_, assets), this, [self](const QFuture<bool>& done) {
        if (!self || !done.result()) return;
        // The record and the asset list both hold the profile, so both are read again, and then
        // the results computed from it. The quotes are left alone because the profile dialog does
        // not go through quotesChanged.
        self->container().invalidate(assetDetailProvider(self->assetId_));
        self->container().invalidate(assetsProvider);
        self->container().invalidate(kernelResultProvider);
        self->container().invalidate(portfolioSummaryProvider);
    });
}

// Opens the quote dialog for a new price: the asset is the only one offered and no existing quote
// is passed. The button is hidden without an asset, and the test covers a call made by other
// means.
void AssetDetailPage::addQuote() {
    if (!asset_) return;
    QPointer<AssetDetailPage> self(this);
    whenFinished(showQuoteEditDialog(this, {*asset_}, std::nullopt, asset_->id), this, [self](const QFuture<bool>& done) {
        if (self && done.result()) self->quotesChanged();
    });
}

}  // namespace qv
