/*
 * Builds the settings form of the data overview widget from a few draft fields and turns those
 * fields back into props. loadInitial fills them from the stored widget or from the defaults, and
 * rebuildBody draws the whole form out of them. A change to the metrics alters the selection list
 * and then builds the body anew, instead of patching single rows. draftConfig is the one way from
 * the fields to props, used by both the live preview and save(), so the preview shows the choices
 * that would be stored. The selected rows and the picker below them share that one list and both
 * switch metrics through toggleMetric.
 */
#include "features/dashboard/presentation/data_overview_widget_editor_page.h"

#include "core/async/continue_on.h"
#include "core/database/tables/account_records.h"
#include "core/exposure/feature_exposure.h"
#include "core/localization/l10n_ext.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/bare_layout.h"
#include "core/widgets/compact_switch.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/switch_row.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/pnl/pnl_widget_common.h"
#include "features/dashboard/presentation/dashboard_widget_accent.h"
#include "features/dashboard/presentation/dashboard_widget_editor_frame.h"
#include "features/dashboard/presentation/dashboard_widget_preview.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "features/dashboard/presentation/data_overview_ui.h"
#include "features/dashboard/presentation/holdings_editor_dialogs.h"
#include "features/dashboard/presentation/holdings_kit_views.h"
#include "features/dashboard/presentation/pnl/cumulative_pnl_widget_editor_page.h"
#include "l10n/generated/app_localizations.h"
#include "platform/exposure/exposure_controller.h"
#include "platform/preferences/preference_controllers.h"
#include "platform/security/clock_provider.h"
#include "portfolio/ledger/account_providers.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// Access to this feature decides whether the picker offers the extra metrics; it is looked up in
// watchSources.
constexpr const char* kExtraMetricsFeature = "experimental.dataOverviewExtraMetrics";

// The id is both the key in expanded_ and the end of the header's object name. The title is a
// pointer to a member function, so the text is looked up in the current language when the header
// is drawn, although the table itself is built once.
struct DataOverviewGroup {
    const char* id;
    const char* icon;
    QString (AppLocalizations::*title)() const;
    std::vector<DataOverviewMetric> metrics;
};

// The order here is the order on screen, for the groups and for the metrics within them. A metric
// that is in no group cannot be picked, though a stored selection of it still gets its row in the
// selected list.
const std::vector<DataOverviewGroup>& dataOverviewGroups() {
    using M = DataOverviewMetric;
    static const std::vector<DataOverviewGroup> groups{
        {"balance", "account_balance_wallet", &AppLocalizations::dashboardDataOverviewGroupBalance,
         {M::netWorth, M::totalAssets, M::totalLiabilities, M::cash, M::marketValue, M::netContributions,
          M::historicalPnl}},
        {"holdings", "pie_chart", &AppLocalizations::dashboardDataOverviewGroupHoldings,
         {M::unrealizedGain, M::holdingGainPct}},
        {"cumulative", "trending_up", &AppLocalizations::dashboardDataOverviewGroupCumulative,
         {M::realizedGain, M::realizedPlusUnrealized, M::income, M::totalGain, M::cumulativeTwr, M::contributedReturn}},
        {"monthly", "calendar_month", &AppLocalizations::dashboardDataOverviewGroupMonthly,
         {M::monthRealizedGain, M::monthIncome, M::monthPnl, M::monthTwr}},
    };
    return groups;
}

// Joins the two storage names, so net worth shown as an amount gives "net_worth_amount". The
// object names of the selected rows, their handles and their switches end in it. fromUtf8 gets a
// bare pointer, so the storage names must be zero-terminated.
QString dataOverviewKeySuffix(const DataOverviewMetricSelection& s) {
    return QString::fromUtf8(storageName(s.metric).data()) + u'_' + QString::fromUtf8(storageName(s.display).data());
}

// Extra metrics carry the experimental badge before their description. This also holds in the
// selected list, where such a metric stays visible even when the picker no longer offers it.
QString dataOverviewSubtitle(const AppLocalizations& l, DataOverviewMetric metric, bool historical) {
    const QString description = dataOverviewMetricDescription(l, metric, historical);
    if (!dataOverviewIsExtraMetric(metric)) return description;
    return l.dashboardDataOverviewExperimentalBadge() + QStringLiteral(" · ") + description;
}

