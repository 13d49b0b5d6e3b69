/*
 * Builds the settings page for one cumulative P&L widget and turns its edits into a saved widget
 * or a new draft. loadInitial fills draft_, the size and the account scope from the stored widget
 * or from the defaults, and rebuildBody then draws the preview, chips and settings rows from that
 * state. The controls call setters that change the state, after which the body is drawn anew, so
 * which rows exist follows from the grouping in draft_. The stored widget stays untouched until
 * save merges draft_ into its props and passes the result to saveDraft. The size, account scope
 * and accent live in the base class, while the props live in draft_.
 */
#include "features/dashboard/presentation/pnl/cumulative_pnl_widget_editor_page.h"

#include "core/localization/l10n_ext.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/compact_switch.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/hover_button.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/theme.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/pnl/pnl_widget_common.h"
#include "features/dashboard/presentation/dashboard_widget_accent.h"
#include "features/dashboard/presentation/dashboard_widget_editor_frame.h"
#include "features/dashboard/presentation/dashboard_widget_preview.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "features/dashboard/presentation/holdings_editor_dialogs.h"
#include "features/dashboard/presentation/holdings_kit_format.h"
#include "features/dashboard/presentation/holdings_kit_views.h"
#include "l10n/generated/app_localizations.h"
#include "platform/preferences/preference_controllers.h"
#include "platform/security/clock_provider.h"
#include "portfolio/ledger/account_providers.h"

#include <QAbstractButton>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qv {

namespace {

// A settings row: title over subtitle, a trailing control (a switch) or a chevron that opens a dialog.
class CumulativeEditorTile : public HoverButton {
public:
    // With a trailing widget the row refuses keyboard focus, so tabbing does not stop on the row
    // as well as on the control inside it. Without one, the row itself is the control and takes
    // strong focus. The name must be a Latin-1 string, since the subtitle's object name is derived
    // from it.
    CumulativeEditorTile(const char* name, const QString& title, const QString& subtitle, QWidget* trailing,
                         QWidget* parent)
        : HoverButton(parent) {
        setObjectName(name);
        setAccessibleName(title);
        setAccessibleDescription(subtitle);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(trailing ? Qt::NoFocus : Qt::StrongFocus);
        auto* h = new QHBoxLayout(this);
        h->setContentsMargins(16, 10, 12, 10);
        h->setSpacing(12);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* t = dashboardEditorLabel(title, this, TextStyle::bodyMedium);
        // Mouse events pass through the labels and the chevron, so hover and clicks over the text
        // count for the row itself.
        t->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* s = dashboardEditorLabel(subtitle, this, TextStyle::bodySmall, false, true);
        // A fixed suffix makes the subtitle findable on its own: the row "cumulative_pnl_accounts"
        // gets the label "cumulative_pnl_accounts_subtitle".
        s->setObjectName(QString::fromLatin1(name) + QStringLiteral("_subtitle"));
        s->setWordWrap(true);
        s->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(t);
        texts->addWidget(s);
        h->addLayout(texts, 1);
        if (trailing) {
            // The switches passed in are created without a parent, so the row becomes their owner
            // here and deletes them with itself.
            trailing->setParent(this);
            h->addWidget(trailing, 0, Qt::AlignVCenter);
        } else {
            auto* chevron = dashboardEditorLabel(QStringLiteral("›"), this, TextStyle::titleMedium, false, true);
            chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
            h->addWidget(chevron, 0, Qt::AlignVCenter);
        }
    }
    // Both hints read the layout that the constructor installs, so the row grows with its texts
    // and trailing control. They must not be called on a row without a layout.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
    // A row at rest paints nothing and lets the list behind it show. Hover adds a 5% wash of the
    // text colour, and focus draws its ring on top of that.
    void paintEvent(QPaintEvent*) override {
        if (!underMouse() && !hasFocus()) return;
        const auto& c = Theme::of(this).colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) {
            QColor hover = c.onSurface;
            hover.setAlphaF(0.05);
            p.fillRect(rect(), hover);
        }
        if (hasFocus()) {
            p.setPen(QPen(c.focusRing, 2));
            // The 2 px pen is centred on its path, so it reaches 1 px to either side. Insetting
            // the path by 2 px therefore keeps the whole ring inside the row, with 1 px to spare,
            // and its edges are not clipped.
            p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 8, 8);
        }
    }
    // A key that clickOnReturn does not consume goes on to QAbstractButton, which keeps the
    // standard handling such as pressing with Space.
    void keyPressEvent(QKeyEvent* e) override {
        if (!clickOnReturn(this, e)) QAbstractButton::keyPressEvent(e);
    }
};

