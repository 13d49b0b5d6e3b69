/*
 * Builds a settings row from a `ListRow` and up to two icons, whose fixed object names let the
 * owning section find them again later to colour them.
 */
#include "features/settings/presentation/settings_row.h"

#include "core/widgets/forms/list_row.h"
#include "core/widgets/material_icons.h"

namespace qv {

// Text, colours and click handling are left to the caller.
ListRow* createSettingsRow(const char* name, const QString& icon, bool chevron) {
    auto* row = new ListRow;
    row->setObjectName(QString::fromLatin1(name));
    auto* lead = new IconLabel(icon, 22);
    lead->setFixedWidth(32);
    lead->setObjectName("settingsRowIcon");
    row->setLeading(lead);
    if (chevron) {
        auto* arrow = new IconLabel(QStringLiteral("chevron_right"), 20);
        arrow->setObjectName("settingsRowChevron");
        row->setTrailing(arrow);
    }
    return row;
}

}  // namespace qv