// A bold title taking the free width, and an optional muted hint at its end.
QWidget* dataOverviewSectionHeader(const QString& title, const QString& trailing, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = bareRow(row);
    h->addWidget(dashboardEditorLabel(title, row, TextStyle::titleSmall, true), 1);
    if (!trailing.isEmpty()) {
        auto* hint = dashboardEditorLabel(trailing, row, TextStyle::bodySmall, false, true);
        hint->setObjectName("data_overview_section_trailing");
        // The hint stays on one line at the right edge and takes at most 190 pixels, which leaves
        // the remaining width to the title with its stretch of 1.
        hint->setWordWrap(false);
        hint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        hint->setMaximumWidth(190);
        h->addWidget(hint);
    }
    return row;
}

// The handle of a selected row: dragging it up or down by more than half a row moves the row.
class DataOverviewDragHandle : public QToolButton {
public:
    // onMove gets a signed number of rows, negative for upwards. The handle knows nothing of its
    // position or of the list length, so the caller has to add its own index and clamp the result.
    DataOverviewDragHandle(std::function<void(int)> onMove, QWidget* parent)
        : QToolButton(parent), onMove_(std::move(onMove)) {
        setIcon(material_icons::icon(QStringLiteral("drag_indicator"), this));
        setAutoRaise(true);
        setCursor(Qt::OpenHandCursor);
        // Pressing the handle leaves the keyboard focus where it was, and Tab skips it.
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        // Screen coordinates are kept, so the distance does not depend on where the handle itself
        // lies at release.
        pressY_ = e->globalPosition().y();
        QToolButton::mousePressEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        const double delta = e->globalPosition().y() - pressY_;
        // The parent's height counts as one row. The lower bound of 1 keeps the division below
        // from dividing by zero when the height is 0.
        const double rowH = std::max(1, parentWidget() ? parentWidget()->height() : height());
        // Rounds to the nearest whole row: with rows 60 high, a drag of 25 gives 0.42 and so 0
        // steps, one of 40 gives 0.67 and so 1, and one of -100 gives -1.67 and so -2.
        const int steps = static_cast<int>(std::lround(delta / rowH));
        QToolButton::mouseReleaseEvent(e);
        // This comes last because the callback leads to rebuildBody, which clears the body this
        // handle sits in. Nothing here may touch the widget after it, and the base class has to
        // finish its release handling before it.
        if (steps != 0 && onMove_) onMove_(steps);
    }

private:
    std::function<void(int)> onMove_;
    double pressY_ = 0;
};

}  // namespace

// Fills the draft fields that the form, the preview and save() read. Without a stored widget the
// kind's default props go through the same parser, so a new widget and an existing one start along
// one path.
void DataOverviewWidgetEditorPage::loadInitial(const std::optional<DashboardWidgetInstance>& instance) {
    const auto& definition = this->definition();
    const auto config = DataOverviewConfig::fromProps(instance ? instance->props : definition.defaultProps());
    showTitle_ = config.showTitle;
    displayCurrency_ = config.displayCurrency;
    includeHistoricalPnl_ = config.includeHistoricalPnl;
    selections_ = config.selections;
    // The accounts are part of the data source and not of the props, so they are resolved apart
    // from the config and handed to the account scope kept by the base.
    const auto scope = resolveDataOverviewDataSource(storedDataSource(instance));
    loadAccountScope(scope.all, scope.accountIds);
}

// Reading the access policy may throw; the extra metrics then stay hidden and the editor still
// opens. The flag filters the picker alone and removes nothing from selections_.
void DataOverviewWidgetEditorPage::watchSources() {
    watchAccountsAndBaseCurrency();
    try {
        showExperimental_ = watch(accessPolicyProvider).canSeeFeature(kExtraMetricsFeature);
    } catch (const std::exception&) {
        showExperimental_ = false;
    }
}

// A field added to the form must be copied here as well, or neither the preview nor the saved
// props would carry it.
DataOverviewConfig DataOverviewWidgetEditorPage::draftConfig() const {
    DataOverviewConfig c;
    c.showTitle = showTitle_;
    c.selections = selections_;
    c.displayCurrency = displayCurrency_;
    c.includeHistoricalPnl = includeHistoricalPnl_;
    return c;
}

// Starts from the base's draft and then replaces the data source and the props with the unsaved
// choices. The props are the config's own keys without the stored extras, which save() does merge
// in.
DashboardWidgetInstance DataOverviewWidgetEditorPage::previewInstance() const {
    const auto instance = storedInstance();
    auto preview =
        draftInstance(instance);
    preview.dataSource = accountScopeDataSource();
    preview.props = draftConfig().toProps();
    return preview;
}

