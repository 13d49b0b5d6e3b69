/*
 * Edits a P&L statistics widget through a set of draft fields, which reach storage only on save.
 * loadInitial fills the draft from the stored widget or from the definition's defaults, and
 * rebuildBody draws the whole form from it. Chips, tiles and the switch hand the user's choice to
 * a setter, which changes the draft so that a rebuilt form can show it. The preview and save build
 * their props and data source by the same calls, draftConfig, mergeInto and dataSourceJson, so the
 * two must be changed together. Before writing, save asks saveRefusal whether the lines and the
 * benchmark are complete.
 */
#include "features/dashboard/presentation/pnl/pnl_statistics_widget_editor_page.h"

#include "core/localization/l10n_ext.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/clamped_label.h"
#include "core/widgets/compact_switch.h"
#include "core/widgets/hover_button.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "core/widgets/write_failure.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/presentation/dashboard_widget_accent.h"
#include "features/dashboard/presentation/dashboard_widget_editor_frame.h"
#include "features/dashboard/presentation/dashboard_widget_preview.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "features/dashboard/presentation/holdings_editor_dialogs.h"
#include "features/dashboard/presentation/pnl/pnl_statistics_editor_dialogs.h"
#include "features/dashboard/presentation/pnl/pnl_statistics_ui.h"
#include "l10n/generated/app_localizations.h"
#include "platform/preferences/preference_controllers.h"
#include "platform/security/clock_provider.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/asset_providers.h"

#include <QAbstractButton>
#include <QPainter>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv {

namespace {

// A choice chip: filled when selected, outlined otherwise.
QPushButton* pnlEditorChip(const QString& text, bool selected, const QString& name, QWidget* parent) {
    auto* chip = createButton(text, selected ? ButtonVariant::filled : ButtonVariant::outlined,
                              selected ? QStringLiteral("check") : QString(), parent);
    chip->setObjectName(name);
    chip->setAccessibleName(text);
    chip->setCheckable(true);
    // A click on a checkable button flips this state by itself, so a chip matches the draft again
    // only once the body has been rebuilt.
    chip->setChecked(selected);
    return chip;
}

// A settings row: icon, title over a one-line subtitle, a chevron; the whole row is one button
// (pointer, Space and Enter).
class PnlEditorTile : public QAbstractButton {
public:
    // The labels and icons inside are real child widgets laid over the button, so each one has to
    // let the mouse through or clicks on it would not reach the button. The title and subtitle are
    // also given to accessibility, because the button itself has no text.
    PnlEditorTile(const QString& icon, const QString& title, const QString& subtitle, const QString& name,
                  QWidget* parent)
        : QAbstractButton(parent) {
        setObjectName(name);
        setAccessibleName(title);
        setAccessibleDescription(subtitle);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // Makes Qt repaint the tile when the pointer enters or leaves; paintEvent reads underMouse
        // and would otherwise keep a stale highlight.
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        auto* h = new QHBoxLayout(this);
        h->setContentsMargins(16, 10, 12, 10);
        h->setSpacing(12);
        auto* leading = new IconLabel(icon, 22, this);
        leading->setAttribute(Qt::WA_TransparentForMouseEvents);
        h->addWidget(leading);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* t = dashboardEditorLabel(title, this, TextStyle::bodyLarge);
        t->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(t);
        // One line only, so a long summary cannot make this row taller than the others.
        subtitle_ = new ClampedLabel(1, this);
        subtitle_->setTextFormat(Qt::PlainText);
        setTextStyle(subtitle_, TextStyle::bodySmall);
        setTextColor(subtitle_, TextColor::onSurfaceVariant);
        subtitle_->setFullText(subtitle);
        // Derived from the tile's own name: "pnl_statistics_lines" gives
        // "pnl_statistics_lines_subtitle".
        subtitle_->setObjectName(name + QStringLiteral("_subtitle"));
        subtitle_->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(subtitle_);
        // The stretch of 1 gives the texts all the spare width and so pushes the chevron to the
        // right edge.
        h->addLayout(texts, 1);
        auto* chevron = new IconLabel(QStringLiteral("chevron_right"), 20, this);
        chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
        h->addWidget(chevron);
    }

