#include "features/activities/data/duplicate_activity_service.h"

#include "core/text/strings.h"

#include <algorithm>
#include <unordered_map>

namespace qv {

namespace {

std::string decimalText(const std::optional<Decimal>& value) {
    return value ? value->toString() : std::string();
}

// Fields are free text (asset symbols, ids from imports): a "|" inside one is escaped so that values
// shifting between neighbouring fields never make two different rows share a key.
void appendField(std::string& key, std::string_view field) {
    for (char c : field) {
        if (c == '|' || c == '\\') key += '\\';
        key += c;
    }
    key += '|';
}

}  // namespace

std::string duplicateActivityKey(const ActivityRecord& a) {
    const std::string iso = a.activityDate.toLocal().toIso8601String();
    const std::string day = iso.substr(0, iso.find('T'));
    std::string key;
    key.reserve(128);
    for (const std::string& part :
         {a.accountId, a.type, a.subtype.value_or(""), day, a.assetId.value_or(""), decimalText(a.quantity),
          decimalText(a.unitPrice), decimalText(a.amount), decimalText(a.fee), decimalText(a.tax),
          toUpperCase(a.currency), a.isExternal ? std::string(*a.isExternal ? "true" : "false") : std::string()}) {
        appendField(key, part);
    }
    key.pop_back();
    return key;
}

std::vector<DuplicateActivityGroup> findDuplicateActivityGroups(const std::vector<ActivityRecord>& activities) {
    std::unordered_map<std::string, std::size_t> index;
    std::vector<std::vector<const ActivityRecord*>> buckets;
    for (const ActivityRecord& activity : activities) {
        const auto [it, added] = index.try_emplace(duplicateActivityKey(activity), buckets.size());
        if (added) buckets.emplace_back();
        buckets[it->second].push_back(&activity);
    }
    std::vector<DuplicateActivityGroup> groups;
    for (auto& bucket : buckets) {
        if (bucket.size() < 2) continue;
        std::stable_sort(bucket.begin(), bucket.end(), [](const ActivityRecord* x, const ActivityRecord* y) {
            return x->createdAt.isBefore(y->createdAt);
        });
        DuplicateActivityGroup group;
        group.activities.reserve(bucket.size());
        for (const ActivityRecord* row : bucket) group.activities.push_back(*row);
        groups.push_back(std::move(group));
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto& x, const auto& y) { return x.activities.size() > y.activities.size(); });
    return groups;
}

}  // namespace qv
