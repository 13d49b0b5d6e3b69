/*
 * Builds the starting props of the widget kinds and the data source that covers all accounts, each
 * as a new JSON object that the caller may change freely. Keys are assigned one by one in the
 * order they are meant to be stored, because template tests compare props of this shape as text.
 * An unset choice such as displayCurrency is written as an explicit null rather than left out.
 */
#include "features/dashboard/domain/dashboard_widget_default_props.h"

#include "features/dashboard/domain/holdings_kit_models.h"
#include "features/dashboard/domain/quick_functions.h"

namespace qv {

namespace {

// One entry of the "lines" object below: line(true, false, true) gives an enabled line with its
// percent on and its amount off.
DashboardJson line(bool enabled, bool amount, bool percent) {
    DashboardJson out = DashboardJson::object();
    out["enabled"] = enabled;
    out["amount"] = amount;
    out["percent"] = percent;
    return out;
}

DashboardJson selection(const char* id, const char* display) {
    DashboardJson out = DashboardJson::object();
    out["id"] = id;
    out["display"] = display;
    return out;
}

}  // namespace

// The default selection goes through the same function that builds props from a selection, so both
// have one shape.
DashboardJson defaultQuickFunctionsProps() {
    return quickFunctionsProps(defaultQuickFunctions());
}

DashboardJson defaultDataOverviewProps() {
    DashboardJson props = DashboardJson::object();
    props["showTitle"] = true;
    props["selections"] = DashboardJson::array({selection("net_worth", "amount"), selection("cash", "amount")});
    props["displayCurrency"] = nullptr;
    return props;
}

DashboardJson defaultMonthlyFlowProps() {
    DashboardJson props = DashboardJson::object();
    props["showTitle"] = true;
    props["charts"] = DashboardJson::array({"net_worth", "limit"});
    // Written as a floating-point literal so that the value is stored as a JSON float and not as
    // an integer.
    props["limitAmount"] = 250000.0;
    props["displayCurrency"] = nullptr;
    return props;
}

DashboardJson defaultHoldingsWeightProps() {
    DashboardJson props = DashboardJson::object();
    props["showTitle"] = true;
    props["grouping"] = "asset";
    props["assetCashMode"] = "exclude";
    props["accountCashMode"] = "separate";
    props["riskCashMode"] = "exclude";
    // The thresholds come from a default-constructed HoldingRiskThresholds, as in the cumulative
    // props, so the two widgets start with equal limits.
    props["riskThresholds"] = HoldingRiskThresholds{}.toJson();
    props["displayCurrency"] = nullptr;
    return props;
}

DashboardJson defaultPnlStatisticsProps() {
    DashboardJson props = DashboardJson::object();
    props["showTitle"] = true;
    props["period"] = "daily";
    props["range"] = "1m";
    DashboardJson lines = DashboardJson::object();
    lines["cumulative"] = line(true, true, false);
    lines["period"] = line(true, false, true);
    // The benchmark line starts disabled and benchmarkAssetId starts null, so both have to be set
    // before a benchmark is chosen and enabled.
    lines["benchmark"] = line(false, true, false);
    props["lines"] = std::move(lines);
    props["benchmarkAssetId"] = nullptr;
    props["displayCurrency"] = nullptr;
    return props;
}

DashboardJson defaultDailyPnlCalendarProps() {
    DashboardJson props = DashboardJson::object();
    props["showTitle"] = true;
    props["showAmount"] = true;
    props["showPercent"] = false;
    props["displayCurrency"] = nullptr;
    return props;
}

DashboardJson defaultCumulativePnlProps() {
    DashboardJson props = DashboardJson::object();
    props["showTitle"] = true;
    props["grouping"] = "asset";
    props["riskThresholds"] = HoldingRiskThresholds{}.toJson();
    props["displayCurrency"] = nullptr;
    return props;
}

DashboardJson allAccountsDataSource() {
    DashboardJson out = DashboardJson::object();
    out["kind"] = "accounts";
    out["all"] = true;
    return out;
}

}  // namespace qv
