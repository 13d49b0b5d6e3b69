#include "features/dashboard/presentation/pnl/cumulative_pnl_widget_editor_page.h"

#include "core/localization/l10n_ext.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/compact_switch.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/theme.h"
#include "features/accounts/data/account_providers.h"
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

#include <QAbstractButton>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qv {

namespace {

constexpr const char* kCumulativeEditorType = "cumulative_pnl";

// A settings row: title over subtitle, a trailing control (a switch) or a chevron that opens a dialog.
class CumulativeEditorTile : public QAbstractButton {
public:
    CumulativeEditorTile(const char* name, const QString& title, const QString& subtitle, QWidget* trailing,
                         QWidget* parent)
        : QAbstractButton(parent) {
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
        t->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* s = dashboardEditorLabel(subtitle, this, TextStyle::bodySmall, false, true);
        s->setObjectName(QString::fromLatin1(name) + QStringLiteral("_subtitle"));
        s->setWordWrap(true);
        s->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(t);
        texts->addWidget(s);
        h->addLayout(texts, 1);
        if (trailing) {
            trailing->setParent(this);
            h->addWidget(trailing, 0, Qt::AlignVCenter);
        } else {
            auto* chevron = dashboardEditorLabel(QStringLiteral("›"), this, TextStyle::titleMedium, false, true);
            chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
            h->addWidget(chevron, 0, Qt::AlignVCenter);
        }
    }
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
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
            p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 8, 8);
        }
    }
    void enterEvent(QEnterEvent* e) override {
        QAbstractButton::enterEvent(e);
        update();
    }
    void leaveEvent(QEvent* e) override {
        QAbstractButton::leaveEvent(e);
        update();
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(e);
    }
};

// A heading in bold, then chips in a wrapping row (one selected).
template <class T>
QWidget* cumulativeChipSection(const QString& heading, const std::vector<std::pair<T, QString>>& choices, T current,
                               const std::string& namePrefix, std::function<std::string(T)> stored,
                               std::function<void(T)> onPick, QWidget* parent) {
    std::vector<Chip*> chips;
    for (const auto& [value, label] : choices) {
        auto* chip = dashboardEditorChip(label, QString::fromStdString(namePrefix + stored(value)), value == current,
                                         parent);
        QObject::connect(chip, &QAbstractButton::clicked, chip, [onPick, value] { onPick(value); });
        chips.push_back(chip);
    }
    return dashboardEditorChipSection(heading, chips, parent);
}

}  // namespace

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

CumulativePnlWidgetEditorPage::CumulativePnlWidgetEditorPage(std::string instanceId, std::string tabId,
                                                             DashboardOrientation orientation, QWidget* parent)
    : ConsumerWidget(parent), instanceId_(std::move(instanceId)), tabId_(std::move(tabId)), orientation_(orientation) {
    setObjectName("CumulativePnlWidgetEditorPage");
    setAttribute(Qt::WA_StyledBackground);
    setKitRole(this, "page");
    const auto frame = buildDashboardWidgetEditorFrame(this, QStringLiteral("CumulativePnlEditor"), isCreating(),
                                                       [this] { close(); }, [this] { save(); });
    page_ = frame.page;
    body_ = frame.body;
    column_ = frame.column;
    saveAction_ = frame.saveAction;
}

CumulativePnlWidgetEditorPage::~CumulativePnlWidgetEditorPage() = default;

