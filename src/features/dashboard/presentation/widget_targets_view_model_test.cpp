/*
 * Checks the rules behind the targets page on plain values, without a window, database or event
 * loop. A small workspace passes through collecting and grouping, and the groups then feed the
 * label and filter tests. Value texts and draft rules are run from tables with one row per case.
 * Records and widgets come from short builders that set the fields a rule reads and leave the rest
 * at their defaults.
 */
#include "features/dashboard/presentation/widget_targets_view_model.h"

#include "core/money/decimal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

using TargetsO = DashboardOrientation;

// Passing no logical id leaves the widget to be grouped under its own id, which the w1 cases
// depend on.
DashboardWidgetInstance targetsVmWidget(const std::string& id, const std::string& type,
                                        std::optional<std::string> logicalId) {
    DashboardWidgetInstance w;
    w.id = id;
    w.type = type;
    w.logicalId = std::move(logicalId);
    return w;
}

// The widgets are placed out of order, w9 before w1 and home before custom1, so an unsorted result
// would not match. The spaces in " core " test that the effective id is trimmed before grouping.
DashboardWorkspace targetsVmWorkspace() {
    auto ws = DashboardWorkspace::defaults(std::nullopt, DateTime());
    // findTab's result is copied, edited and handed back through withTab, which returns a new
    // workspace; editing the copy alone would have no effect on ws.
    auto home = *ws.findTab("home");
    home.portrait.configured = true;
    home.portrait.widgets = {targetsVmWidget("w9", "holdings_detail", "core"),
                             targetsVmWidget("w1", "holdings_weight", std::nullopt)};
    home.landscape.configured = true;
    home.landscape.widgets = {targetsVmWidget("w3", "holdings_detail", " core ")};
    auto custom1 = *ws.findTab("custom1");
    custom1.portrait.configured = true;
    custom1.portrait.widgets = {targetsVmWidget("w2", "holdings_detail", "core")};
    return ws.withTab(home, DateTime()).withTab(custom1, DateTime());
}

// The kind comes before the currency in the arguments, so a row with a currency alone has to pass
// std::nullopt for the kind. The value is given as text so that the decimal is exactly what the
// row says.
WidgetTargetRecord targetsVmTarget(const std::string& id, const std::string& logicalId, const std::string& subject,
                                   const std::string& key, const char* value, std::optional<std::string> kind = {},
                                   std::optional<std::string> currency = {}) {
    WidgetTargetRecord r;
    r.id = id;
    r.logicalId = logicalId;
    r.subjectKey = subject;
    r.targetKey = key;
    r.targetValue = Decimal::fromText(value);
    r.valueKind = std::move(kind);
    r.currency = std::move(currency);
    return r;
}

// Ids keep the order of the input, so comparing them checks the order of a filter's result as well
// as its content.
std::vector<std::string> targetsVmIds(const std::vector<WidgetTargetRecord>& targets) {
    std::vector<std::string> ids;
    for (const auto& t : targets) ids.push_back(t.id);
    return ids;
}

TEST(WidgetTargetsViewModelTest, WidgetsAreSortedAndGroupedByEffectiveLogicalId) {
    const auto refs = collectWidgetTargetRefs(targetsVmWorkspace());
    std::vector<std::string> paths;
    for (const auto& r : refs) paths.push_back(r.path());
    // custom1 sorts before home, landscape before portrait, and within home's portrait w1 before
    // w9, the reverse of how they were placed.
    EXPECT_EQ(paths, (std::vector<std::string>{"custom1/portrait/holdings_detail/w2",
                                               "home/landscape/holdings_detail/w3",
                                               "home/portrait/holdings_weight/w1", "home/portrait/holdings_detail/w9"}));
    const auto groups = groupWidgetTargetRefs(refs);
    // Checked with ASSERT because at() below would throw if the group were missing.
    ASSERT_EQ(groups.count("core"), 1u);
    EXPECT_EQ(groups.at("core").size(), 3u);  // the trimmed logical id joins the landscape widget
    EXPECT_EQ(groups.at("core").front().tabId, "custom1");
    ASSERT_EQ(groups.count("w1"), 1u);  // no logical id: the widget id
    // The group holds w2, w3 and w9. The first in sorted order is w2 on custom1, and "+2" stands
    // for the other two.
    EXPECT_EQ(widgetTargetLogicalIdOptionLabel("core", &groups.at("core")),
              "core · holdings_detail · custom1/portrait +2");
    EXPECT_EQ(widgetTargetLogicalIdOptionLabel("w1", &groups.at("w1")), "w1 · holdings_weight · home/portrait");
    EXPECT_EQ(widgetTargetLogicalIdOptionLabel("gone", nullptr), "gone");
}

