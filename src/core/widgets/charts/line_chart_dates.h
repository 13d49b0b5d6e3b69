#pragma once

#include <QString>

#include <cstdint>

class QWidget;

namespace qv {

namespace l10n {
class Locale;
}

// A calendar day (days since 1970-01-01) in the locale's own pattern for an ICU date skeleton: "MMdd" gives
// 03/15 in English and 15.03. in German. The day is not moved by any time zone.
QString formatDaySkeleton(const l10n::Locale& locale, std::int64_t epochDay, const char* skeleton);
QString formatDaySkeleton(const QWidget* context, std::int64_t epochDay, const char* skeleton);

}  // namespace qv
