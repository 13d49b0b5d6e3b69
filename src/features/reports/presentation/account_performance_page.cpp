/*
 * Loads the account rows off the GUI thread and shows them as a card of list rows. The provider
 * joins the chosen range, the current time and the kernel result, then runs
 * buildAccountPerformance on a worker, and the page watches that provider and passes its loading,
 * error or data state to the view. The view calls back into buildContent() for data, handing over
 * the widget it showed before so that the scroll column can be used again. Retry goes to the
 * kernel result, the source the rows are derived from, and the rows follow because the provider
 * watches it.
 */
#include "features/reports/presentation/account_performance_page.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "core/async/continue_on.h"
#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/time/clock.h"
#include "core/widgets/app_page.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/plain_text_label.h"
#include "core/widgets/state_message.h"
#include "features/reports/presentation/report_cards_format.h"
#include "kernel/portfolio_kernel.h"
#include "l10n/generated/app_localizations.h"
#include "platform/security/clock_provider.h"
#include "portfolio/data/kernel_result_provider.h"

namespace qv {

const FutureProvider<AccountPerformanceRows> accountPerformanceProvider{
    "accountPerformanceProvider",
    [](Ref& ref) -> QFuture<AccountPerformanceRows> {
        // The range is watched, so choosing another one measures again. The clock is only read:
        // the time is taken once per run and does not itself cause a new one.
        const ValuationRange range = ref.watch(valuationRangeProvider);
        const DateTime now = ref.read(clockProvider)->now();
        auto results = ref.watch(kernelResultProvider.future());
        return continueOn(results, ref.context(), [range, now](const std::shared_ptr<const KernelResult>& result) {
            // The task captures the shared pointer by value, which keeps the kernel result alive
            // until the measuring ends, even if the provider has moved on to a newer result.
            return QtConcurrent::run([result, range, now]() -> AccountPerformanceRows {
                // Without a result the rows are an empty vector, not a null pointer;
                // buildContent() shows the empty state for both.
                if (!result) return std::make_shared<const std::vector<AccountPerformanceRow>>();
                return std::make_shared<const std::vector<AccountPerformanceRow>>(
                    buildAccountPerformance(*result, range, now));
            });
        });
    },
    Disposal::autoDispose};

AccountPerformancePage::AccountPerformancePage(QWidget* parent) : ConsumerWidget(parent) {
    setObjectName("AccountPerformancePage");
    const AppLocalizations& l10n = l10nOrEnglish(nullptr);
    view_ = new AsyncValueView<AccountPerformanceRows>(
        [this](const AccountPerformanceRows& rows, QWidget* previous) { return buildContent(rows, previous); });
    view_->setObjectName("accountPerformanceView");
    // Invalidating the kernel result, not just the rows, makes a retry compute again from the
    // source; measuring the rows alone would start from the same failed future.
    view_->setOnRetry([this] { container().invalidate(kernelResultProvider); });
    appPage_ = AppPage::fill(this, l10n.reportsPerformance(), view_, {}, nullptr);
}

void AccountPerformancePage::build() {
    // The constructor set a first title without a widget to look the language up from; each build
    // sets it again from the page itself.
    appPage_->setTitle(l10nOrEnglish(this).reportsPerformance());
    try {
        // Watching can throw as well as return an error value. Both end up as the view's error
        // state, so no exception leaves build().
        view_->setValue(watch(accountPerformanceProvider));
    } catch (...) {
        view_->setValue(AsyncValue<AccountPerformanceRows>::error(std::current_exception()));
    }
}

QWidget* AccountPerformancePage::buildContent(const AccountPerformanceRows& rows, QWidget* previous) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    if (!rows || rows->empty()) {
        auto* empty = new EmptyState(l10n.reportsNoData(), l10n.reportsNoDataMessage(), QStringLiteral("insights"));
        empty->setObjectName("accountPerformanceEmpty");
        return empty;
    }
    // Only a list from an earlier build is taken over. When the previous widget was something
    // else, such as the empty state, the cast gives null and a new column is made.
    auto* list = qobject_cast<ScrollColumn*>(previous);
    if (!list) {
        list = new ScrollColumn;
        list->setObjectName("accountPerformanceList");
    }
    auto* card = new AppCard(QMargins(0, spacing::xs, 0, spacing::xs));
    card->setObjectName("accountPerformanceCard");
    bool first = true;
    for (const AccountPerformanceRow& r : *rows) {
        // The divider goes before each row but the first, so three accounts get two lines and none
        // hangs at the card's edge.
        if (!first) {
            auto* line = new QFrame;
            line->setFixedHeight(1);
            line->setStyleSheet(QStringLiteral("background: rgba(128, 128, 128, 0.25); border: none;"));
            card->addWidget(line);
        }
        first = false;
        const QString currency = QString::fromStdString(r.currency);
        auto* row = new ListRow;
        row->setObjectName("accountPerformanceRow");
        row->setTitle(QString::fromStdString(r.name));
        row->setSubtitle(currency + QStringLiteral(" · ") + l10n.dashboardUnrealized() + QStringLiteral(" ") +
                         formatMoney(this, r.unrealized, currency, {.signedValue = true}));
        auto* trailing = new QWidget;
        auto* col = new QVBoxLayout(trailing);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(2);
        auto* value = plainTextLabel(formatMoney(this, r.totalValue, currency), TextStyle::bodyMedium);
        value->setObjectName("accountValue");
        value->setStyleSheet(QStringLiteral("font-weight: 700;"));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        col->addWidget(value);
        // An account whose return could not be measured has no fraction; it gets the report's text
        // for a missing percentage instead of a figure such as 0%.
        auto* ret = plainTextLabel(
            r.returnFraction ? formatPercent(this, r.returnFraction, {.decimalDigits = 2, .signedValue = true})
                             : QString::fromStdString(reportPercentText(std::nullopt)),
            TextStyle::bodySmall, TextColor::onSurfaceVariant);
        ret->setObjectName("accountReturn");
        ret->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        col->addWidget(ret);
        row->setTrailing(trailing);
        card->addWidget(row);
    }
    // The card is built afresh for each set of rows, and setRows() puts it in as the column's only
    // row.
    list->setRows({card});
    return list;
}

}  // namespace qv