TEST(WidgetTargetsViewModelTest, FiltersBySelectionsAndSearchAcrossAssetsAndWidgets) {
    const auto groups = groupWidgetTargetRefs(collectWidgetTargetRefs(targetsVmWorkspace()));
    AssetRecord apple;
    apple.id = "asset-1";
    apple.symbol = "AAPL";
    apple.name = "Apple Inc.";
    const auto assets = indexWidgetTargetAssets({apple});
    // Each target covers a different way of matching. t1 names an asset and is used by three
    // widgets. t2 has no widget, subject or kind. t3 belongs to w1 through that widget's own id,
    // and its subject is not an asset id.
    const std::vector<WidgetTargetRecord> targets{
        targetsVmTarget("t1", "core", "asset-1", "take_profit", "220", "price", "USD"),
        targetsVmTarget("t2", "orphan", "", "weight", "0.25"),
        targetsVmTarget("t3", "w1", "risk:low", "weight", "0.5", "ratio"),
    };
    // The rows with "all" twice test the search alone and the others test a selection, once
    // together with a search. The "ratio" row leaves out t2, whose key is weight but which has no
    // stored kind. "holdings_weight" finds t3 through its widget, while the bare key "weight" in
    // t2 is not enough.
    struct Case {
        std::string key, kind;
        QString search;
        std::vector<std::string> ids;
    } cases[] = {
        {"all", "all", "", {"t1", "t2", "t3"}},
        {"weight", "all", "", {"t2", "t3"}},
        {"all", "ratio", "", {"t3"}},
        {"all", "all", "  APPLE ", {"t1"}},           // the subject's asset name
        {"all", "all", "custom1", {"t1"}},            // a tab of the target's widgets
        {"all", "all", "holdings_weight", {"t3"}},    // a widget type
        {"all", "all", "0.25", {"t2"}},               // the value
        {"all", "all", "usd", {"t1"}},                // the currency
        {"weight", "all", "orphan", {"t2"}},
        {"all", "all", "nothing like this", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(targetsVmIds(filterWidgetTargets(targets, {c.key, c.kind, c.search}, groups, assets)), c.ids)
            << c.key << " " << c.kind << " " << c.search.toStdString();
    // t2 and t3 share the key weight, which is listed once.
    EXPECT_EQ(widgetTargetKeyOptions(targets, "all"), (std::vector<std::string>{"all", "take_profit", "weight"}));
    // With no targets at all the selected key still has to be offered.
    EXPECT_EQ(widgetTargetKeyOptions({}, "stop_loss"), (std::vector<std::string>{"all", "stop_loss"}));
}

TEST(WidgetTargetsViewModelTest, ValueTexts) {
    auto percent = [](double f) { return QString::number(f * 100) + " %"; };
    // Rows three to five separate the key from the kind: "weight" and "percent" without a kind
    // read as ratios, the second in spite of its EUR, while an explicit count overrides the key.
    // The last two rows show that an absent and an unknown kind treat a currency alike.
    struct Case {
        WidgetTargetRecord target;
        QString text;
    } cases[] = {
        {targetsVmTarget("a", "l", "", "take_profit", "220.5", "price", "USD"), "220.5 USD"},
        {targetsVmTarget("a", "l", "", "take_profit", "220", "amount"), "220"},
        {targetsVmTarget("a", "l", "", "weight", "0.25"), "0.25 (25 %)"},
        {targetsVmTarget("a", "l", "", "percent", "0.5", std::nullopt, "EUR"), "0.5 (50 %)"},
        {targetsVmTarget("a", "l", "", "weight", "3", "count"), "3"},
        {targetsVmTarget("a", "l", "", "limit", "7", std::nullopt, "CHF"), "7 CHF"},
        {targetsVmTarget("a", "l", "", "limit", "7", "odd", "CHF"), "7 CHF"},
    };
    for (const auto& c : cases) EXPECT_EQ(widgetTargetValueText(c.target, percent), c.text) << c.text.toStdString();
}

TEST(WidgetTargetsViewModelTest, DraftRules) {
    // Starts from a draft that passes the logical id and key rules, so the kind, value and
    // currency of a row decide its outcome. The subject is manual with no text, which is allowed,
    // and the spaces around the key test trimming.
    auto draft = [](std::optional<std::string> kind, QString value, QString currency = "USD") {
        WidgetTargetDraft d;
        d.pickedLogicalId = "core";
        d.pickedSubject = kWidgetTargetsManual;
        d.targetKeyText = " take_profit ";
        d.valueKind = std::move(kind);
        d.valueText = std::move(value);
        d.currencyText = std::move(currency);
        return d;
    };
    using E = WidgetTargetDraftError;
    // The rows sit on both sides of each limit: 1 against 1.5 and -0.1 for a ratio, 2.0 against
    // 2.5 for a count. "-3" passes because an unspecified kind has no range, and "1e" fails under
    // an unknown kind because the number has to parse whatever the kind is.
    struct Case {
        WidgetTargetDraft draft;
        std::optional<E> error;
    } cases[] = {
        {draft("amount", "0"), E::invalidValue},
        {draft("amount", "5", "  "), E::currencyRequired},
        {draft("price", "-1"), E::invalidValue},
        {draft("amount", "abc"), E::invalidValue},
        {draft("ratio", "1.5", ""), E::ratioRange},
        {draft("ratio", "-0.1", ""), E::ratioRange},
        {draft("ratio", "1", ""), std::nullopt},
        {draft("count", "2.5", ""), E::countInteger},
        {draft("count", "2.0", ""), std::nullopt},
        {draft(std::nullopt, "-3", ""), std::nullopt},
        {draft("odd", "1e", ""), E::invalidValue},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkWidgetTargetDraft(c.draft).error, c.error)
            << c.draft.valueKind.value_or("-") << " " << c.draft.valueText.toStdString();

    // Repairs one field and breaks the next, which shows that a blank logical id and a blank key
    // give different errors. The manual choice makes the check read the typed text instead of the
    // picked id.
    auto manual = draft("amount", "5");
    manual.pickedLogicalId = kWidgetTargetsManual;
    manual.logicalIdText = "  ";
    EXPECT_EQ(checkWidgetTargetDraft(manual).error, E::invalidValue);
    manual.logicalIdText = " typed ";
    manual.targetKeyText = " ";
    EXPECT_EQ(checkWidgetTargetDraft(manual).error, E::targetKeyRequired);

    // Currency upper-cased when asked for; kept for an unspecified kind; dropped for a ratio.
    auto ok = draft("price", "5", " usd ");
    // pickedSubject is still the manual marker, so this text is what gets trimmed and saved.
    ok.subjectText = " asset-1 ";
    const auto priced = checkWidgetTargetDraft(ok).result;
    EXPECT_EQ(priced.logicalId, "core");
    EXPECT_EQ(priced.subjectKey, "asset-1");
    EXPECT_EQ(priced.targetKey, "take_profit");
    EXPECT_EQ(priced.currency, std::optional<std::string>("USD"));
    // "number" is a known kind without a currency, so it drops the text that the unspecified kind
    // on the next line keeps.
    EXPECT_EQ(checkWidgetTargetDraft(draft("number", "5", "eur")).result.currency, std::nullopt);
    EXPECT_EQ(checkWidgetTargetDraft(draft(std::nullopt, "5", "eur")).result.currency, std::optional<std::string>("EUR"));
    EXPECT_EQ(checkWidgetTargetDraft(draft("ratio", "0.2", "eur")).result.currency, std::nullopt);
    // A known kind settles the answer whatever the text: amount asks for a currency while the
    // field is empty, count does not although "USD" is there. Without a kind, a field of spaces
    // counts as empty.
    EXPECT_TRUE(widgetTargetNeedsCurrency(std::string("amount"), ""));
    EXPECT_FALSE(widgetTargetNeedsCurrency(std::string("count"), "USD"));
    EXPECT_FALSE(widgetTargetNeedsCurrency(std::nullopt, "  "));
}

}  // namespace
}  // namespace qv
