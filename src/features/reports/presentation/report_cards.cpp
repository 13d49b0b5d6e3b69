/*
 * Builds the cards of the reports page: analytics figures with allocation lines, taxonomy
 * sections, charges, and the allocation over holdings. summaryReportCards() bundles them as
 * callbacks that take a context and return widgets, with an empty list meaning no card. The
 * analytics figures are worked out by AnalyticsJob on a worker, which has the page rebuild its
 * card when they are ready; the other cards are built at once from the summary or from watched
 * providers. Navigation goes through the push function handed down to rows and buttons, which may
 * be empty.
 */
#include "core/widgets/plain_text_label.h"

#include "core/widgets/elided_text.h"
#include "features/reports/presentation/report_cards.h"
#include "features/reports/presentation/reports_page.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QGridLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "core/async/worker_job.h"
#include "core/database/tables/taxonomy_category_records.h"
#include "core/database/tables/taxonomy_records.h"
#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/money/decimal_text.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/chart_colors.h"
#include "core/widgets/charts/bar_chart.h"
#include "core/widgets/charts/bar_layout.h"
#include "core/widgets/charts/doughnut_chart.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/painted_row_list.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/market_colors.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/progress_spinner.h"
#include "core/widgets/stacked_figure.h"
#include "core/widgets/theme.h"
#include "features/reports/data/charges_summary_provider.h"
#include "features/taxonomy/domain/taxonomy_allocation.h"
#include "kernel/aggregate.h"
#include "kernel/analytics.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/domain/charges_summary.h"
#include "portfolio/ledger/taxonomy_providers.h"
#include "portfolio/presentation/portfolio_summary_cards.h"
#include "portfolio/presentation/taxonomy_labels.h"

namespace qv {
namespace {

QString cardsQ(const std::string& s) {
    return QString::fromStdString(s);
}

// Keeps an absent value absent, so each caller decides what it means: the doughnut takes 0, the
// text formatter gets the gap itself. The double serves only for display and drawing.
std::optional<double> cardsFraction(const std::optional<Decimal>& value) {
    if (!value) return std::nullopt;
    return value->toDouble();
}

// The weight, the value (right-aligned in a column of its own) and a chevron, for a slice row.
QWidget* sliceTrailing(const QString& weight, const QString& value, const QWidget* context) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing::md);
    auto* w = plainTextLabel(weight, TextStyle::bodyMedium, TextColor::onSurfaceVariant);
    w->setObjectName("sliceWeight");
    w->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(w);
    auto* v = plainTextLabel(value, TextStyle::bodyMedium);
    v->setObjectName("sliceValue");
    v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A minimum, not a fixed width: shorter amounts line up in one column, and a longer one widens
    // its row instead of being cut.
    v->setMinimumWidth(110);
    row->addWidget(v);
    auto* chevron = new QLabel;
    // The chevron becomes a pixmap in the ink of this moment, unlike LegendDot, which looks its
    // colour up when it paints. Without a context it is grey.
    const QColor ink = context ? context->palette().color(QPalette::WindowText) : QColor(Qt::gray);
    chevron->setPixmap(material_icons::icon(QStringLiteral("chevron_right"), ink).pixmap(16, 16));
    row->addWidget(chevron);
    return box;
}

// A 10 × 10 dot in the colour of chart series `index`, read from the theme it is shown in.
class LegendDot : public QWidget {
public:
    explicit LegendDot(qsizetype index) : index_(index) { setFixedSize(10, 10); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Looked up at each paint, so a change of theme needs only a repaint.
        p.setBrush(ChartColors::of(this).at(index_));
        p.drawEllipse(QRectF(rect()));
    }

private:
    qsizetype index_;
};

// Hands the new card out through the reference; the return value is the same widget. The caller
// has to place it or pass it on, as it has no parent yet.
QWidget* cardFrame(AppCard*& card, const char* name) {
    card = new AppCard(QMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg));
    card->setObjectName(name);
    return card;
}

}  // namespace