    // With the Fixed vertical policy set above, this hint is the exact height of the row.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
    // QAbstractButton leaves painting to its subclasses. Only the backdrop is drawn here, since
    // the child labels and icons paint themselves on top. A pressed tile gets a 10% tint, a
    // hovered one 5%, and an idle one nothing.
    void paintEvent(QPaintEvent*) override {
        const auto& theme = Theme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || isDown()) {
            QColor c = theme.colors.onSurface;
            c.setAlphaF(isDown() ? 0.1 : 0.05);
            p.fillRect(rect(), c);
        }
        if (hasFocus()) {
            p.setPen(QPen(theme.colors.focusRing, 2));
            // The 2 px inset keeps the 2 px wide pen within the tile; drawn on the bare rect, half
            // of the ring would be clipped.
            p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 8, 8);
        }
    }
    void keyPressEvent(QKeyEvent* event) override {
        // QAbstractButton already handles Space. Keys that clickOnReturn does not take must go on
        // to the base class, or Space and focus movement would stop working.
        if (!clickOnReturn(this, event)) QAbstractButton::keyPressEvent(event);
    }

private:
    ClampedLabel* subtitle_;
};

// A switch row: the title and a compact switch on the right.
QWidget* pnlEditorSwitchRow(const QString& title, bool value, std::function<void(bool)> onChanged, const QString& name,
                            QWidget* parent) {
    // Only the switch reacts to a click; unlike a PnlEditorTile, the row around it is a plain
    // widget.
    auto* row = new QWidget(parent);
    row->setMinimumHeight(52);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(16, 8, 12, 8);
    h->setSpacing(12);
    auto* icon = new IconLabel(QStringLiteral("title"), 22, row);
    h->addWidget(icon);
    h->addWidget(dashboardEditorLabel(title, row, TextStyle::bodyLarge), 1);
    // onChanged is moved into the switch, so it must not be used after this line.
    auto* toggle = new CompactSwitch(value, std::move(onChanged), title, row);
    toggle->setObjectName(name);
    toggle->setAccessibleName(title);
    h->addWidget(toggle);
    return row;
}

}  // namespace

// Replaces every configuration field of the draft in one go. A stored widget supplies its own
// props; without one the definition's defaults pass through the same parsing, so both cases end in
// the same form.
void PnlStatisticsWidgetEditorPage::loadInitial(const std::optional<DashboardWidgetInstance>& existing) {
    const auto& definition = this->definition();
    const DashboardJson props = existing ? existing->props : definition.defaultProps();
    const auto config = PnlStatisticsConfig::fromProps(props);
    showTitle_ = config.showTitle;
    period_ = config.period;
    range_ = config.range;
    // Starting from the defaults and then writing an entry for each listed line leaves no listed
    // line without options, even when the stored props do not mention it.
    lines_ = PnlStatisticsConfig::defaultLines();
    for (const auto line : kPnlStatisticsLines) lines_[line] = config.optionsFor(line);
    benchmarkAssetId_ = config.benchmarkAssetId;
    displayCurrency_ = config.displayCurrency;
    // The first source present wins: the widget's own, then the definition's default, then an
    // empty JSON value, for which resolvePnlStatisticsDataSource has to supply the meaning.
    const auto scope = resolvePnlStatisticsDataSource(existing && existing->dataSource ? *existing->dataSource
                                                      : definition.defaultDataSource ? *definition.defaultDataSource
                                                                                      : DashboardJson());
    allAccounts_ = scope.all;
    // The set sorts the ids and drops duplicates: "b", "a", "b" becomes "a", "b", and
    // dataSourceJson later writes them in that order.
    accountIds_ = std::set<std::string>(scope.accountIds.begin(), scope.accountIds.end());
    const auto size = existing ? existing->placementSize() : definition.defaultSize;
    // A stored size that the definition does not support is replaced by the default size;
    // otherwise none of the size chips would be selected.
    loadSize(definition.supports(size) ? size : definition.defaultSize);
}

// Copies the draft, so a later edit does not alter a configuration already handed out. The
// designated initializers have to follow the order in which the struct declares its members.
PnlStatisticsConfig PnlStatisticsWidgetEditorPage::draftConfig() const {
    return PnlStatisticsConfig{.showTitle = showTitle_,
                               .period = period_,
                               .range = range_,
                               .lines = lines_,
                               .benchmarkAssetId = benchmarkAssetId_,
                               .displayCurrency = displayCurrency_};
}

