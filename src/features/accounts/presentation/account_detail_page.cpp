/*
 * Keeps the page of one account in step with the providers it watches. build() reads the access
 * policy and the account row, hands the row to view_, and view_ gets the body from buildAccount.
 * The update methods then refill the chips and cards of that body in place, so the tabs survive a
 * refresh. The title-bar actions work on account_, the row last read, and do nothing without one.
 * Opening an activity leaves a flag that showEvent later turns into fresh reads.
 */
#include "features/accounts/presentation/account_detail_page.h"

#include "core/async/continue_on.h"
#include "core/domain/account_type.h"
#include "core/exposure/feature_exposure.h"
#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/confirm_dialog.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/market_colors.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/plain_text_label.h"
#include "core/widgets/portfolio_colors.h"
#include "core/widgets/stacked_figure.h"
#include "core/widgets/theme.h"
#include "features/accounts/data/account_detail_providers.h"
#include "features/accounts/presentation/account_archive_toggle.h"
#include "features/accounts/presentation/account_detail_tabs.h"
#include "features/accounts/presentation/account_detail_view_model.h"
#include "features/accounts/presentation/cash_adjustment_dialog.h"
#include "features/limits/data/contribution_limit_repository.h"
#include "kernel/aggregate.h"
#include "kernel/cash_audit.h"
#include "kernel/performance_result.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "platform/exposure/exposure_controller.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/negative_cash_audit.h"
#include "portfolio/data/valuation_providers.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/account_repository.h"
#include "portfolio/presentation/page_actions.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv {
namespace {

// Removes and deletes every item of a layout (nested layouts and their widgets too).
void clearLayout(QLayout* layout) {
    // takeAt hands the item over, so it has to be deleted here. Deleting a widget's item leaves
    // the widget alive, hence the separate deleteLater, which also lets a widget finish a signal
    // it is still emitting. For a nested layout the item is the layout itself, so it is emptied
    // first and then deleted with the item.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        if (QLayout* l = item->layout()) clearLayout(l);
        delete item;
    }
}

// One figure of the performance card: the label above the value, 120 wide at least.
QWidget* metricBlock(const AccountMetric& metric, QWidget* context) {
    auto* caption = plainTextLabel(metric.label, TextStyle::bodySmall, TextColor::onSurfaceVariant);
    auto* value = plainTextLabel(metric.value, TextStyle::titleSmall);
    value->setObjectName("accountMetricValue");
    QString css = QStringLiteral("font-weight: 600;");
    // A figure is coloured only when it is marked as a gain and has a tone; otherwise it keeps the
    // label's normal colour.
    if (metric.gain && metric.tone) css += QStringLiteral(" color: %1;").arg(gainColor(context, metric.tone).name());
    value->setStyleSheet(css);
    return stackedFigure("accountMetric", caption, value, 120, true);
}

}  // namespace

AccountDetailPage::AccountDetailPage(std::string accountId, Navigation navigation, QWidget* parent)
    : ConsumerWidget(parent), accountId_(std::move(accountId)), navigation_(std::move(navigation)) {
    setObjectName("AccountDetailPage");
    // No widget is passed for the lookup here. build() sets both tool tips again from the page
    // itself once a row is found.
    const AppLocalizations& l10n = l10nOrEnglish(nullptr);
    view_ = new AsyncValueView<std::optional<AccountRecord>>(
        [this](const std::optional<AccountRecord>& account, QWidget* previous) { return buildAccount(account, previous); });
    view_->setObjectName("accountDetailView");
    // A read that succeeds without finding the account is still data, holding an empty optional.
    // This test sends it to the empty state set up in build().
    view_->setIsEmpty([](const std::optional<AccountRecord>& account) { return !account.has_value(); });
    // Drops the provider's result, so that the account is read again.
    view_->setOnRetry([this] { container().invalidate(accountDetailProvider(accountId_)); });

    archive_ = createIconButton(QStringLiteral("archive"), l10n.accountsArchive());
    archive_->setObjectName("accountDetailArchive");
    cash_ = createIconButton(QStringLiteral("account_balance_wallet"), l10n.accountDetailCashAdjust());
    cash_->setObjectName("accountDetailCash");
    connect(archive_, &QToolButton::clicked, this, [this] { toggleArchive(); });
    connect(cash_, &QToolButton::clicked, this, [this] { adjustCash(); });
    // Both actions need a row, so they stay hidden until build() has found one.
    archive_->hide();
    cash_->hide();

    appPage_ = AppPage::fill(this, QString(), view_, {archive_, cash_}, nullptr);
}