void CumulativePnlWidgetEditorPage::loadInitial() {
    const auto* definition = dashboardWidgetRegistry().find(kCumulativeEditorType);
    const auto state = read(dashboardWorkspaceProvider);
    const auto* instance =
        isCreating() ? nullptr : findEditedWidgetInstance(state.workspace, tabId_, orientation_, instanceId_);
    accent_ = instance ? instance->accentColor : std::nullopt;
    size_ = definition->defaultSize;
    if (instance)
        if (const auto stored = dashboardWidgetSizeTryParse(instance->size); stored && definition->supports(*stored))
            size_ = *stored;
    const bool hasProps = instance && instance->props.is_object();
    draft_ = CumulativePnlConfig::fromProps(hasProps ? instance->props : definition->defaultProps());
    const auto scope = resolvePnlAccountScope(instance && instance->dataSource ? *instance->dataSource : DashboardJson());
    allAccounts_ = scope.all;
    selectedAccountIds_.clear();
    if (!scope.all) selectedAccountIds_.insert(scope.accountIds.begin(), scope.accountIds.end());
    loaded_ = true;
}

void CumulativePnlWidgetEditorPage::build() {
    const auto state = watch(dashboardWorkspaceProvider);
    try {
        accountIds_.clear();
        if (const auto* accounts = watch(allAccountsProvider).valueOrNull())
            for (const auto& a : *accounts) accountIds_.push_back(a.id);
    } catch (const std::exception&) {
        accountIds_.clear();  // no ledger in this container
    }
    try {
        const auto* base = watch(baseCurrencyProvider).valueOrNull();
        baseCurrency_ = base && !base->empty() ? *base : "USD";
    } catch (const std::exception&) {
        baseCurrency_ = "USD";
    }
    if (!loaded_) loadInitial();
    missing_ = !isCreating() && !findEditedWidgetInstance(state.workspace, tabId_, orientation_, instanceId_);
    rebuildBody();
}

DashboardJson CumulativePnlWidgetEditorPage::buildDataSource() const {
    PnlAccountScope scope;
    scope.all = allAccounts_;
    if (!allAccounts_) scope.accountIds.assign(selectedAccountIds_.begin(), selectedAccountIds_.end());  // sorted
    return dailyPnlCalendarDataSourceToJson(scope);
}

void CumulativePnlWidgetEditorPage::rebuildBody() {
    while (auto* item = column_->takeAt(0)) {
        if (auto* w = item->widget()) w->deleteLater();
        delete item;
    }
    const auto& l = l10nOrEnglish(this);
    saveAction_->setVisible(!missing_);
    if (missing_) {
        auto* text = dashboardEditorLabel(l.dashboardWidgetMissing(), body_, TextStyle::bodyLarge);
        text->setObjectName("CumulativePnlEditorMissing");
        text->setAlignment(Qt::AlignCenter);
        column_->addSpacing(48);
        column_->addWidget(text);
        return;
    }
    const auto* definition = dashboardWidgetRegistry().find(kCumulativeEditorType);
    column_->addWidget(dashboardEditorLabel(definition->title(l), body_, TextStyle::titleSmall, true));
    column_->addSpacing(8);

    // The live preview of what would be saved.
    const auto state = read(dashboardWorkspaceProvider);
    const auto* instance =
        isCreating() ? nullptr : findEditedWidgetInstance(state.workspace, tabId_, orientation_, instanceId_);
    DashboardWidgetInstance preview;
    preview.id = instance ? instance->id : "preview";
    preview.type = kCumulativeEditorType;
    preview.schemaVersion = 1;
    preview.size = std::string(storageName(size_));
    preview.updatedAt = read(clockProvider)->nowUtc();
    preview.accentColor = accent_;
    preview.dataSource = buildDataSource();
    preview.props = draft_.toProps();
    auto* frame = new QFrame(body_);
    frame->setObjectName("CumulativePnlEditorPreviewFrame");
    frame->setAttribute(Qt::WA_StyledBackground);
    setKitRole(frame, "card");
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(16, 16, 16, 16);
    DashboardWidgetPreview::Options options;
    options.tabId = tabId_;
    options.orientation = orientation_;
    options.maxWidth = 320;
    options.cellExtent = 72;
    frameLayout->addWidget(new DashboardWidgetPreview(*definition, preview, options, frame), 0, Qt::AlignHCenter);
    frameLayout->addSpacing(12);
    auto* description = dashboardEditorLabel(definition->description(l), frame, TextStyle::bodySmall, false, true);
    description->setWordWrap(true);
    frameLayout->addWidget(description);
    column_->addWidget(frame);
    column_->addSpacing(16);

    using S = DashboardWidgetSize;
    std::vector<std::pair<S, QString>> sizes;
    for (const auto s : {S::small, S::medium, S::large})
        if (definition->supports(s))
            sizes.emplace_back(s, s == S::small    ? l.dashboardSizeSmall()
                                  : s == S::medium ? l.dashboardSizeMedium()
                                                   : l.dashboardSizeLarge());
    column_->addWidget(cumulativeChipSection<S>(
        l.dashboardWidgetSize(), sizes, size_, "cumulative_pnl_size_",
        [](S s) { return std::string(storageName(s)); }, [this](S s) { setSize(s); }, body_));
    column_->addSpacing(16);

    using G = CumulativePnlGrouping;
    column_->addWidget(cumulativeChipSection<G>(
        l.dashboardCumulativePnlGrouping(),
        {{G::asset, l.dashboardCumulativePnlGroupAsset()},
         {G::account, l.dashboardCumulativePnlGroupAccount()},
         {G::risk, l.dashboardCumulativePnlGroupRisk()}},
        draft_.grouping, "cumulative_pnl_grouping_", [](G g) { return std::string(storageName(g)); },
        [this](G g) { setGrouping(g); }, body_));
    column_->addSpacing(16);

    column_->addWidget(settingsList(body_));
    column_->addSpacing(16);

    column_->addWidget(new DashboardAccentPicker(
        accent_, [this](std::optional<std::string> accent) { setAccent(std::move(accent)); }, body_));
    column_->addSpacing(24);
    auto* button = createButton(isCreating() ? l.dashboardWidgetEditorAdd() : l.commonSave(), ButtonVariant::filled,
                                isCreating() ? "add" : "check", body_);
    button->setObjectName("CumulativePnlEditorSave");
    connect(button, &QPushButton::clicked, this, [this] { save(); });
    column_->addWidget(button);
}