// Writes either the "all" flag or the list of ids, but not both. All accounts give
// {"kind":"accounts","all":true}; the accounts a1 and b2 give
// {"kind":"accounts","accountIds":["a1","b2"]}. An empty choice is written as an empty array,
// which keeps it distinct from all accounts.
DashboardJson PnlStatisticsWidgetEditorPage::dataSourceJson() const {
    DashboardJson source = DashboardJson::object();
    source["kind"] = "accounts";
    if (allAccounts_) {
        source["all"] = true;
        return source;
    }
    DashboardJson ids = DashboardJson::array();
    for (const auto& id : accountIds_) ids.push_back(id);
    source["accountIds"] = std::move(ids);
    return source;
}

// Each source has its own try block, so a provider that throws does not keep the other one from
// being read.
void PnlStatisticsWidgetEditorPage::watchSources() {
    try {
        // Without a value the previous code stays, which is "USD" until a first one arrives.
        if (const auto* code = watch(baseCurrencyProvider).valueOrNull()) baseCurrency_ = *code;
    } catch (const std::exception&) {
    }
    try {
        // Cleared before reading, so names of removed assets do not linger. If the list has no
        // value or the read throws, the map stays empty and the benchmark tile gets an id without
        // a name.
        assetNames_.clear();
        if (const auto* assets = watch(assetsProvider).valueOrNull())
            for (const auto& a : *assets) assetNames_[a.id] = a.name;
    } catch (const std::exception&) {
    }
}