// Builds the selected list and, below it, the picker with its groups. Both are drawn from
// selections_ as it is now, so the widgets hold no state of their own that could drift from it.
QWidget* DataOverviewWidgetEditorPage::metricsEditor() {
    const auto& l = l10nOrEnglish(this);
    auto* box = new QWidget(body());
    box->setObjectName("data_overview_metrics_editor");
    auto* v = bareColumn(box, 0);
    v->addWidget(dashboardEditorLabel(l.dashboardDataOverviewMetricsHint(), box, TextStyle::bodySmall, false, true));
    v->addSpacing(spacing::md);
    // Taken once for the hint, the drag limits and the enabled state of the switches. The
    // callbacks may keep this copy because a change to the list builds new rows with a new count.
    const int count = static_cast<int>(selections_.size());
    QString trailing;
    if (count > 0) {
        // One selection reads "1/2"; two read "2/2" followed by the reorder hint, since a single
        // row has nowhere to go. With none the text stays empty and the header creates no hint
        // label.
        trailing = QString::number(count) + QStringLiteral("/2");
        if (count == 2) trailing += QStringLiteral(" · ") + l.dashboardDataOverviewReorderHint();
    }
    v->addWidget(dataOverviewSectionHeader(l.dashboardDataOverviewSelectedMetrics(), trailing, box));
    v->addSpacing(spacing::xs);
    if (selections_.empty()) {
        auto* empty = new QFrame(box);
        empty->setObjectName("data_overview_no_selection");
        empty->setAttribute(Qt::WA_StyledBackground);
        setKitRole(empty, "card");
        auto* ev = new QVBoxLayout(empty);
        ev->setContentsMargins(spacing::md, spacing::md, spacing::md, spacing::md);
        auto* text = dashboardEditorLabel(l.dashboardDataOverviewNoSelection(), empty, TextStyle::bodyMedium, false, true);
        text->setAlignment(Qt::AlignCenter);
        ev->addWidget(text);
        v->addWidget(empty);
    } else {
        std::vector<QWidget*> rows;
        for (int i = 0; i < count; ++i) {
            // A copy and not a reference: the switch's callback keeps it, and toggleMetric erases
            // the matching entry from selections_ while that callback runs.
            const auto selection = selections_[i];
            const QString suffix = dataOverviewKeySuffix(selection);
            if (i > 0) rows.push_back(dashboardEditorDivider(box));
            auto* row = new ListRow(box);
            row->setObjectName(QStringLiteral("data_overview_selected_") + suffix);
            row->setTitle(dataOverviewMetricLabel(l, selection.metric));
            row->setSubtitle(dataOverviewSubtitle(l, selection.metric, includeHistoricalPnl_));
            // The target is clamped to the list, so with two rows dragging the first one down by
            // three steps gives min(0 + 3, 1) = 1, the last place.
            auto* handle = new DataOverviewDragHandle(
                [this, i, count](int steps) { reorderMetrics(i, std::clamp(i + steps, 0, count - 1)); }, row);
            handle->setObjectName(QStringLiteral("data_overview_selected_handle_") + suffix);
            handle->setToolTip(l.dashboardDataOverviewReorderHint());
            row->setLeading(handle);
            // A row in this list is selected by definition, so its switch starts on and just
            // turning it off has an effect.
            auto* toggle = new CompactSwitch(
                true,
                [this, selection](bool on) {
                    if (!on) toggleMetric(selection);
                },
                dataOverviewMetricLabel(l, selection.metric), row);
            toggle->setObjectName(QStringLiteral("data_overview_selected_switch_") + suffix);
            row->setTrailing(toggle);
            rows.push_back(row);
        }
        v->addWidget(holdingsSettingsList(rows, box));
    }
    v->addSpacing(spacing::md);
    v->addWidget(dataOverviewSectionHeader(l.dashboardDataOverviewAvailableMetrics(),
                                           l.dashboardDataOverviewMetricLimitHint(), box));
    v->addSpacing(spacing::xs);

    std::vector<QWidget*> sections;
    for (const auto& group : dataOverviewGroups()) {
        // Filtered even for a closed group, because the header shows the number of metrics on
        // offer and not the size of the table entry.
        std::vector<DataOverviewMetric> visible;
        for (const auto m : group.metrics)
            if (showExperimental_ || !dataOverviewIsExtraMetric(m)) visible.push_back(m);
        if (!sections.empty()) sections.push_back(dashboardEditorDivider(box));
        const bool open = expanded_.contains(group.id);
        auto* header = new ListRow(box);
        header->setObjectName(QStringLiteral("data_overview_group_") + QString::fromLatin1(group.id));
        header->setTitle((l.*group.title)());
        header->setSubtitle(l.dashboardDataOverviewMetricOptionCount(static_cast<int>(visible.size())));
        auto* icon = new IconLabel(QString::fromLatin1(group.icon), 22);
        icon->setColor(Theme::of(this).colors.primary);
        header->setLeading(icon);
        header->setTrailing(new IconLabel(open ? QStringLiteral("expand_less") : QStringLiteral("expand_more"), 20));
        header->setClickable(true);
        // erase returns how many keys it removed: 1 means the group was open and is now closed, 0
        // means it was closed and gets inserted. The id is copied into a string that the callback
        // owns.
        connect(header, &ListRow::clicked, this, [this, id = std::string(group.id)] {
            if (!expanded_.erase(id)) expanded_.insert(id);
            rebuildBody();
        });
        sections.push_back(header);
        // A closed group gets no metric rows at all, so its switches can't be found by name until
        // the header has been clicked.
        if (!open) continue;
        for (const auto m : visible) {
            sections.push_back(dashboardEditorDivider(box));
            const QString id = QString::fromUtf8(storageName(m).data());
            auto* row = new ListRow(box);
            row->setObjectName(QStringLiteral("data_overview_metric_") + id);
            row->setTitle(dataOverviewMetricLabel(l, m));
            row->setSubtitle(dataOverviewSubtitle(l, m, includeHistoricalPnl_));
            // The picker offers a metric in one display mode, the one dataOverviewDisplayModeOf
            // gives. That mode also picks the switch's label and the "_percent" or "_amount"
            // ending of its name.
            const DataOverviewMetricSelection selection{m, dataOverviewDisplayModeOf(m)};
            const bool on = std::find(selections_.begin(), selections_.end(), selection) != selections_.end();
            const bool percent = selection.display == DataOverviewDisplayMode::percent;
            // The new switch state is ignored: toggleMetric decides from selections_ whether to
            // add or to remove.
            auto* toggle = new CompactSwitch(
                on, [this, selection](bool) { toggleMetric(selection); },
                percent ? l.dashboardDataOverviewPercentMode() : l.dashboardDataOverviewAmount(), row);
            toggle->setObjectName(QStringLiteral("data_overview_metric_") + id +
                                  (percent ? QStringLiteral("_percent") : QStringLiteral("_amount")));
            // With two selections the switches that are off are disabled, while those that are on
            // stay usable; otherwise a full list could not be thinned out here.
            toggle->setEnabled(on || count < 2);
            row->setTrailing(toggle);
            sections.push_back(row);
        }
    }
    v->addWidget(holdingsSettingsList(sections, box));
    return box;
}