QWidget* CumulativePnlWidgetEditorPage::settingsList(QWidget* parent) {
    const auto& l = l10nOrEnglish(this);
    std::vector<QWidget*> rows;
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
    connect(titleTile, &QAbstractButton::clicked, titleSwitch, &QAbstractButton::click);
    add(titleTile);

    const QString currency = draft_.displayCurrency
                                 ? QString::fromStdString(*draft_.displayCurrency)
                                 : l.settingsBaseCurrency() + QStringLiteral(" (") +
                                       QString::fromStdString(baseCurrency_) + QStringLiteral(")");
    auto* currencyTile = new CumulativeEditorTile("cumulative_pnl_display_currency", l.dashboardWidgetCurrency(),
                                                  currency, nullptr, parent);
    connect(currencyTile, &QAbstractButton::clicked, this, [this] { editDisplayCurrency(); });
    add(currencyTile);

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

    const auto selected = allAccounts_ ? accountIds_.size()
                                       : static_cast<std::size_t>(std::count_if(
                                             accountIds_.begin(), accountIds_.end(),
                                             [&](const std::string& id) { return selectedAccountIds_.contains(id); }));
    auto* accountsTile = new CumulativeEditorTile(
        "cumulative_pnl_accounts", l.dashboardAccountSelectionTitle(),
        l.dashboardSelectedAccounts(static_cast<qint64>(selected), static_cast<qint64>(accountIds_.size())), nullptr,
        parent);
    connect(accountsTile, &QAbstractButton::clicked, this, [this] { editAccounts(); });
    add(accountsTile);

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
    chooseHoldingsDisplayCurrency(this, QString::fromStdString(baseCurrency_), draft_.displayCurrency,
                                  [this](std::optional<std::string> code) { setDisplayCurrency(code.value_or(std::string())); });
}

