/*
 * Builds the cards that show a portfolio's totals, its allocation and its alternative assets. The
 * allocation and alternative cards can start from a kernel result, which is first reduced to a
 * report or to a list of valued lines, or from such data directly. Their factories return null
 * when there is nothing to list, so a caller has to check before adding the widget to a layout.
 * Texts are formatted for the locale and theme of a context widget, because the cards have no
 * parent while they are being filled.
 */
#include "portfolio/presentation/portfolio_summary_cards.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/text/strings.h"
#include "core/widgets/app_button.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/plain_text_label.h"
#include "core/widgets/portfolio_colors.h"
#include "core/widgets/theme.h"
#include "kernel/analytics.h"
#include "kernel/kernel_decimal.h"
#include "kernel/portfolio_kernel.h"
#include "kernel/surfaces.h"
#include "l10n/generated/app_localizations.h"

namespace qv {
namespace {

// Without a color the value label gets only the heavier weight. The box has no parent until the
// caller puts it in a layout.
QWidget* metricBlock(const QString& title, const QString& value, std::optional<QColor> color) {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(2);
    col->addWidget(plainTextLabel(title, TextStyle::bodySmall, TextColor::onSurfaceVariant));
    auto* v = plainTextLabel(value, TextStyle::bodyMedium);
    QString css = QStringLiteral("font-weight: 600;");
    if (color) css += QStringLiteral(" color: %1;").arg(color->name());
    v->setStyleSheet(css);
    col->addWidget(v);
    return box;
}

// Keeps a missing percentage missing, so it does not reach the formatter as a real zero.
std::optional<double> cardFraction(const std::optional<Decimal>& v) {
    if (!v) return std::nullopt;
    return v->toDouble();
}

}  // namespace

PortfolioSummaryCard::PortfolioSummaryCard(const PortfolioSummary& summary, const QWidget* context, QWidget* parent)
    : QWidget(parent) {
    setObjectName("PortfolioSummaryCard");
    // A card made without a context takes its language and colors from the parent it is given.
    const QWidget* ctx = context ? context : parent;
    const AppLocalizations& l10n = l10nOrEnglish(ctx);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new AppCard(QMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg));
    outer->addWidget(card);
    const QString base = QString::fromStdString(summary.baseCurrency);
    card->addWidget(plainTextLabel(l10n.commonTotalValue(), TextStyle::bodyMedium, TextColor::onSurfaceVariant));
    auto* total = plainTextLabel(formatMoney(ctx, summary.totalValue(), base), TextStyle::headlineSmall);
    total->setObjectName("summaryTotalValue");
    total->setStyleSheet(QStringLiteral("font-weight: 700;"));
    card->addWidget(total);
    const Decimal gain = summary.totalGain();
    // Amount and percentage share the color derived from the amount, so the two labels cannot
    // disagree.
    const QColor gc = gainColor(ctx, gain);
    auto* gainRow = new QWidget;
    auto* gl = new QHBoxLayout(gainRow);
    gl->setContentsMargins(0, 0, 0, 0);
    gl->setSpacing(spacing::sm);
    auto* g1 = plainTextLabel(formatMoney(ctx, gain, base, {.signedValue = true}), TextStyle::bodyMedium);
    g1->setObjectName("summaryTotalGain");
    auto* g2 = plainTextLabel(
        formatPercent(ctx, cardFraction(summary.totalGainPct()), {.decimalDigits = 2, .signedValue = true}),
        TextStyle::bodyMedium);
    g2->setObjectName("summaryTotalGainPct");
    for (QLabel* l : {g1, g2}) l->setStyleSheet(QStringLiteral("color: %1;").arg(gc.name()));
    gl->addWidget(g1);
    gl->addWidget(g2);
    gl->addStretch(1);
    card->addWidget(gainRow);
    card->column()->addSpacing(spacing::lg);
    auto* line = new QFrame;
    line->setObjectName("summaryDivider");
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(128, 128, 128, 0.3); border: none;"));
    card->addWidget(line);
    card->column()->addSpacing(spacing::lg);
    auto* metrics = new QWidget;
    auto* ml = new QHBoxLayout(metrics);
    ml->setContentsMargins(0, 0, 0, 0);
    ml->addWidget(metricBlock(l10n.dashboardTotalCost(), formatMoney(ctx, summary.costBasis, base), {}), 1);
    ml->addWidget(metricBlock(l10n.dashboardCash(), formatMoney(ctx, summary.cash, base), {}), 1);
    ml->addWidget(metricBlock(l10n.dashboardUnrealized(), formatMoney(ctx, summary.unrealized, base, {.signedValue = true}),
                         gainColor(ctx, summary.unrealized)),
                  1);
    card->addWidget(metrics);
    QLabel* note = nullptr;
    // A missing rate outranks the note about converted amounts: with both flags set only the error
    // shows, and with neither there is no note.
    if (summary.fxMissing) {
        note = plainTextLabel(l10n.dashboardFxMissing(), TextStyle::bodySmall, TextColor::error);
    } else if (summary.fxConverted) {
        note = plainTextLabel(l10n.dashboardFxConverted(base), TextStyle::bodySmall, TextColor::tertiary);
    }
    if (note) {
        note->setObjectName("summaryFxNote");
        note->setWordWrap(true);
        card->column()->addSpacing(spacing::md);
        card->addWidget(note);
    }
}