// A heading in bold, then chips in a wrapping row (one selected).
template <class T>
QWidget* cumulativeChipSection(const QString& heading, const std::vector<std::pair<T, QString>>& choices, T current,
                               const std::string& namePrefix, std::function<std::string(T)> stored,
                               std::function<void(T)> onPick, QWidget* parent) {
    std::vector<Chip*> chips;
    for (const auto& [value, label] : choices) {
        // The object name is the prefix plus the stored form of the value, so the prefix
        // "cumulative_pnl_size_" and the medium size give "cumulative_pnl_size_medium". It does
        // not change with the language, unlike the label.
        auto* chip = dashboardEditorChip(label, QString::fromStdString(namePrefix + stored(value)), value == current,
                                         parent);
        // The handler runs long after this function has returned, so it holds copies of onPick and
        // value instead of references to the parameters and the loop variable.
        QObject::connect(chip, &QAbstractButton::clicked, chip, [onPick, value] { onPick(value); });
        chips.push_back(chip);
    }
    return dashboardEditorChipSection(heading, chips, parent);
}

}  // namespace

// When all is set, the id list is left out even if it holds something. An empty choice is written
// as "accountIds":[] and so stays distinct from all accounts. The order of the ids is kept as
// passed in.
DashboardJson dailyPnlCalendarDataSourceToJson(const PnlAccountScope& scope) {
    DashboardJson json = DashboardJson::object();
    json["kind"] = "accounts";
    if (scope.all) {
        json["all"] = true;
        return json;
    }
    DashboardJson ids = DashboardJson::array();
    for (const auto& id : scope.accountIds) ids.push_back(id);
    json["accountIds"] = std::move(ids);
    return json;
}

// Fills the draft before the first build of the body. The instance is empty for a new widget, and
// then the size and props come from the widget's definition.
void CumulativePnlWidgetEditorPage::loadInitial(const std::optional<DashboardWidgetInstance>& instance) {
    const auto& definition = this->definition();
    // The default goes in first, so that a stored size which cannot be parsed, or which this kind
    // does not support, leaves a valid one in place. A stored "small" thus opens as medium.
    loadSize(definition.defaultSize);
    if (instance)
        if (const auto stored = dashboardWidgetSizeTryParse(instance->size); stored && definition.supports(*stored))
            loadSize(*stored);
    const bool hasProps = instance && instance->props.is_object();
    // Props that are not a JSON object are treated like absent ones and replaced by the defaults,
    // so fromProps is not handed a stray array or number.
    draft_ = CumulativePnlConfig::fromProps(hasProps ? instance->props : definition.defaultProps());
    const auto scope = resolvePnlAccountScope(storedDataSource(instance));
    loadAccountScope(scope.all, scope.accountIds);
}

void CumulativePnlWidgetEditorPage::watchSources() { watchAccountsAndBaseCurrency(); }

