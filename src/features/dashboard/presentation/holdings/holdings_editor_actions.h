#pragma once

// What the holdings widget editors do alike: the props they save over the stored ones, the target group
// an update carries, the display-currency choice and the save itself (a draft for a new widget, an update
// of the stored one otherwise).

#include "core/domain/dashboard_orientation.h"
#include "features/dashboard/domain/dashboard_json.h"
#include "features/dashboard/domain/dashboard_widget.h"

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace qv {

class ConsumerWidget;
struct DashboardWidgetDraft;
struct DashboardWidgetInstance;

// The stored props (none: an empty object) with every key of the draft's props written over them: keys
// the configuration does not know survive, a known object is replaced whole.
DashboardJson holdingsEditorProps(const DashboardJson* stored, const DashboardJson& draftProps);

// The group an update carries: none when the chosen one is the group the widget is already in (it keeps
// its own, even when it never had an explicit one).
std::optional<std::string> holdingsEditorLogicalIdUpdate(const std::optional<std::string>& chosen,
                                                         const DashboardWidgetInstance& instance);

// Opens the display-currency dialog over `page` with the base currency (the live one, "USD" while none
// is known) and hands a choice to `apply` while the page lives: none for the base currency.
void editHoldingsDisplayCurrency(ConsumerWidget* page, const std::optional<std::string>& current,
                                 std::function<void(std::optional<std::string>)> apply);

struct HoldingsEditorSave {
    std::string type;
    std::string instanceId;  // "new" while creating
    std::string tabId;
    DashboardOrientation orientation = DashboardOrientation::portrait;
    DashboardWidgetSize size = DashboardWidgetSize::medium;
    std::optional<std::string> accent;
    DashboardJson dataSource;
    DashboardJson draftProps;
    std::optional<std::string> logicalId;  // the page's choice; none: a new widget gets its own group
};

// Saves the editor's draft. A new widget goes to `onDraft`; a stored one is updated, the saved message
// shown and `onClose` called. A widget gone meanwhile is neither written nor re-created; a failed
// update shows its error and keeps the page. True when something was handed on or written.
bool saveHoldingsWidgetEditor(ConsumerWidget* page, const HoldingsEditorSave& save,
                              const std::function<void(const DashboardWidgetDraft&)>& onDraft,
                              const std::function<void()>& onClose);

}  // namespace qv