// The flag has three states: true and false take the market's up and down colours, and nullopt
// leaves the label in its usual one.
QWidget* createReportMetric(const QString& label, const QString& value, std::optional<bool> up,
                            const QWidget* context) {
    auto* caption = plainTextLabel(label, TextStyle::bodySmall, TextColor::onSurfaceVariant);
    auto* v = plainTextLabel(value, TextStyle::titleSmall);
    v->setObjectName("metricValue");
    QString css = QStringLiteral("font-weight: 700;");
    if (up) {
        const MarketColors market = MarketColors::of(context);
        css += QStringLiteral(" color: %1;").arg((*up ? market.up : market.down).name());
    }
    // Set once with weight and colour together, because a second setStyleSheet would replace the
    // first.
    v->setStyleSheet(css);
    return stackedFigure("reportMetric", caption, v, 130);
}

// The label is only what the reader sees; group and key name the slice in the detail location.
// They differ for taxonomy slices, where the label can be a category's name and the key its id.
QWidget* createAllocationLine(const QString& label, const std::string& key, const AllocationSlice& slice,
                              const QString& currency, const std::string& group, ReportPush push,
                              const QWidget* context) {
    auto* row = new ListRow;
    row->setObjectName("allocationLine");
    row->setTitle(label);
    row->setTrailing(sliceTrailing(formatPercent(context, slice.weight.toDouble()),
                                   formatMoney(context, slice.value, currency), context));
    row->setClickable(true);
    // The handler keeps its own copies of group and key, as the arguments are gone by the time of
    // a click. It is bound to the row and goes with it.
    QObject::connect(row, &ListRow::clicked, row, [push = std::move(push), group, key] {
        if (push) push(allocationDetailLocation(group, key));
    });
    return row;
}

namespace {

// The analytics card's figures, which walk the whole run: on a large ledger longer than a frame.
struct AnalyticsFigures {
    NetWorthBreakdown worth;
    IncomeSummary income;
    AllocationReport allocation;
};

// Works from its two arguments alone and touches no widget, which is what lets AnalyticsJob call
// it on a worker. Anything added here has to keep to that.
AnalyticsFigures analyticsFigures(const KernelResult& result, const PortfolioSummary& summary) {
    return {buildNetWorth(result), buildIncomeSummary(result), buildAllocation(result, summary)};
}

// Declared ahead because createAnalyticsCard, which has to stand outside the unnamed namespace,
// calls it before its definition.
QWidget* analyticsCardOf(const AnalyticsFigures& figures, const std::string& baseCurrency, ReportPush push,
                         const QWidget* context);

}  // namespace

// Works the figures out on the calling thread before it returns. The reports page goes through
// AnalyticsJob instead.
QWidget* createAnalyticsCard(const KernelResult& result, const PortfolioSummary& summary, ReportPush push,
                             const QWidget* context) {
    return analyticsCardOf(analyticsFigures(result, summary), summary.baseCurrency, std::move(push), context);
}

namespace {

QWidget* analyticsCardOf(const AnalyticsFigures& figures, const std::string& baseCurrency, ReportPush push,
                         const QWidget* context) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    const NetWorthBreakdown& worth = figures.worth;
    const IncomeSummary& income = figures.income;
    const AllocationReport& allocation = figures.allocation;
    const QString base = cardsQ(baseCurrency);
    AppCard* card = nullptr;
    cardFrame(card, "AnalyticsCard");
    card->addWidget(plainTextLabel(l10n.netWorthTitle(), TextStyle::titleSmall));

    auto* metrics = new QWidget;
    auto* flow = new FlowLayout(metrics, spacing::lg, spacing::sm);
    const Decimal net = worth.netWorth();
    // Zero counts as up for the net worth and the income. Assets take the up colour whatever their
    // amount, and liabilities take neither.
    flow->addWidget(createReportMetric(l10n.netWorthTitle(), formatMoney(context, net, base), net.sign() >= 0, context));
    flow->addWidget(createReportMetric(l10n.reportsAssets(), formatMoney(context, worth.assets, base), true, context));
    flow->addWidget(
        createReportMetric(l10n.reportsLiabilities(), formatMoney(context, worth.liabilities, base), std::nullopt, context));
    flow->addWidget(createReportMetric(l10n.incomeTitle(), formatMoney(context, income.total, base),
                                       income.total.sign() >= 0, context));
    card->addWidget(metrics);

