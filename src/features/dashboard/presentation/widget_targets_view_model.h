#pragma once

// The rules of the widget targets page without widgets: which placed widgets use a target, which targets
// pass the filters, how a value reads, and what the editor accepts.

#include "core/database/tables/asset_records.h"
#include "core/database/tables/widget_target_records.h"
#include "core/domain/dashboard_orientation.h"
#include "features/dashboard/domain/dashboard_workspace.h"

#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv {

inline constexpr const char* kWidgetTargetsAll = "all";
inline constexpr const char* kWidgetTargetsManual = "__manual__";

// One placed dashboard widget.
struct WidgetTargetWidgetRef {
    std::string tabId;
    DashboardOrientation orientation = DashboardOrientation::portrait;
    DashboardWidgetInstance instance;
    std::string orientationName() const;
    // "tab/orientation/type/id".
    std::string path() const;
};

// Every widget of every tab, portrait then landscape, sorted by tab id, orientation name, instance id.
std::vector<WidgetTargetWidgetRef> collectWidgetTargetRefs(const DashboardWorkspace& workspace);
// The refs by the widget's effective logical id, each group in the sorted order.
std::map<std::string, std::vector<WidgetTargetWidgetRef>> groupWidgetTargetRefs(
    const std::vector<WidgetTargetWidgetRef>& refs);

using WidgetTargetAssetIndex = std::map<std::string, AssetRecord>;
WidgetTargetAssetIndex indexWidgetTargetAssets(const std::vector<AssetRecord>& assets);

struct WidgetTargetFilter {
    std::string targetKey = kWidgetTargetsAll;
    std::string valueKind = kWidgetTargetsAll;
    QString search;
};

// The targets that pass, in their given order.
std::vector<WidgetTargetRecord> filterWidgetTargets(
    const std::vector<WidgetTargetRecord>& targets, const WidgetTargetFilter& filter,
    const std::map<std::string, std::vector<WidgetTargetWidgetRef>>& groups, const WidgetTargetAssetIndex& assets);

// "all", then every distinct key of the targets plus a selected key no target has any more, in text order.
std::vector<std::string> widgetTargetKeyOptions(const std::vector<WidgetTargetRecord>& targets,
                                                const std::string& selected);

// The value as the list shows it; `percent` writes a fraction as a percentage of the locale.
QString widgetTargetValueText(const WidgetTargetRecord& target, const std::function<QString(double)>& percent);

// The widget picker's entry of a logical id.
QString widgetTargetLogicalIdOptionLabel(const std::string& logicalId, const std::vector<WidgetTargetWidgetRef>* refs);

// Whether the editor asks for a currency: price and amount do; an unspecified or unknown kind does while a
// currency is typed.
bool widgetTargetNeedsCurrency(const std::optional<std::string>& kind, const QString& currencyText);

struct WidgetTargetDraft {
    std::string pickedLogicalId = kWidgetTargetsManual;
    QString logicalIdText;
    std::string pickedSubject = kWidgetTargetsManual;
    QString subjectText;
    QString targetKeyText;
    QString valueText;
    QString currencyText;
    std::optional<std::string> valueKind;
};

enum class WidgetTargetDraftError { invalidValue, targetKeyRequired, currencyRequired, ratioRange, countInteger };

struct WidgetTargetEditResult {
    bool clear = false;
    std::string logicalId;
    std::string subjectKey;
    std::string targetKey;
    Decimal value;
    std::optional<std::string> currency;
    std::optional<std::string> valueKind;
};

struct WidgetTargetDraftCheck {
    std::optional<WidgetTargetDraftError> error;
    WidgetTargetEditResult result;
};

// The first failing rule, else the result to save.
WidgetTargetDraftCheck checkWidgetTargetDraft(const WidgetTargetDraft& draft);

}  // namespace qv