int AccountDetailPage::currentTab() const {
    // Before the body exists there is no stack, and the first tab is reported.
    return tabs_ ? tabs_->currentIndex() : 0;
}

void AccountDetailPage::setCurrentTab(int index) {
    // Ignored before the body exists and for an index outside the tabs on offer. Index 2 is
    // therefore refused while advanced fields are off, as tabCount() is 2 then.
    if (!tabButtons_ || index < 0 || index >= tabCount()) return;
    // Checking a button from code emits idToggled, which repaints the tabs, but not idClicked,
    // which moves the stack. The stack is therefore moved by hand on the next line.
    if (auto* b = tabButtons_->button(index)) b->setChecked(true);
    tabs_->setCurrentIndex(index);
}

int AccountDetailPage::tabCount() const {
    // The snapshots page stays in the stack either way. Being last, it can be left out of the
    // count without shifting the other two indexes.
    return advanced_ ? 3 : 2;
}

void AccountDetailPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    view_->setEmpty(l10n.accountsEmptyTitle(), QString(), QStringLiteral("account_balance_wallet"));
    try {
        advanced_ = watch(accessPolicyProvider).canSeeFeature(feature_keys::kAccountAdvancedFields);
    } catch (...) {
        // If the policy can't be read, the page falls back to the plain view without the advanced
        // fields.
        advanced_ = false;
    }
    AsyncValue<std::optional<AccountRecord>> value;
    try {
        value = watch(accountDetailProvider(accountId_));
    } catch (...) {
        // A throw while watching becomes an error value, so it reaches view_ in the same way as a
        // failed read.
        value = AsyncValue<std::optional<AccountRecord>>::error(std::current_exception());
    }
    // A re-read after this page's own write keeps the page on screen until the new row arrives.
    if (value.isLoading() && account_) return;
    // There are two levels here: the pointer says whether the read has delivered a value, and the
    // optional behind it whether the account exists. A missing account therefore also leaves
    // account_ empty.
    if (const auto* row = value.valueOrNull()) {
        account_ = *row;
    } else {
        account_.reset();
    }
    const bool found = account_.has_value();
    // The title is the account's name when found, the general accounts title when the read
    // succeeded without a row, and blank while loading or after an error.
    appPage_->setTitle(found ? QString::fromStdString(account_->name) : (value.isData() ? l10n.accountsTitle() : QString()));
    archive_->setVisible(found);
    cash_->setVisible(found);
    if (found) {
        // Icon and tool tip name what a click will do, not the present state: an archived account
        // shows "unarchive".
        archive_->setIcon(material_icons::icon(account_->isArchived ? QStringLiteral("unarchive") : QStringLiteral("archive"), archive_));
        archive_->setToolTip(account_->isArchived ? l10n.accountsUnarchive() : l10n.accountsArchive());
        cash_->setToolTip(l10n.accountDetailCashAdjust());
    }
    // Has to come before the check of body_: view_ obtains the body through buildAccount, and the
    // updates below write into widgets created there.
    view_->setValue(value);
    if (!found || !body_) return;
    updateHeader(*account_, advanced_);
    updateCashWarning();
    updatePerformance();
    updateLimits();
}

