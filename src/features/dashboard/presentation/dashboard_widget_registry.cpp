/*
 * Defines the ten built-in widget kinds and hands them out as one shared registry. A common helper
 * fills in what the kinds have alike, including a placeholder builder and, where it applies, a
 * target group function. The list then sets each kind's real builder, editor factory and optional
 * preview settings or data source on the entry just added. Small templates turn widget and page
 * classes into those factories. The factories and callbacks run long after the list is built, so
 * they hold their own copies of what they need.
 */
#include "features/dashboard/presentation/dashboard_widget_registry.h"

#include "core/localization/l10n_ext.h"
#include "core/widgets/kit_style.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/domain/dashboard_widget_default_props.h"
#include "features/dashboard/domain/holdings_kit_models.h"
#include "features/dashboard/domain/widget_target_group.h"
#include "features/dashboard/presentation/dashboard_accent.h"
#include "features/dashboard/presentation/dashboard_widget_card.h"
#include "features/dashboard/presentation/holdings/holdings_chart_widget_editor_pages.h"
#include "features/dashboard/presentation/holdings/holding_detail_dialog_opener.h"
#include "features/dashboard/presentation/holdings/holdings_dashboard_widgets.h"
#include "features/dashboard/presentation/holdings/holdings_weight_dashboard_widget.h"
#include "features/dashboard/presentation/holdings/holdings_weight_slice_dialog.h"
#include "features/dashboard/presentation/holdings/holdings_weight_widget_editor_page.h"
#include "features/dashboard/presentation/pnl/cumulative_pnl_dashboard_widget.h"
#include "features/dashboard/presentation/pnl/cumulative_pnl_widget_editor_page.h"
#include "features/dashboard/presentation/pnl/daily_pnl_dashboard_widget.h"
#include "features/dashboard/presentation/data_overview_widget_editor_page.h"
#include "features/dashboard/presentation/data_sync_widget_editor_page.h"
#include "features/dashboard/presentation/monthly_flow_widget_editor_page.h"
#include "features/dashboard/presentation/pnl/daily_pnl_widget_editor_page.h"
#include "features/dashboard/presentation/pnl/monthly_flow_dashboard_widget.h"
#include "features/dashboard/presentation/pnl/pnl_statistics_dashboard_widget.h"
#include "features/dashboard/presentation/pnl/pnl_statistics_widget_editor_page.h"
#include "features/dashboard/presentation/quick_functions_widget_editor_page.h"
#include "features/dashboard/presentation/widgets/data_overview_dashboard_widget.h"
#include "features/dashboard/presentation/widgets/data_sync_dashboard_widget.h"
#include "features/dashboard/presentation/widgets/quick_functions_dashboard_widget.h"
#include "l10n/generated/app_localizations.h"

#include <QLabel>
#include <QPointer>

