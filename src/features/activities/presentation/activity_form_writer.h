#pragma once

#include "portfolio/ledger/activity_save_row.h"

#include <QFuture>

#include <memory>
#include <optional>
#include <string>

class QObject;

namespace qv {

class ActivityRepository;
struct AccountRecord;
struct ActivityFormState;

// Everything one save of the activity form writes, in order: the activity, the dissolution of its
// loaded group, the link to a chosen leg, and a new counterpart leg with its link.
struct ActivityFormWrite {
    ActivitySaveRequest activity;
    std::optional<std::string> loadedGroupId;
    bool unlinkRequested = false;
    std::optional<std::string> pairOtherId;
    std::optional<std::string> groupId;
    std::optional<ActivitySaveRequest> counterpart;
};

ActivityFormWrite activityFormWriteOf(const ActivityFormState& state, const AccountRecord& account);

// The rows earlier attempts of one save created. Each write is its own transaction and a failure
// leaves the earlier ones in place, so a retry updates these rows instead of adding duplicates.
struct ActivityWriteProgress {
    std::optional<std::string> savedId;
    std::optional<std::string> counterpartId;
};

// Runs the writes one after another, continuing on the context's thread; the future has the saved
// activity's id. Progress is updated as each row is written (UI thread only).
QFuture<std::string> writeActivityForm(ActivityRepository& repository, ActivityFormWrite write,
                                       std::shared_ptr<ActivityWriteProgress> progress, QObject* context);

}  // namespace qv