    auto* links = new QWidget;
    links->setObjectName("reportLinks");
    auto* linkRow = new QHBoxLayout(links);
    linkRow->setContentsMargins(0, spacing::sm, 0, 0);
    linkRow->setSpacing(spacing::xs);
    linkRow->addStretch(1);
    // Each label is paired with the route its button pushes; the route is also set as a property,
    // so a button can be told apart without its translated text.
    const std::pair<QString, const char*> targets[] = {
        {l10n.incomeMonthly(), "/reports/income"},     {l10n.netWorthTitle(), "/reports/net-worth"},
        {l10n.reportsPerformance(), "/reports/accounts"}, {l10n.dailyPnlTitle(), "/reports/daily-pnl"},
        {l10n.importFieldSymbol(), "/reports/symbol"},  {l10n.realizedTitle(), "/reports/realized"},
    };
    for (const auto& [label, route] : targets) {
        // "&" in a button text marks a shortcut letter; "Daily P&L" shows its own.
        QPushButton* b = createButton(QString(label).replace(u'&', QStringLiteral("&&")), ButtonVariant::text,
                                      QStringLiteral("chevron_right"));
        b->setObjectName("reportLink");
        b->setProperty("route", QString::fromLatin1(route));
        const std::string location = route;
        // push is copied into each button, not moved, because the later buttons and the allocation
        // lines below still need it.
        QObject::connect(b, &QPushButton::clicked, b, [push, location] {
            if (push) push(location);
        });
        linkRow->addWidget(b);
    }
    card->addWidget(links);

    // The maps are only pointed to, so this table must not outlive the figures. The group goes
    // into the detail location of each line, so changing one changes where its lines lead.
    const struct {
        const InsertionOrderedMap<AllocationSlice>* map;
        QString heading;
        const char* group;
    } sections[] = {
        {&allocation.byClass, l10n.reportsAllocation(), "class"},
        {&allocation.byType, l10n.activityInstrumentType(), "type"},
        {&allocation.byRisk, l10n.assetsRiskCategory(), "risk"},
        {&allocation.byCustom, l10n.assetsCustomGroup(), "custom"},
    };
    for (const auto& section : sections) {
        // A grouping without slices gets no heading either.
        if (section.map->empty()) continue;
        auto* heading = plainTextLabel(section.heading, TextStyle::titleSmall);
        heading->setObjectName("allocationHeading");
        card->column()->addSpacing(spacing::sm);
        card->addWidget(heading);
        // Lines follow the order of the map, which is that of insertion; nothing is sorted here,
        // unlike in the taxonomy sections.
        for (const auto& [key, slice] : *section.map)
            card->addWidget(createAllocationLine(cardsQ(key), key, slice, base, section.group, push, context));
    }
    return card;
}

// The card's place while its first figures are found: its title over a spinner.
QWidget* analyticsLoadingCard(const QWidget* context) {
    AppCard* card = nullptr;
    // Named differently from the finished card, so the two can be told apart.
    cardFrame(card, "AnalyticsCardLoading");
    card->addWidget(plainTextLabel(l10nOrEnglish(context).netWorthTitle(), TextStyle::titleSmall));
    auto* box = new QWidget;
    box->setMinimumHeight(120);
    auto* center = new QGridLayout(box);
    center->addWidget(new ProgressSpinner(36, box), 0, 0, Qt::AlignCenter);
    card->addWidget(box);
    return card;
}

// The analytics figures of a reports page, found on a worker for each run and summary; the card
// shows the last ones found (or its loading place) meanwhile. Lives as a child of the page.
class AnalyticsJob : public QObject {
public:
    static constexpr const char* kName = "reportsAnalyticsJob";
    // The callback has the page rebuild its card, which leads back to figuresFor() with the job
    // now ready. page_ is checked because a child is destroyed only after the page's own
    // destructor has run.
    explicit AnalyticsJob(ReportsPage* page)
        : QObject(page), page_(page), job_(this, [this] {
              if (page_) page_->rebuildForCard();
          }) {
        setObjectName(kName);
    }

    // Finds the page's job or makes it, so that one job and its last figures last through the
    // rebuilds of the card. The class has no Q_OBJECT macro, so the lookup goes by name and the
    // cast relies on that name being used for nothing else.
    static AnalyticsJob* of(ReportsPage& page) {
        // Only this class makes a child of that name.
        if (QObject* found = page.findChild<QObject*>(kName, Qt::FindDirectChildrenOnly))
            return static_cast<AnalyticsJob*>(found);
        return new AnalyticsJob(&page);
    }