namespace qv {

namespace {

using S = DashboardWidgetSize;
using Text = std::function<QString(const AppLocalizations&)>;

// Stands in the grid for a kind whose own widget is not part of this build yet: the kind's card with its
// name and description, in the widget's accent.
QWidget* placeholderWidget(QWidget* parent, const Text& title, const Text& description, const char* icon,
                           const DashboardWidgetBuildContext& context) {
    // The texts are looked up when the widget is built, not when the kind is registered, so they
    // follow the localization in force for this parent.
    const auto& l = l10nOrEnglish(parent);
    auto* body = new QLabel(description(l));
    // Plain text keeps Qt from guessing that a translated description is rich text and
    // interpreting characters such as angle brackets.
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTextStyle(body, TextStyle::bodySmall);
    setTextColor(body, TextColor::onSurfaceVariant);
    // An accent that gives no colour becomes an invalid QColor, which is how the card is told that
    // there is none. With a colour, fromRgba also takes over the alpha.
    const auto rgba = parseDashboardAccent(context.instance.accentColor);
    auto* card = new DashboardWidgetCard(rgba ? QColor::fromRgba(*rgba) : QColor(), icon, title(l), context.size,
                                         body, parent);
    // A placeholder has the same class whatever its kind, so the object name and the dynamic
    // property are what tell it, and the kind it stands for, apart from outside.
    card->setObjectName("DashboardWidgetPlaceholder");
    card->setProperty("widgetType", QString::fromStdString(context.instance.type));
    return card;
}

// Gives an empty string when these props have no target group. For type holdings_weight, props
// with grouping risk and the id w9, the encoded group is "holdings_weight|risk|w9".
std::string groupIdFor(const DashboardJson& props, std::string_view type, const std::string& uniqueId) {
    const auto spec = widgetTargetGroupSpecFor(props, type, uniqueId);
    return spec ? spec->encode() : std::string();
}

// The icon of each kind, for its card.
const char* kindIcon(std::string_view type) {
    static const std::pair<const char*, const char*> icons[] = {
        {"data_overview", "dashboard"},      {"data_sync", "sync"},
        {"monthly_flow", "swap_vert"},       {"holdings_detail", "list_alt"},
        {"holdings_pnl", "trending_up"},     {"holdings_weight", "pie_chart"},
        {"pnl_statistics", "bar_chart"},     {"daily_pnl", "calendar_month"},
        {"cumulative_pnl", "show_chart"},    {"quick_add", "widgets"},
    };
    // The string_view comparison is by content, not by pointer. A type that is not in the table
    // falls back to the icon quick_add also uses; a new kind needs a row here to get its own.
    for (const auto& [t, icon] : icons)
        if (type == t) return icon;
    return "widgets";
}

// The builder of a kind whose widget needs only the build context.
template <class Widget>
DashboardWidgetBuilder builderOf() {
    // The widget class must take the context first and the parent second. The lambda captures
    // nothing, so one builder can make any number of widgets.
    return [](QWidget* parent, const DashboardWidgetBuildContext& context) -> QWidget* {
        return new Widget(context, parent);
    };
}

// The builder of a holdings card, whose tap opens the holding dialog (read-only in previews, where there
// is no navigation).
template <class Widget>
DashboardWidgetBuilder holdingsBuilderOf() {
    return [](QWidget* parent, const DashboardWidgetBuildContext& context) -> QWidget* {
        auto* widget = new Widget(context, parent);
        // The tap comes long after the builder has returned, so push is copied out of the context
        // instead of referring to it. The widget pointer may be raw because the callback is a
        // member of that same widget and goes with it.
        widget->onHoldingTap = [widget, push = context.push](const HoldingTapContext& tap) {
            openHoldingDetailDialog(widget, tap, push);
        };
        return widget;
    };
}

// The editor page of a kind for a new widget, handing its draft and its leaving on.
template <class Page>
DashboardWidgetEditorFactory newWidgetEditor() {
    // The result is taken by value, so its two callbacks can be moved into the page; each call
    // brings its own and the factory can be used again. They are set after construction, so the
    // page's constructor cannot call them yet.
    return [](QWidget* parent, const std::string& tabId, DashboardOrientation orientation,
              DashboardWidgetEditorResult result) -> QWidget* {
        auto* page = new Page("new", tabId, orientation, parent);
        page->onDraft = std::move(result.onDraft);
        page->onClose = std::move(result.onClose);
        return page;
    };
}

// Makes a definition that is complete enough to show: whatever the caller does not replace
// afterwards stays as set here. Title and description are copied into the definition rather than
// moved, because the placeholder builder below captures them as well.
DashboardWidgetDefinition kind(const char* type, std::set<S> sizes, S defaultSize, Text title, Text description,
                               std::function<DashboardJson()> defaultProps, const char* routeName,
                               const char* pageName) {
    DashboardWidgetDefinition d;
    d.type = type;
    d.schemaVersion = 1;
    d.supportedSizes = std::move(sizes);
    d.defaultSize = defaultSize;
    d.title = title;
    d.description = description;
    d.defaultProps = std::move(defaultProps);
    d.editorRouteName = routeName;
    d.editorPageName = pageName;
    // Asks with empty props whether the type has a target group at all. If not, as for daily_pnl,
    // the function stays empty, so callers must test targetGroupId before calling it. A type that
    // had a group only with certain props would count as having none.
    if (widgetTargetGroupSpecFor(DashboardJson::object(), type))
        d.targetGroupId = [t = std::string(type)](const DashboardJson& props, const std::string& uniqueId) {
            return groupIdFor(props, t, uniqueId);
        };
    // The icon is looked up once, here. Keeping the bare pointer is enough because kindIcon
    // returns string literals, which live as long as the program.
    d.builder = [title, description, icon = kindIcon(type)](QWidget* parent,
                                                            const DashboardWidgetBuildContext& context) {
        return placeholderWidget(parent, title, description, icon, context);
    };
    return d;
}

// The order of the entries is the order in which the registry lists its definitions, which differs
// from the picker orders. The lines that use kinds.back() belong to the push_back above them;
// moving one past the next push_back would change another kind. In each entry the default size is
// one of the supported sizes.
std::vector<DashboardWidgetDefinition> builtInKinds() {
    using L = const AppLocalizations&;
    std::vector<DashboardWidgetDefinition> kinds;
    kinds.push_back(kind(
        "quick_add", {S::small}, S::small, [](L l) { return l.dashboardQuickFunctionsWidgetTitle(); },
        [](L l) { return l.dashboardQuickFunctionsWidgetDescription(); }, defaultQuickFunctionsProps,
        "dashboardQuickFunctionsEditor", "QuickFunctionsWidgetEditorPage"));
    // Replaces the placeholder builder that kind() put in.
    kinds.back().builder = builderOf<QuickFunctionsDashboardWidget>();
    kinds.back().createEditor = newWidgetEditor<QuickFunctionsWidgetEditorPage>();
    kinds.push_back(kind(
        "data_overview", {S::small}, S::small, [](L l) { return l.dashboardDataOverviewWidgetTitle(); },
        [](L l) { return l.dashboardDataOverviewWidgetDescription(); }, defaultDataOverviewProps,
        "dashboardDataOverviewEditor", "DataOverviewWidgetEditorPage"));
    // The function is stored, not its result, so each use makes a new object that the caller may
    // change without touching other previews.
    kinds.back().previewProps = defaultDataOverviewProps;
    // New widgets of this kind start on all accounts, written as {"kind":"accounts","all":true}. A
    // kind that leaves this unset, such as data_sync, gets sample instances without a data source.
    kinds.back().defaultDataSource = allAccountsDataSource();
    kinds.back().builder = builderOf<DataOverviewDashboardWidget>();
    kinds.back().createEditor = newWidgetEditor<DataOverviewWidgetEditorPage>();
    // This kind has no settings of its own to begin with, so its default props are an empty object
    // rather than a null value.
    kinds.push_back(kind(
        "data_sync", {S::small, S::medium}, S::small, [](L l) { return l.dashboardDataSyncWidgetTitle(); },
        [](L l) { return l.dashboardDataSyncWidgetDescription(); }, [] { return DashboardJson::object(); },
        "dashboardDataSyncEditor", "DataSyncWidgetEditorPage"));
    kinds.back().builder = builderOf<DataSyncDashboardWidget>();
    kinds.back().createEditor = newWidgetEditor<DataSyncWidgetEditorPage>();
    kinds.push_back(kind(
        "monthly_flow", {S::small}, S::small, [](L l) { return l.dashboardMonthlyFlowWidgetTitle(); },
        [](L l) { return l.dashboardMonthlyFlowWidgetDescription(); }, defaultMonthlyFlowProps,
        "dashboardMonthlyFlowEditor", "MonthlyFlowWidgetEditorPage"));
    // Preview props are given here but no default data source, so the two are independent of each
    // other.
    kinds.back().previewProps = defaultMonthlyFlowProps;
    kinds.back().builder = builderOf<MonthlyFlowDashboardWidget>();
    kinds.back().createEditor = newWidgetEditor<MonthlyFlowWidgetEditorPage>();
    kinds.push_back(kind(
        "holdings_detail", {S::medium, S::large}, S::medium, [](L l) { return l.dashboardHoldingsDetailWidgetTitle(); },
        [](L l) { return l.dashboardHoldingsDetailWidgetDescription(); }, defaultHoldingsDetailProps,
        "dashboardHoldingsDetailEditor", "HoldingsDetailWidgetEditorPage"));
    // Uses the holdings variant of the builder, because a plain one would leave onHoldingTap unset
    // and a tap would not open the dialog.
    kinds.back().builder = holdingsBuilderOf<HoldingsDetailDashboardWidget>();
    kinds.back().createEditor = newWidgetEditor<HoldingsDetailWidgetEditorPage>();
    kinds.push_back(kind(
        "holdings_pnl", {S::medium, S::large}, S::medium, [](L l) { return l.dashboardHoldingsPnlWidgetTitle(); },
        [](L l) { return l.dashboardHoldingsPnlWidgetDescription(); }, defaultHoldingsPnlProps,
        "dashboardHoldingsPnlEditor", "HoldingsPnlWidgetEditorPage"));
    kinds.back().builder = holdingsBuilderOf<HoldingsPnlDashboardWidget>();
    kinds.back().createEditor = newWidgetEditor<HoldingsPnlWidgetEditorPage>();
    kinds.push_back(kind(
        "holdings_weight", {S::small, S::medium}, S::small, [](L l) { return l.dashboardHoldingsWeightWidgetTitle(); },
        [](L l) { return l.dashboardHoldingsWeightWidgetDescription(); }, defaultHoldingsWeightProps,
        "dashboardHoldingsWeightEditor", "HoldingsWeightWidgetEditorPage"));
    kinds.back().previewProps = defaultHoldingsWeightProps;
    kinds.back().defaultDataSource = allAccountsDataSource();
    // Written out instead of using a template, since a tap here concerns a slice rather than a
    // holding and the dialog needs more of the widget's state.
    kinds.back().builder = [](QWidget* parent, const DashboardWidgetBuildContext& context) -> QWidget* {
        auto* widget = new HoldingsWeightDashboardWidget(context, parent);
        // The guarded pointer becomes null when the widget is destroyed, so a callback that was
        // copied and runs late returns without reading a dead widget.
        QPointer<HoldingsWeightDashboardWidget> self(widget);
        widget->onSliceTapped = [self, push = context.push](const HoldingsWeightSlice& slice) {
            if (!self) return;
            // Asked for at the tap rather than captured when the widget is built, so the dialog
            // gets the accent, grouping and targets the widget reports at that moment.
            const auto& tap = self->sliceTapContext();
            // The braces fill the dialog's options by position, so their order has to match the
            // declaration. The widget itself is the first argument, and the last option is
            // deliberately passed as null.
            showHoldingsWeightSliceDetailDialog(
                self, slice, tap.shown,
                {tap.accent, tap.grouping, tap.logicalId, tap.metrics, tap.targets, tap.readOnly, push, nullptr});
        };
        return widget;
    };
    kinds.back().createEditor = newWidgetEditor<HoldingsWeightWidgetEditorPage>();
    kinds.push_back(kind(
        "pnl_statistics", {S::medium, S::large}, S::medium, [](L l) { return l.dashboardPnlStatisticsWidgetTitle(); },
        [](L l) { return l.dashboardPnlStatisticsWidgetDescription(); }, defaultPnlStatisticsProps,
        "dashboardPnlStatisticsEditor", "PnlStatisticsWidgetEditorPage"));
    kinds.back().previewProps = defaultPnlStatisticsProps;
    kinds.back().defaultDataSource = allAccountsDataSource();
    kinds.back().builder = builderOf<PnlStatisticsDashboardWidget>();
    kinds.back().createEditor = newWidgetEditor<PnlStatisticsWidgetEditorPage>();
    // The only kind here whose default props function has a name differing from its type by more
    // than spelling style: it is the calendar's.
    kinds.push_back(kind(
        "daily_pnl", {S::medium, S::large}, S::medium, [](L l) { return l.dashboardDailyPnlWidgetTitle(); },
        [](L l) { return l.dashboardDailyPnlWidgetDescription(); }, defaultDailyPnlCalendarProps,
        "dashboardDailyPnlEditor", "DailyPnlWidgetEditorPage"));
    kinds.back().previewProps = defaultDailyPnlCalendarProps;
    kinds.back().defaultDataSource = allAccountsDataSource();
    kinds.back().builder = builderOf<DailyPnlDashboardWidget>();
    kinds.back().createEditor = newWidgetEditor<DailyPnlWidgetEditorPage>();
    kinds.push_back(kind(
        "cumulative_pnl", {S::medium, S::large}, S::medium, [](L l) { return l.dashboardCumulativePnlWidgetTitle(); },
        [](L l) { return l.dashboardCumulativePnlWidgetDescription(); }, defaultCumulativePnlProps,
        "dashboardCumulativePnlEditor", "CumulativePnlWidgetEditorPage"));
    // Has a data source but no preview props, unlike the two kinds before it.
    kinds.back().defaultDataSource = allAccountsDataSource();
    kinds.back().builder = builderOf<CumulativePnlDashboardWidget>();
    kinds.back().createEditor = newWidgetEditor<CumulativePnlWidgetEditorPage>();
    return kinds;
}

}  // namespace

const DashboardWidgetRegistry& dashboardWidgetRegistry() {
    // A function-local static is initialised once, on the first call, even when several threads
    // arrive together. Nothing that builds the kinds may call this function, since re-entering the
    // initialisation is undefined behaviour. The registry is const, so its definitions can be used
    // by reference until the program ends.
    static const DashboardWidgetRegistry registry(builtInKinds());
    return registry;
}

}  // namespace qv