std::string allocationDetailLocation(const std::string& group, const std::string& key) {
    // A key is free text and may hold characters that would end the parameter: "Food & Drink"
    // becomes "Food%20%26%20Drink". The group goes in as it is, so it has to be a plain word such
    // as "sector".
    const QByteArray encoded = QUrl::toPercentEncoding(QString::fromStdString(key));
    return "/reports/allocation?group=" + group + "&key=" + encoded.toStdString();
}

namespace {

// Keeps its own copy of the report and redraws the whole card from it whenever another group is
// picked. Until the widget has a parent it formats through context_, a raw pointer that must be
// valid for that time; afterwards it uses itself.
class AllocationOverview : public QWidget {
public:
    AllocationOverview(AllocationReport report, QString currency, std::function<void(const std::string&)> push,
                       const QWidget* context)
        : report_(std::move(report)), currency_(std::move(currency)), push_(std::move(push)), context_(context) {
        setObjectName("AllocationOverview");
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        card_ = new AppCard(QMargins(spacing::lg, spacing::md, spacing::lg, spacing::md));
        outer->addWidget(card_);
        refresh();
    }

private:
    // Returns a reference into report_, which stays unchanged after construction, so refresh() can
    // keep pointers to its entries. A group other than sector or country reads as class.
    const InsertionOrderedMap<AllocationSlice>& chosen() const {
        if (group_ == "sector") return report_.bySector;
        if (group_ == "country") return report_.byCountry;
        return report_.byClass;
    }

