/*
 * Builds what a preview draws from a target group, choosing by the group's type. The two holdings
 * types share one path: the items and volatilities come from the holdings preview, while the
 * target values are read again from the group's records. The weight type is handed on whole, and
 * another type leaves both parts unset.
 */
#include "features/dashboard/holdings_data/dashboard_widget_preview_data.h"

#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/text/strings.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/domain/target_group_preview_data.h"
#include "features/dashboard/domain/widget_target_group.h"
#include "features/dashboard/holdings_data/target_group_weight_preview.h"


namespace qv {

DashboardWidgetPreviewData buildTargetGroupPreviewData(const std::vector<AccountRecord>& accounts,
                                                       const std::vector<AssetRecord>& assets,
                                                       const DashboardTargetGroup& group) {
    DashboardWidgetPreviewData out;
    if (group.spec.type == kHoldingsDetailWidgetType || group.spec.type == kHoldingsPnlWidgetType) {
        const auto preview = buildTargetGroupHoldingsPreview(group, assets);
        if (!preview) {
            out.holdings = holdingsPreviewData();
            return out;
        }
        HoldingsPreviewData data;
        data.items = preview->items;
        // The stored values themselves, not their double forms.
        for (const auto& target : group.targets) {
            const std::string subject = trim(target.subjectKey);
            const std::string key = trim(target.targetKey);
            // A target without a subject cannot be tied to a holding, so it adds nothing.
            if (subject.empty()) continue;
            // A key that names none of these three kinds is dropped. Two records with the same
            // trimmed subject and kind leave the later one's value.
            for (const auto kind : {HoldingTargetKind::build, HoldingTargetKind::takeProfit, HoldingTargetKind::stopLoss})
                if (key == storageName(kind)) data.targets[subject][kind] = target.targetValue;
        }
        for (const auto& [subject, volatility] : preview->volatilities) data.volatility[subject] = volatility;
        out.holdings = std::move(data);
    } else if (group.spec.type == kHoldingsWeightWidgetType) {
        out.weight = buildTargetGroupWeightPreview(group, accounts, assets);
    }
    return out;
}

}  // namespace qv
