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
    : ConsumerWidget(parent), instanceId_(std::move(instanceId)), tabId_(std::move(tabId)), orientation_(orientation) {
    setObjectName("DataSyncWidgetEditorPage");
    setAttribute(Qt::WA_StyledBackground);
    setKitRole(this, "page");
    const auto frame = buildDashboardWidgetEditorFrame(this, QStringLiteral("DataSyncEditor"), isCreating(),
                                                       [this] { close(); }, [this] { save(); });
    body_ = frame.body;
    column_ = frame.column;
    saveAction_ = frame.saveAction;
}

DataSyncWidgetEditorPage::~DataSyncWidgetEditorPage() = default;

std::optional<DashboardWidgetInstance> DataSyncWidgetEditorPage::storedInstance() const {
    if (isCreating()) return std::nullopt;
    const auto state = const_cast<DataSyncWidgetEditorPage*>(this)->read(dashboardWorkspaceProvider);
    const auto* found = findEditedWidgetInstance(state.workspace, tabId_, orientation_, instanceId_);
    if (!found) return std::nullopt;
    return *found;
}

void DataSyncWidgetEditorPage::build() {
    const auto state = watch(dashboardWorkspaceProvider);
    if (!loaded_) {
        const auto* definition = dashboardWidgetRegistry().find(kDataSyncType);
        const auto instance = storedInstance();
        accent_ = instance ? instance->accentColor : std::nullopt;
        // Any stored size that parses is kept, supported or not.
        const auto stored = instance ? instance->knownSize() : std::nullopt;
        size_ = stored ? *stored : definition->defaultSize;
        loaded_ = true;
    }
    missing_ = !isCreating() && !findEditedWidgetInstance(state.workspace, tabId_, orientation_, instanceId_);
    rebuildBody();
}

DashboardWidgetInstance DataSyncWidgetEditorPage::previewInstance() const {
    const auto* definition = dashboardWidgetRegistry().find(kDataSyncType);
    const auto instance = storedInstance();
    DashboardWidgetInstance preview;
    preview.id = instance ? instance->id : "preview";
    preview.type = kDataSyncType;
    preview.schemaVersion = 1;
    preview.size = std::string(storageName(size_));
    preview.accentColor = accent_;
    preview.dataSource = instance && instance->dataSource ? instance->dataSource : definition->defaultDataSource;
    preview.props = definition->previewProps ? definition->previewProps() : DashboardJson::object();
    preview.updatedAt = const_cast<DataSyncWidgetEditorPage*>(this)->read(clockProvider)->nowUtc();
    return preview;
}

void DataSyncWidgetEditorPage::rebuildBody() {
    const QWidget* focused = focusWidget();
    const QString focusedName = focused && body_->isAncestorOf(focused) ? focused->objectName() : QString();
    while (auto* item = column_->takeAt(0)) {
        if (auto* w = item->widget()) w->deleteLater();
        delete item;
    }
    const auto& l = l10nOrEnglish(this);
    saveAction_->setVisible(!missing_);
    if (missing_) {
        auto* text = dashboardEditorLabel(l.dashboardWidgetMissing(), body_, TextStyle::bodyLarge);
        text->setObjectName("DataSyncEditorMissing");
        text->setAlignment(Qt::AlignCenter);
        column_->addSpacing(48);
        column_->addWidget(text);
        return;
    }
    const auto* definition = dashboardWidgetRegistry().find(kDataSyncType);
    column_->addWidget(dashboardEditorLabel(definition->title(l), body_, TextStyle::titleSmall, true));
    column_->addSpacing(spacing::sm);

    column_->addWidget(dashboardEditorPreviewCard(*definition, previewInstance(), tabId_, orientation_, 320, 56,
                                                  QStringLiteral("DataSyncEditorPreviewFrame"), body_));
    column_->addSpacing(spacing::lg);

    column_->addWidget(dashboardEditorSizeSection(*definition, size_, QStringLiteral("data_sync_size_"),
                                                  [this](DashboardWidgetSize size) { setSize(size); }, body_));
    column_->addSpacing(spacing::lg);

    column_->addWidget(new DashboardAccentPicker(
        accent_, [this](std::optional<std::string> accent) { setAccent(std::move(accent)); }, body_));
    column_->addSpacing(spacing::xl);

    auto* button = createButton(isCreating() ? l.dashboardWidgetEditorAdd() : l.commonSave(), ButtonVariant::filled,
                                isCreating() ? "add" : "check", body_);
    button->setObjectName("DataSyncEditorSave");
    connect(button, &QPushButton::clicked, this, [this] { save(); });
    column_->addWidget(button, 0, Qt::AlignLeft);

    if (!focusedName.isEmpty())
        if (auto* again = body_->findChild<QWidget*>(focusedName); again && again->focusPolicy() != Qt::NoFocus)
            again->setFocus();
}

void DataSyncWidgetEditorPage::setSize(DashboardWidgetSize size) {
    size_ = size;
    rebuildBody();
}

void DataSyncWidgetEditorPage::setAccent(std::optional<std::string> accent) {
    accent_ = std::move(accent);
    rebuildBody();
}

void DataSyncWidgetEditorPage::save() {
    if (missing_) return;
    const auto instance = storedInstance();
    if (!isCreating() && !instance) return;
    if (isCreating()) {
        const auto* definition = dashboardWidgetRegistry().find(kDataSyncType);
        DashboardWidgetDraft draft;
        draft.type = kDataSyncType;
        draft.size = size_;
        draft.props = definition->defaultProps();
        draft.accentColor = accent_;
        if (onDraft) onDraft(draft);
        return;
    }
    // Only size and accent: the stored props and data source stay as they are.
    DashboardWidgetUpdate update;
    update.accentColor = accent_;
    update.orientation = orientation_;
    update.size = size_;
    update.tabId = tabId_;
    update.widgetId = instanceId_;
    try {
        read(dashboardWorkspaceProvider.notifier())->updateWidget(update);
    } catch (...) {
        AppSnackbar::show(this, saveFailureText(std::current_exception()), true);
        return;
    }
    AppSnackbar::show(this, l10nOrEnglish(this).dashboardWidgetSaved());
    close();
}

void DataSyncWidgetEditorPage::close() {
    if (onClose) onClose();
}

void DataSyncWidgetEditorPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    ConsumerWidget::keyPressEvent(event);
}

}  // namespace qv
