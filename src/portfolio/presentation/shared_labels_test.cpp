/*
 * Checks the words, colours and rows that the portfolio screens share. Label functions are run
 * over tables of enum members and compared with the catalog getters, then with a few literal
 * translations. Colour tests fix how activity types and gains map to scheme or market colours,
 * including figures that round to zero. The last two tests put real widgets in a themed host:
 * first single tiles, then the painted list, whose row texts must equal those of tiles built from
 * the same holdings.
 */
#include "core/domain/account_type.h"
#include "core/domain/activity_type.h"
#include "core/domain/cost_basis_method.h"
#include "core/domain/instrument_type.h"
#include "core/formatting/finance_formatter.h"
#include "core/money/decimal.h"
#include "core/text/number_text.h"
#include "core/widgets/app_palette.h"
#include "core/widgets/forms/initials_avatar.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/market_colors.h"
#include "core/widgets/portfolio_colors.h"
#include "core/widgets/theme.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "portfolio/domain/taxonomy_kind.h"
#include "portfolio/presentation/account_labels.h"
#include "portfolio/presentation/activity_labels.h"
#include "portfolio/presentation/asset_labels.h"
#include "portfolio/presentation/taxonomy_labels.h"
#include "portfolio/presentation/widgets/holding_tile.h"
#include "support/themed_host.h"