    // The figures to show for this run and summary; nullptr while the first ones are found.
    std::shared_ptr<const AnalyticsFigures> figuresFor(std::shared_ptr<const KernelResult> kernel,
                                                       const PortfolioSummary& summary) {
        // The kernel pointer is copied here because the work below takes the parameter itself.
        Inputs inputs{kernel, &summary.holdings.vector(), &summary.accounts.vector()};
        // The work owns its share of the kernel result and a copy of the summary, so it does not
        // depend on the caller's reference while it runs.
        job_.ensure(std::move(inputs), [kernel = std::move(kernel), summary] {
            return std::make_shared<const AnalyticsFigures>(analyticsFigures(*kernel, summary));
        });
        // While a newer run is being worked out this is skipped, and the figures of the earlier
        // one are returned. After a failure last_ is null, so old figures do not pass for the new
        // run's.
        if (job_.ready()) {
            try {
                last_ = job_.value();
            } catch (...) {
                // Left out, as a card whose data failed.
                last_ = nullptr;
            }
        }
        return last_;
    }
    // With no figures to show, this tells a first load still under way, which gets the loading
    // card, from a failure, which gets none.
    bool pending() const { return job_.running(); }

private:
    // The run and the summary, by its shared lists.
    struct Inputs {
        std::shared_ptr<const KernelResult> kernel;
        // Only the addresses count and nothing is read through them: a list with the same holdings
        // at another address makes different inputs.
        const void* holdings = nullptr;
        const void* accounts = nullptr;
        // The kernel result is compared by pointer as well, so checking the inputs costs the same
        // for a ledger of any size.
        bool operator==(const Inputs&) const = default;
    };

    QPointer<ReportsPage> page_;
    WorkerJob<Inputs, std::shared_ptr<const AnalyticsFigures>> job_;
    std::shared_ptr<const AnalyticsFigures> last_;
};

}  // namespace

// Returns null when no taxonomy has anything to show, so the caller must check before adding the
// card.
QWidget* createTaxonomyAllocationSections(const PortfolioSummary& summary, const std::vector<TaxonomyRecord>& taxonomies,
                                          const std::vector<TaxonomyCategoryRecord>& categories,
                                          const std::map<std::string, std::map<std::string, std::string>>& assignments,
                                          ReportPush push, const QWidget* context) {
    std::vector<std::string> ids;
    for (const TaxonomyRecord& t : taxonomies) ids.push_back(t.id);
    const auto allocations = buildTaxonomyAllocation(assignments, summary.cash, summary.holdings, ids);
    // These point into allocations, which must stay alive and unchanged until the card is built.
    std::vector<const TaxonomyAllocation*> kept;
    // A taxonomy is kept only if something is assigned in it and it has slices; one without
    // assignments would merely show everything as unclassified.
    for (const TaxonomyAllocation& a : allocations)
        if (a.hasAssignments && !a.slices.empty()) kept.push_back(&a);
    if (kept.empty()) return nullptr;

    const AppLocalizations& l10n = l10nOrEnglish(context);
    const QString base = cardsQ(summary.baseCurrency);
    AppCard* card = nullptr;
    cardFrame(card, "TaxonomyAllocationSections");
    card->addWidget(plainTextLabel(l10n.taxonomySection(), TextStyle::titleSmall));
    for (const TaxonomyAllocation* a : kept) {
        const auto taxonomy = std::find_if(taxonomies.begin(), taxonomies.end(),
                                           [&](const TaxonomyRecord& t) { return t.id == a->taxonomyId; });
        auto* heading =
            plainTextLabel(taxonomyDisplayName(l10n, taxonomy->kind, cardsQ(taxonomy->name)), TextStyle::bodyMedium);
        heading->setObjectName("taxonomyHeading");
        heading->setStyleSheet(QStringLiteral("font-weight: 700;"));
        card->column()->addSpacing(spacing::sm);
        card->addWidget(heading);
        // Copied, since the allocation itself is const and cannot be sorted in place.
        std::vector<std::pair<std::string, AllocationSlice>> slices(a->slices.begin(), a->slices.end());
        // Largest value first. The sort is stable, so equal values keep their order: 50, 80, 50
        // becomes 80, then the first 50, then the second.
        std::stable_sort(slices.begin(), slices.end(),
                         [](const auto& x, const auto& y) { return x.second.value > y.second.value; });
        for (const auto& [key, slice] : slices) {
            // The key itself stays as the label when no category has that id.
            QString label = cardsQ(key);
            if (key == kUnclassifiedSlice) {
                label = l10n.taxonomyUnclassified();
            } else {
                for (const TaxonomyCategoryRecord& c : categories)
                    if (c.id == key) label = cardsQ(c.name);
            }
            // The prefix keeps these groups apart from the fixed ones of the analytics card: a
            // taxonomy with the id abc gives the group taxonomy:abc.
            card->addWidget(createAllocationLine(label, key, slice, base, "taxonomy:" + a->taxonomyId, push, context));
        }
    }
    return card;
}

