#pragma once

#include "features/activities/presentation/review_page.h"

#include <set>
#include <string>
#include <vector>

namespace qv {

class ScrollColumn;
struct ActivityRecord;

// Groups of activities that look identical, with per-row delete, keep-oldest and merge.
class DuplicateActivitiesPage : public ReviewPage {
    Q_OBJECT
public:
    explicit DuplicateActivitiesPage(QWidget* parent = nullptr);

    void deleteActivity(const std::string& id);
    // Deletes every activity of the group after the first, one after the other.
    void keepOldest(const std::vector<ActivityRecord>& group);
    void merge(const std::vector<ActivityRecord>& group);

protected:
    void build() override;

private:
    QWidget* groupRow(const std::vector<ActivityRecord>& group);

    // Groups the user opened, by their oldest activity: a changed ledger redraws the list without closing them.
    std::set<std::string> expanded_;
};

}  // namespace qv