// Throws away the old controls and makes new ones from the draft, so anything that must survive a
// rebuild belongs in a field. The sections appear in the order in which they are added to the
// column.
void PnlStatisticsWidgetEditorPage::rebuildBody() {
    clearBody();
    if (showMissing(QStringLiteral("PnlStatisticsEditorMissing"))) return;
    const auto& l = l10nOrEnglish(this);
    const auto& definition = this->definition();
    const auto config = draftConfig();
    column()->addWidget(dashboardEditorLabel(definition.title(l), body(), TextStyle::titleSmall, true));
    column()->addSpacing(8);

    // The live preview of what would be saved.
    const auto existing = storedInstance();
    // The stored widget is passed in as the base of the preview; the data source and props set
    // next replace its own with those of the draft.
    auto preview = draftInstance(existing);
    preview.dataSource = dataSourceJson();
    // Merges into the stored props rather than starting afresh. Props that are missing or not a
    // JSON object are replaced by an empty object first. save does the same, and the two must
    // agree for the preview to be true.
    preview.props = config.mergeInto(existing && existing->props.is_object() ? existing->props : DashboardJson::object());
    column()->addWidget(dashboardEditorPreviewFrame(definition, preview, tabId(), orientation(), 420, 80,
                                                    QStringLiteral("PnlStatisticsEditorPreviewFrame"), body(), true));

    // Size.
    column()->addSpacing(16);
    column()->addWidget(dashboardEditorLabel(l.dashboardWidgetSize(), body(), TextStyle::titleSmall, true));
    column()->addSpacing(8);
    auto* sizes = new QHBoxLayout;
    sizes->setSpacing(8);
    for (const auto size : definition.supportedSizes) {
        // Medium is the fallback label, so a further size added to the enum would also be shown as
        // medium until it gets a case here.
        const QString label = size == DashboardWidgetSize::large ? l.dashboardSizeLarge()
                              : size == DashboardWidgetSize::small ? l.dashboardSizeSmall()
                                                                   : l.dashboardSizeMedium();
        // fromUtf8 on a bare data() pointer reads up to the null byte, so storageName has to
        // return null-terminated text.
        auto* chip =
            pnlEditorChip(label, size == this->size(),
                          QStringLiteral("pnl_statistics_size_") + QString::fromUtf8(storageName(size).data()), body());
        // size is captured by value because the loop variable is gone by the time the chip is
        // clicked.
        connect(chip, &QPushButton::clicked, this, [this, size] { setSize(size); });
        sizes->addWidget(chip);
    }
    // Takes up the spare width, which keeps the chips at their natural size on the left.
    sizes->addStretch(1);
    column()->addLayout(sizes);

    // Period.
    column()->addSpacing(16);
    column()->addWidget(dashboardEditorLabel(l.dashboardPnlStatisticsPeriod(), body(), TextStyle::titleSmall, true));
    column()->addSpacing(8);
    auto* periods = new QHBoxLayout;
    periods->setSpacing(8);
    for (const auto period : {PnlStatisticsPeriod::daily, PnlStatisticsPeriod::monthly}) {
        auto* chip = pnlEditorChip(
            pnlPeriodLabel(l, period), period == period_,
            QStringLiteral("pnl_statistics_period_") + QString::fromUtf8(storageName(period).data()), body());
        connect(chip, &QPushButton::clicked, this, [this, period] { setPeriod(period); });
        periods->addWidget(chip);
    }
    periods->addStretch(1);
    column()->addLayout(periods);

    // Settings.
    column()->addSpacing(16);
    auto* card = new QFrame(body());
    card->setObjectName("PnlStatisticsEditorSettings");
    card->setAttribute(Qt::WA_StyledBackground);
    setKitRole(card, "card");
    auto* tiles = new QVBoxLayout(card);
    tiles->setContentsMargins(0, 4, 0, 4);
    tiles->setSpacing(0);
    tiles->addWidget(pnlEditorSwitchRow(l.dashboardWidgetTitleSetting(), showTitle_,
                                        [this](bool on) { setShowTitle(on); }, "pnl_statistics_show_title", card));
    tiles->addWidget(dashboardEditorDivider(card));
    // The summary depends on the period as well as on the lines, so the tile has to be built anew
    // after a change to either.
    auto* linesTile = new PnlEditorTile(QStringLiteral("show_chart"), l.dashboardPnlStatisticsLines(),
                                        pnlLineSummary(l, lines_, period_), "pnl_statistics_lines", card);
    connect(linesTile, &QAbstractButton::clicked, this, [this] {
        // The dialog starts from the current draft, and its result enters the draft only in the
        // callback. The fields are read at the time of the click, not when the tile was built.
        whenChosen(showPnlLineSelectionDialog(this, lines_, period_),
                   [this](const PnlLineOptionsMap& lines) { setLines(lines); });
    });
    tiles->addWidget(linesTile);
    tiles->addWidget(dashboardEditorDivider(card));
    // Stays empty both with no benchmark and with an id whose name is unknown. The summary
    // receives the id as well, so it can tell these two cases apart.
    std::optional<std::string> benchmarkName;
    if (benchmarkAssetId_)
        if (const auto it = assetNames_.find(*benchmarkAssetId_); it != assetNames_.end()) benchmarkName = it->second;
    auto* benchmarkTile = new PnlEditorTile(
        QStringLiteral("flag"), l.dashboardPnlStatisticsBenchmark(),
        pnlBenchmarkSummary(l, benchmarkAssetId_, benchmarkName, lines_[PnlStatisticsLine::benchmark]),
        "pnl_statistics_benchmark", card);
    connect(benchmarkTile, &QAbstractButton::clicked, this, [this] {
        whenChosen(showPnlBenchmarkDialog(this, benchmarkAssetId_, baseCurrency_),
                   [this](const PnlBenchmarkSelection& chosen) { setBenchmark(chosen.assetId, chosen.options); });
    });
    tiles->addWidget(benchmarkTile);
    tiles->addWidget(dashboardEditorDivider(card));
    // An own display currency is shown as its bare code. Without one the text is the follow-base
    // label with the code in brackets, for example ending in " (EUR)" when baseCurrency_ is EUR.
    auto* currencyTile = new PnlEditorTile(
        QStringLiteral("currency_exchange"), l.dashboardWidgetCurrency(),
        displayCurrency_ ? QString::fromStdString(*displayCurrency_)
                         : l.dashboardWidgetFollowBaseCurrency() + QStringLiteral(" (") +
                               QString::fromStdString(baseCurrency_) + QLatin1Char(')'),
        "pnl_statistics_display_currency", card);
    connect(currencyTile, &QAbstractButton::clicked, this, [this] {
        chooseHoldingsDisplayCurrency(this, QString::fromStdString(baseCurrency_), displayCurrency_,
                                      [this](std::optional<std::string> code) { setDisplayCurrency(std::move(code)); });
    });
    tiles->addWidget(currencyTile);
    tiles->addWidget(dashboardEditorDivider(card));
    // The order of the tests matters: accountIds_ is empty for all accounts too, so allAccounts_
    // must be checked before an empty set can be read as nothing selected.
    const QString accountsText = allAccounts_           ? l.portfolioAllAccounts()
                                 : accountIds_.empty() ? l.dashboardWidgetNoAccountsSelected()
                                                       : l.dashboardSelectedAccounts(
                                                             static_cast<qint64>(accountIds_.size()),
                                                             static_cast<qint64>(accountIds_.size()));
    auto* accountsTile = new PnlEditorTile(QStringLiteral("account_balance_wallet"), l.dashboardWidgetDataSource(),
                                           accountsText, "pnl_statistics_accounts", card);
    connect(accountsTile, &QAbstractButton::clicked, this, [this] {
        chooseDashboardAccounts(this, allAccounts_, accountIds_,
                                [this](bool all, std::set<std::string> ids) { setAccounts(all, std::move(ids)); });
    });
    tiles->addWidget(accountsTile);
    column()->addWidget(card);

    column()->addSpacing(16);
    addAccentPicker();
    addSaveButton(QStringLiteral("PnlStatisticsEditorSave"));
}

