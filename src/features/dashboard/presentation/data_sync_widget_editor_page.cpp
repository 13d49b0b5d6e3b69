/*
 * Edits the size and accent of a data sync widget and shows them in a live preview. loadInitial
 * sets the starting size, rebuildBody draws the form from the base's draft, and save() then takes
 * one of two ways: a new widget is handed back as a draft, an existing one gets an update in
 * place. The preview uses props of its own that are not part of what is saved.
 */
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

void DataSyncWidgetEditorPage::loadInitial(const std::optional<DashboardWidgetInstance>& instance) {
    // Any stored size that parses is kept, supported or not.
    const auto stored = instance ? instance->knownSize() : std::nullopt;
    // A new widget and a stored size that doesn't parse both fall back to the kind's default size.
    loadSize(stored ? *stored : definition().defaultSize);
}

DashboardWidgetInstance DataSyncWidgetEditorPage::previewInstance() const {
    const auto& definition = this->definition();
    const auto instance = storedInstance();
    auto preview = draftInstance(instance);
    // The stored data source wins; the kind's default fills in for a new widget or one stored
    // without a source.
    preview.dataSource = instance && instance->dataSource ? instance->dataSource : definition.defaultDataSource;
    // Kinds may supply props made for the preview; without them it gets an empty object.
    preview.props = definition.previewProps ? definition.previewProps() : DashboardJson::object();
    return preview;
}

// The focused control's name is taken before clearing and used again at the end, when its
// successor exists.
void DataSyncWidgetEditorPage::rebuildBody() {
    const QString focusedName = clearBody();
    if (showMissing(QStringLiteral("DataSyncEditorMissing"))) return;
    const auto& l = l10nOrEnglish(this);
    auto* body = this->body();
    auto* column = this->column();
    const auto& definition = this->definition();
    column->addWidget(dashboardEditorLabel(definition.title(l), body, TextStyle::titleSmall, true));
    column->addSpacing(spacing::sm);

    column->addWidget(dashboardEditorPreviewCard(definition, previewInstance(), tabId(), orientation(), 320, 56,
                                                 QStringLiteral("DataSyncEditorPreviewFrame"), body));
    column->addSpacing(spacing::lg);

    column->addWidget(dashboardEditorSizeSection(definition, size(), QStringLiteral("data_sync_size_"),
                                                 [this](DashboardWidgetSize size) { setSize(size); }, body));
    column->addSpacing(spacing::lg);

    addAccentPicker();

    addSaveButton(QStringLiteral("DataSyncEditorSave"), Qt::AlignLeft);
    restoreFocus(focusedName);
}

void DataSyncWidgetEditorPage::save() {
    if (isMissing()) return;
    const auto instance = storedInstance();
    // An existing widget that is no longer stored has nothing to update, so the save ends here.
    if (!isCreating() && !instance) return;
    if (isCreating()) {
        auto draft = newDraft();
        // The form offers no props to edit, so a new widget starts with the kind's defaults.
        draft.props = definition().defaultProps();
        handDraft(draft);
        return;
    }
    // Only size and accent: the stored props and data source stay as they are.
    writeUpdate(widgetUpdate(size(), accent()), FailureShown::saveFailure);
}

}  // namespace qv
