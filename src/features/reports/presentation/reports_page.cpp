/*
 * Builds the reports page from watched providers. The constructor makes the profile menu and the
 * data view; build() refreshes the texts and hands the view the portfolio summary or an error, and
 * the view uses buildContent() for the widget that shows the data. That method makes the scrolling
 * list with its hosts once and on later calls refills the hosts, so the range selector and the
 * performance block survive new data. The empty state ends that reuse, and the next data starts a
 * fresh list.
 */
#include "features/reports/presentation/reports_page.h"

#include <QVBoxLayout>

#include "core/localization/l10n_ext.h"
#include "core/widgets/app_page.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/forms/popup_menu.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/state_message.h"
#include "features/reports/presentation/performance_card.h"
#include "features/reports/presentation/reports_page_range.h"
#include "kernel/aggregate.h"
#include "kernel/performance_result.h"
#include "l10n/generated/app_localizations.h"
#include "portfolio/data/kernel_result_provider.h"
#include "portfolio/data/valuation_providers.h"
#include "portfolio/presentation/portfolio_selector.h"
#include "portfolio/presentation/portfolio_summary_cards.h"
#include "portfolio/presentation/reports_page_parts.h"

namespace qv {

namespace {

// The entry id is the profile's enum value, which the menu's callback casts back. The check icon
// marks `current`; the others get an empty icon name.
std::vector<PopupMenuEntry> profileEntries(const AppLocalizations& l10n, MeasureProfile current) {
    const std::pair<MeasureProfile, QString> items[] = {{MeasureProfile::full, l10n.reportsProfileFull()},
                                                        {MeasureProfile::summary, l10n.reportsProfileSummary()},
                                                        {MeasureProfile::dashboard, l10n.reportsProfileDashboard()}};
    std::vector<PopupMenuEntry> out;
    for (const auto& [profile, text] : items)
        out.push_back({static_cast<int>(profile), text, profile == current ? QStringLiteral("check") : QString()});
    return out;
}

}  // namespace

// Null until a list has been built, and again once that list is deleted, because a QPointer clears
// itself.
ReportsRangeSelector* ReportsPage::rangeSelector() const {
    return range_.data();
}

PerformanceBlock* ReportsPage::performanceBlock() const {
    return performance_.data();
}

ReportsPage::ReportsPage(std::function<void(const std::string&)> push, ReportsPageCards cards, QWidget* parent)
    : ConsumerWidget(parent), push_(std::move(push)), cards_(std::move(cards)) {
    setObjectName("ReportsPage");
    const AppLocalizations& l10n = l10nOrEnglish(nullptr);
    view_ = new AsyncValueView<PortfolioSummary>(
        [this](const PortfolioSummary& s, QWidget* previous) { return buildContent(s, previous); });
    view_->setObjectName("reportsView");
    view_->setOnRetry([this] { container().invalidate(portfolioSummaryProvider); });
    // The texts and the check on `full` are provisional; build() sets them again, with the check
    // on the watched profile.
    profile_ = new PopupMenuButton(
        profileEntries(l10n, MeasureProfile::full),
        [this](int id) { container().read(performanceProfileProvider.notifier())->set(static_cast<MeasureProfile>(id)); },
        l10n.reportsProfile());
    profile_->setObjectName("reportsProfileMenu");
    profile_->setIcon(material_icons::icon(QStringLiteral("tune"), profile_));
    appPage_ = AppPage::fill(this, l10n.reportsTitle(), view_, {profile_}, nullptr);
}

void ReportsPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.reportsTitle());
    profile_->setToolTip(l10n.reportsProfile());
    profile_->setEntries(profileEntries(l10n, watch(performanceProfileProvider)));
    // A watch that throws becomes an error value for the view, instead of the exception leaving
    // build().
    try {
        view_->setValue(watch(portfolioSummaryProvider));
    } catch (...) {
        view_->setValue(AsyncValue<PortfolioSummary>::error(std::current_exception()));
    }
}

QWidget* ReportsPage::buildContent(const PortfolioSummary& summary, QWidget* previous) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    if (summary.holdings.empty()) {
        auto* empty = new EmptyState(l10n.reportsNoData(), l10n.reportsNoDataMessage(), QStringLiteral("insights"));
        empty->setObjectName("reportsEmpty");
        list_ = nullptr;
        return empty;
    }
    // The list is reused only while it is alive and is the widget passed back as `previous`;
    // otherwise the list and all its hosts are made anew.
    if (!list_ || previous != list_) {
        auto* list = new ScrollColumn(1040);
        list->setObjectName("reportsList");
        list->column()->setSpacing(spacing::lg);
        summaryHost_ = sectionHost("reportsSummary");
        analyticsHost_ = sectionHost("reportsAnalytics");
        range_ = new ReportsRangeSelector;
        performance_ = new PerformanceBlock;
        chargesHost_ = sectionHost("reportsCharges");
        allocationHost_ = sectionHost("reportsAllocation");
        list->setRows({new PortfolioSelector, summaryHost_.data(), analyticsHost_.data(), range_.data(),
                       performance_.data(), chargesHost_.data(), allocationHost_.data()});
        list_ = list;
    }
    replaceContents(summaryHost_, {new PortfolioSummaryCard(summary, this)});

    // A failed or absent kernel result leaves this null, which holds back only the analytics
    // builder; the charges and allocation builders still run.
    std::shared_ptr<const KernelResult> kernel;
    try {
        const auto value = watch(kernelResultProvider);
        if (!value.hasError())
            if (const auto* r = value.valueOrNull()) kernel = *r;
    } catch (...) {
    }
    // The context holds `summary` by reference, so a builder must copy whatever its widgets need
    // after the call.
    const ReportsCardContext context{summary, kernel, push_, this};
    const auto fill = [&](QWidget* host, const ReportsCardBuilder& builder, bool allowed) {
        // The builder is tested before the call because calling an empty std::function throws; an
        // unset or disallowed one gives an empty list.
        replaceContents(host, builder && allowed ? builder(context) : QList<QWidget*>{});
    };
    fill(analyticsHost_, cards_.analytics, kernel != nullptr);
    fill(chargesHost_, cards_.charges, true);
    fill(allocationHost_, cards_.allocation, true);
    return list_.data();
}

}  // namespace qv
