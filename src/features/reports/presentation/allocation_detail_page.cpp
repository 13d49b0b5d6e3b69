#include "features/reports/presentation/allocation_detail_page.h"

#include <QLabel>

#include "core/formatting/finance_formatter.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_page.h"
#include "core/widgets/async_value_view.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/state_message.h"
#include "features/portfolio/data/kernel_result_provider.h"
#include "features/portfolio/domain/kernel/portfolio_kernel.h"
#include "features/reports/presentation/allocation_detail_model.h"
#include "features/taxonomy/data/taxonomy_providers.h"
#include "l10n/generated/app_localizations.h"

namespace qv {

AllocationDetailPage::AllocationDetailPage(std::string group, std::string key, QWidget* parent)
    : KernelReportPage("AllocationDetailPage", "allocationDetailView", QString::fromStdString(group + " · " + key), {},
                       parent),
      group_(std::move(group)),
      key_(std::move(key)) {}

void AllocationDetailPage::build() {
    showKernelResult();
}

QWidget* AllocationDetailPage::buildContent(const Result& result, QWidget* previous) {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    TaxonomyAssignmentMap assignments;
    try {
        if (const auto* map = watch(taxonomyAssignmentsProvider).valueOrNull()) assignments = *map;
    } catch (...) {
    }
    const std::vector<HoldingResult> holdings =
        result ? allocationSliceHoldings(*result, group_, key_, assignments) : std::vector<HoldingResult>{};
    if (holdings.empty()) {
        auto* empty = new EmptyState(l10n.reportsNoData(), l10n.reportsNoDataMessage(), QStringLiteral("pie_chart"));
        empty->setObjectName("allocationDetailEmpty");
        return empty;
    }
    auto* list = qobject_cast<ScrollColumn*>(previous);
    if (!list) {
        list = new ScrollColumn;
        list->setObjectName("allocationDetailList");
    }
    auto* card = new AppCard(QMargins(0, spacing::xs, 0, spacing::xs));
    card->setObjectName("allocationDetailCard");
    for (std::size_t i = 0; i < holdings.size(); ++i) {
        const HoldingResult& h = holdings[i];
        if (i > 0) {
            auto* line = new QFrame;
            line->setFixedHeight(1);
            line->setStyleSheet(QStringLiteral("background: rgba(128, 128, 128, 0.25); border: none;"));
            card->addWidget(line);
        }
        auto* row = new ListRow;
        row->setObjectName("allocationHolding");
        row->setTitle(QString::fromStdString(h.symbol + " · " + h.name));
        row->setSubtitle(formatMoney(this, h.marketValue, QString::fromStdString(h.currency)));
        auto* weight = new QLabel(formatPercent(this, h.weight ? std::optional<double>(h.weight->toDouble()) : std::nullopt));
        weight->setObjectName("allocationWeight");
        setTextStyle(weight, TextStyle::bodyMedium);
        weight->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->setTrailing(weight);
        card->addWidget(row);
    }
    list->setRows({card});
    return list;
}

}  // namespace qv