    void refresh() {
        QLayoutItem* item;
        // takeAt() hands over the layout item but not the widget in it, so the two are freed
        // separately.
        while ((item = card_->column()->takeAt(0)) != nullptr) {
            // refresh() may be running inside the click of one of these very buttons, so they are
            // deleted once control is back in the event loop.
            if (item->widget()) item->widget()->deleteLater();
            delete item;
        }
        const auto& map = chosen();
        if (map.empty()) return;
        // The constructor calls refresh() before the widget has been placed anywhere, so the first
        // pass takes its language from the context.
        const AppLocalizations& l10n = l10nOrEnglish(parentWidget() ? this : context_);
        card_->addWidget(plainTextLabel(l10n.reportsAllocation(), TextStyle::titleSmall));
        auto* segments = new QWidget;
        auto* sl = new QHBoxLayout(segments);
        sl->setContentsMargins(0, 0, 0, 0);
        sl->setSpacing(spacing::xs);
        const std::pair<const char*, QString> choices[] = {
            {"class", l10n.assetsAssetClass()}, {"sector", l10n.assetsSector()}, {"country", l10n.assetsCountry()}};
        for (const auto& [key, text] : choices) {
            QPushButton* b = createButton(text, key == group_ ? ButtonVariant::tonal : ButtonVariant::text);
            b->setObjectName(QStringLiteral("allocationSegment_%1").arg(key));
            // Copied into a string of its own, because the lambda runs long after the local array
            // is gone.
            const std::string k = key;
            connect(b, &QPushButton::clicked, this, [this, k] {
                // Set first, since refresh() reads it to choose the slices and to mark the active
                // button.
                group_ = k;
                refresh();
            });
            sl->addWidget(b);
        }
        sl->addStretch(1);
        card_->addWidget(segments);
        std::vector<const std::pair<std::string, AllocationSlice>*> slices;
        // The entry must be taken by reference. The address of a loop copy would dangle as soon as
        // the step ends.
        for (const auto& e : map) slices.push_back(&e);
        // Puts the largest value first, so 5, 20 and 10 are listed as 20, 10, 5. Slices of equal
        // value come in no fixed order.
        std::sort(slices.begin(), slices.end(), [](auto* a, auto* b) { return b->second.value < a->second.value; });
        // The cut follows the sort, so the smallest slices are the ones dropped. They are not
        // summed up in a further line: of eleven slices three stay unseen, and the weights shown
        // add up to less than the whole.
        if (slices.size() > 8) slices.resize(8);
        for (const auto* s : slices) {
            auto* row = new ListRow;
            row->setObjectName("allocationLine");
            row->setTitle(QString::fromStdString(s->first));
            row->setSubtitle(formatPercent(parentWidget() ? this : context_, s->second.weight.toDouble(), {.decimalDigits = 1}));
            auto* trailing = new QWidget;
            auto* tl = new QHBoxLayout(trailing);
            tl->setContentsMargins(0, 0, 0, 0);
            auto* v = plainTextLabel(formatMoney(parentWidget() ? this : context_, s->second.value, currency_),
                                     TextStyle::bodyMedium);
            // The same width in each row lines the amounts up on their right edge.
            v->setFixedWidth(110);
            v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            tl->addWidget(v);
            tl->addWidget(new IconLabel(QStringLiteral("chevron_right"), 18));
            row->setTrailing(trailing);
            row->setClickable(true);
            // Fixed when the row is built. That is enough, as picking another group replaces the
            // rows and with them their locations.
            const std::string location = allocationDetailLocation(group_, s->first);
            connect(row, &ListRow::clicked, this, [this, location] {
                // An empty callback is allowed and makes the click do nothing.
                if (push_) push_(location);
            });
            card_->addWidget(row);
        }
    }

    AllocationReport report_;
    QString currency_;
    std::function<void(const std::string&)> push_;
    const QWidget* context_;
    AppCard* card_;
    std::string group_ = "class";
};

}  // namespace

QWidget* createAllocationOverview(const KernelResult& result, const PortfolioSummary& summary,
                                  std::function<void(const std::string& location)> push,
                                  const QWidget* context) {
    // The summary supplies both the figures for the report and the currency the amounts are shown
    // in.
    return createAllocationOverview(buildAllocation(result, summary), summary.baseCurrency, std::move(push), context);
}

QWidget* createAllocationOverview(AllocationReport report, const std::string& baseCurrency,
                                  std::function<void(const std::string& location)> push, const QWidget* context) {
    // One filled group is enough for the card to be created, whichever of the three it is.
    if (report.byClass.empty() && report.bySector.empty() && report.byCountry.empty()) return nullptr;
    return new AllocationOverview(std::move(report), QString::fromStdString(baseCurrency), std::move(push), context);
}

// Values a holding in its position's currency. With quantity 2, a price of 100 USD, a position in
// HKD and a rate of 7.8, the unit price is 780 and the value 1560. The purchase price is taken as
// the amount paid for the whole holding and is not multiplied by the quantity, so 1000 HKD paid
// gives a gain of 560.
std::optional<AlternativeValuation> valueAlternativePosition(const Decimal& quantity, const Decimal& price,
                                                             const std::string& priceCurrency,
                                                             const std::string& positionCurrency,
                                                             const std::optional<Decimal>& purchasePrice,
                                                             const std::string& purchaseCurrency,
                                                             const RateLookup& rate) {
    const auto inPosition = [&](const Decimal& amount, const std::string& from) -> std::optional<Decimal> {
        const std::string to = toUpperCase(positionCurrency);
        // Codes are compared in upper case, so "hkd" and "HKD" need no rate and the amount comes
        // back untouched.
        if (toUpperCase(from) == to) return amount;
        const auto r = rate(toUpperCase(from), to);
        // No rate means no amount. Going on with the unconverted figure would mix two currencies.
        if (!r) return std::nullopt;
        return normalizeKernelDecimal(amount * *r);
    };
    const auto unit = inPosition(price, priceCurrency);
    // Without a price in the position's currency there is nothing to show, so the whole valuation
    // is empty.
    if (!unit) return std::nullopt;
    AlternativeValuation v;
    v.value = quantity * *unit;
    v.currency = positionCurrency;
    // The gain is optional: with no purchase price, or no rate for its currency, the value is
    // still returned and only the gain stays empty.
    if (purchasePrice)
        if (const auto paid = inPosition(*purchasePrice, purchaseCurrency)) v.gain = v.value - *paid;
    return v;
}

