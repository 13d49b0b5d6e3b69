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
#include "l10n/generated/app_localizations.h"

#include <QLabel>
#include <QVBoxLayout>

namespace qv {
namespace {

struct Link {
    const char* name;
    const char* icon;
    const char* location;
};
constexpr Link kDiagnostics[] = {
    {"developerQuotesRow", "request_quote", "/settings/quotes"},
    {"developerQuoteImportRow", "upload_file", "/settings/quote-import"},
    {"developerProfilesRow", "manage_accounts", "/settings/profiles"},
};

}  // namespace

DeveloperOptionsPage::DeveloperOptionsPage(std::function<void(const std::string&)> push, QWidget* parent)
    : ConsumerWidget(parent), push_(std::move(push)) {
    setObjectName("DeveloperOptionsPage");
    auto* list = new ScrollColumn(760, spacing::xxl);
    list->setObjectName("developerOptionsList");
    auto* loggingHeader = new AppSectionHeader(QString());
    loggingHeader->setObjectName("developerLoggingHeader");
    auto* logging = new LoggingSettingsSection(push_);
    auto* diagnosticsHeader = new AppSectionHeader(QString());
    diagnosticsHeader->setObjectName("developerDiagnosticsHeader");
    auto* diagnostics = new AppGroupedSection;
    bool first = true;
    for (const Link& link : kDiagnostics) {
        if (!first) diagnostics->addRow(new AppGroupDivider);
        first = false;
        auto* row = new ListRow;
        row->setObjectName(QString::fromLatin1(link.name));
        auto* lead = new IconLabel(QString::fromLatin1(link.icon), 22);
        lead->setFixedWidth(32);
        lead->setObjectName("settingsRowIcon");
        row->setLeading(lead);
        auto* arrow = new IconLabel(QStringLiteral("chevron_right"), 20);
        arrow->setObjectName("settingsRowChevron");
        row->setTrailing(arrow);
        row->setClickable(true);
        const std::string location = link.location;
        connect(row, &ListRow::clicked, this, [this, location] {
            if (push_) push_(location);
        });
        diagnostics->addRow(row);
    }
    list->setRows({loggingHeader, logging, diagnosticsHeader, diagnostics});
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
    findChild<QLabel*>("developerLoggingHeader")->setText(l10n.settingsLogging());
    findChild<QLabel*>("developerDiagnosticsHeader")->setText(l10n.settingsDiagnostics());
    row("developerQuotesRow")->setTitle(l10n.quoteListTitle());
    row("developerQuotesRow")->setSubtitle(l10n.quotePageLabel(1));
    row("developerQuoteImportRow")->setTitle(l10n.quoteImportTitle());
    row("developerQuoteImportRow")->setSubtitle(l10n.quoteImportEmptyMessage());
    row("developerProfilesRow")->setTitle(l10n.profilesTitle());
    row("developerProfilesRow")->setSubtitle(l10n.profilesRestart());
    const ColorScheme& scheme = Theme::of(this).colors;
    for (const Link& link : kDiagnostics)
        for (IconLabel* icon : row(link.name)->findChildren<IconLabel*>())
            icon->setColor(icon->objectName() == "settingsRowChevron" ? scheme.outline : scheme.onSurfaceVariant);
}

}  // namespace qv