QWidget* AccountDetailPage::buildAccount(const std::optional<AccountRecord>&, QWidget* previous) {
    // Reusing the body keeps the selected tab and the state of the tab pages across refreshes. The
    // row itself is not used in this method, because the update methods fill in whatever depends
    // on it.
    if (previous && previous == body_) return previous;
    const AppLocalizations& l10n = l10nOrEnglish(this);
    body_ = new QWidget;
    body_->setObjectName("accountDetailBody");
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(spacing::xl, spacing::sm, spacing::xl, 0);
    column->setSpacing(spacing::md);

    chips_ = new QWidget;
    chips_->setObjectName("accountHeaderChips");
    new FlowLayout(chips_, spacing::sm, spacing::xs);
    column->addWidget(chips_);

    warning_ = new AppCard;
    warning_->setObjectName("accountCashWarning");
    setKitRole(warning_, "errorContainerCard");
    column->addWidget(warning_);
    performance_ = new AppCard(QMargins(spacing::lg, spacing::lg, spacing::lg, spacing::lg));
    performance_->setObjectName("accountPerformanceCard");
    column->addWidget(performance_);
    limits_ = new AppCard(QMargins(0, spacing::xs, 0, spacing::xs));
    limits_->setObjectName("accountLimitsCard");
    column->addWidget(limits_);
    // The cards start hidden, and the update method of each shows it once there is something to
    // put in it.
    warning_->hide();
    performance_->hide();
    limits_->hide();

    // Icon tabs, with a line under the one shown.
    auto* bar = new QWidget;
    bar->setObjectName("accountDetailTabBar");
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(0, 0, 0, 0);
    barRow->setSpacing(spacing::xs);
    tabButtons_ = new QButtonGroup(bar);
    tabButtons_->setExclusive(true);
    const QString icons[] = {QStringLiteral("pie_chart_outline"), QStringLiteral("receipt_long"), QStringLiteral("inventory_2")};
    const QString tips[] = {l10n.portfolioTitle(), l10n.transactionsTitle(), l10n.holdingsSnapshotsTitle()};
    const char* names[] = {"accountTabHoldings", "accountTabActivities", "accountTabSnapshots"};
    // The loop index is the button's id and also the page's position in tabs_. The three arrays
    // and the addWidget calls on tabs_ below must keep the same order: holdings, activities,
    // snapshots.
    for (int i = 0; i < 3; ++i) {
        QToolButton* b = createIconButton(icons[i], tips[i]);
        b->setObjectName(names[i]);
        b->setCheckable(true);
        b->setMinimumWidth(72);
        b->setProperty("tabSelected", i == 0);
        tabButtons_->addButton(b, i);
        barRow->addWidget(b);
        // Kept aside so that updateHeader can show or hide it with the advanced fields.
        if (i == 2) snapshotsButton_ = b;
    }
    barRow->addStretch(1);
    tabButtons_->button(0)->setChecked(true);
    column->addWidget(bar);
    auto* rule = new QFrame;
    rule->setFixedHeight(1);
    setKitRole(rule, "divider");
    column->addWidget(rule);

    tabs_ = new QStackedWidget;
    tabs_->setObjectName("accountDetailTabs");
    holdings_ = new AccountHoldingsTab(accountId_, [this](const std::string& assetId) {
        // Either function may have been left unset, and calling an empty std::function throws.
        if (navigation_.push && navigation_.assetRoute) navigation_.push(navigation_.assetRoute(assetId));
    });
    activities_ = new AccountActivitiesTab(accountId_, [this](const std::string& id) { openActivity(id); });
    snapshots_ = new AccountSnapshotsTab(accountId_);
    tabs_->addWidget(holdings_);
    tabs_->addWidget(activities_);
    tabs_->addWidget(snapshots_);
    column->addWidget(tabs_, 1);

    // Repaints the whole row from the checked states, since one switch changes two buttons. The
    // connections below keep copies of this lambda; it captures just the page, so it can outlast
    // this method.
    const auto paintTabs = [this] {
        const ColorScheme& c = Theme::of(this).colors;
        for (QAbstractButton* b : tabButtons_->buttons()) {
            const bool on = b->isChecked();
            b->setIcon(material_icons::icon(
                b == tabButtons_->button(0) ? QStringLiteral("pie_chart_outline")
                : b == tabButtons_->button(1) ? QStringLiteral("receipt_long") : QStringLiteral("inventory_2"),
                on ? c.primary : c.onSurfaceVariant));
            // The unselected tabs get a transparent line of the same 2px, so icons don't jump when
            // the selection moves.
            b->setStyleSheet(on ? QStringLiteral("QToolButton { border-bottom: 2px solid %1; border-radius: 0; }").arg(c.primary.name())
                                : QStringLiteral("QToolButton { border-bottom: 2px solid transparent; border-radius: 0; }"));
        }
    };
    // idClicked comes from the user's clicks and moves the stack; idToggled also covers changes
    // made in code by setCurrentTab.
    connect(tabButtons_, &QButtonGroup::idClicked, this, [this, paintTabs](int id) {
        tabs_->setCurrentIndex(id);
        paintTabs();
    });
    connect(tabButtons_, &QButtonGroup::idToggled, this, [paintTabs](int, bool) { paintTabs(); });
    // The first button was checked before the signals were connected, so the first painting has to
    // be done by hand.
    paintTabs();
    return body_;
}

