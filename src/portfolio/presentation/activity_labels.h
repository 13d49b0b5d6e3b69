#pragma once

#include <cstdint>

class QColor;
class QString;
class QWidget;

namespace qv {

class AppLocalizations;
struct ColorScheme;
enum class ActivityType : std::uint8_t;
enum class ActivitySubtype : std::uint8_t;

QString activityTypeLabel(const AppLocalizations& l10n, ActivityType type);
QString activitySubtypeLabel(const AppLocalizations& l10n, ActivitySubtype subtype);
// The Material icon (ligature name) of an activity type.
QString activityTypeIcon(ActivityType type);

// The colour of an activity type: primary for money and holdings coming in (sell, dividend, interest,
// deposit, transfer in, credit), error for going out (buy, withdrawal, transfer out, fee, tax), the
// muted on-surface variant for the rest.
QColor activityTypeColor(const ColorScheme& scheme, ActivityType type);
// The same in the theme of the widget's place.
QColor activityTypeColor(const QWidget* context, ActivityType type);

}  // namespace qv
