/*
 * Turns the state of a holdings editor page into a draft for a widget that does not exist yet, or
 * into an update of a stored one. The save branches on the instance id; both branches build their
 * props through the same merge, with stored props as the base only for an existing widget. The
 * stored instance is looked up at save time, since the workspace may have changed while the page
 * was open.
 */
#include "features/dashboard/presentation/holdings/holdings_editor_actions.h"

#include "core/async/continue_on.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/dialog_save.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_workspace.h"
#include "features/dashboard/presentation/dashboard_widget_editor_frame.h"
#include "features/dashboard/presentation/holdings_editor_dialogs.h"
#include "l10n/generated/app_localizations.h"
#include "platform/preferences/preference_controllers.h"
#include "platform/state/consumer_widget.h"

#include <QFuture>
#include <QString>

namespace qv {

DashboardJson holdingsEditorProps(const DashboardJson* stored, const DashboardJson& draftProps) {
    DashboardJson out = stored && stored->is_object() ? *stored : DashboardJson::object();
    // The merge is one level deep: stored {a:1, b:{x:1, y:2}} with draft {b:{x:5}} gives {a:1,
    // b:{x:5}}. A draft that is not an object leaves the base unchanged.
    if (draftProps.is_object())
        for (const auto& [key, value] : draftProps.items()) out[key] = value;
    return out;
}

std::optional<std::string> holdingsEditorLogicalIdUpdate(const std::optional<std::string>& chosen,
                                                         const DashboardWidgetInstance& instance) {
    if (!chosen || *chosen == instance.effectiveLogicalId()) return std::nullopt;
    return chosen;
}

void editHoldingsDisplayCurrency(ConsumerWidget* page, const std::optional<std::string>& current,
                                 std::function<void(std::optional<std::string>)> apply) {
    QString base = QStringLiteral("USD");
    try {
        // A null value leaves USD in place, just as a caught exception does.
        if (const auto* value = page->container().read(baseCurrencyProvider).valueOrNull()) base = QString::fromStdString(*value);
    } catch (const std::exception&) {
        // No preferences in this container: the dialog offers USD as the base.
    }
    chooseHoldingsDisplayCurrency(page, base, current, std::move(apply));
}

bool saveHoldingsWidgetEditor(ConsumerWidget* page, const HoldingsEditorSave& save,
                              const std::function<void(const DashboardWidgetDraft&)>& onDraft,
                              const std::function<void()>& onClose) {
    // This branch returns before the workspace is read and does not call onClose; what follows is
    // up to onDraft.
    if (save.instanceId == "new") {
        DashboardWidgetDraft draft;
        draft.type = save.type;
        draft.size = save.size;
        draft.props = holdingsEditorProps(nullptr, save.draftProps);
        draft.accentColor = save.accent;
        draft.dataSource = save.dataSource;
        draft.logicalId = save.logicalId;
        if (onDraft) onDraft(draft);
        return true;
    }
    const auto state = page->container().read(dashboardWorkspaceProvider);
    const auto* instance = findEditedWidgetInstance(state.workspace, save.tabId, save.orientation, save.instanceId);
    if (!instance) return false;  // gone meanwhile: the page says so
    DashboardWidgetUpdate update;
    update.accentColor = save.accent;
    update.orientation = save.orientation;
    update.size = save.size;
    update.tabId = save.tabId;
    update.widgetId = save.instanceId;
    update.dataSource = std::optional<DashboardJson>(save.dataSource);
    // Merges over the props just read from the workspace, so a key changed there meanwhile
    // survives if the draft lacks it.
    update.props = holdingsEditorProps(&instance->props, save.draftProps);
    update.logicalId = holdingsEditorLogicalIdUpdate(save.logicalId, *instance);
    try {
        page->container().read(dashboardWorkspaceProvider.notifier())->updateWidget(update);
    } catch (...) {
        // The draft stays on the page so the user can try again.
        AppSnackbar::show(page, saveFailureText(std::current_exception()), true);
        return false;
    }
    // Reached only when updateWidget did not throw. The message needs the page, so it comes before
    // onClose, which may take the page down.
    AppSnackbar::show(page, l10nOrEnglish(page).dashboardWidgetSaved());
    if (onClose) onClose();
    return true;
}

}  // namespace qv