void AccountDetailPage::updateHeader(const AccountRecord& account, bool advanced) {
    std::vector<PlatformRecord> platforms;
    try {
        // Platforms that are still loading or failed to load leave the list empty, and the chips
        // are built without them.
        if (const auto* rows = watch(platformsProvider).valueOrNull()) platforms = *rows;
    } catch (...) {
    }
    auto* flow = chips_->layout();
    clearLayout(flow);
    const QStringList chips = accountHeaderChips(l10nOrEnglish(this), account, advanced, platforms);
    for (const QString& text : chips) {
        auto* chip = new Chip(text);
        chip->setObjectName("accountHeaderChip");
        chip->setFocusPolicy(Qt::NoFocus);
        flow->addWidget(chip);
    }
    chips_->setVisible(!chips.isEmpty());

    snapshotsButton_->setVisible(advanced);
    // If advanced fields go away while the snapshots tab is open, its button disappears, so the
    // page moves back to holdings. advanced_ was already updated in build(), and index 0 is valid
    // either way.
    if (!advanced && tabs_->currentIndex() == 2) setCurrentTab(0);
}

void AccountDetailPage::updateCashWarning() {
    const NegativeCashInterval* interval = nullptr;
    // Declared at method level because `interval` is a pointer that is still read further down,
    // when the subtitle is made.
    std::vector<NegativeCashInterval> intervals;
    try {
        if (const auto* value = watch(cashAuditProvider).valueOrNull()) intervals = *value;
    } catch (...) {
    }
    interval = latestNegativeCash(intervals, accountId_);
    // The old row goes first in both cases, so a warning that no longer applies leaves nothing
    // behind in the hidden card.
    clearLayout(warning_->column());
    warning_->setVisible(interval != nullptr);
    if (!interval) return;
    const AppLocalizations& l10n = l10nOrEnglish(this);
    const ColorScheme& c = Theme::of(this).colors;
    auto* row = new ListRow;
    row->setObjectName("accountCashWarningRow");
    auto* icon = new IconLabel(QStringLiteral("warning_amber"), 24);
    icon->setColor(c.onErrorContainer);
    row->setLeading(icon);
    row->setTitle(l10n.accountDetailNegativeCash());
    row->setSubtitle(l10n.cashAuditFirstNegative() + u' ' + QString::fromStdString(interval->start.dayKey()));
    setTextColor(row->titleLabel(), TextColor::onErrorContainer);
    setTextColor(row->subtitleLabel(), TextColor::onErrorContainer);
    auto* chevron = new IconLabel(QStringLiteral("chevron_right"), 24);
    chevron->setColor(c.onErrorContainer);
    row->setTrailing(chevron);
    row->setClickable(true);
    // Captures the page and not the interval, which is gone by the time of a click; the route
    // needs just the account id.
    connect(row, &ListRow::clicked, this, [this] {
        if (navigation_.push && navigation_.cashAuditRoute) navigation_.push(navigation_.cashAuditRoute(accountId_));
    });
    warning_->addWidget(row);
}

void AccountDetailPage::updatePerformance() {
    std::optional<PortfolioSummary> summary;
    std::shared_ptr<const PerformanceResult> performance;
    ValuationRange range = ValuationRange::oneYear;
    // One try covers three reads, so a throw keeps what was read before it and leaves the rest at
    // their defaults. If the summary throws, `performance` stays null and the card is hidden. If
    // just the range throws, the card appears with oneYear.
    try {
        if (const auto* value = watch(portfolioSummaryProvider).valueOrNull()) summary = *value;
        if (const auto* value = watch(accountPerformanceProvider(accountId_)).valueOrNull()) performance = *value;
        range = watch(valuationRangeProvider);
    } catch (...) {
    }
    // Points into the local `summary`, so it must not be kept beyond this method. The search runs
    // to the end, and with duplicate ids the last entry would win.
    const AccountPortfolioResult* account = nullptr;
    if (summary)
        for (const auto& a : summary->accounts)
            if (a.accountId == accountId_) account = &a;
    clearLayout(performance_->column());
    // The figures need both the account's entry in the summary and its performance; with one
    // missing, the card is hidden rather than half filled.
    performance_->setVisible(account && performance);
    if (!account || !performance) return;
    auto* figures = new QWidget;
    auto* flow = new FlowLayout(figures, spacing::xl, spacing::sm);
    for (const AccountMetric& m :
         accountPerformanceMetrics(l10nOrEnglish(this), formattingLocale(this), *account, *performance, range))
        flow->addWidget(metricBlock(m, this));
    performance_->addWidget(figures);
}