// Clears the form and draws it again from the draft fields. clearBody gives the name of the
// focused control and restoreFocus takes it at the end, once the new controls exist, so object
// names must stay the same from one build to the next.
void DataOverviewWidgetEditorPage::rebuildBody() {
    const QString focusedName = clearBody();
    // With the widget gone, the notice takes the place of the form and nothing below may run.
    if (showMissing(QStringLiteral("DataOverviewEditorMissing"))) return;
    const auto& l = l10nOrEnglish(this);
    const auto& definition = this->definition();
    column()->addWidget(dashboardEditorLabel(definition.title(l), body(), TextStyle::titleSmall, true));
    column()->addSpacing(spacing::sm);

    column()->addWidget(dashboardEditorPreviewCard(definition, previewInstance(), tabId(), orientation(), 320, 100,
                                                   QStringLiteral("DataOverviewEditorPreviewFrame"), body()));
    column()->addSpacing(spacing::lg);

    column()->addWidget(dataOverviewSectionHeader(l.dashboardDataOverviewMetrics(), {}, body()));
    column()->addSpacing(spacing::sm);
    column()->addWidget(metricsEditor());
    column()->addSpacing(spacing::lg);

    // The second line tells what the current state does, so its text changes with showTitle_.
    auto* title = new SwitchRow(
        l.dashboardDataOverviewTitleSetting(),
        showTitle_ ? l.dashboardDataOverviewShowCurrency() : l.dashboardDataOverviewHideCurrency(), showTitle_, body());
    title->setObjectName("data_overview_show_title");
    title->setAccessibleName(l.dashboardDataOverviewTitleSetting());
    title->layout()->setContentsMargins(spacing::lg, spacing::md, spacing::md, spacing::md);
    connect(title, &SwitchRow::toggled, this, [this](bool on) { setShowTitle(on); });
    auto* accounts = accountsTile("data_overview_accounts", l.dashboardDataOverviewDataSource());
    auto* historical = new SwitchRow(l.dashboardDataOverviewIncludeHistoricalPnl(),
                                     l.dashboardDataOverviewIncludeHistoricalPnlHint(), includeHistoricalPnl_, body());
    historical->setObjectName("data_overview_include_historical_pnl");
    historical->setAccessibleName(l.dashboardDataOverviewIncludeHistoricalPnl());
    historical->layout()->setContentsMargins(spacing::lg, spacing::md, spacing::md, spacing::md);
    connect(historical, &SwitchRow::toggled, this, [this](bool on) { setIncludeHistoricalPnl(on); });
    auto* currencyTile = dashboardEditorTile(
        "data_overview_currency", l.dashboardDataOverviewCurrency(),
        displayCurrencyText(displayCurrency_, l.dashboardDataOverviewFollowBaseCurrency()),
        [this] { editDisplayCurrency(); }, body());
    column()->addWidget(
        holdingsSettingsList({title, dashboardEditorDivider(body()), accounts, dashboardEditorDivider(body()),
                              historical, dashboardEditorDivider(body()), currencyTile},
                             body()));
    column()->addSpacing(spacing::lg);

    addAccentPicker();

    addSaveButton(QStringLiteral("DataOverviewEditorSave"), Qt::AlignLeft);

    restoreFocus(focusedName);
}

