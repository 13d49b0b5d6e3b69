/*
 * Checks the percent text and the report cards against a demo ledger and hand-made figures. The
 * card tests share a fixture that settles the ledger in a container, builds the portfolio summary
 * from the result and collects pushed locations in a list. Cards are shown in a themed host,
 * searched by object name and then clicked or read; locations, label texts, row counts and the
 * clipboard are compared with what is expected. Tests that need the settled result assert it
 * first, because the fixture's constructor lets a missing one pass.
 */
#include "features/reports/presentation/report_cards.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/database/tables/taxonomy_category_records.h"
#include "core/database/tables/taxonomy_records.h"
#include "core/widgets/charts/bar_chart.h"
#include "core/widgets/charts/doughnut_chart.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/painted_row_list.h"
#include "features/reports/presentation/report_cards_format.h"
#include "kernel/aggregate.h"
#include "kernel/analytics.h"
#include "kernel/portfolio_kernel.h"
#include "portfolio/domain/charges_summary.h"
#include "support/database_fixture.h"
#include "support/demo_ledger.h"
#include "support/scoped_time_zone.h"
#include "support/screens.h"
#include "support/themed_host.h"

namespace qv {
namespace {

// The rows cover sign, rounding and the absent value: 0.123456 × 100 is 12.3456 and rounds to
// "12.35", while -0.00001 and 0.00004 both round to zero and lose their sign. A failing row prints
// its input, with -999 standing for the absent one.
TEST(ReportPercentText, SignedUnsignedAndAbsent) {
    const struct {
        std::optional<double> value;
        bool signedValue;
        const char* text;
    } cases[] = {
        {0.1234, true, "+12.34%"},  {-0.5, true, "-50.00%"},   {0, true, "0.00%"},
        {std::nullopt, true, "\u2014"}, {0.2, false, "20.00%"}, {-0.2, false, "-20.00%"},
        {-0.00001, true, "0.00%"},  {0.00004, true, "0.00%"},  {1.5, true, "+150.00%"},
        {0.123456, true, "+12.35%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reportPercentText(c.value, c.signedValue), c.text) << c.value.value_or(-999) << " " << c.signedValue;
}

HoldingResult cardHolding(const char* symbol, std::optional<const char*> weight) {
    HoldingResult h;
    h.symbol = symbol;
    h.name = std::string(symbol) + " Corp";
    h.currency = "USD";
    h.marketValue = Decimal("1000");
    // Left unset for nullopt, so that a card can be given a holding without a weight.
    if (weight) h.weight = Decimal(*weight);
    return h;
}

class ReportCardsTest : public ::testing::Test {
protected:
    // A GoogleTest ASSERT cannot be used in a constructor, so a null result just leaves the
    // summary at its defaults here.
    ReportCardsTest() {
        container = std::make_unique<ProviderContainer>(ledger.overrides());
        result = ledger.settle(*container);
        if (result) summary = buildPortfolioSummary(*result);
    }
    // The card in a themed host, so that it shows as the page would.
    std::unique_ptr<test::ThemedHost> host(QWidget* card, Brightness brightness = Brightness::light) {
        auto h = std::make_unique<test::ThemedHost>(brightness, "en", QSize(900, 820));
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        layout->addWidget(card);
        // The stretch takes up the height left over in the host, so the card is not pulled to fill
        // it.
        layout->addStretch(1);
        h->setContent(column);
        h->show();
        test::drainEvents();
        return h;
    }

    // Members are built in this order and destroyed in reverse: the zone is set before the ledger
    // exists, and the container goes before the ledger whose overrides it was made with.
    testing::ScopedTimeZone zone{"UTC"};
    testing::DemoLedger ledger;
    std::unique_ptr<ProviderContainer> container;
    std::shared_ptr<const KernelResult> result;
    PortfolioSummary summary;
    std::vector<std::string> pushed;
    ReportPush push = [this](const std::string& location) { pushed.push_back(location); };
};

TEST_F(ReportCardsTest, AnalyticsCardLinksAndAllocationSections) {
    ASSERT_NE(result, nullptr);
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        // The anchor is put in the themed host before the card is made, so the card gets a context
        // widget that already sits under the light or dark theme.
        auto* anchor = new QWidget;
        auto h = host(anchor, brightness);
        QWidget* card = createAnalyticsCard(*result, summary, push, anchor);
        anchor->setLayout(new QVBoxLayout);
        anchor->layout()->addWidget(card);
        test::drainEvents();
        QStringList routes;
        for (auto* b : card->findChildren<QPushButton*>("reportLink")) routes << b->property("route").toString();
        EXPECT_EQ(routes, (QStringList{"/reports/income", "/reports/net-worth", "/reports/accounts", "/reports/daily-pnl",
                                       "/reports/symbol", "/reports/realized"}));
        // Class, type, risk and custom: the demo's assets have no risk or custom group, so those read
        // "unknown" and "cash".
        EXPECT_EQ(card->findChildren<QLabel*>("allocationHeading").size(), 4);
        EXPECT_FALSE(test::saveScreen(h.get(), QString("report_analytics_card_data_") +
                                                   (brightness == Brightness::light ? "light" : "dark"))
                         .isEmpty());
        // The list is shared by both passes of the loop; without this the dark pass would read the
        // light pass's location.
        pushed.clear();
        // More than one section can hold a "cash" line, so the loop stops at the first, which is
        // expected to belong to the class section.
        for (auto* line : card->findChildren<ListRow*>("allocationLine"))
            if (line->title() == "cash") {
                emit line->clicked();
                break;
            }
        ASSERT_FALSE(pushed.empty());
        EXPECT_EQ(pushed.front(), "/reports/allocation?group=class&key=cash");
    }
    // A key with a space and "&" arrives intact.
    AllocationSlice slice{Decimal("10"), Decimal("0.5")};
    // Built without a parent, so the test deletes it itself. A bare "&" would end the key
    // parameter, hence "A & B" has to become "A%20%26%20B".
    auto* line = qobject_cast<ListRow*>(createAllocationLine("A & B", "A & B", slice, "USD", "custom", push, nullptr));
    pushed.clear();
    emit line->clicked();
    EXPECT_EQ(pushed, (std::vector<std::string>{"/reports/allocation?group=custom&key=A%20%26%20B"}));
    delete line;
}

TEST_F(ReportCardsTest, TaxonomySectionsOnlyForTaxonomiesWithAssignments) {
    ASSERT_NE(result, nullptr);
    TaxonomyRecord style;
    style.id = "tx-style";
    style.name = "Style";
    style.kind = "custom";
    TaxonomyRecord empty = style;
    empty.id = "tx-empty";
    TaxonomyCategoryRecord growth;
    growth.id = "cat-growth";
    growth.taxonomyId = "tx-style";
    growth.name = "Growth";
    // With no assignments both taxonomies drop out, and the result is nullptr rather than an empty
    // card.
    EXPECT_EQ(createTaxonomyAllocationSections(summary, {style, empty}, {growth}, {}, push, nullptr), nullptr);
    const std::string apple = summary.holdings.at(0).assetId;
    // Assignments go from asset id to taxonomy id to category id. One asset is filed under
    // "tx-style", so "tx-empty" still gets no heading.
    QWidget* card = createTaxonomyAllocationSections(summary, {style, empty}, {growth},
                                                     {{apple, {{"tx-style", "cat-growth"}}}}, push, nullptr);
    ASSERT_NE(card, nullptr);
    auto h = host(card);
    const auto headings = card->findChildren<QLabel*>("taxonomyHeading");
    ASSERT_EQ(headings.size(), 1);
    EXPECT_EQ(headings[0]->text(), "Style");
    QStringList titles;
    for (auto* line : card->findChildren<ListRow*>("allocationLine")) titles << line->title();
    // Largest first: what is not "Growth" (the rest and the cash) outweighs one holding.
    EXPECT_EQ(titles, (QStringList{"Unclassified", "Growth"}));
    pushed.clear();
    // Index 1 is "Growth" in the order checked above. The location carries the taxonomy and
    // category ids, not their names.
    emit card->findChildren<ListRow*>("allocationLine")[1]->clicked();
    EXPECT_EQ(pushed, (std::vector<std::string>{"/reports/allocation?group=taxonomy:tx-style&key=cat-growth"}));
}

TEST_F(ReportCardsTest, ChargesCardCopiesItsCsv) {
    ChargesSummary charges;
    charges.fees = Decimal("15");
    charges.taxes = Decimal("2.5");
    charges.byLabel = {{"Commission", Decimal("15")}, {"Stamp duty", Decimal("2.5")}};
    charges.lineCount = 3;
    QWidget* card = createChargesCard(charges, nullptr);
    auto h = host(card);
    QStringList values;
    for (auto* l : card->findChildren<QLabel*>("metricValue")) values << l->text();
    // Fees, taxes and their sum: 15 + 2.5 = 17.5.
    EXPECT_EQ(values, (QStringList{"15", "2.5", "17.5"}));  // plain, without a currency
    EXPECT_EQ(card->findChildren<QWidget*>("chargeLine").size(), 2);
    // Emptied first so that text left from before cannot satisfy the comparison.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(card->findChild<QToolButton*>("chargesCopy"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), charges.toCsv());
    EXPECT_FALSE(test::saveScreen(h.get(), "report_charges_card_data_light").isEmpty());
}

TEST_F(ReportCardsTest, AllocationCardShowsSixInTheDoughnutAndEveryHoldingAsABar) {
    std::vector<HoldingResult> holdings;
    // The weights include one above 1, an absent one and a negative one. By size, AAA to FFF take
    // the doughnut's six places, while GGG, HHH and III are left to the rows.
    for (const auto& [symbol, weight] : std::vector<std::pair<const char*, std::optional<const char*>>>{
             {"AAA", "1.2"}, {"BBB", "0.3"}, {"CCC", "0.2"}, {"DDD", "0.1"}, {"EEE", "0.05"},
             {"FFF", "0.03"}, {"GGG", "0.02"}, {"HHH", std::nullopt}, {"III", "-0.1"}})
        holdings.push_back(cardHolding(symbol, weight));
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        QWidget* card = createAllocationCard(holdings, nullptr);
        auto h = host(card, brightness);
        EXPECT_EQ(card->findChild<DoughnutChart*>("allocationDoughnut")->values().size(), 6u);
        EXPECT_EQ(card->findChildren<QWidget*>("legendLine").size(), 6);
        // Every holding has its row, the ones past the doughnut's six too.
        const auto* rows = card->findChild<PaintedRowList*>("allocationRows");
        ASSERT_NE(rows, nullptr);
        EXPECT_EQ(rows->rowCount(), 9);
        // The list must be tall enough for all nine rows at once.
        EXPECT_GE(rows->height(), 9 * rows->rowHeight());
        EXPECT_FALSE(test::saveScreen(h.get(), QString("report_allocation_card_data_") +
                                                   (brightness == Brightness::light ? "light" : "dark"))
                         .isEmpty());
    }
    // From the real summary too.
    ASSERT_NE(result, nullptr);
    QWidget* real = createAllocationCard(summary.holdings, nullptr);
    auto h = host(real);
    EXPECT_EQ(real->findChild<PaintedRowList*>("allocationRows")->rowCount(), static_cast<int>(summary.holdings.size()));
}

}  // namespace
}  // namespace qv