// The range has no control of its own on this form, so it is adjusted here: it stays if the new
// period supports it and otherwise becomes that period's default. The rebuild runs even for an
// unchanged period, because clicking the selected chip has just unchecked it.
void PnlStatisticsWidgetEditorPage::setPeriod(PnlStatisticsPeriod period) {
    period_ = period;
    if (!pnlStatisticsRangeSupports(range_, period)) range_ = pnlStatisticsDefaultRange(period);
    rebuildBody();
}

// The asset and the options of its line come from one dialog and are set together before a single
// rebuild, so the preview is not drawn with a new asset and old options.
void PnlStatisticsWidgetEditorPage::setBenchmark(std::optional<std::string> assetId, PnlLineOptions options) {
    benchmarkAssetId_ = std::move(assetId);
    lines_[PnlStatisticsLine::benchmark] = options;
    rebuildBody();
}

void PnlStatisticsWidgetEditorPage::setAccounts(bool all, std::set<std::string> ids) {
    allAccounts_ = all;
    // Choosing all accounts forgets the individual ids: (true, {a, b}) leaves an empty set, so
    // switching back later starts with nothing selected.
    accountIds_ = all ? std::set<std::string>() : std::move(ids);
    rebuildBody();
}

// Works on the given configuration alone, so it needs no page. A problem with the lines is
// reported before a missing benchmark asset, and just one message is returned at a time.
QString PnlStatisticsWidgetEditorPage::saveRefusal(const AppLocalizations& l, const PnlStatisticsConfig& config) {
    const QString lines = pnlLineChoiceError(l, config.lines);
    if (!lines.isEmpty()) return lines;
    // The asset is required only while the benchmark line is enabled; with the line off, a
    // configuration without an asset passes.
    if (config.optionsFor(PnlStatisticsLine::benchmark).enabled && !config.benchmarkAssetId)
        return l.dashboardPnlStatisticsBenchmarkRequired();
    return {};
}

void PnlStatisticsWidgetEditorPage::save() {
    if (isMissing()) return;
    const auto& l = l10nOrEnglish(this);
    const auto config = draftConfig();
    // Checked before a draft is made, so a refusal leaves storage untouched and the user's edits
    // in place.
    if (const QString refusal = saveRefusal(l, config); !refusal.isEmpty()) {
        AppSnackbar::show(this, refusal, true);
        return;
    }
    // Read again at this point rather than kept from loading, so the merge below starts from the
    // props as they are stored now.
    const auto existing = storedInstance();
    if (!isCreating() && !existing) return;  // gone meanwhile: the page shows so
    auto draft = newDraft();
    // The same merge base as in rebuildBody; a new widget has no stored props and starts from an
    // empty object.
    draft.props = config.mergeInto(existing && existing->props.is_object() ? existing->props : DashboardJson::object());
    draft.dataSource = dataSourceJson();
    saveDraft(draft, FailureShown::writeFailure);
}

}  // namespace qv
