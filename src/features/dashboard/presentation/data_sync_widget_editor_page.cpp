#include "features/dashboard/presentation/data_sync_widget_editor_page.h"

#include "core/localization/l10n_ext.h"
#include "core/time/clock.h"
#include "core/widgets/app_button.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/dialog_save.h"
#include "core/widgets/forms/chips.h"
#include "core/widgets/kit_style.h"
#include "features/dashboard/application/dashboard_workspace_controller.h"
#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/presentation/dashboard_widget_accent.h"
#include "features/dashboard/presentation/dashboard_widget_editor_frame.h"
#include "features/dashboard/presentation/dashboard_widget_preview.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "l10n/generated/app_localizations.h"
#include "platform/security/clock_provider.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {

namespace {

constexpr const char* kDataSyncType = "data_sync";

}  // namespace

DataSyncWidgetEditorPage::DataSyncWidgetEditorPage(std::string instanceId, std::string tabId,
                                                   DashboardOrientation orientation, QWidget* parent)
    : DashboardWidgetEditorPage("DataSyncWidgetEditorPage", QStringLiteral("DataSyncEditor"), std::move(instanceId),
                                std::move(tabId), orientation, parent) {}

DataSyncWidgetEditorPage::~DataSyncWidgetEditorPage() = default;

void DataSyncWidgetEditorPage::build() {
    watchEditedWidget();
    loadDraftOnce([this] {
        const auto* definition = dashboardWidgetRegistry().find(kDataSyncType);
        const auto instance = storedInstance();
        loadAccent(instance ? instance->accentColor : std::nullopt);
        // Any stored size that parses is kept, supported or not.
        const auto stored = instance ? instance->knownSize() : std::nullopt;
        size_ = stored ? *stored : definition->defaultSize;
    });
    rebuildBody();
}

DashboardWidgetInstance DataSyncWidgetEditorPage::previewInstance() const {
    const auto* definition = dashboardWidgetRegistry().find(kDataSyncType);
    const auto instance = storedInstance();
    auto preview = draftInstance(kDataSyncType, std::string(storageName(size_)), accent(),
                                 instance ? std::optional(instance->id) : std::nullopt);
    preview.dataSource = instance && instance->dataSource ? instance->dataSource : definition->defaultDataSource;
    preview.props = definition->previewProps ? definition->previewProps() : DashboardJson::object();
    return preview;
}

void DataSyncWidgetEditorPage::rebuildBody() {
    const QString focusedName = clearBody();
    if (showMissing(QStringLiteral("DataSyncEditorMissing"))) return;
    const auto& l = l10nOrEnglish(this);
    auto* body = this->body();
    auto* column = this->column();
    const auto* definition = dashboardWidgetRegistry().find(kDataSyncType);
    column->addWidget(dashboardEditorLabel(definition->title(l), body, TextStyle::titleSmall, true));
    column->addSpacing(spacing::sm);

    column->addWidget(dashboardEditorPreviewCard(*definition, previewInstance(), tabId(), orientation(), 320, 56,
                                                 QStringLiteral("DataSyncEditorPreviewFrame"), body));
    column->addSpacing(spacing::lg);

    column->addWidget(dashboardEditorSizeSection(*definition, size_, QStringLiteral("data_sync_size_"),
                                                 [this](DashboardWidgetSize size) { setSize(size); }, body));
    column->addSpacing(spacing::lg);

    addAccentPicker();

    addSaveButton(QStringLiteral("DataSyncEditorSave"), Qt::AlignLeft);
    restoreFocus(focusedName);
}

void DataSyncWidgetEditorPage::setSize(DashboardWidgetSize size) {
    size_ = size;
    rebuildBody();
}

void DataSyncWidgetEditorPage::save() {
    if (isMissing()) return;
    const auto instance = storedInstance();
    if (!isCreating() && !instance) return;
    if (isCreating()) {
        const auto* definition = dashboardWidgetRegistry().find(kDataSyncType);
        DashboardWidgetDraft draft;
        draft.type = kDataSyncType;
        draft.size = size_;
        draft.props = definition->defaultProps();
        draft.accentColor = accent();
        handDraft(draft);
        return;
    }
    // Only size and accent: the stored props and data source stay as they are.
    writeUpdate(widgetUpdate(size_, accent()), FailureShown::saveFailure);
}

}  // namespace qv