// Goes through the accounts and their positions, so an asset held in two accounts gives two lines.
// The lines point to assets found in the result's facts and must not be used after the result is
// gone.
std::vector<AlternativeAssetLine> alternativeAssetLines(const KernelResult& result) {
    const CanonicalFacts& facts = result.facts();
    const LocalDate asOf = facts.policy.asOf;
    const ResolvedSurfaces& surfaces = result.surfaces();
    std::vector<AlternativeAssetLine> lines;
    for (const auto& [accountId, state] : result.accountStates()) {
        for (std::size_t i = 0; i < state.positionCount(); ++i) {
            const PositionState& position = state.positionAt(i);
            const KernelAsset* asset = facts.assets.find(position.assetId);
            // A position whose asset is not among the facts is passed over like an ordinary
            // holding.
            if (!asset || !asset->isAlternative) continue;
            const QuoteObservation* quote = surfaces.quotes.latestOnOrBefore(position.assetId, asOf);
            // Without a quote on or before the as-of day the position is left out, not listed with
            // a value of zero.
            if (!quote) continue;
            // The quote may be from an earlier day, but the exchange rate is asked for the as-of
            // day itself.
            const auto valuation = valueAlternativePosition(
                position.quantity(), quote->close, quote->currency.str(), position.currency, asset->purchasePrice,
                asset->quoteCurrency,
                [&](const std::string& from, const std::string& to) { return surfaces.fx.rate(from, to, asOf); });
            if (valuation) lines.push_back({asset, *valuation});
        }
    }
    return lines;
}

QWidget* createAlternativeAssetsCard(const KernelResult& result, std::function<void(const std::string&)> openAsset,
                                     const QWidget* context) {
    // The lines are turned into widgets within this call, while the result they point into is
    // still alive.
    return createAlternativeAssetsCard(alternativeAssetLines(result), std::move(openAsset), context);
}

QWidget* createAlternativeAssetsCard(const std::vector<AlternativeAssetLine>& lines,
                                     std::function<void(const std::string&)> openAsset, const QWidget* context) {
    if (lines.empty()) return nullptr;
    const AppLocalizations& l10n = l10nOrEnglish(context);
    auto* card = new AppCard(QMargins(spacing::lg, spacing::md, spacing::lg, spacing::md));
    card->setObjectName("AlternativeAssetsCard");
    auto* head = new QWidget;
    auto* hl = new QHBoxLayout(head);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->addWidget(new IconLabel(QStringLiteral("apartment"), 20));
    hl->addWidget(plainTextLabel(l10n.assetsAlternative(), TextStyle::titleSmall), 1);
    card->addWidget(head);
    for (const AlternativeAssetLine& line : lines) {
        const KernelAsset& a = *line.asset;
        const QString currency = QString::fromStdString(line.valuation.currency);
        // Collects only the parts that exist and joins them later, so a missing sub type or gain
        // leaves no stray separator. A symbol "APT1" with neither of them reads just "APT1".
        QStringList subtitle{QString::fromStdString(a.symbol)};
        if (a.subType && !a.subType->empty()) subtitle << QString::fromStdString(*a.subType);
        if (line.valuation.gain)
            subtitle << formatMoney(context, *line.valuation.gain, currency, {.signedValue = true});
        auto* row = new ListRow;
        row->setObjectName("alternativeAssetRow");
        row->setTitle(QString::fromStdString(a.name));
        row->setSubtitle(subtitle.join(QStringLiteral(" · ")));
        auto* value = plainTextLabel(formatMoney(context, line.valuation.value, currency), TextStyle::titleSmall);
        row->setTrailing(value);
        row->setClickable(true);
        // The click comes after this function has returned, when the line and its asset may be
        // gone, so the row keeps a copy of the id.
        const std::string id = a.id;
        // Each row holds its own copy of the callback, and the connection ends with the row.
        QObject::connect(row, &ListRow::clicked, row, [openAsset, id] {
            if (openAsset) openAsset(id);
        });
        card->addWidget(row);
    }
    return card;
}

}  // namespace qv
