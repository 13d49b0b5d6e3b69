#include "features/settings/presentation/developer_options_page.h"

#include "core/localization/l10n_ext.h"
#include "core/widgets/app_page.h"
#include "core/widgets/forms/list_row.h"
#include "core/widgets/forms/page_parts.h"
#include "core/widgets/grouped_section.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/material_icons.h"
#include "core/widgets/theme.h"
#include "features/settings/presentation/logging_settings_section.h"
#include "features/settings/presentation/widgets/diagnostics_settings_section.h"
#include "l10n/generated/app_localizations.h"

#include <QLabel>
#include <QVBoxLayout>

namespace qv {

DeveloperOptionsPage::DeveloperOptionsPage(std::function<void(const std::string&)> push, QWidget* parent)
    : ConsumerWidget(parent), push_(std::move(push)) {
    setObjectName("DeveloperOptionsPage");
    auto* list = new ScrollColumn(760, spacing::xxl);
    list->setObjectName("developerOptionsList");
    auto* toolsHeader = new AppSectionHeader(QString());
    toolsHeader->setObjectName("developerToolsHeader");
    auto* targets = new ListRow;
    targets->setObjectName("developerWidgetTargetsRow");
    targets->setClickable(true);
    auto* chevron = new IconLabel(QStringLiteral("chevron_right"), 20);
    targets->setTrailing(chevron);
    connect(targets, &ListRow::clicked, this, [this] {
        if (push_) push_("/developer/widget-targets");
    });
    auto* tools = new AppGroupedSection({targets});
    auto* loggingHeader = new AppSectionHeader(QString());
    loggingHeader->setObjectName("developerLoggingHeader");
    auto* logging = new LoggingSettingsSection(push_);
    auto* diagnosticsHeader = new AppSectionHeader(QString());
    diagnosticsHeader->setObjectName("developerDiagnosticsHeader");
    auto* diagnostics = new DiagnosticsSettingsSection(push_);
    list->setRows({toolsHeader, tools, loggingHeader, logging, diagnosticsHeader, diagnostics});
    appPage_ = new AppPage(QString(), list, {}, nullptr, this);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(appPage_);
}

ListRow* DeveloperOptionsPage::row(const QString& name) const {
    return findChild<ListRow*>(name);
}

void DeveloperOptionsPage::build() {
    const AppLocalizations& l10n = l10nOrEnglish(this);
    appPage_->setTitle(l10n.developerOptionsTitle());
    findChild<QLabel*>("developerToolsHeader")->setText(l10n.developerToolsSection());
    if (ListRow* targets = row(QStringLiteral("developerWidgetTargetsRow"))) {
        targets->setTitle(l10n.developerWidgetTargets());
        targets->setSubtitle(l10n.developerWidgetTargetsSubtitle());
    }
    findChild<QLabel*>("developerLoggingHeader")->setText(l10n.settingsLogging());
    findChild<QLabel*>("developerDiagnosticsHeader")->setText(l10n.settingsDiagnostics());
}

}  // namespace qv