// Presence is looked up in the list, so calling this twice with the same selection undoes the
// first call while there is room. std::erase would also drop duplicates of the entry, should the
// stored list hold some.
void DataOverviewWidgetEditorPage::toggleMetric(const DataOverviewMetricSelection& selection) {
    const bool present = std::find(selections_.begin(), selections_.end(), selection) != selections_.end();
    if (present) {
        std::erase(selections_, selection);
    } else if (selections_.size() < 2) {
        selections_.push_back(selection);
    } else {
        AppSnackbar::show(this, l10nOrEnglish(this).dashboardDataOverviewMetricLimit());
    }
    rebuildBody();  // a refused switch shows off again
}

// An index outside the list, which includes any index into an empty one, is ignored. For [A, B],
// moving 1 to 0 takes out B, leaves [A] and inserts at 0, giving [B, A].
void DataOverviewWidgetEditorPage::reorderMetrics(int from, int to) {
    const int n = static_cast<int>(selections_.size());
    if (from < 0 || from >= n) return;
    const auto moved = selections_[from];
    selections_.erase(selections_.begin() + from);
    // After the removal n - 1 entries remain, so n - 1 is the end position and the largest one
    // insert accepts.
    to = std::clamp(to, 0, n - 1);
    selections_.insert(selections_.begin() + to, moved);
    rebuildBody();
}

// The choice comes back through the callback, so the draft changes there and not when this method
// returns.
void DataOverviewWidgetEditorPage::editDisplayCurrency() {
    chooseDisplayCurrency(displayCurrency_,
                          [this](std::optional<std::string> code) { setDisplayCurrency(std::move(code)); });
}

// Checks first, then writes: a missing widget, an empty selection, or an existing widget that is
// no longer stored ends the save before a draft is made.
void DataOverviewWidgetEditorPage::save() {
    if (isMissing()) return;
    const auto& l = l10nOrEnglish(this);
    if (selections_.empty()) {
        AppSnackbar::show(this, l.dashboardDataOverviewMetricRequired(), true);
        return;
    }
    const auto instance = storedInstance();
    if (!isCreating() && !instance) return;
    auto draft = newDraft();  // always small
    // The draft's keys are laid over the stored props, so keys this editor doesn't know survive a
    // save.
    draft.props = propsOverStored(instance, draftConfig().toProps());
    // The merge brings the older metric lists along from the stored props. They are erased after
    // it, as they would otherwise stand beside the new selections and could contradict them.
    draft.props.erase("metrics");
    draft.props.erase("percentMetrics");
    draft.dataSource = accountScopeDataSource();
    saveDraft(draft, FailureShown::saveFailure);
}

}  // namespace qv
