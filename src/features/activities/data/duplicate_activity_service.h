#pragma once

#include "core/database/tables/activity_records.h"

#include <string>
#include <vector>

namespace qv {

// Two or more activities that agree on every economic field, oldest first.
struct DuplicateActivityGroup {
    std::vector<ActivityRecord> activities;

    bool operator==(const DuplicateActivityGroup&) const = default;
};

// The key on which duplicates agree: account, type, subtype, local day, asset, amounts, currency and the
// external flag.
std::string duplicateActivityKey(const ActivityRecord& activity);

// Groups of duplicates, largest group first.
std::vector<DuplicateActivityGroup> findDuplicateActivityGroups(const std::vector<ActivityRecord>& activities);

}  // namespace qv