void CumulativePnlWidgetEditorPage::editRiskThresholds() {
    auto future = showHoldingsRiskThresholdDialog(this, draft_.riskThresholds);
    QPointer<CumulativePnlWidgetEditorPage> self(this);
    future.then(this, [self](const std::optional<HoldingRiskThresholds>& picked) {
        if (self && picked) self->setRiskThresholds(*picked);
    });
}

void CumulativePnlWidgetEditorPage::editAccounts() {
    chooseDashboardAccounts(this, allAccounts_, selectedAccountIds_,
                            [this](bool all, std::set<std::string> ids) { setAccounts(all, std::move(ids)); });
}

void CumulativePnlWidgetEditorPage::setSize(DashboardWidgetSize size) {
    const auto* definition = dashboardWidgetRegistry().find(kCumulativeEditorType);
    if (!definition->supports(size)) return;
    size_ = size;
    rebuildBody();
}

void CumulativePnlWidgetEditorPage::setGrouping(CumulativePnlGrouping grouping) {
    draft_.grouping = grouping;
    rebuildBody();
}

void CumulativePnlWidgetEditorPage::setShowTitle(bool on) {
    draft_.showTitle = on;
    rebuildBody();
}

void CumulativePnlWidgetEditorPage::setIncludeHistoricalPnl(bool on) {
    draft_.includeHistoricalPnl = on;
    rebuildBody();
}

void CumulativePnlWidgetEditorPage::setRiskThresholds(const HoldingRiskThresholds& thresholds) {
    draft_.riskThresholds = thresholds;
    rebuildBody();
}

void CumulativePnlWidgetEditorPage::setDisplayCurrency(const std::string& code) {
    if (code.empty()) draft_.displayCurrency.reset();
    else draft_.displayCurrency = code;
    rebuildBody();
}

void CumulativePnlWidgetEditorPage::setAccounts(bool all, std::set<std::string> ids) {
    allAccounts_ = all;
    selectedAccountIds_ = all ? std::set<std::string>() : std::move(ids);
    rebuildBody();
}

void CumulativePnlWidgetEditorPage::setAccent(std::optional<std::string> accent) {
    accent_ = std::move(accent);
    rebuildBody();
}

void CumulativePnlWidgetEditorPage::save() {
    if (missing_) return;
    const auto* definition = dashboardWidgetRegistry().find(kCumulativeEditorType);
    const auto state = read(dashboardWorkspaceProvider);
    const auto* instance =
        isCreating() ? nullptr : findEditedWidgetInstance(state.workspace, tabId_, orientation_, instanceId_);
    if (!isCreating() && !instance) return;  // gone meanwhile: the page shows so
    const DashboardJson props =
        draft_.mergeInto(instance && instance->props.is_object() ? instance->props : DashboardJson::object());
    if (isCreating()) {
        DashboardWidgetDraft draft;
        draft.type = definition->type;
        draft.size = size_;
        draft.props = props;
        draft.accentColor = accent_;
        draft.dataSource = buildDataSource();
        if (onDraft) onDraft(draft);
        return;
    }
    DashboardWidgetUpdate update;
    update.accentColor = accent_;
    update.orientation = orientation_;
    update.size = size_;
    update.tabId = tabId_;
    update.widgetId = instanceId_;
    update.dataSource = std::optional<DashboardJson>(buildDataSource());
    update.props = props;
    try {
        read(dashboardWorkspaceProvider.notifier())->updateWidget(update);
    } catch (...) {
        // The page stays open with the draft, so the user can try again.
        AppSnackbar::show(this, saveFailureText(std::current_exception()), true);
        return;
    }
    AppSnackbar::show(this, l10nOrEnglish(this).dashboardWidgetSaved());
    close();
}

void CumulativePnlWidgetEditorPage::close() {
    if (onClose) onClose();
}

void CumulativePnlWidgetEditorPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    ConsumerWidget::keyPressEvent(event);
}

}  // namespace qv
