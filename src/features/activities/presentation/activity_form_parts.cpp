/*
 * Builds the icon avatar for an activity type and converts dates between the ledger's DateTime and
 * Qt's QDate.
 */
#include "features/activities/presentation/activity_form_parts.h"

#include "core/time/date_time.h"
#include "core/widgets/forms/initials_avatar.h"
#include "portfolio/presentation/activity_labels.h"

#include <QDate>

namespace qv {

InitialsAvatar* activityTypeAvatar(ActivityType type, QWidget* parent) {
    auto* avatar = new InitialsAvatar(36, parent);
    avatar->setIcon(activityTypeIcon(type));
    return avatar;
}

// Drops the time of day, so a trip through QDate and back by dateTimeOf keeps only the calendar
// day.
QDate qDateOf(const DateTime& d) {
    const auto c = d.date();
    return QDate(static_cast<int>(c.year), static_cast<int>(c.month), static_cast<int>(c.day));
}

DateTime dateTimeOf(const QDate& d) { return DateTime::local(d.year(), d.month(), d.day()); }

}  // namespace qv
