#pragma once

#include <cstdint>

class QDate;
class QWidget;

namespace qv {

class DateTime;
class InitialsAvatar;
enum class ActivityType : std::uint8_t;

// Pieces the activity form and its dialogs share.
InitialsAvatar* activityTypeAvatar(ActivityType type, QWidget* parent);
QDate qDateOf(const DateTime& d);
DateTime dateTimeOf(const QDate& d);

}  // namespace qv
