#pragma once

class QString;

namespace qv {

class ListRow;

// A row of the settings lists, named `name`: the icon in front and, with `chevron`, an arrow at the end.
ListRow* createSettingsRow(const char* name, const QString& icon, bool chevron);

}  // namespace qv