// Shows fees, taxes and their total, then one line per label. The amounts are plain decimals
// without a currency, and no up or down colour is used.
QWidget* createChargesCard(const ChargesSummary& charges, const QWidget* context) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    AppCard* card = nullptr;
    cardFrame(card, "ChargesCard");
    auto* header = new QWidget;
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->addWidget(plainTextLabel(l10n.reportsCharges(), TextStyle::titleSmall), 1);
    QToolButton* copy = createIconButton(QStringLiteral("content_copy"), l10n.reportsChargeExport());
    copy->setObjectName("chargesCopy");
    // Made now and kept as text, because the charges are only borrowed for this call and the
    // button may be pressed much later.
    const std::string csv = charges.toCsv();
    QObject::connect(copy, &QToolButton::clicked, card, [card, csv] {
        // The clipboard holds the text when setText returns; the message follows only then, and only
        // while the card is on screen.
        QGuiApplication::clipboard()->setText(QString::fromStdString(csv));
        if (card->isVisible()) AppSnackbar::show(card, l10nOrEnglish(card).reportsChargeCopied());
    });
    hl->addWidget(copy);
    card->addWidget(header);
    auto* metrics = new QWidget;
    auto* flow = new FlowLayout(metrics, spacing::lg, spacing::sm);
    flow->addWidget(createReportMetric(l10n.reportsChargeFee(), cardsQ(plainDecimal(charges.fees)), std::nullopt, context));
    flow->addWidget(createReportMetric(l10n.reportsChargeTax(), cardsQ(plainDecimal(charges.taxes)), std::nullopt, context));
    flow->addWidget(
        createReportMetric(l10n.reportsChargeTotal(), cardsQ(plainDecimal(charges.total())), std::nullopt, context));
    card->addWidget(metrics);
    for (const auto& [label, amount] : charges.byLabel) {
        auto* row = new QWidget;
        row->setObjectName("chargeLine");
        auto* rl = new QHBoxLayout(row);
        rl->setContentsMargins(0, spacing::xs, 0, 0);
        rl->addWidget(plainTextLabel(cardsQ(label), TextStyle::bodyMedium), 1);
        auto* value = plainTextLabel(cardsQ(plainDecimal(amount)), TextStyle::bodyMedium);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        rl->addWidget(value);
        card->addWidget(row);
    }
    return card;
}

// Wraps the vector in a SharedList, the form the row painter of the other overload keeps for
// itself.
QWidget* createAllocationCard(const std::vector<HoldingResult>& holdings, const QWidget* context) {
    return createAllocationCard(SharedList<HoldingResult>(holdings), context);
}