// Throws the old body away and builds it again from the current state, which is how rows come and
// go with the grouping. For a missing widget it stops after the message, so neither a preview nor
// a save button is added.
void CumulativePnlWidgetEditorPage::rebuildBody() {
    clearBody();
    if (showMissing(QStringLiteral("CumulativePnlEditorMissing"))) return;
    const auto& l = l10nOrEnglish(this);
    const auto& definition = this->definition();
    column()->addWidget(dashboardEditorLabel(definition.title(l), body(), TextStyle::titleSmall, true));
    column()->addSpacing(8);

    // The live preview of what would be saved.
    const auto instance = storedInstance();
    // Starts from the stored widget, if there is one, and lays the unsaved account scope and props
    // over it. The props come from draft_ alone here, whereas save also carries over stored keys
    // that the editor does not know.
    auto preview = draftInstance(instance);
    preview.dataSource = accountScopeDataSource();
    preview.props = draft_.toProps();
    column()->addWidget(dashboardEditorPreviewCard(definition, preview, tabId(), orientation(), 320, 72,
                                                   QStringLiteral("CumulativePnlEditorPreviewFrame"), body()));
    column()->addSpacing(16);

    using S = DashboardWidgetSize;
    std::vector<std::pair<S, QString>> sizes;
    // Sizes the definition does not support get no chip. For a kind with medium and large, the
    // list holds two entries and the small one is skipped.
    for (const auto s : {S::small, S::medium, S::large})
        if (definition.supports(s))
            sizes.emplace_back(s, s == S::small    ? l.dashboardSizeSmall()
                                  : s == S::medium ? l.dashboardSizeMedium()
                                                   : l.dashboardSizeLarge());
    column()->addWidget(cumulativeChipSection<S>(
        l.dashboardWidgetSize(), sizes, size(), "cumulative_pnl_size_", [](S s) { return std::string(storageName(s)); },
        [this](S s) { setSize(s); }, body()));
    column()->addSpacing(16);

    using G = CumulativePnlGrouping;
    column()->addWidget(cumulativeChipSection<G>(
        l.dashboardCumulativePnlGrouping(),
        {{G::asset, l.dashboardCumulativePnlGroupAsset()},
         {G::account, l.dashboardCumulativePnlGroupAccount()},
         {G::risk, l.dashboardCumulativePnlGroupRisk()}},
        draft_.grouping, "cumulative_pnl_grouping_", [](G g) { return std::string(storageName(g)); },
        [this](G g) { setGrouping(g); }, body()));
    column()->addSpacing(16);

    column()->addWidget(settingsList(body()));
    column()->addSpacing(16);

    addAccentPicker();
    addSaveButton(QStringLiteral("CumulativePnlEditorSave"));
}