#include <QLabel>
#include <QTest>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace qv {
namespace {

using LabelKey = QString (AppLocalizations::*)() const;

// The caller has to keep the returned pointer while it uses the catalog, since the tests take
// plain references to the object it owns.
std::shared_ptr<const AppLocalizations> catalogOf(const char16_t* tag) {
    return lookupAppLocalizations(l10n::Locale::fromTag(QStringView(tag)));
}

// Each table: the member, the catalog key it reads, the English text.
template <class E>
struct LabelRow {
    // Passed to the label function under test, and printed as an integer when a check fails.
    E member;
    // A pointer to the getter rather than its text, so that one row serves whichever catalog is
    // loaded.
    LabelKey key;
    // Written out as a literal so that a label function and a row sharing the same wrong key still
    // fail in English.
    const char* english;
};

// Rows are looked up by their own member, so their order is free. List each member once: the check
// compares the row count with the domain list, and a new member needs a new row here.
const std::vector<LabelRow<ActivityType>> kActivityTypes = {
    {ActivityType::buy, &AppLocalizations::typeBuy, "Buy"},
    {ActivityType::sell, &AppLocalizations::typeSell, "Sell"},
    {ActivityType::dividend, &AppLocalizations::typeDividend, "Dividend"},
    {ActivityType::interest, &AppLocalizations::typeInterest, "Interest"},
    {ActivityType::deposit, &AppLocalizations::typeDeposit, "Deposit"},
    {ActivityType::withdrawal, &AppLocalizations::typeWithdrawal, "Withdrawal"},
    {ActivityType::transferIn, &AppLocalizations::typeTransferIn, "Transfer in"},
    {ActivityType::transferOut, &AppLocalizations::typeTransferOut, "Transfer out"},
    {ActivityType::fee, &AppLocalizations::typeFee, "Fee"},
    {ActivityType::tax, &AppLocalizations::typeTax, "Tax"},
    {ActivityType::split, &AppLocalizations::typeSplit, "Split"},
    {ActivityType::credit, &AppLocalizations::typeCredit, "Credit"},
    {ActivityType::adjustment, &AppLocalizations::typeAdjustment, "Adjustment"},
    {ActivityType::unknown, &AppLocalizations::typeUnknown, "Unknown"},
};
// Most texts follow the member's name, but positionOpen reads "Open position / short" because the
// one label covers both cases.
const std::vector<LabelRow<ActivitySubtype>> kSubtypes = {
    {ActivitySubtype::drip, &AppLocalizations::activitySubtypeDrip, "DRIP"},
    {ActivitySubtype::stakingReward, &AppLocalizations::activitySubtypeStakingReward, "Staking reward"},
    {ActivitySubtype::dividendInKind, &AppLocalizations::activitySubtypeDividendInKind, "Dividend in kind"},
    {ActivitySubtype::bonus, &AppLocalizations::activitySubtypeBonus, "Bonus"},
    {ActivitySubtype::rebate, &AppLocalizations::activitySubtypeRebate, "Rebate"},
    {ActivitySubtype::refund, &AppLocalizations::activitySubtypeRefund, "Refund"},
    {ActivitySubtype::reimbursement, &AppLocalizations::activitySubtypeReimbursement, "Reimbursement"},
    {ActivitySubtype::optionExpiry, &AppLocalizations::activitySubtypeOptionExpiry, "Option expiry"},
    {ActivitySubtype::positionOpen, &AppLocalizations::activitySubtypePositionOpen, "Open position / short"},
    {ActivitySubtype::positionClose, &AppLocalizations::activitySubtypePositionClose, "Close position"},
    {ActivitySubtype::returnOfCapital, &AppLocalizations::activitySubtypeReturnOfCapital, "Return of capital"},
    {ActivitySubtype::notionalDistribution, &AppLocalizations::activitySubtypeNotionalDistribution,
     "Notional distribution"},
    {ActivitySubtype::conversionOut, &AppLocalizations::activitySubtypeConversionOut, "Conversion out"},
    {ActivitySubtype::conversionIn, &AppLocalizations::activitySubtypeConversionIn, "Conversion in"},
};
// The crypto and other rows read different keys from the instrument rows of the same name; a later
// test requires the two words to agree.
const std::vector<LabelRow<AccountType>> kAccountTypes = {
    {AccountType::securities, &AppLocalizations::typeSecurities, "Securities"},
    {AccountType::cash, &AppLocalizations::typeCash, "Cash"},
    {AccountType::creditCard, &AppLocalizations::typeCreditCard, "Credit card"},
    {AccountType::crypto, &AppLocalizations::typeCrypto, "Crypto"},
    {AccountType::other, &AppLocalizations::typeOther, "Other"},
};
// Three methods show their abbreviation, while wac is spelled out as "Weighted average".
const std::vector<LabelRow<CostBasisMethod>> kMethods = {
    {CostBasisMethod::fifo, &AppLocalizations::costBasisFifo, "FIFO"},
    {CostBasisMethod::lifo, &AppLocalizations::costBasisLifo, "LIFO"},
    {CostBasisMethod::hifo, &AppLocalizations::costBasisHifo, "HIFO"},
    {CostBasisMethod::wac, &AppLocalizations::costBasisWac, "Weighted average"},
};
// The text need not match the member's name: equity is shown as "Stock".
const std::vector<LabelRow<InstrumentType>> kInstruments = {
    {InstrumentType::equity, &AppLocalizations::instrumentsEquity, "Stock"},
    {InstrumentType::etf, &AppLocalizations::instrumentsEtf, "ETF"},
    {InstrumentType::fund, &AppLocalizations::instrumentsFund, "Fund"},
    {InstrumentType::bond, &AppLocalizations::instrumentsBond, "Bond"},
    {InstrumentType::crypto, &AppLocalizations::instrumentsCrypto, "Crypto"},
    {InstrumentType::fx, &AppLocalizations::instrumentsFx, "FX"},
    {InstrumentType::privateEquity, &AppLocalizations::instrumentsPrivateEquity, "Private equity"},
    {InstrumentType::property, &AppLocalizations::instrumentsProperty, "Property"},
    {InstrumentType::vehicle, &AppLocalizations::instrumentsVehicle, "Vehicle"},
    {InstrumentType::collectible, &AppLocalizations::instrumentsCollectible, "Collectible"},
    {InstrumentType::preciousMetal, &AppLocalizations::instrumentsPreciousMetal, "Precious metal"},
    {InstrumentType::liability, &AppLocalizations::instrumentsLiability, "Liability"},
    {InstrumentType::other, &AppLocalizations::instrumentsOther, "Other"},
};
// The custom row is the label of the kind itself; taxonomyDisplayName shows a custom taxonomy's
// own name instead.
const std::vector<LabelRow<TaxonomyKind>> kTaxonomyKinds = {
    {TaxonomyKind::assetClass, &AppLocalizations::taxonomyKindAssetClass, "Asset class"},
    {TaxonomyKind::sector, &AppLocalizations::taxonomyKindSector, "Sector"},
    {TaxonomyKind::region, &AppLocalizations::taxonomyKindRegion, "Region"},
    {TaxonomyKind::securityType, &AppLocalizations::taxonomyKindSecurityType, "Security type"},
    {TaxonomyKind::risk, &AppLocalizations::taxonomyKindRisk, "Risk"},
    {TaxonomyKind::custom, &AppLocalizations::taxonomyKindCustom, "Custom"},
};

// Every member of a table gives its key's text in the language, and its English text in English.
template <class E, class F>
void checkTable(const std::vector<LabelRow<E>>& rows, std::size_t members, F label, const char* name) {
    // A mismatch is reported without stopping, so the rows that do exist are still checked.
    EXPECT_EQ(rows.size(), members) << name;  // a member no row lists does not exist
    for (const char16_t* tag : {u"en", u"zh", u"ja"}) {
        // Held for the whole inner loop, because both the label call and the key call read from
        // it.
        const auto catalog = catalogOf(tag);
        for (const auto& row : rows) {
            const QString text = label(*catalog, row.member);
            // Calls the getter through the member pointer on this catalog, giving the expected
            // text in the same language as the label.
            EXPECT_EQ(text, ((*catalog).*row.key)()) << name << " " << int(row.member);
            // An empty translation would equal itself in the comparison above, so it needs its own
            // check.
            EXPECT_FALSE(text.isEmpty());
            // The view compares characters. Comparing the bare char16_t pointers would compare
            // addresses instead.
            if (QStringView(tag) == u"en") {
                EXPECT_EQ(text, row.english) << name << " " << int(row.member);
            }
        }
    }
}

TEST(SharedLabels, EveryTableInEnglishChineseAndJapanese) {
    // The expected counts come from the domain's own lists, so a member added there without a row
    // here fails on the count.
    checkTable(kActivityTypes, allActivityTypes().size(), activityTypeLabel, "activity type");
    checkTable(kSubtypes, allActivitySubtypes().size(), activitySubtypeLabel, "subtype");
    checkTable(kAccountTypes, allAccountTypes().size(), accountTypeLabel, "account type");
    checkTable(kMethods, allCostBasisMethods().size(), costBasisMethodLabel, "cost basis");
    checkTable(kInstruments, allInstrumentTypes().size(), instrumentTypeLabel, "instrument");
    checkTable(kTaxonomyKinds, allTaxonomyKinds().size(), taxonomyKindLabel, "taxonomy kind");

    // The table check compares a label with its own catalog, so a catalog holding the wrong
    // language would still pass. These literals tie a few Chinese and Japanese labels to actual
    // words.
    const auto zh = catalogOf(u"zh");
    EXPECT_EQ(activityTypeLabel(*zh, ActivityType::buy), "买入");
    EXPECT_EQ(accountTypeLabel(*zh, AccountType::securities), "证券");
    EXPECT_EQ(costBasisMethodLabel(*zh, CostBasisMethod::wac), "加权平均");
    EXPECT_EQ(activitySubtypeLabel(*zh, ActivitySubtype::positionOpen), "开仓 / 卖空");
    const auto ja = catalogOf(u"ja");
    EXPECT_EQ(instrumentTypeLabel(*ja, InstrumentType::equity), "株式");
    EXPECT_EQ(activityTypeLabel(*ja, ActivityType::transferIn), "振替入庫");
}

TEST(SharedLabels, SharedWordsAgreeInEveryLanguage) {
    // Covers more languages than the table check, among them zh_TW beside zh, as two keys can
    // drift apart in one translation alone.
    for (const char16_t* tag : {u"en", u"zh", u"zh_TW", u"ja", u"de", u"ko"}) {
        const auto catalog = catalogOf(tag);
        const AppLocalizations& l = *catalog;
        // The abbreviation stays the same in all six languages.
        EXPECT_EQ(instrumentTypeLabel(l, InstrumentType::etf), "ETF");
        // Account types and instrument types read separate keys here, so only this comparison
        // keeps the two translations in step.
        EXPECT_EQ(accountTypeLabel(l, AccountType::crypto), instrumentTypeLabel(l, InstrumentType::crypto));
        EXPECT_EQ(instrumentTypeLabel(l, InstrumentType::other), accountTypeLabel(l, AccountType::other));
        // The taxonomy kind and the dashboard's risk text are also separate keys that must carry
        // the same word.
        EXPECT_EQ(taxonomyKindLabel(l, TaxonomyKind::risk), l.dashboardHoldingsRisk());
    }
}

TEST(SharedLabels, TaxonomyDisplayNameShowsTheNameOnlyForCustomKinds) {
    const auto en = catalogOf(u"en");
    // A built-in kind ignores the name passed in: "My risk buckets" is dropped for the label
    // "Risk".
    EXPECT_EQ(taxonomyDisplayName(*en, "risk", "My risk buckets"), "Risk");
    // The stored spelling is asset_class with an underscore, unlike the enum member assetClass.
    EXPECT_EQ(taxonomyDisplayName(*en, "asset_class", "x"), taxonomyKindLabel(*en, TaxonomyKind::assetClass));
    // An unrecognised or empty stored kind is treated as custom, so the user's name still appears.
    EXPECT_EQ(taxonomyDisplayName(*en, "no-such-kind", "Themes"), "Themes");
    EXPECT_EQ(taxonomyDisplayName(*en, "", "Themes"), "Themes");
    // An empty custom name stays empty; it does not fall back to the label "Custom".
    EXPECT_EQ(taxonomyDisplayName(*en, "custom", ""), "");
}

TEST(SharedLabels, ActivityTypeColours) {
    const ColorScheme scheme = Theme::fallback().colors;
    // The three loops together name all fourteen activity types, six here, five in the next and
    // three in the last, so a changed colour group is noticed for any of them.
    for (ActivityType t : {ActivityType::sell, ActivityType::dividend, ActivityType::interest, ActivityType::deposit,
                           ActivityType::transferIn, ActivityType::credit})
        EXPECT_EQ(activityTypeColor(scheme, t), scheme.primary) << toString(t);
    // Types expected in the error colour. Buy belongs here and sell in the group above, so the
    // split is not one of profit against loss.
    for (ActivityType t : {ActivityType::buy, ActivityType::withdrawal, ActivityType::transferOut, ActivityType::fee,
                           ActivityType::tax})
        EXPECT_EQ(activityTypeColor(scheme, t), scheme.error) << toString(t);
    // Types expected in the muted colour, neither primary nor error.
    for (ActivityType t : {ActivityType::split, ActivityType::adjustment, ActivityType::unknown})
        EXPECT_EQ(activityTypeColor(scheme, t), scheme.onSurfaceVariant) << toString(t);
    // A default QColor is invalid, which stands for a scheme without the muted colour. The neutral
    // types must then fall back to onSurface.
    ColorScheme bare = scheme;
    bare.onSurfaceVariant = QColor();
    EXPECT_EQ(activityTypeColor(bare, ActivityType::split), scheme.onSurface);
}

TEST(SharedLabels, GainColourFollowsTheFigureAsShown) {
    const MarketColors m = MarketColors::forConvention(MarketColorConvention::greenUpRedDown, Brightness::light);
    // One figure with its display precision. With percent set, value is a fraction, so 0.003 means
    // 0.30%.
    struct Case {
        const char* value;
        int decimals;
        bool percent;
        QColor expected;
    };
    // The colour follows the rounded text, with halves going away from zero: -0.005 at two
    // decimals shows as -0.01 and is down, while -0.004 shows as 0.00 and is neutral. Percent
    // figures are scaled by 100 before rounding, so -0.00005 becomes -0.005% and shows as -0.01%,
    // which is down.
    const std::vector<Case> cases = {
        {"-0.004", 2, false, m.neutral},   // "0.00", not a loss
        {"0.004", 2, false, m.neutral},    // "0.00", not a gain
        {"-0.005", 2, false, m.down},      // "-0.01"
        {"0.005", 2, false, m.up},
        {"-0.4", 0, false, m.neutral},     // whole units: "0"
        {"-0.00004", 2, true, m.neutral},  // "0.00%"
        {"0.00004", 2, true, m.neutral},
        {"-0.00005", 2, true, m.down},     // "-0.01%"
        {"0.003", 2, true, m.up},          // "0.30%": a real gain at percent precision
        {"-0.004", 0, true, m.neutral},    // "0%"
        {"-0.006", 0, true, m.down},       // "-1%"
    };
    for (const auto& c : cases) {
        // Built from text so that halfway cases are exact. As a double, 0.005 would already lie
        // slightly to one side of the half.
        const Decimal value(c.value);
        const QColor got = c.percent ? percentGainColor(m, value, c.decimals) : gainColor(m, value, c.decimals);
        EXPECT_EQ(got, c.expected) << c.value << " at " << c.decimals << (c.percent ? " percent" : "");
    }
}

TEST(SharedLabels, GainColourFollowsTheSignAndTheConvention) {
    const MarketColors greenUp = MarketColors::forConvention(MarketColorConvention::greenUpRedDown, Brightness::light);
    // A missing gain and a zero gain share the neutral grey, given here as numbers so that a
    // change to the palette shows up.
    EXPECT_EQ(gainColor(greenUp, std::nullopt), QColor(0x8E, 0x8E, 0x93));
    EXPECT_EQ(gainColor(greenUp, Decimal("0.000")), QColor(0x8E, 0x8E, 0x93));
    // A negative zero must not count as a loss.
    EXPECT_EQ(gainColor(greenUp, Decimal("-0")), greenUp.neutral);
    EXPECT_EQ(gainColor(greenUp, Decimal("-0.01")), greenUp.down);
    // Needs the four decimals: at two, 0.0001 would show as 0.00 and be neutral.
    EXPECT_EQ(gainColor(greenUp, Decimal("0.0001"), 4), greenUp.up);
    // Thirty digits before the point do not fit a 64-bit integer, so the sign test must work on
    // the full decimal.
    EXPECT_EQ(gainColor(greenUp, Decimal("123456789012345678901234567890.5")), greenUp.up);
    const MarketColors redUp = MarketColors::forConvention(MarketColorConvention::redUpGreenDown, Brightness::dark);
    EXPECT_EQ(gainColor(redUp, Decimal("5")), redUp.up);
    // Switching the convention swaps the two colours within one brightness: up under
    // redUpGreenDown is down under greenUpRedDown.
    EXPECT_EQ(redUp.up.name(), MarketColors::forConvention(MarketColorConvention::greenUpRedDown, Brightness::dark).down.name());
    EXPECT_NE(gainColor(redUp, Decimal("5")), gainColor(redUp, Decimal("-5")));
}

// Sets no market value, gain, weight or day change, so a holding straight from here is unpriced.
// The average cost works out as 1500 / 10 = 150.00.
HoldingResult tileHolding(const std::string& symbol) {
    HoldingResult h;
    h.assetId = "asset-" + symbol;
    h.symbol = symbol;
    h.currency = "USD";
    h.quantity = Decimal("10");
    h.costBasis = Decimal("1500");
    return h;
}

TEST(SharedLabels, HoldingTileRowAndNavigation) {
    test::ThemedHost host(Brightness::light, QStringLiteral("en"), QSize(640, 200));
    const auto en = catalogOf(u"en");
    const l10n::Locale locale(u"en");

    // The lower-case symbol tells two rules apart: the title keeps it as "aapl", while the avatar
    // shows capitals.
    HoldingResult priced = tileHolding("aapl");
    priced.marketValue = Decimal("1700");
    priced.unrealized = Decimal("200");
    priced.weight = Decimal("0.25");
    priced.dayChange = Decimal("12.5");
    priced.dayChangePct = Decimal("0.0074");
    // Money is expected as literal text, but the percentages go through formatPercent, so this
    // fixes the order, signs and separators rather than the percent digits.
    EXPECT_EQ(holdingTileSubtitle(*en, locale, priced),
              "10 @ $150.00 · Weight " + formatPercent(locale, 0.25) + " · Today +$12.50 (" +
                  formatPercent(locale, 0.0074, {.decimalDigits = {}, .signedValue = true}) + ")");
    // Without weight and day change those parts disappear along with their separators.
    HoldingResult bare = tileHolding("V");
    EXPECT_EQ(holdingTileSubtitle(*en, locale, bare), "10 @ $150.00");

    std::string opened;
    int edits = 0;
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    // This tile gets an edit callback and the next one does not, which decides whether the edit
    // button exists.
    auto* tile = new HoldingTile(priced, [&opened](const std::string& id) { opened = id; }, [&edits] { ++edits; });
    auto* plain = new HoldingTile(bare, [&opened](const std::string& id) { opened = id; });
    column->addWidget(tile);
    column->addWidget(plain);
    host.setContent(page);
    host.show();
    // Lets the pending show and layout events run first, because the clicks below depend on the
    // widgets' final places.
    test::drainEvents();

    EXPECT_EQ(tile->findChild<InitialsAvatar*>()->text(), "AA");
    EXPECT_EQ(plain->findChild<InitialsAvatar*>()->text(), "V");
    EXPECT_EQ(tile->row()->title(), "aapl");
    EXPECT_EQ(tile->marketValueText(), "$1,700.00");
    EXPECT_EQ(tile->secondLineText(), "+$200.00");
    // Without a market value the tile shows a dash and "No price" rather than a zero.
    EXPECT_EQ(plain->marketValueText(), "\u2014");
    EXPECT_EQ(plain->secondLineText(), "No price");
    EXPECT_EQ(plain->findChild<QToolButton*>("holdingEdit"), nullptr);

    auto* edit = tile->findChild<QToolButton*>("holdingEdit");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->toolTip(), "Edit");
    QTest::mouseClick(edit, Qt::LeftButton);
    EXPECT_EQ(edits, 1);
    EXPECT_TRUE(opened.empty());  // the edit button does not open the asset
    // Clicks near the left edge of the row, away from the figures on the right.
    QTest::mouseClick(plain->row(), Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(opened, "asset-V");
    EXPECT_FALSE(host.save("holding_tile_rows").isEmpty());
}

// The painted list shows what the tiles show, row for row, without a widget per row; a click or Enter on
// a row opens its asset once.
TEST(SharedLabels, HoldingListPaintsTheTilesRowsAndOpensTheirAssets) {
    HoldingResult priced = tileHolding("aapl");
    priced.marketValue = Decimal("1700");
    priced.unrealized = Decimal("200");
    priced.weight = Decimal("0.25");
    HoldingResult bare = tileHolding("V");
    // Row 0 is priced and row 1 is not, so comparing those two covers both forms of the second
    // line.
    SharedList<HoldingResult> many;
    many.push_back(priced);
    many.push_back(bare);
    // 998 generated rows on top of the two above make the 1000 that the height check expects.
    for (int i = 0; i < 998; ++i) many.push_back(tileHolding("S" + intText(i)));
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        test::ThemedHost host(brightness, QStringLiteral("en"), QSize(640, 260));
        // Collects every call, so a row that opened twice for one click would show as an extra
        // entry.
        std::vector<std::string> opened;
        auto* list = new HoldingList([&opened](const std::string& id) { opened.push_back(id); });
        list->setHoldings(many);
        auto* scroll = new QScrollArea;
        // The scroll area sets the list's width, while the height stays the one the list fixed for
        // itself.
        scroll->setWidgetResizable(true);
        scroll->setWidget(list);
        host.setContent(scroll);
        host.show();
        test::drainEvents();

        // The list is as tall as all its rows together, leaving the scrolling to the area around
        // it.
        EXPECT_EQ(list->height(), 1000 * HoldingList::kRowHeight);
        EXPECT_TRUE(list->findChildren<QLabel*>().isEmpty());
        for (int row : {0, 1}) {
            // The host is the parent so that the tile takes the same theme and language as the
            // list. It is never shown: its constructor already fills in the texts.
            HoldingTile tile(many[static_cast<std::size_t>(row)], {}, {}, &host);
            const QStringList texts = list->rowTexts(row);
            // Stops here on a wrong size, since the lines below index into the list.
            ASSERT_EQ(texts.size(), 4);
            EXPECT_EQ(texts[0], tile.row()->title());
            EXPECT_EQ(texts[1], tile.row()->subtitle());
            EXPECT_EQ(texts[2], tile.marketValueText());
            EXPECT_EQ(texts[3], tile.secondLineText());
        }
        // 20 pixels past one row height lands inside the second row, which is asset-V.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(40, HoldingList::kRowHeight + 20));
        EXPECT_EQ(opened, std::vector<std::string>{"asset-V"});
        list->setFocus();
        // Makes row 0 current so that Return has a different row to open than the one just
        // clicked.
        list->setCurrentIndex(list->model()->index(0, 0));
        QTest::keyClick(list, Qt::Key_Return);
        // Exactly two entries, in this order, show that the click and the key press each opened
        // one asset once.
        EXPECT_EQ(opened, (std::vector<std::string>{"asset-V", "asset-aapl"}));
        EXPECT_FALSE(host.save("holding_list_rows").isEmpty());
    }
}

}  // namespace
}  // namespace qv
