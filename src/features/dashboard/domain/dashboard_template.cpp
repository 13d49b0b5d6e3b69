/*
 * Defines the built-in dashboard templates as data and offers them through a registry searched by
 * id. Small builders produce the props of each widget kind, `at` joins them with a size and a
 * cell, and each template lists such placements separately for portrait and landscape. The
 * positions stay as written until resolveDashboardTemplatePlacements fits them to a concrete grid.
 */
#include "features/dashboard/domain/dashboard_template.h"

#include "features/dashboard/domain/dashboard_widget_default_props.h"
#include "l10n/generated/app_localizations.h"

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <utility>

namespace qv {

namespace {

using S = DashboardWidgetSize;
using Json = DashboardJson;

const char* const kAccent = "#2F80ED";

// Shared by the holdings and cumulative builders, so their risk bands start out the same. The
// limits ascend, and each call returns a fresh object that a widget can own.
Json thresholds() {
    Json out = Json::object();
    out["lowMax"] = 0.15;
    out["mediumMax"] = 0.25;
    out["highMax"] = 0.4;
    return out;
}

Json holdingsDetail() {
    // The JSON type keeps insertion order, so the order of these assignments is also the member
    // order in the written text.
    Json p = Json::object();
    p["showTitle"] = false;
    p["defaultGrouping"] = "risk";
    p["riskThresholds"] = thresholds();
    p["showBuildTargetLine"] = true;
    // Stored as an explicit null, not left out; collectDashboardDisplayCurrencies skips such a
    // member.
    p["displayCurrency"] = nullptr;
    p["defaultViewMode"] = "detail";
    return p;
}

Json holdingsWeight(bool showTitle, const char* grouping) {
    Json p = Json::object();
    p["showTitle"] = showTitle;
    p["grouping"] = grouping;
    p["assetCashMode"] = "exclude";
    p["accountCashMode"] = "separate";
    p["riskCashMode"] = "exclude";
    p["riskThresholds"] = thresholds();
    p["displayCurrency"] = nullptr;
    return p;
}

Json holdingsPnl() {
    Json p = Json::object();
    p["showTitle"] = false;
    p["defaultGrouping"] = "risk";
    p["riskThresholds"] = thresholds();
    p["showTargetLines"] = true;
    // Json::array makes the result a list in any case, where a bare brace list leaves the library
    // to choose between array and object.
    p["targetLines"] = Json::array({"take_profit", "stop_loss"});
    p["displayCurrency"] = nullptr;
    p["defaultViewMode"] = "detail";
    return p;
}

Json monthlyFlow(bool showTitle, std::initializer_list<const char*> charts) {
    Json p = Json::object();
    p["showTitle"] = showTitle;
    // Set before the loop so that an empty chart list is still written as [] and not as null.
    p["charts"] = Json::array();
    for (const char* c : charts) p["charts"].push_back(c);
    // The fraction makes this a floating-point value, written as 250000.0; an integer literal
    // would change the stored text to 250000.
    p["limitAmount"] = 250000.0;
    p["displayCurrency"] = nullptr;
    return p;
}

Json dataOverview(bool showTitle, std::initializer_list<std::pair<const char*, const char*>> selections) {
    Json p = Json::object();
    p["showTitle"] = showTitle;
    // The list keeps the order of the arguments, and an empty one still yields an array.
    p["selections"] = Json::array();
    for (const auto& [id, display] : selections) {
        Json s = Json::object();
        s["id"] = id;
        s["display"] = display;
        p["selections"].push_back(std::move(s));
    }
    p["displayCurrency"] = nullptr;
    return p;
}

Json dailyPnl() {
    Json p = Json::object();
    p["showTitle"] = false;
    p["showAmount"] = true;
    p["showPercent"] = true;
    p["displayCurrency"] = nullptr;
    return p;
}

Json pnlStatistics() {
    // The three flags are positional: enabled, amount, percent. Thus line(true, false, true) is a
    // visible line showing percent without the amount.
    const auto line = [](bool enabled, bool amount, bool percent) {
        Json l = Json::object();
        l["enabled"] = enabled;
        l["amount"] = amount;
        l["percent"] = percent;
        return l;
    };
    Json p = Json::object();
    p["showTitle"] = true;
    p["period"] = "daily";
    p["range"] = "1m";
    Json lines = Json::object();
    lines["cumulative"] = line(true, true, false);
    lines["period"] = line(true, false, true);
    // Disabled to begin with, matching the null benchmarkAssetId below; its amount flag is already
    // set for when the line is enabled.
    lines["benchmark"] = line(false, true, false);
    p["lines"] = std::move(lines);
    p["benchmarkAssetId"] = nullptr;
    p["displayCurrency"] = nullptr;
    return p;
}

Json cumulativePnl(bool showTitle, const char* grouping) {
    Json p = Json::object();
    p["showTitle"] = showTitle;
    p["grouping"] = grouping;
    p["riskThresholds"] = thresholds();
    p["displayCurrency"] = nullptr;
    return p;
}

Json quickFunctions() {
    Json p = Json::object();
    p["functions"] = Json::array({"accounts", "base_currency", "add_transaction", "mail_records"});
    return p;
}

// Every placement reads all accounts and takes the blue accent unless said otherwise.
DashboardTemplatePlacement at(const char* type, S size, int x, int y, Json props, bool accent = true,
                              bool accounts = true) {
    DashboardTemplatePlacement p;
    p.widgetType = type;
    p.size = size;
    p.x = x;
    p.y = y;
    p.props = std::move(props);
    // When a flag is false the field is not touched and keeps the default that
    // DashboardTemplatePlacement gives it.
    if (accounts) p.dataSource = allAccountsDataSource();
    if (accent) p.accentColor = kAccent;
    return p;
}

DashboardTemplatePlacement dataSync(S size, int x, int y) {
    // The two flags keep the accent colour but leave the data source unset, unlike the default
    // placement.
    return at("data_sync", size, x, y, Json::object(), true, false);
}

}  // namespace

DashboardTemplateDefinition holdingsDashboardTemplate() {
    DashboardTemplateDefinition t;
    t.id = "holdings";
    // A function instead of a text, so the title is looked up in whichever localisations the
    // caller passes, and the definition itself holds no language.
    t.title = [](const AppLocalizations& l) { return l.dashboardTemplateHoldingsTitle(); };
    t.description = [](const AppLocalizations& l) { return l.dashboardTemplateHoldingsDescription(); };
    t.icon = "inventory_2";
    // Cells are written by hand for the portrait grid of 4 columns: small widgets pair up at
    // columns 0 and 2, medium ones start at column 0, and each band begins two rows below the
    // last.
    t.portrait = {
        at("holdings_detail", S::medium, 0, 0, holdingsDetail()),
        at("holdings_weight", S::small, 0, 2, holdingsWeight(false, "asset")),
        at("monthly_flow", S::small, 2, 2, monthlyFlow(false, {"net_worth", "limit"})),
        at("data_overview", S::small, 0, 4,
           dataOverview(false, {{"month_pnl", "amount"}, {"holding_gain_pct", "percent"}})),
        dataSync(S::small, 2, 4),
        at("holdings_pnl", S::medium, 0, 6, holdingsPnl()),
    };
    // The landscape grid is used as three bands starting at columns 0, 6 and 12, with a second
    // small widget at 3 in the left band. A trailing false, as on the titled overview, leaves the
    // accent colour unset; quick_add passes true, false to go without a data source instead.
    t.landscape = {
        at("data_overview", S::small, 0, 0, dataOverview(false, {{"month_pnl", "amount"}})),
        at("data_overview", S::small, 3, 0, dataOverview(true, {{"holding_gain_pct", "percent"}}), false),
        at("holdings_detail", S::large, 6, 0, holdingsDetail()),
        at("holdings_weight", S::medium, 12, 0, holdingsWeight(false, "asset")),
        at("monthly_flow", S::small, 0, 3, monthlyFlow(false, {"net_worth"})),
        at("monthly_flow", S::small, 3, 3, monthlyFlow(true, {"limit"}), false),
        at("holdings_weight", S::medium, 12, 3, holdingsWeight(true, "account")),
        dataSync(S::medium, 0, 6),
        at("holdings_pnl", S::large, 6, 6, holdingsPnl()),
        at("holdings_weight", S::medium, 12, 6, holdingsWeight(false, "risk")),
        at("data_overview", S::small, 0, 9, dataOverview(false, {{"cash", "amount"}})),
        at("quick_add", S::small, 3, 9, quickFunctions(), true, false),
        at("daily_pnl", S::medium, 12, 9, dailyPnl()),
    };
    return t;
}

DashboardTemplateDefinition pnlDashboardTemplate() {
    DashboardTemplateDefinition t;
    t.id = "pnl";
    t.title = [](const AppLocalizations& l) { return l.dashboardTemplatePnlTitle(); };
    t.description = [](const AppLocalizations& l) { return l.dashboardTemplatePnlDescription(); };
    t.icon = "trending_up";
    t.portrait = {
        at("pnl_statistics", S::medium, 0, 0, pnlStatistics()),
        at("data_overview", S::small, 0, 2,
           dataOverview(false, {{"total_gain", "amount"}, {"contributed_return", "percent"}})),
        at("data_overview", S::small, 2, 2, dataOverview(false, {{"net_worth", "amount"}, {"cash", "amount"}})),
        at("daily_pnl", S::medium, 0, 4, dailyPnl()),
        at("cumulative_pnl", S::medium, 0, 6, cumulativePnl(true, "asset")),
    };
    // Three large widgets fill the first six rows side by side, so the second group starts at row
    // 6. The small ones there stand in pairs, at columns 0 and 3 and at 12 and 15.
    t.landscape = {
        at("daily_pnl", S::large, 0, 0, dailyPnl()),
        at("pnl_statistics", S::large, 6, 0, pnlStatistics()),
        at("cumulative_pnl", S::large, 12, 0, cumulativePnl(true, "asset")),
        at("data_overview", S::small, 0, 6, dataOverview(false, {{"contributed_return", "percent"}})),
        at("data_overview", S::small, 3, 6, dataOverview(true, {{"cumulative_twr", "percent"}})),
        at("cumulative_pnl", S::medium, 6, 6, cumulativePnl(false, "account")),
        at("data_overview", S::small, 12, 6, dataOverview(false, {{"net_worth", "amount"}})),
        at("data_overview", S::small, 15, 6, dataOverview(false, {{"total_gain", "amount"}})),
    };
    return t;
}

DashboardTemplateRegistry::DashboardTemplateRegistry(std::vector<DashboardTemplateDefinition> definitions) {
    for (auto& d : definitions) {
        // `find` sees the definitions accepted so far, so the second of two equal ids throws and
        // no registry comes into being. The test has to precede the move, which would leave d.id
        // unspecified.
        if (find(d.id)) throw std::invalid_argument("Duplicate dashboard template id: " + d.id);
        definitions_.push_back(std::move(d));
    }
}

const DashboardTemplateDefinition* DashboardTemplateRegistry::find(std::string_view id) const {
    // A linear search in registration order. The result points into definitions_, so it is valid
    // only while that vector exists unchanged; an unknown id gives nullptr.
    for (const auto& d : definitions_)
        if (d.id == id) return &d;
    return nullptr;
}

const DashboardTemplateRegistry& dashboardTemplateRegistry() {
    // Built on the first call, and the language makes that initialisation safe across threads.
    // Later calls return the same object, so pointers from `find` on it stay usable.
    static const DashboardTemplateRegistry registry({holdingsDashboardTemplate(), pnlDashboardTemplate()});
    return registry;
}

// Keeps the order and number of placements and returns each one with its fitted cell beside it.
// Widgets are fitted independently of one another, so the template has to supply cells that do not
// overlap.
std::vector<ResolvedDashboardTemplatePlacement> resolveDashboardTemplatePlacements(
    const DashboardGridSpec& spec, const DashboardTemplateLayout& layout) {
    std::vector<ResolvedDashboardTemplatePlacement> out;
    out.reserve(layout.size());
    for (const auto& p : layout) {
        const auto cells = spec.dimensionsFor(p.size);
        // The inner max keeps the upper bound from dropping below 0, which std::clamp requires.
        // With 4 columns, a widget 2 wide at x 3 moves to 2, and one 6 wide goes to 0.
        const int x = std::clamp(p.x, 0, std::max(0, spec.columns - cells.width));
        // Rows are limited only at the top, since the grid spec is consulted here for columns
        // alone.
        out.push_back({p, x, std::max(0, p.y)});
    }
    return out;
}

}  // namespace qv
