/*
 * Writes one log line when a widget's editor opens, describing the widget and the targets stored
 * under its logical id. The opening call looks the widget up in the workspace, starts an
 * asynchronous read of the targets and returns; the line is built and logged once that read
 * finishes. A missing widget or a failed read gives a warning instead.
 */
#include "features/dashboard/presentation/widget_editor_debug_log.h"

#include "core/async/continue_on.h"
#include "core/money/decimal_text.h"
#include "core/text/number_text.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/data/widget_target_providers.h"
#include "features/dashboard/data/widget_target_repository.h"
#include "platform/services/app_service_providers.h"

#include <QCoreApplication>

namespace qv {

namespace {

// Limits the length of the line; targetCount still reports the full number.
constexpr std::size_t kListedTargets = 20;
constexpr const char* kTag = "组件目标";

// A JSON value as a map or list prints in the diagnostic log: {key: value, ...} and [a, b].
std::string logText(const DashboardJson& value) {
    // Recurses into members and elements, so nested values print in the same form.
    // {"kind":"accounts","all":true} becomes {kind: accounts, all: true}, with no quotes around
    // keys.
    if (value.is_object()) {
        std::string out = "{";
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out += ", ";
            first = false;
            out += key + ": " + logText(member);
        }
        return out + "}";
    }
    if (value.is_array()) {
        std::string out = "[";
        for (std::size_t i = 0; i < value.size(); ++i) out += (i ? ", " : "") + logText(value[i]);
        return out + "]";
    }
    return dashboardJsonTextOf(value);
}

}  // namespace

// Builds the line without reading any state, so a test can compare it as text. The fixed fields
// come first and the targets last, because their number varies.
std::string widgetEditorLogLine(const DashboardWidgetInstance& w, const std::string& tabId,
                                DashboardOrientation orientation, const std::vector<WidgetTargetRecord>& targets) {
    std::string keys = "[";
    bool first = true;
    // Only the names of the props are listed, not their values; the data source, in contrast, is
    // printed in full.
    for (const auto& [key, value] : w.props.items()) {
        keys += (first ? "" : ", ") + key;
        first = false;
    }
    keys += "]";
    std::string line = "进入组件编辑页 | widgetId=" + w.id + " | type=" + w.type +
                       " | schemaVersion=" + intText(w.schemaVersion) + " | size=" + w.size + " | tab=" + tabId +
                       " | orientation=" + std::string(storageName(orientation)) +
                       " | logicalId=" + w.effectiveLogicalId() + " | props=" + keys +
                       " | dataSource=" + (w.dataSource ? logText(*w.dataSource) : "null") +
                       " | targetCount=" + intText(targets.size()) + " | targets=";
    if (targets.empty()) return line + "null";
    for (std::size_t i = 0; i < targets.size() && i < kListedTargets; ++i) {
        const auto& t = targets[i];
        if (i) line += " ";
        // An empty subject key prints as a dash, so the field never looks cut off. Currency and
        // kind are left out entirely when absent.
        line += "[subject=" + (t.subjectKey.empty() ? std::string("-") : t.subjectKey) + " | key=" + t.targetKey +
                " | value=" + plainDecimal(t.targetValue);
        if (t.currency) line += " " + *t.currency;
        if (t.valueKind) line += " | kind=" + *t.valueKind;
        line += " | targetId=" + t.id + " | updatedAt=" + t.updatedAt.toIso8601String() + "]";
    }
    // With 25 targets, 20 are listed and the line ends in " ... +5 more"; with exactly 20 there is
    // no suffix.
    if (targets.size() > kListedTargets) line += " ... +" + intText(targets.size() - kListedTargets) + " more";
    return line;
}

void logWidgetEditorOpen(const std::string& widgetId, DashboardOrientation orientation, ProviderContainer& container,
                         const std::string& tabId) {
    try {
        const auto logger = container.read(taggedLoggerProvider(std::string(kTag)));
        // A local copy of the workspace. The tab and widget pointers below point into it and end
        // with this function.
        const auto workspace = container.read(dashboardWorkspaceProvider).workspace;
        const auto* tab = workspace.findTab(tabId);
        const auto* widget = tab ? tab->layout(orientation).find(widgetId) : nullptr;
        if (!widget) {
            logger.warning("进入组件编辑页但未找到实例 | widgetId=" + widgetId + " | tab=" + tabId +
                           " | orientation=" + std::string(storageName(orientation)));
            return;
        }
        // Copied out because the callback can run after this function has returned, when the
        // widget pointer would no longer be valid.
        const auto instance = *widget;
        const auto logicalId = instance.effectiveLogicalId();
        auto repository = container.read(widgetTargetRepositoryProvider);
        // The application object is passed as the context rather than the editor page, which this
        // function doesn't know. The callback holds its own copies of all it uses, the repository
        // handle included.
        whenFinished(repository->getAllByLogicalId(logicalId), QCoreApplication::instance(),
                     [logger, instance, tabId, orientation, logicalId, repository](const auto& future) {
                         // Needs its own try: the outer one no longer applies once this function
                         // has returned, and result() can throw when the read failed.
                         try {
                             logger.info(widgetEditorLogLine(instance, tabId, orientation, future.result()));
                         } catch (const std::exception& e) {
                             logger.warning("进入组件编辑页但读取目标失败 | widgetId=" + instance.id +
                                                " | logicalId=" + logicalId,
                                            std::string(e.what()));
                         }
                     });
    } catch (const std::exception&) {
        // A diagnostic line never stops the editor from opening.
    }
}

}  // namespace qv