void AccountDetailPage::updateLimits() {
    std::vector<ContributionLimitUsage> usages;
    try {
        if (const auto* value = watch(accountLimitUsagesProvider(accountId_)).valueOrNull()) usages = *value;
    } catch (...) {
    }
    // Rows are rebuilt from scratch on each refresh, and an account without limit usages hides the
    // card.
    clearLayout(limits_->column());
    limits_->setVisible(!usages.empty());
    if (usages.empty()) return;
    const AppLocalizations& l10n = l10nOrEnglish(this);
    auto* header = new ListRow;
    header->setObjectName("accountLimitsHeader");
    header->setLeading(new IconLabel(QStringLiteral("savings"), 22));
    header->setTitle(l10n.limitsTitle());
    limits_->addWidget(header);
    for (const ContributionLimitUsage& u : usages) {
        const QString currency = QString::fromStdString(u.limit.currency);
        QString subtitle = l10n.limitsUsed() + u' ' + formatMoney(this, u.used, currency) + QStringLiteral(" · ") +
                           l10n.limitsRemaining() + u' ' + formatMoney(this, u.remaining, currency);
        // Currencies that could not be converted are named in the subtitle, after the used and
        // remaining amounts.
        if (!u.unconvertedCurrencies.empty()) {
            QStringList codes;
            for (const auto& code : u.unconvertedCurrencies) codes << QString::fromStdString(code);
            subtitle += QStringLiteral(" · ") + l10n.limitsUnconverted(codes.join(QStringLiteral(", ")));
        }
        auto* row = new ListRow;
        row->setObjectName("accountLimitRow");
        row->setTitle(QString::fromStdString(u.limit.name));
        row->setSubtitle(subtitle);
        auto* bar = new QProgressBar;
        bar->setObjectName("accountLimitProgress");
        bar->setTextVisible(false);
        bar->setRange(0, 1000);
        // The fraction is scaled to thousandths to fit the range above, and the cast drops the
        // rest: 0.25 gives 250, and 0.0625 gives 62.
        bar->setValue(static_cast<int>(u.progress() * 1000));
        bar->setFixedSize(80, 6);
        row->setTrailing(bar);
        limits_->addWidget(row);
    }
}

void AccountDetailPage::toggleArchive() {
    if (!account_) return;
    QPointer<AccountDetailPage> self(this);
    // The callback uses `self` without a test because toggleAccountArchive calls it only after
    // finding the page alive. Invalidating starts a new read, during which build() leaves the
    // present content on screen.
    toggleAccountArchive(this, *account_,
                         [self] { self->container().invalidate(accountDetailProvider(self->accountId_)); });
}

void AccountDetailPage::adjustCash() {
    if (!account_) return;
    // Some account types, credit cards among them, have no cash adjustment. The button is visible
    // for them too, and the click ends here without a dialog.
    if (!AccountCapabilities(accountTypeFromStorage(account_->type)).supportsCashAdjustment()) return;
    // The cash of the account's last valuation in its own currency, which is what the dialog records in.
    std::shared_ptr<const KernelResult> result;
    try {
        // Uses read rather than watch, since the figure is needed once, to open the dialog with.
        if (const auto* value = container().read(kernelResultProvider).valueOrNull()) result = *value;
    } catch (...) {
    }
    // `result` may be null when no valuation is available; the dialog then starts from zero.
    const Decimal current = accountCashInOwnCurrency(result.get(), accountId_);
    QPointer<AccountDetailPage> self(this);
    whenFinished(showCashAdjustDialog(this, *account_, current), this, [self](const QFuture<bool>& done) {
        // The result is false after a cancel, which shows no message. A save whose balance equals
        // the current one also counts as done, although it writes no activity.
        if (self && done.result()) AppSnackbar::show(self, l10nOrEnglish(self).commonSaveSuccess());
    });
}

void AccountDetailPage::openActivity(const std::string& activityId) {
    if (!navigation_.push || !navigation_.activityRoute) return;
    // Set after the checks, so that a route that can't be opened asks for no refresh, and before
    // the push, so that it is in place however soon the page shows again.
    refreshOnReturn_ = true;
    navigation_.push(navigation_.activityRoute(activityId));
}

void AccountDetailPage::showEvent(QShowEvent* event) {
    ConsumerWidget::showEvent(event);
    if (!refreshOnReturn_) return;
    // Cleared before the reads are dropped, so one opened activity causes one refresh. The first
    // showing, or a return from an asset's page, leaves the providers alone.
    refreshOnReturn_ = false;
    container().invalidate(accountActivitiesProvider(accountId_));
    container().invalidate(portfolioSummaryProvider);
    container().invalidate(kernelResultProvider);
}

}  // namespace qv