// The doughnut and its legend show the first six holdings in the order given, while the rows below
// show the whole list. Nothing is sorted here, so the caller's order decides which six those are.
QWidget* createAllocationCard(const SharedList<HoldingResult>& holdings, const QWidget* context) {
    const AppLocalizations& l10n = l10nOrEnglish(context);
    AppCard* card = nullptr;
    cardFrame(card, "AllocationCard");
    card->addWidget(plainTextLabel(l10n.reportsAllocation(), TextStyle::titleSmall));

    auto* band = new QWidget;
    band->setFixedHeight(180);
    auto* bl = new QHBoxLayout(band);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->setSpacing(spacing::xl);
    auto* pie = new DoughnutChart(52, 36, 2);
    pie->setObjectName("allocationDoughnut");
    // Four holdings give four sectors, forty give six.
    const std::size_t shown = std::min<std::size_t>(holdings.size(), 6);
    std::vector<double> values;
    // An absent weight becomes 0 and is not skipped: a value left out would shift the later ones,
    // and they would no longer match the legend lines by position.
    for (std::size_t i = 0; i < shown; ++i) values.push_back(cardsFraction(holdings[i].weight).value_or(0));
    pie->setValues(values);
    bl->addWidget(pie, 0, Qt::AlignVCenter);
    auto* legend = new QWidget;
    legend->setObjectName("allocationLegend");
    auto* ll = new QVBoxLayout(legend);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->setSpacing(spacing::xs);
    ll->addStretch(1);
    for (std::size_t i = 0; i < shown; ++i) {
        auto* line = new QWidget;
        line->setObjectName("legendLine");
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(spacing::sm);
        // Takes the same index as the holding's value in the doughnut, which ties the line to its
        // sector.
        row->addWidget(new LegendDot(static_cast<qsizetype>(i)));
        auto* symbol = plainTextLabel(cardsQ(holdings[i].symbol), TextStyle::bodySmall);
        symbol->setMaximumWidth(120);
        row->addWidget(symbol);
        auto* weight = plainTextLabel(formatPercent(context, cardsFraction(holdings[i].weight)), TextStyle::bodySmall);
        weight->setStyleSheet(QStringLiteral("font-weight: 700;"));
        row->addWidget(weight);
        row->addStretch(1);
        ll->addWidget(line);
    }
    ll->addStretch(1);
    bl->addWidget(legend, 1);
    card->addWidget(band);

    auto* divider = new QFrame;
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: rgba(128, 128, 128, 0.3); border: none;"));
    card->addWidget(divider);
    // One row per holding of the whole list, which on a large portfolio runs to thousands: painted
    // rows, not a widget each.
    auto* rows = new PaintedRowList;
    rows->setObjectName("allocationRows");
    QFont textFont = rows->font();
    textFont.setPixelSize(14);
    QFont boldFont = textFont;
    boldFont.setWeight(QFont::Bold);
    // Name and weight share a line in two fonts, so the taller one sets its height.
    const int lineHeight = std::max(QFontMetrics(textFont).height(), QFontMetrics(boldFont).height());
    constexpr int kBarHeight = 6;
    constexpr int kValueWidth = 110;
    // A copy for the painter to hold: rows are painted long after this function has returned, when
    // the caller's list may be gone.
    const SharedList<HoldingResult> shared = holdings;
    // The row height is the gap above, the text line, the gap under it and the bar. The painter
    // adds up the same parts, so a change to one has to be made in both or the bar leaves its row.
    rows->setRows(
        static_cast<int>(shared.size()), spacing::sm + lineHeight + spacing::xs + kBarHeight,
        [rows, shared, textFont, boldFont, lineHeight](QPainter& p, int i, const QRect& r) {
            const HoldingResult& h = shared[static_cast<std::size_t>(i)];
            // Read at each paint, not captured, so the rows follow a change of theme.
            const ColorScheme& colors = Theme::of(rows).colors;
            const QRect line(r.left(), r.top() + spacing::sm, r.width(), lineHeight);
            const QString weight = formatPercent(rows, cardsFraction(h.weight));
            const int weightWidth = QFontMetrics(boldFont).horizontalAdvance(weight);
            // The name gets what the value column, the weight and two gaps leave. On a line of 400
            // with a weight 40 wide that is 250 less the gaps. On a very narrow card it stops at 0
            // instead of turning negative.
            const int nameWidth = std::max(0, line.width() - kValueWidth - weightWidth - 2 * spacing::sm);
            p.setPen(colors.onSurface);
            p.setFont(textFont);
            p.drawText(QRect(line.left(), line.top(), nameWidth, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                       elideAtWordBoundary(cardsQ(h.symbol) + QStringLiteral(" · ") + cardsQ(h.name),
                                                         QFontMetrics(textFont), nameWidth));
            // QRect::right() is the last pixel inside, hence the 1: a line from 0 with width 400
            // has right() 399, so the column starts at 290 and ends at 399.
            p.drawText(QRect(line.right() - kValueWidth + 1, line.top(), kValueWidth, lineHeight),
                       Qt::AlignRight | Qt::AlignVCenter, formatMoney(rows, h.marketValue, cardsQ(h.currency)));
            p.setFont(boldFont);
            p.drawText(QRect(line.left() + nameWidth + spacing::sm, line.top(), weightWidth, lineHeight),
                       Qt::AlignLeft | Qt::AlignVCenter, weight);
            p.setRenderHint(QPainter::Antialiasing);
            // bottom() is likewise the last pixel of the text line, so 1 is added before the gap.
            const QRectF bar(r.left(), line.bottom() + 1 + spacing::xs, r.width(), kBarHeight);
            QPainterPath track;
            track.addRoundedRect(bar, 4, 4);
            p.fillPath(track, withOpacity(colors.onSurface, 0.08));
            const double fill = proportionFill(cardsFraction(h.weight), bar.width());
            // A weight that gives no width leaves the bare track.
            if (fill > 0) {
                QPainterPath filled;
                filled.addRoundedRect(QRectF(bar.left(), bar.top(), fill, kBarHeight), 4, 4);
                p.fillPath(filled, colors.primary);
            }
        });
    card->addWidget(rows);
    return card;
}

namespace {

// The provider's data, or the fallback while it loads, after a failure, or when it cannot be read at all:
// the cards that need it are left out or show their empty texts.
template <class T, class H>
T watchedOr(ReportsPage& page, const H& handle, T fallback) {
    // The handle is watched through the page, so a fallback returned now gives way to the data on
    // a later rebuild. The data is copied out, since the pointer is good only while the local
    // value lives.
    try {
        const auto value = page.watchForCard(handle);
        if (!value.hasError())
            if (const T* data = value.valueOrNull()) return *data;
    } catch (...) {
    }
    return fallback;
}

}  // namespace

// The callbacks capture nothing and take all they need from the context, so the page can call them
// again at each rebuild.
ReportsPageCards summaryReportCards() {
    ReportsPageCards cards;
    cards.analytics = [](const ReportsCardContext& c) -> QList<QWidget*> {
        // Without a run the taxonomy sections wait too, although they are built from the summary.
        if (!c.kernel) return {};
        AnalyticsJob* job = AnalyticsJob::of(*c.page);
        const auto figures = job->figuresFor(c.kernel, c.summary);
        QList<QWidget*> out;
        // There are three outcomes: figures give the card, even if they are those of the run
        // before; a first load gives the spinner; a failure gives nothing, and the taxonomy
        // sections still follow.
        if (figures)
            out << analyticsCardOf(*figures, c.summary.baseCurrency, c.push, c.page);
        else if (job->pending())
            out << analyticsLoadingCard(c.page);
        // The system taxonomies are seeded before their categories are read.
        watchedOr(*c.page, taxonomyBootstrapProvider, false);
        const auto taxonomies = watchedOr(*c.page, taxonomiesProvider, std::vector<TaxonomyRecord>{});
        const auto categories = watchedOr(*c.page, taxonomyCategoriesProvider, std::vector<TaxonomyCategoryRecord>{});
        const auto assignments = watchedOr(*c.page, taxonomyAssignmentsProvider, TaxonomyAssignmentMap{});
        if (QWidget* sections =
                createTaxonomyAllocationSections(c.summary, taxonomies, categories, assignments, c.push, c.page))
            out << sections;
        return out;
    };
    cards.charges = [](const ReportsCardContext& c) -> QList<QWidget*> {
        const ChargesSummary charges = watchedOr(*c.page, chargesSummaryProvider, ChargesSummary{});
        // This is also where the empty fallback ends, so no card of zeros appears while the
        // charges load or after they fail.
        if (charges.lineCount == 0) return {};
        return {createChargesCard(charges, c.page)};
    };
    cards.allocation = [](const ReportsCardContext& c) -> QList<QWidget*> {
        // Without holdings there would be an empty ring over an empty list, so the card is left
        // out.
        if (c.summary.holdings.empty()) return {};
        return {createAllocationCard(c.summary.holdings, c.page)};
    };
    return cards;
}

}  // namespace qv
