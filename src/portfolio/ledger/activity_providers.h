/*
 * Declares the shared activity repository and its list stream; code that calls the repository also
 * needs its own header.
 */
#pragma once

#include "core/database/activity_rows.h"
#include "platform/state/provider.h"

#include <memory>

namespace qv {

class ActivityRepository;

extern const Provider<std::shared_ptr<ActivityRepository>> activityRepositoryProvider;
// Live activities, newest first.
extern const StreamProvider<ActivityRows> activitiesProvider;

}  // namespace qv