// Creates the rows in display order and lets the grouping decide on the fourth. Asset grouping
// gives title, currency and accounts; risk grouping adds the thresholds before the accounts, and
// account grouping adds the historical switch after them.
QWidget* CumulativePnlWidgetEditorPage::settingsList(QWidget* parent) {
    const auto& l = l10nOrEnglish(this);
    std::vector<QWidget*> rows;
    // A divider goes before each row except the first, so the list neither starts nor ends with
    // one. Three rows become five entries, four rows become seven.
    const auto add = [&](QWidget* row) {
        if (!rows.empty()) rows.push_back(dashboardEditorDivider(parent));
        rows.push_back(row);
    };

    auto* titleSwitch = new CompactSwitch(draft_.showTitle, [this](bool on) { setShowTitle(on); },
                                          l.dashboardWidgetTitleSetting());
    titleSwitch->setObjectName("cumulative_pnl_show_title_switch");
    titleSwitch->setAccessibleName(l.dashboardWidgetTitleSetting());
    auto* titleTile = new CumulativeEditorTile(
        "cumulative_pnl_show_title", l.dashboardWidgetTitleSetting(),
        draft_.showTitle ? l.dashboardHoldingsShown() : l.dashboardHoldingsHidden(), titleSwitch, parent);
    // A click on the row is forwarded to the switch, so both ways of toggling end in the same
    // callback and the row needs no state of its own.
    connect(titleTile, &QAbstractButton::clicked, titleSwitch, &QAbstractButton::click);
    add(titleTile);

    auto* currencyTile = new CumulativeEditorTile("cumulative_pnl_display_currency", l.dashboardWidgetCurrency(),
                                                  displayCurrencyText(draft_.displayCurrency, l.settingsBaseCurrency()),
                                                  nullptr, parent);
    connect(currencyTile, &QAbstractButton::clicked, this, [this] { editDisplayCurrency(); });
    add(currencyTile);

    // Hiding this row does not clear the thresholds. They stay in draft_ and are saved under the
    // other groupings too, so switching back to risk finds them unchanged.
    if (draft_.grouping == CumulativePnlGrouping::risk) {
        const auto& t = draft_.riskThresholds;
        auto* riskTile = new CumulativeEditorTile(
            "cumulative_pnl_risk_thresholds", l.dashboardHoldingsRiskThresholds(),
            l.dashboardHoldingsRiskThresholdSummary(formatThresholdPercent(t.lowMax), formatThresholdPercent(t.mediumMax),
                                                    formatThresholdPercent(t.highMax)),
            nullptr, parent);
        connect(riskTile, &QAbstractButton::clicked, this, [this] { editRiskThresholds(); });
        add(riskTile);
    }

    auto* accountsTile = new CumulativeEditorTile(
        "cumulative_pnl_accounts", l.dashboardAccountSelectionTitle(),
        l.dashboardSelectedAccounts(chosenAccountCount(), static_cast<qint64>(accountIds().size())), nullptr, parent);
    connect(accountsTile, &QAbstractButton::clicked, this, [this] { editAccounts(); });
    add(accountsTile);

    // As with the thresholds, the flag outlives its row: once switched on, it remains set after
    // the grouping changes and is saved that way.
    if (draft_.grouping == CumulativePnlGrouping::account) {
        auto* historicalSwitch = new CompactSwitch(draft_.includeHistoricalPnl,
                                                   [this](bool on) { setIncludeHistoricalPnl(on); },
                                                   l.dashboardCumulativePnlIncludeHistoricalPnl());
        historicalSwitch->setObjectName("cumulative_pnl_include_historical_pnl_switch");
        historicalSwitch->setAccessibleName(l.dashboardCumulativePnlIncludeHistoricalPnl());
        auto* tile = new CumulativeEditorTile("cumulative_pnl_include_historical_pnl",
                                              l.dashboardCumulativePnlIncludeHistoricalPnl(),
                                              l.dashboardCumulativePnlIncludeHistoricalPnlHint(), historicalSwitch,
                                              parent);
        connect(tile, &QAbstractButton::clicked, historicalSwitch, &QAbstractButton::click);
        add(tile);
    }
    return holdingsSettingsList(rows, parent);
}

void CumulativePnlWidgetEditorPage::editDisplayCurrency() {
    // No code in the callback means the base currency. It is passed on as an empty string, which
    // setDisplayCurrency turns back into an unset value.
    chooseDisplayCurrency(draft_.displayCurrency,
                          [this](std::optional<std::string> code) { setDisplayCurrency(code.value_or(std::string())); });
}

void CumulativePnlWidgetEditorPage::editRiskThresholds() {
    whenChosen(showHoldingsRiskThresholdDialog(this, draft_.riskThresholds),
               [this](const HoldingRiskThresholds& picked) { setRiskThresholds(picked); });
}

// An empty code must reset the optional rather than be stored as a currency named "". The body is
// rebuilt explicitly because this method assigns draft_ directly instead of going through
// setDraft.
void CumulativePnlWidgetEditorPage::setDisplayCurrency(const std::string& code) {
    if (code.empty()) draft_.displayCurrency.reset();
    else draft_.displayCurrency = code;
    rebuildBody();
}

// Reads the stored widget again instead of relying on what was loaded at opening, so a removal in
// between is noticed before anything is handed on. A new widget has no stored instance and passes
// the second check because isCreating holds.
void CumulativePnlWidgetEditorPage::save() {
    if (isMissing()) return;
    const auto instance = storedInstance();
    if (!isCreating() && !instance) return;  // gone meanwhile: the page shows so
    auto draft = newDraft();
    // Merging into the stored props keeps keys the editor does not know, such as "extra":7. A new
    // widget, or one whose props are not an object, starts from an empty object.
    draft.props = draft_.mergeInto(instance && instance->props.is_object() ? instance->props : DashboardJson::object());
    draft.dataSource = accountScopeDataSource();
    saveDraft(draft, FailureShown::saveFailure);
}

}  // namespace qv
